// Resolving and opening paths for writing under the planted-link and planted-file rule.
#include "qx/safeopen.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <deque>
#include <string>
#include <utility>

#include "io_internal.h"
#include "qx/trust.h"

namespace qx::io {

const wchar_t* const kUnsafeLinkReason =
    L"not followed: a symbolic link owned by another user in a directory that others can write to";
const wchar_t* const kUnsafeFileReason =
    L"not opened: a file owned by another user in a directory that others can write to";

namespace {

constexpr long kProcFsMagic = 0x9fa0;
// How often a component may turn out changed between the look at it and its opening before the
// resolution gives up (someone swapping links in a loop).
constexpr int kSwapsTolerated = 40;

[[noreturn]] void fail(const std::string& path, int error) {
  throw PathException(path, error);
}

// A descriptor closed when it goes out of scope, unless released.
class Fd {
 public:
  explicit Fd(int fd = -1) : m_fd(fd) {}
  ~Fd() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = fd;
  }
  int get() const { return m_fd; }
  int release() { return std::exchange(m_fd, -1); }

 private:
  int m_fd;
};

int openDirectory(int at, const char* name) {
  int fd;
  do {
    fd = ::openat(at, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// The components of a path, without empty ones and ".".
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  return parts;
}

std::string readLinkAt(int dir, const std::string& name, size_t sizeHint,
                       const std::string& path) {
  std::string target(sizeHint + 1, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
    if (n < 0) fail(path, errno);
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);  // the link changed meanwhile: read it again
  }
}

bool inProcFs(int dir) {
  struct statfs fs;
  return ::fstatfs(dir, &fs) == 0 && fs.f_type == kProcFsMagic;
}

// Whether the link `link` in the directory `parent` may be followed under `rule`.
bool mayFollow(const struct stat& link, const struct stat& parent, LinkRule rule) {
  if (rule == LinkRule::kTrusted)
    return !othersMayWrite(parent) || isTrustedOwner(link.st_uid, Trust::kSystem);
  return !isSharedDirectory(parent) || link.st_uid == geteuid();
}

bool sameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_uid == b.st_uid;
}

}  // namespace

PathException::PathException(const std::string& path, int error)
    : Exception(internal::pathText(path), internal::resultFromErrno(error)), m_error(error) {}

String PathException::reason() const {
  if (m_error == ENXIO) return String(L"a FIFO that no process reads, or a device that is not there");
  return String(strerror(m_error), -1, nullptr);
}

UnsafeLinkException::UnsafeLinkException(const std::string& path)
    : Exception(internal::pathText(path) + String(L": ") + String(kUnsafeLinkReason),
                QX_E_ACCESSDENIED),
      m_path(internal::pathText(path)) {}

UnsafeFileException::UnsafeFileException(const std::string& path)
    : Exception(internal::pathText(path) + String(L": ") + String(kUnsafeFileReason),
                QX_E_ACCESSDENIED),
      m_path(internal::pathText(path)) {}

bool isSharedDirectory(const struct stat& dir) {
  return (dir.st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

WritePlace::WritePlace(int dir, std::string name, bool kernelFollows, std::string path)
    : m_dir(dir), m_name(std::move(name)), m_kernelFollows(kernelFollows), m_path(std::move(path)) {}

WritePlace::~WritePlace() {
  if (m_dir >= 0) ::close(m_dir);
}

WritePlace::WritePlace(WritePlace&& other) noexcept
    : m_dir(std::exchange(other.m_dir, -1)),
      m_name(std::move(other.m_name)),
      m_kernelFollows(other.m_kernelFollows),
      m_path(std::move(other.m_path)) {}

WritePlace& WritePlace::operator=(WritePlace&& other) noexcept {
  if (this != &other) {
    if (m_dir >= 0) ::close(m_dir);
    m_dir = std::exchange(other.m_dir, -1);
    m_name = std::move(other.m_name);
    m_kernelFollows = other.m_kernelFollows;
    m_path = std::move(other.m_path);
  }
  return *this;
}

void WritePlace::checkOwner(const struct stat& file) const {
  struct stat dir;
  if (::fstat(m_dir, &dir) != 0) fail(m_path, errno);
  if (isSharedDirectory(dir) && file.st_uid != geteuid() && file.st_uid != dir.st_uid)
    throw UnsafeFileException(m_path);
}

WritePlace resolveWritePlace(const std::string& path) {
  return resolvePlace(path, LinkRule::kPlanted);
}

WritePlace resolvePlace(const std::string& path, LinkRule rule) {
  if (path.empty()) fail(path, ENOENT);
  std::deque<std::string> parts = components(path);
  Fd dir(openDirectory(AT_FDCWD, path[0] == '/' ? "/" : "."));
  if (dir.get() < 0) fail(path, errno);
  int links = 0;
  int swaps = 0;
  while (!parts.empty()) {
    std::string part = std::move(parts.front());
    parts.pop_front();
    const bool last = parts.empty();
    struct stat st;
    if (::fstatat(dir.get(), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && last) return WritePlace(dir.release(), part, false, path);
      fail(path, errno);
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat parent;
      if (::fstat(dir.get(), &parent) != 0) fail(path, errno);
      if (!mayFollow(st, parent, rule)) throw UnsafeLinkException(path);
      // A link in /proc may lead to what no path names (a pipe, a deleted file).
      if (last && inProcFs(dir.get())) return WritePlace(dir.release(), part, true, path);
      if (++links > kMaxLinksFollowed) fail(path, ELOOP);
      std::string target = readLinkAt(dir.get(), part, static_cast<size_t>(st.st_size), path);
      // The target read must be that of the link looked at, not of one put in its place.
      struct stat again;
      if (::fstatat(dir.get(), part.c_str(), &again, AT_SYMLINK_NOFOLLOW) != 0 ||
          !sameEntry(st, again)) {
        if (++swaps > kSwapsTolerated) fail(path, ELOOP);
        parts.push_front(std::move(part));
        continue;
      }
      std::deque<std::string> more = components(target);
      parts.insert(parts.begin(), more.begin(), more.end());
      if (!target.empty() && target[0] == '/') {
        dir.reset(openDirectory(AT_FDCWD, "/"));
        if (dir.get() < 0) fail(path, errno);
      }
      continue;
    }
    if (last) return WritePlace(dir.release(), part, false, path);
    if (!S_ISDIR(st.st_mode)) fail(path, ENOTDIR);
    int next = openDirectory(dir.get(), part.c_str());
    if (next < 0) {
      // Swapped for a link (or something else) after the look: look again.
      if ((errno == ELOOP || errno == ENOTDIR) && ++swaps <= kSwapsTolerated) {
        parts.push_front(std::move(part));
        continue;
      }
      fail(path, errno);
    }
    dir.reset(next);
  }
  // The path names a directory itself ("/", ".").
  return WritePlace(dir.release(), ".", false, path);
}

int openForWriting(const WritePlace& place, int flags, mode_t mode) {
  const std::string& path = place.path();
  // A file another user planted is not even opened: a FIFO would notice its writer.
  struct stat st;
  if (!place.kernelFollows() &&
      ::fstatat(place.dir(), place.name().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      !S_ISLNK(st.st_mode))
    place.checkOwner(st);
  const int openFlags = (flags & ~O_TRUNC) | O_CLOEXEC | O_NOCTTY | O_NONBLOCK |
                        (place.kernelFollows() ? 0 : O_NOFOLLOW);
  int raw;
  do {
    raw = ::openat(place.dir(), place.name().c_str(), openFlags, mode);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) fail(path, errno);
  Fd fd(raw);
  // What was opened is what passes: the name may have been taken over since the look.
  if (::fstat(fd.get(), &st) != 0) fail(path, errno);
  if (!place.kernelFollows()) place.checkOwner(st);
  if ((flags & O_TRUNC) != 0 && S_ISREG(st.st_mode) && ::ftruncate(fd.get(), 0) != 0)
    fail(path, errno);
  if ((flags & O_NONBLOCK) == 0) {
    int now = ::fcntl(fd.get(), F_GETFL);
    if (now < 0 || ::fcntl(fd.get(), F_SETFL, now & ~O_NONBLOCK) != 0) fail(path, errno);
  }
  return fd.release();
}

int openForWriting(const std::string& path, int flags, mode_t mode) {
  for (int attempt = 0;; ++attempt) {
    WritePlace place = resolveWritePlace(path);
    try {
      return openForWriting(place, flags, mode);
    } catch (const PathException& e) {
      // ELOOP: the last component became a link after the look; look at it again.
      if (e.error() != ELOOP || attempt >= kSwapsTolerated) throw;
    }
  }
}

}  // namespace qx::io
