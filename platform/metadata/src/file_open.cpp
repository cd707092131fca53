// Table files opened once, through a pin. Every errno of opening a table file is turned into a
// status here.
#include "file_open.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <utility>

#include "qx/exception.h"
#include "qx/metadata/store.h"
#include "qx/safeopen.h"

namespace qx::metadata {
namespace {

// The name the kernel gives an open descriptor; short whatever the file's path.
constexpr char kDescriptorDirectory[] = "/proc/self/fd/";
constexpr char kPinnedVfsName[] = "qx-pinned-file";
// How often a name may turn into a link between its resolution and its opening before the open
// gives up (someone swapping links in a loop).
constexpr int kSwapsTolerated = 40;

// The database names SQLite is opening right now ("/proc/self/fd/<dir>/<name>") and the pinned
// file each stands for. Process-wide because the file system it serves is: SQLite calls the open
// system call the file system replaces with a path and flags only (no connection, no URI
// parameter reaches it), so the pinned file is found by the name, which holds it only while its
// sqlite3_open_v2 runs.
class OpeningNames {
 public:
  void add(const std::string& name, int file) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names[name] = file;
  }
  void remove(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_names.erase(name);
  }
  // The pinned file of `name`, or -1.
  int find(const char* name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_names.find(name);
    return it == m_names.end() ? -1 : it->second;
  }

 private:
  std::mutex m_mutex;
  std::map<std::string, int> m_names;
};

OpeningNames& openingNames() {
  static OpeningNames names;
  return names;
}

sqlite3_vfs* g_baseVfs = nullptr;
using OpenCall = int (*)(const char*, int, int);
OpenCall g_realOpen = nullptr;

// SQLite's open(2): the name of a pinned file being opened gives the pinned file itself (a copy
// of its descriptor, or, for another access mode, the same file opened anew through its
// descriptor), never what its name leads to now. Any other name is opened as SQLite asks.
int openPinnedOrNamed(const char* name, int flags, int mode) {
  const int pinned = name != nullptr ? openingNames().find(name) : -1;
  if (pinned < 0) return g_realOpen(name, flags, mode);
  const int held = ::fcntl(pinned, F_GETFL);
  if (held < 0) return -1;
  const int wanted = flags & O_ACCMODE;
  // SQLite takes no descriptor under 3 (it keeps those for the standard streams).
  if ((held & O_ACCMODE) == O_RDWR || wanted == O_RDONLY)
    return ::fcntl(pinned, (flags & O_CLOEXEC) != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
  const std::string self = kDescriptorDirectory + std::to_string(pinned);
  return ::open(self.c_str(), flags & ~(O_NOFOLLOW | O_CREAT | O_EXCL), mode);
}

// The default file system of SQLite, except that a name under /proc/self/fd is taken as it is
// (resolving it, as SQLite does with every path, would give back the long path or a file put under
// the name since), and that the database of a pin is the pinned file (openPinnedOrNamed).
int pinnedFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (std::strncmp(name, kDescriptorDirectory, sizeof kDescriptorDirectory - 1) == 0) {
    const size_t length = std::strlen(name);
    if (size < 0 || length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  return g_baseVfs->xFullPathname(g_baseVfs, name, size, out);
}

// The file system above, registered once (SQLite keeps the record for the process's life); null
// when it cannot be.
const char* pinnedVfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  static bool registered = false;
  std::call_once(once, [] {
    g_baseVfs = sqlite3_vfs_find(nullptr);
    if (!g_baseVfs || g_baseVfs->iVersion < 3 || !g_baseVfs->xGetSystemCall ||
        !g_baseVfs->xSetSystemCall)
      return;
    g_realOpen = reinterpret_cast<OpenCall>(g_baseVfs->xGetSystemCall(g_baseVfs, "open"));
    if (!g_realOpen ||
        g_baseVfs->xSetSystemCall(g_baseVfs, "open",
                                  reinterpret_cast<sqlite3_syscall_ptr>(openPinnedOrNamed)) !=
            SQLITE_OK)
      return;
    vfs = *g_baseVfs;
    vfs.pNext = nullptr;
    vfs.zName = kPinnedVfsName;
    vfs.xFullPathname = pinnedFullPathname;
    registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  });
  return registered ? kPinnedVfsName : nullptr;
}

}  // namespace

PinnedFile& PinnedFile::operator=(PinnedFile&& other) noexcept {
  if (this != &other) {
    reset();
    m_dir = std::exchange(other.m_dir, -1);
    m_file = std::exchange(other.m_file, -1);
    m_name = std::move(other.m_name);
  }
  return *this;
}

void PinnedFile::reset() {
  if (m_file >= 0) ::close(m_file);
  if (m_dir >= 0) ::close(m_dir);
  m_file = m_dir = -1;
  m_name.clear();
}

QXRESULT statusOfPath(const std::string& path, int error) {
  struct stat st;
  switch (error) {
    case ENOENT:
      // The name itself may be there: a link whose target is not.
      return ::lstat(path.c_str(), &st) == 0 ? kStatusBrokenLink : QX_E_NOTFOUND;
    case ELOOP:
      return kStatusBrokenLink;
    case ENAMETOOLONG:
      return kStatusPathTooLong;
    default: {
      // A full or read-only file system keeps its own code; any other failure to open or
      // create the file is told as access denied.
      const QXRESULT status = qx::resultFromErrno(error);
      return status == QX_E_FAIL || status == QX_E_INVALIDARG ? QX_E_ACCESSDENIED : status;
    }
  }
}

namespace {

// Resolves `path` under the rule for files relied on and opens its file with `flags` (and `mode`
// when it makes one) into *fd, with the place in *place. A status, and the errno of a failed open
// in *error.
QXRESULT openUnderRule(const std::string& path, int flags, mode_t mode, qx::io::WritePlace* place,
                       int* fd, int* error) {
  for (int attempt = 0;; ++attempt) {
    try {
      *place = qx::io::resolvePlace(path, qx::io::LinkRule::kTrusted);
    } catch (const qx::io::UnsafeLinkException&) {
      return kStatusUnsafeLink;
    } catch (const qx::io::PathException& e) {
      return statusOfPath(path, e.error());
    } catch (const std::bad_alloc&) {
      return QX_E_OUTOFMEMORY;
    } catch (...) {
      return QX_E_ACCESSDENIED;
    }
    const int follow = place->kernelFollows() ? 0 : O_NOFOLLOW;
    do {
      *fd = ::openat(place->dir(), place->name().c_str(),
                     flags | follow | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
    } while (*fd < 0 && errno == EINTR);
    if (*fd >= 0) return QX_S_OK;
    *error = errno;
    // The name became a link after the look: look again.
    if (*error == ELOOP && follow != 0 && attempt < kSwapsTolerated) continue;
    return statusOfPath(path, *error);
  }
}

}  // namespace

QXRESULT pinFile(const std::string& path, PinnedFile* out) {
  out->reset();
  qx::io::WritePlace place;
  int fd = -1, error = 0;
  QXRESULT r = openUnderRule(path, O_RDONLY, 0, &place, &fd, &error);
  if (r < 0) return r;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return kStatusBadFile;
  }
  return out->hold(place, fd);
}

QXRESULT createAndPin(const std::string& path, mode_t mode, PinnedFile* out) {
  out->reset();
  qx::io::WritePlace place;
  int fd = -1, error = 0;
  QXRESULT r = openUnderRule(path, O_RDWR | O_CREAT | O_EXCL, mode, &place, &fd, &error);
  if (r < 0) return error == EEXIST ? kStatusBadFile : r;
  return out->hold(place, fd);
}

QXRESULT PinnedFile::hold(const qx::io::WritePlace& place, int file) {
  const int dir = ::fcntl(place.dir(), F_DUPFD_CLOEXEC, 0);
  if (dir < 0) {
    const int error = errno;
    ::close(file);
    return error == EMFILE || error == ENFILE || error == ENOMEM ? QX_E_OUTOFMEMORY
                                                                 : QX_E_ACCESSDENIED;
  }
  m_dir = dir;
  m_file = file;
  m_name = place.name();
  return QX_S_OK;
}

void unlinkPinned(const PinnedFile& pin) {
  struct stat file, named;
  if (pin.pinned() && ::fstat(pin.fd(), &file) == 0 &&
      ::fstatat(pin.dirFd(), pin.name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
      file.st_dev == named.st_dev && file.st_ino == named.st_ino)
    ::unlinkat(pin.dirFd(), pin.name().c_str(), 0);
}

int openPinnedConnection(const PinnedFile& pin, int flags, sqlite3** db, int* error) {
  *db = nullptr;
  *error = 0;
  const char* vfs = pinnedVfs();
  if (!vfs || !pin.pinned()) return SQLITE_CANTOPEN;
  const std::string name =
      kDescriptorDirectory + std::to_string(pin.m_dir) + "/" + pin.m_name;
  openingNames().add(name, pin.m_file);
  int rc = sqlite3_open_v2(name.c_str(), db, flags, vfs);
  openingNames().remove(name);
  if (rc != SQLITE_OK) {
    *error = *db ? sqlite3_system_errno(*db) : 0;
    sqlite3_close_v2(*db);
    *db = nullptr;
  }
  return rc;
}

}  // namespace qx::metadata
