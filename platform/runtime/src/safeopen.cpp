// Opening files for writing under the protected-symlinks rule.
#include "qx/safeopen.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "io_internal.h"

namespace qx::io {

const wchar_t* const kUnsafeLinkReason =
    L"not followed: a symbolic link owned by another user in a directory that others can write to";

namespace {

[[noreturn]] void throwErrno(const std::string& path, int error) {
  throw Exception(internal::pathText(path), internal::resultFromErrno(error));
}

std::string parentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Whether the link at `link` (whose own status is `st`) may be followed.
bool mayFollow(const std::string& link, const struct stat& st) {
  struct stat dir;
  if (stat(parentOf(link).c_str(), &dir) != 0) throwErrno(link, errno);
  if ((dir.st_mode & S_IWOTH) == 0) return true;
  return st.st_uid == geteuid() || st.st_uid == dir.st_uid;
}

std::string readLink(const std::string& link, size_t sizeHint) {
  std::string target(sizeHint + 1, '\0');
  for (;;) {
    ssize_t n = readlink(link.c_str(), target.data(), target.size());
    if (n < 0) throwErrno(link, errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed meanwhile: read it again
  }
}

}  // namespace

UnsafeLinkException::UnsafeLinkException(const std::string& path)
    : Exception(internal::pathText(path) + String(L": ") + String(kUnsafeLinkReason),
                QX_E_ACCESSDENIED),
      m_path(internal::pathText(path)) {}

namespace {

// Where writing to `path` lands, and how to open it there: as it is (O_NOFOLLOW), or, for a link
// the kernel follows to something no path names (/proc/self/fd/1 of a pipe, a deleted file), by
// the kernel.
struct Resolved {
  std::string path;
  bool kernelFollows = false;
};

Resolved resolve(const std::string& path) {
  std::string current = path;
  for (int followed = 0; followed <= kMaxLinksFollowed; ++followed) {
    struct stat st;
    if (lstat(current.c_str(), &st) != 0) {
      if (errno == ENOENT) return {current};  // to be created
      throwErrno(path, errno);
    }
    if (!S_ISLNK(st.st_mode)) return {current};
    if (!mayFollow(current, st)) throw UnsafeLinkException(path);
    std::string target = readLink(current, static_cast<size_t>(st.st_size));
    std::string next =
        (!target.empty() && target[0] == '/') ? target : parentOf(current) + "/" + target;
    struct stat there;
    if (lstat(next.c_str(), &there) != 0 && errno == ENOENT && stat(current.c_str(), &there) == 0)
      return {current, true};
    current = next;
  }
  throwErrno(path, ELOOP);
}

}  // namespace

std::string resolveWritePath(const std::string& path) {
  return resolve(path).path;
}

int openForWriting(const std::string& path, int flags, mode_t mode) {
  for (int attempt = 0; attempt <= kMaxLinksFollowed; ++attempt) {
    Resolved real = resolve(path);
    const int openFlags = flags | O_CLOEXEC | (real.kernelFollows ? 0 : O_NOFOLLOW);
    int fd;
    do {
      fd = ::open(real.path.c_str(), openFlags, mode);
    } while (fd < 0 && errno == EINTR);
    if (fd >= 0) return fd;
    // ELOOP: the last component became a link after the check; look at it again.
    if (errno != ELOOP) throwErrno(path, errno);
  }
  throwErrno(path, ELOOP);
}

}  // namespace qx::io
