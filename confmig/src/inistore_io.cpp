// The file primitives of the INI store (see inistore_io.h).
#include "inistore_io.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace fileio {

int retryOpenAt(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool setError(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

bool readTo(int fd, std::string& bytes, size_t cap, bool& tooLarge, int* error) {
  tooLarge = false;
  char block[kBlockBytes];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0) {
      if (errno == EINTR) continue;
      return setError(error, errno);
    }
    if (n == 0) return true;
    // Checked before the append, so `bytes` never grows past `cap`; what it held on entry counts
    // too.
    if (bytes.size() + static_cast<size_t>(n) > cap) {
      tooLarge = true;
      return setError(error, EFBIG);
    }
    bytes.append(block, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view bytes, off_t& offset, int* error) {
  while (!bytes.empty()) {
    ssize_t n = pwrite(fd, bytes.data(), bytes.size(), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return setError(error, errno);
    }
    // pwrite may take fewer bytes than asked; the loop goes on with the rest at the advanced
    // offset.
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += n;
  }
  return true;
}

bool syncDirectory(int dir) {
  // Opens the directory afresh through ".", because fsync needs a real open descriptor and refuses
  // one made with O_PATH.
  int fd = retryOpenAt(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

mode_t newFileMode() {
  // The mask can only be read by setting it, so it is put back at once; a mask of 022 gives 0644.
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

void keepOwner(int fd, const struct stat& old) {
  struct stat now;
  if (fstat(fd, &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid) return;
  // Without privilege a process can't give a file away, but it may set a group it belongs to; uid
  // -1 leaves the owner alone.
  if (fchown(fd, old.st_uid, old.st_gid) != 0) (void)fchown(fd, static_cast<uid_t>(-1), old.st_gid);
}

}  // namespace fileio
