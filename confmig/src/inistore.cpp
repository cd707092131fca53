// Reading, holding and replacing INI files on disk.
#include "inistore.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string.h>

#include <string>
#include <utility>

#include "confmig/iniformat.h"
#include "inistore_io.h"

namespace {

using fileio::ContentHash;
using fileio::FileSink;
using fileio::hashOf;
using fileio::kBlockBytes;
using fileio::keepOwner;
using fileio::newFileMode;
using fileio::readTo;
using fileio::retryOpenAt;
using fileio::sameFile;
using fileio::setError;
using fileio::syncDirectory;
using fileio::writeAll;

// How often the file taken for update may turn out swapped for another while the store opens it,
// before the store gives up.
constexpr int kSwapsTolerated = 40;
constexpr const char* kTempInfix = ".confmig-";
constexpr const char* kCopyInfix = ".confmig-copy-";
constexpr size_t kTempRandomChars = 6;
// The longest part of a file name kept in its temporary files' names, so that they fit within a
// directory entry.
constexpr size_t kTempBaseBytes = 200;

std::string randomChars() {
  static const char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char random[kTempRandomChars];
  if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random))
    for (unsigned char& c : random) c = static_cast<unsigned char>(rand());
  std::string out;
  for (unsigned char c : random) out += kChars[c % (sizeof kChars - 1)];
  return out;
}

// A rename that cannot replace the file: it is a mount point of its own, or lies across one.
bool renameCannotReplace(int error) {
  return error == EBUSY || error == EXDEV;
}

std::string prefixOf(const std::string& base, const char* infix) {
  std::string prefix(".");
  prefix.append(base, 0, kTempBaseBytes);
  prefix.append(infix);
  return prefix;
}

}  // namespace

IniStore::~IniStore() {
  if (m_fd >= 0) close(m_fd);
}

std::string IniStore::tempPrefix(const std::string& base) {
  return prefixOf(base, kTempInfix);
}

std::string IniStore::copyPrefix(const std::string& base) {
  return prefixOf(base, kCopyInfix);
}

IniStore::Status IniStore::read(const std::string& path, std::string& bytes, int* error,
                                bool* regular) {
  bytes.clear();
  *regular = false;
  // Not waiting for a FIFO's writer to open it; reading then waits for its data as usual.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, errno);
    return Status::kCannotOpen;
  }
  struct stat st;
  Status status = Status::kOk;
  int flags = fcntl(fd, F_GETFL);
  bool tooLarge = false;
  if (fstat(fd, &st) != 0 || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    setError(error, errno);
    status = Status::kCannotOpen;
  } else if (S_ISDIR(st.st_mode)) {
    status = Status::kDirectory;
  } else {
    *regular = S_ISREG(st.st_mode);
    if (*regular) bytes.reserve(static_cast<size_t>(st.st_size));
    if (!readTo(fd, bytes, *regular ? bytes.max_size() : kIniInputCapBytes, tooLarge, error))
      status = tooLarge ? Status::kTooLarge : Status::kCannotOpen;
  }
  close(fd);
  if (status != Status::kOk) bytes.clear();
  return status;
}

IniStore::Status IniStore::lockAndRead(const std::string& path, std::string& bytes, int* error) {
  // The run that holds the lock replaces the file with each of its writes, and every time lets
  // go of the old file: a waiter then finds the new one and waits on it, as long as that run
  // goes on.
  for (int swaps = 0; swaps < kSwapsTolerated; ++swaps) {
    qx::io::WritePlace place;
    struct stat st;
    try {
      place = qx::io::resolveWritePlace(path);
      if (fstatat(place.dir(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        setError(error, errno);
        return Status::kCannotOpen;
      }
      if (!S_ISREG(st.st_mode)) return S_ISLNK(st.st_mode) ? Status::kCannotOpen : Status::kNotRegular;
      place.checkOwner(st);
    } catch (const qx::io::UnsafeLinkException&) {
      return Status::kUnsafeLink;
    } catch (const qx::io::UnsafeFileException&) {
      return Status::kUnsafeFile;
    } catch (const qx::io::PathException& e) {
      setError(error, e.error());
      return Status::kCannotOpen;
    } catch (const qx::Exception&) {
      return Status::kCannotOpen;
    }
    int fd = retryOpenAt(place.dir(), place.name().c_str(),
                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ELOOP) continue;  // swapped for a link meanwhile: look again
      setError(error, errno);
      return Status::kCannotOpen;
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || !sameFile(opened, st)) {
      close(fd);
      continue;
    }
    int r;
    do {
      r = flock(fd, LOCK_EX);
    } while (r != 0 && errno == EINTR);
    // A file system without locks still gets its file updated, one run at a time or not.
    const bool locked = r == 0;
    if (!locked && errno != ENOLCK && errno != EOPNOTSUPP && errno != EINVAL) {
      setError(error, errno);
      close(fd);
      return Status::kCannotOpen;
    }
    // The run that held the lock has replaced the file meanwhile: then lock the new one.
    struct stat now;
    if (fstatat(place.dir(), place.name().c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
        !sameFile(now, opened)) {
      close(fd);
      continue;
    }
    m_fd = fd;
    m_locked = locked;
    m_place = std::move(place);
    if (locked) removeLeftovers(m_place.dir(), m_place.name(), opened.st_uid);
    return readHeld(bytes, error) ? Status::kOk : Status::kCannotOpen;
  }
  setError(error, EAGAIN);
  return Status::kCannotOpen;
}

bool IniStore::readHeld(std::string& bytes, int* error) {
  struct stat st;
  if (fstat(m_fd, &st) != 0) return setError(error, errno);
  // Straight into the string, without a copy: as many bytes as the file has, then what it may
  // have grown by meanwhile.
  bytes.assign(static_cast<size_t>(st.st_size), '\0');
  size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = pread(m_fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return setError(error, errno);
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  bool tooLarge;
  if (lseek(m_fd, static_cast<off_t>(got), SEEK_SET) < 0 ||
      !readTo(m_fd, bytes, bytes.max_size(), tooLarge, error))
    return false;
  // What the file is now: the bytes just read, the status taken before them.
  m_identity = Identity{st.st_dev, st.st_ino, static_cast<off_t>(bytes.size()), st.st_mtim,
                        hashOf(bytes)};
  if (st.st_size != static_cast<off_t>(bytes.size())) m_identity.size = -1;  // grew meanwhile
  return true;
}

bool IniStore::reread(std::string& bytes, int* error) {
  if (!holdsFile()) return setError(error, EBADF);
  // The name may now hold another file (edited by a program that replaces files): take that one.
  int fd = retryOpenAt(m_place.dir(), m_place.name().c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return setError(error, errno);
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return setError(error, EINVAL);
  }
  struct stat held;
  if (fstat(m_fd, &held) == 0 && sameFile(held, st)) {
    close(fd);
  } else {
    // Lock the new file too; no other run holds it, since this one holds the name's lock.
    if (m_locked) flock(fd, LOCK_EX | LOCK_NB);
    close(m_fd);
    m_fd = fd;
  }
  return readHeld(bytes, error);
}

bool IniStore::unchanged() {
  struct stat st;
  if (fstatat(m_place.dir(), m_place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  if (st.st_dev != m_identity.dev || st.st_ino != m_identity.ino ||
      st.st_size != m_identity.size || st.st_mtim.tv_sec != m_identity.mtime.tv_sec ||
      st.st_mtim.tv_nsec != m_identity.mtime.tv_nsec)
    return false;
  // An edit within the same clock tick that keeps the size: only the bytes tell.
  ContentHash hash;
  char block[kBlockBytes];
  for (off_t offset = 0;;) {
    ssize_t n = pread(m_fd, block, sizeof block, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    hash.add(std::string_view(block, static_cast<size_t>(n)));
    offset += n;
  }
  return hash.value() == m_identity.hash;
}

int IniStore::writeTemp(int dir, const std::string& prefix, const Render& render,
                        Written& written, std::string& name, int* error) {
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    name = prefix + randomChars();
    fd = retryOpenAt(dir, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      setError(error, errno);
      return -1;
    }
  }
  if (fd < 0) {
    setError(error, EEXIST);
    return -1;
  }
  FileSink sink(fd, error);
  bool ok = render([&](std::string_view bytes) { return sink.add(bytes); }) && sink.finish();
  written = Written{sink.size(), sink.hash()};
  if (!ok) {
    unlinkat(dir, name.c_str(), 0);
    close(fd);
    return -1;
  }
  return fd;
}

bool IniStore::rewriteInPlace(int fd, int source, const Render* render, off_t size, int* error,
                              bool* touched) {
  *touched = false;
  struct stat old;
  if (fstat(fd, &old) != 0) return setError(error, errno);
  // The room first, so that a full disk stops the write before it has changed a byte.
  if (size > old.st_size && fallocate(fd, 0, 0, size) != 0 && errno != EOPNOTSUPP &&
      errno != ENOSYS) {
    int reason = errno;
    (void)ftruncate(fd, old.st_size);
    return setError(error, reason);
  }
  *touched = true;
  off_t offset = 0;
  if (render != nullptr) {
    FileSink sink(fd, error);
    if (!(*render)([&](std::string_view bytes) { return sink.add(bytes); }) || !sink.finish())
      return false;
    offset = sink.size();
  } else {
    char block[kBlockBytes];
    for (off_t from = 0; from < size;) {
      ssize_t n = pread(source, block, sizeof block, from);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return setError(error, n < 0 ? errno : EIO);
      if (!writeAll(fd, std::string_view(block, static_cast<size_t>(n)), offset, error))
        return false;
      from += n;
    }
  }
  if (ftruncate(fd, offset) != 0 || fsync(fd) != 0) return setError(error, errno);
  return true;
}

IniStore::Replace IniStore::replaceInPlace(const Render& render, int* error, time_t* modified) {
  if (!unchanged()) return Replace::kChanged;
  int target = retryOpenAt(m_place.dir(), m_place.name().c_str(),
                           O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (target < 0) return Replace::kFailed;  // the first error (the directory's) stands
  ContentHash hash;
  off_t size = 0;
  render([&](std::string_view bytes) {
    hash.add(bytes);
    size += static_cast<off_t>(bytes.size());
    return true;
  });
  const Written counted{size, hash.value()};
  bool touched;
  bool ok = rewriteInPlace(target, -1, &render, counted.size, error, &touched);
  if (ok) settleOn(target, counted, modified);
  close(target);
  return ok ? Replace::kDone : Replace::kFailed;
}

void IniStore::settleOn(int fd, const Written& written, time_t* modified) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    m_identity = Identity{};  // unknown: the next check finds the file changed
    return;
  }
  *modified = st.st_mtime;
  m_identity = Identity{st.st_dev, st.st_ino, written.size, st.st_mtim, written.hash};
}

IniStore::Replace IniStore::replace(const Render& render, int* error, time_t* modified) {
  int ignored = 0;
  if (error == nullptr) error = &ignored;
  if (!holdsFile()) {
    setError(error, EBADF);
    return Replace::kFailed;
  }
  const int dir = m_place.dir();
  const std::string& name = m_place.name();
  struct stat old;
  if (fstat(m_fd, &old) != 0) {
    setError(error, errno);
    return Replace::kFailed;
  }
  // Other names of the file keep it: its bytes are rewritten in place, from a copy beside it.
  bool inPlace = old.st_nlink > 1;
  std::string temp;
  Written written;
  int fd = writeTemp(dir, inPlace ? copyPrefix(name) : tempPrefix(name), render, written, temp,
                     error);
  if (fd < 0) {
    // The directory takes no new file, but the file itself may be writable.
    if (*error == EACCES || *error == EPERM || *error == EROFS)
      return replaceInPlace(render, error, modified);
    return Replace::kFailed;
  }
  auto dropTemp = [&]() {
    unlinkat(dir, temp.c_str(), 0);
    close(fd);
  };
  // The lock moves with the content: whoever opens the new file waits for this run too.
  if (m_locked) flock(fd, LOCK_EX);
  keepOwner(fd, old);
  if (fchmod(fd, old.st_mode & 07777) != 0 || fsync(fd) != 0) {
    setError(error, errno);
    dropTemp();
    return Replace::kFailed;
  }
  if (!unchanged()) {
    dropTemp();
    return Replace::kChanged;
  }
  if (!inPlace) {
    if (renameat(dir, temp.c_str(), dir, name.c_str()) == 0) {
      syncDirectory(dir);
      close(m_fd);  // the old file, and its lock
      m_fd = fd;
      settleOn(fd, written, modified);
      return Replace::kDone;
    }
    if (!renameCannotReplace(errno)) {
      setError(error, errno);
      dropTemp();
      return Replace::kFailed;
    }
    // A mount point of its own: rewritten in place, the copy kept beside it until then.
    std::string copy = copyPrefix(name) + temp.substr(temp.size() - kTempRandomChars);
    if (renameat(dir, temp.c_str(), dir, copy.c_str()) == 0) temp = copy;
  }
  int target = retryOpenAt(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st;
  bool ok = target >= 0 && fstat(target, &st) == 0 && sameFile(st, old);
  if (!ok) setError(error, target < 0 ? errno : EBUSY);
  bool touched = false;
  ok = ok && rewriteInPlace(target, fd, nullptr, written.size, error, &touched);
  if (ok) settleOn(target, written, modified);
  if (ok || !touched)
    dropTemp();
  else
    close(fd);  // the file may be torn: the whole new content stays beside it
  if (target >= 0) close(target);
  return ok ? Replace::kDone : Replace::kFailed;
}

bool IniStore::writeFile(const std::string& path, const Render& render, int* error,
                         time_t* modified) {
  qx::io::WritePlace place;
  struct stat old;
  bool exists;
  try {
    place = qx::io::resolveWritePlace(path);
    exists = fstatat(place.dir(), place.name().c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) return setError(error, S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    if (exists) place.checkOwner(old);
  } catch (const qx::io::PathException& e) {
    return setError(error, e.error());
  } catch (const qx::Exception&) {
    return setError(error, EACCES);
  }
  std::string temp;
  Written written;
  int fd = writeTemp(place.dir(), tempPrefix(place.name()), render, written, temp, error);
  if (fd < 0) return false;
  if (exists) keepOwner(fd, old);
  bool ok = fchmod(fd, exists ? (old.st_mode & 07777) : newFileMode()) == 0 && fsync(fd) == 0 &&
            renameat(place.dir(), temp.c_str(), place.dir(), place.name().c_str()) == 0;
  if (!ok) {
    setError(error, errno);
    unlinkat(place.dir(), temp.c_str(), 0);
    close(fd);
    return false;
  }
  syncDirectory(place.dir());
  struct stat st;
  if (fstat(fd, &st) == 0) *modified = st.st_mtime;
  close(fd);
  return true;
}

void IniStore::removeLeftovers(int dir, const std::string& base, uid_t owner) {
  const std::string prefix = tempPrefix(base);
  int fd = retryOpenAt(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    if (name.size() != prefix.size() + kTempRandomChars || name.compare(0, prefix.size(), prefix))
      continue;
    // Only files a run like this one could have left: regular, and its user's or the owner's.
    struct stat st;
    if (fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        (st.st_uid == geteuid() || st.st_uid == owner))
      unlinkat(fd, name.c_str(), 0);
  }
  closedir(listing);
}
