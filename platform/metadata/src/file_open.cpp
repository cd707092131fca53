// Table files opened by their path. Every errno of opening a table file is turned into a status
// here.
#include "file_open.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "qx/exception.h"
#include "qx/metadata/store.h"

namespace qx::metadata {
namespace {

// The name the kernel gives an open descriptor's directory; short whatever the directory's path.
constexpr char kDescriptorDirectory[] = "/proc/self/fd/";
constexpr char kDescriptorVfsName[] = "qx-directory-descriptor";

// The default file system of SQLite, except that a name under /proc/self/fd is taken as it is:
// resolving it (SQLite resolves the links of every path) would give back the long path again.
int descriptorFullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  if (std::strncmp(name, kDescriptorDirectory, sizeof kDescriptorDirectory - 1) == 0) {
    const size_t length = std::strlen(name);
    if (size < 0 || length >= static_cast<size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
  }
  sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  return base->xFullPathname(base, name, size, out);
}

// The file system above, registered once (SQLite keeps the record for the process's life); null
// when it cannot be.
const char* descriptorVfs() {
  static std::once_flag once;
  static sqlite3_vfs vfs;
  static bool registered = false;
  std::call_once(once, [] {
    const sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
    if (!base) return;
    vfs = *base;
    vfs.pNext = nullptr;
    vfs.zName = kDescriptorVfsName;
    vfs.xFullPathname = descriptorFullPathname;
    registered = sqlite3_vfs_register(&vfs, 0) == SQLITE_OK;
  });
  return registered ? kDescriptorVfsName : nullptr;
}

void closeConnection(sqlite3** db) {
  sqlite3_close_v2(*db);
  *db = nullptr;
}

}  // namespace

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

int openConnection(const std::string& path, int flags, sqlite3** db, int* dirFd) {
  *dirFd = -1;
  int rc = sqlite3_open_v2(path.c_str(), db, flags, nullptr);
  if (rc == SQLITE_OK) return rc;
  closeConnection(db);
  const char* vfs = rc == SQLITE_CANTOPEN ? descriptorVfs() : nullptr;
  if (!vfs) return rc;
  // SQLite keeps a journal beside the file itself: a link is followed to the file it names.
  std::string file = path;
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (!real) return rc;
    file = real;
    std::free(real);
  }
  const size_t slash = file.rfind('/');
  const std::string directory =
      slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
  const int fd = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return rc;
  const std::string alias = kDescriptorDirectory + std::to_string(fd) + "/" + name;
  rc = sqlite3_open_v2(alias.c_str(), db, flags, vfs);
  if (rc != SQLITE_OK) {
    closeConnection(db);
    ::close(fd);
    return rc;
  }
  *dirFd = fd;
  return rc;
}

QXRESULT whyNotOpened(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return statusOfPath(path, errno);
  ::close(fd);
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return errno == ENAMETOOLONG ? kStatusPathTooLong : QX_E_ACCESSDENIED;
  const size_t length = std::strlen(real);
  std::free(real);
  const sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
  if (base && length >= static_cast<size_t>(base->mxPathname)) return kStatusPathTooLong;
  return QX_E_ACCESSDENIED;
}

}  // namespace qx::metadata
