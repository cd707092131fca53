// Reading, locking and replacing INI files on disk.
#include "inistore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qx/safeopen.h"

namespace {

// How often the file taken for update may turn out swapped for a symbolic link while the store
// opens it, before the store gives up.
constexpr int kLinkSwapsTolerated = 40;
constexpr const char* kTempInfix = ".confmig-";
constexpr size_t kTempRandomChars = 6;
// The longest part of a file name kept in its temporary files' names, so that they fit within a
// directory entry.
constexpr size_t kTempBaseBytes = 200;

const int kReadFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

struct PathParts {
  std::string dir;
  std::string base;
};

PathParts split(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

bool readAll(int fd, std::string& bytes) {
  bytes.clear();
  char block[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = pread(fd, block, sizeof block, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    bytes.append(block, static_cast<size_t>(n));
    offset += n;
  }
}

bool writeAll(int fd, std::string_view bytes) {
  off_t offset = 0;
  while (static_cast<size_t>(offset) < bytes.size()) {
    ssize_t n = pwrite(fd, bytes.data() + offset, bytes.size() - static_cast<size_t>(offset),
                       offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    offset += n;
  }
  return true;
}

bool syncDirectory(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the new file the old one's owner and group, or at least its group, when the process may.
void keepOwner(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid) return;
  if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

IniStore::~IniStore() {
  sync();
  if (m_fd >= 0) close(m_fd);
}

std::string IniStore::tempPrefix(const std::string& base) {
  return "." + base.substr(0, kTempBaseBytes) + kTempInfix;
}

IniStore::Status IniStore::read(const std::string& path, std::string& bytes) {
  // The status first, so that a device or a FIFO is not even opened.
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return Status::kCannotOpen;
  if (!S_ISREG(st.st_mode)) return Status::kNotRegular;
  int fd = open(path.c_str(), kReadFlags);
  if (fd < 0) return Status::kCannotOpen;
  Status status = Status::kOk;
  if (fstat(fd, &st) != 0)
    status = Status::kCannotOpen;
  else if (!S_ISREG(st.st_mode))
    status = Status::kNotRegular;
  else if (!readAll(fd, bytes))
    status = Status::kCannotOpen;
  close(fd);
  return status;
}

IniStore::Status IniStore::lockAndRead(const std::string& path, std::string& bytes) {
  // The run that holds the lock replaces the file with each of its writes, and every time lets
  // go of the old file: a waiter then finds the new one and waits on it, as long as that run
  // goes on.
  for (int swaps = 0; swaps < kLinkSwapsTolerated;) {
    std::string real;
    try {
      real = qx::io::resolveWritePath(path);
    } catch (const qx::io::UnsafeLinkException&) {
      return Status::kUnsafeLink;
    } catch (const qx::Exception&) {
      return Status::kCannotOpen;
    }
    struct stat st;
    if (stat(real.c_str(), &st) != 0) return Status::kCannotOpen;
    if (!S_ISREG(st.st_mode)) return Status::kNotRegular;
    int fd = open(real.c_str(), kReadFlags | O_NOFOLLOW);
    if (fd < 0) {
      if (errno != ELOOP) return Status::kCannotOpen;
      ++swaps;  // swapped for a link meanwhile: look again
      continue;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return Status::kNotRegular;
    }
    int r;
    do {
      r = flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    // A file system without locks still gets its file updated, one run at a time or not.
    bool locked = r == 0;
    if (!locked && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
      close(fd);
      return Status::kCannotOpen;
    }
    // The run that held the lock has replaced the file meanwhile: then lock the new one.
    struct stat now;
    if (lstat(real.c_str(), &now) != 0 || !sameFile(now, st)) {
      close(fd);
      continue;
    }
    m_fd = fd;
    m_locked = locked;
    m_lockedPath = real;
    if (locked) removeLeftovers(real, st.st_uid);
    return readAll(fd, bytes) ? Status::kOk : Status::kCannotOpen;
  }
  return Status::kCannotOpen;
}

bool IniStore::reread(std::string& bytes) {
  return holdsLock() && readAll(m_fd, bytes);
}

void IniStore::removeLeftovers(const std::string& path, uid_t owner) {
  PathParts parts = split(path);
  std::string prefix = tempPrefix(parts.base);
  DIR* dir = opendir(parts.dir.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() != prefix.size() + kTempRandomChars || name.compare(0, prefix.size(), prefix))
      continue;
    // Only files a run like this one could have left: regular, and its user's or the owner's.
    std::string leftover = parts.dir + "/" + name;
    struct stat st;
    if (lstat(leftover.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid == geteuid() || st.st_uid == owner))
      unlink(leftover.c_str());
  }
  closedir(dir);
}

bool IniStore::replace(const std::string& path, std::string_view bytes, bool own,
                       time_t* modified) {
  std::string real;
  struct stat old;
  bool exists;
  if (own && holdsLock()) {
    real = m_lockedPath;
    exists = fstat(m_fd, &old) == 0;
  } else {
    try {
      real = qx::io::resolveWritePath(path);
    } catch (const qx::Exception&) {
      return false;
    }
    exists = stat(real.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) return false;
  }

  PathParts parts = split(real);
  std::string temp = parts.dir + "/" + tempPrefix(parts.base) + std::string(kTempRandomChars, 'X');
  int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    // The directory takes no new file, but the file itself may be writable.
    if (own && exists && (errno == EACCES || errno == EPERM))
      return writeInPlace(real, bytes, modified);
    return false;
  }
  // The lock moves with the content: whoever opens the new file waits for this run too.
  if (own && m_locked) flock(fd, LOCK_EX);
  bool ok = writeAll(fd, bytes);
  if (exists) keepOwner(fd, old);
  ok = ok && fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode()) == 0;
  if (!own) ok = ok && fsync(fd) == 0;
  struct stat written;
  ok = ok && fstat(fd, &written) == 0;
  ok = ok && rename(temp.c_str(), real.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    close(fd);
    return false;
  }
  *modified = written.st_mtime;
  if (!own) {
    syncDirectory(parts.dir);
    close(fd);
    return true;
  }
  if (m_fd >= 0) close(m_fd);  // the old file, and its lock
  m_fd = fd;
  if (holdsLock()) m_lockedPath = real;
  m_syncDir = parts.dir;
  m_dirty = true;
  return true;
}

bool IniStore::writeInPlace(const std::string& path, std::string_view bytes, time_t* modified) {
  int fd = open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string before;
  if (!readAll(fd, before)) {
    close(fd);
    return false;
  }
  bool ok = writeAll(fd, bytes) && ftruncate(fd, static_cast<off_t>(bytes.size())) == 0 &&
            fsync(fd) == 0;
  if (!ok && writeAll(fd, before)) {
    // Put the old content back, as far as it goes.
    (void)ftruncate(fd, static_cast<off_t>(before.size()));
  }
  struct stat written;
  if (ok && fstat(fd, &written) == 0) *modified = written.st_mtime;
  close(fd);
  return ok;
}

bool IniStore::sync() {
  if (!m_dirty) return true;
  m_dirty = false;
  bool ok = fsync(m_fd) == 0;
  return syncDirectory(m_syncDir) && ok;
}
