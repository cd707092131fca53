// The runtime home and the runtime's fixed places.
#include "qx/home.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "io_internal.h"
#include "qx/exception.h"
#include "qx/text.h"
#include "qx/trust.h"

namespace qx {

namespace {

constexpr const char* kDefaultHome = "/var/lib/qx";
constexpr mode_t kHomeMode = 0700;
// prepareStoreFile takes these bits out of a copy of the mode, so that its first trust check does
// not stumble over write permission that can still be narrowed away.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

#ifndef QX_BUILD_ROOT
#define QX_BUILD_ROOT ""
#endif
#ifndef QX_BUILD_MODULE_DIR
#define QX_BUILD_MODULE_DIR ""
#endif
#ifndef QX_BUILD_BUNDLE_DIR
#define QX_BUILD_BUNDLE_DIR ""
#endif
#ifndef QX_INSTALL_MODULE_REL
#define QX_INSTALL_MODULE_REL "../lib/qx"
#endif
#ifndef QX_INSTALL_BUNDLE_REL
#define QX_INSTALL_BUNDLE_REL "../share/qx/bundles"
#endif

std::string shown(const std::string& path) {
  return escapeControls(std::string_view(path));
}

// Goes through throwReported, so the text also reaches standard error, once per process;
// throwError below only throws.
[[noreturn]] void throwHome(const std::string& what, const std::string& path, int error) {
  internal::throwReported(what + " " + shown(path) + ": " + strerror(error),
                          internal::resultFromErrno(error));
}

[[noreturn]] void throwError(const std::string& what, const std::string& path, int error) {
  throw Exception(internal::pathText(what + " " + path + ": " + strerror(error)),
                  internal::resultFromErrno(error));
}

// Closes a descriptor when it goes out of scope.
struct ScopedFd {
  int fd;
  ~ScopedFd() { close(fd); }
};

// Follows links, so a link to a folder counts as one; a failing stat of whatever cause gives
// false.
bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the home's last folder, exactly kHomeMode; its parent must exist.
void createHome(const std::string& home) {
  // The parent is what stands before the last slash: "/var/lib/qx" gives "/var/lib", "/qx" gives
  // "/", and a bare "qx" gives ".".
  const size_t slash = home.find_last_of('/');
  const std::string parent =
      slash == std::string::npos ? std::string(".") : home.substr(0, slash == 0 ? 1 : slash);
  // Looked at before mkdir, so that a missing parent gets a message saying what to do instead of a
  // bare ENOENT.
  if (!isDirectory(parent))
    internal::throwReported("cannot create the runtime home " + shown(home) +
                                ": its parent folder " + shown(parent) +
                                " does not exist. Create the parent folder first, or set QX_HOME "
                                "to a place whose parent exists.",
                            QX_E_NOTFOUND);
  if (mkdir(home.c_str(), kHomeMode) != 0) {
    if (errno == EEXIST) return;  // made meanwhile; checked like any other home
    throwHome("cannot create the runtime home", home, errno);
  }
  // The umask may only have taken bits away; a narrower home would lock its owner out. Set
  // through the new folder itself, never by name.
  const int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  // With umask 0277, mkdir leaves 0500, which its owner can still open for reading, and fchmod
  // then brings it to 0700.
  if (fd < 0 || fchmod(fd, kHomeMode) != 0) {
    // Saved first, because close() may overwrite errno.
    const int error = errno;
    if (fd >= 0) close(fd);
    throwHome("cannot set the mode of the runtime home", home, error);
  }
  close(fd);
  fprintf(stderr, "qx: created the runtime home %s (mode 0700)\n", shown(home).c_str());
}

[[noreturn]] void refuseNotRegular(const std::string& path) {
  internal::throwReported(
      "refused the store " + shown(path) + ": it is not a regular file; nothing of it was used.",
      QX_E_UNTRUSTED);
}

// Opens the store file, creating it when asked; -1 with errno ENOENT when it is missing and not
// to be created. *created says whether this call made it.
int openStore(const std::string& path, mode_t mode, bool create, bool* created) {
  *created = false;
  // O_NOFOLLOW makes a link as the last component fail with ELOOP, which prepareStoreFile looks
  // for. O_NONBLOCK keeps the read-only open of a FIFO from waiting for a writer.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (create) {
    // O_EXCL makes creation and the test for an existing file one step, so *created is true only
    // for a file made here. EEXIST falls through to the plain open below.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | flags, mode);
    if (fd >= 0 || errno != EEXIST) {
      *created = fd >= 0;
      return fd;
    }
  }
  int fd = open(path.c_str(), O_RDWR | flags);
  // A store of mode 0400 or on a read-only file system is still usable for reading, and fstat and
  // fchmod work on a read-only descriptor too.
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = open(path.c_str(), O_RDONLY | flags);
  return fd;
}

}  // namespace

std::string homeDirectoryPath() {
  const char* env = getenv("QX_HOME");
  if (env != nullptr && *env == '\0')
    internal::throwReported(
        "QX_HOME is set but empty. Set it to the runtime home's path, or unset it to use " +
            std::string(kDefaultHome) + ".",
        QX_E_INVALIDARG);
  // Trailing slashes go, but a lone "/" stays: "/data/qx//" becomes "/data/qx". createHome splits
  // at the last slash, and lstat would follow a link whose name ends in one.
  std::string home = env != nullptr ? env : kDefaultHome;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

// Unlike homeDirectoryPath, this touches the disk: it creates a missing home and throws unless the
// home passes the checks.
std::string homeDirectory() {
  std::string home = homeDirectoryPath();
  struct stat st;
  // lstat sees a dangling link as something that exists, so nothing is created in its place;
  // isDirectory below then turns it down if the trust check has not.
  if (lstat(home.c_str(), &st) != 0) {
    if (errno != ENOENT) throwHome("cannot examine the runtime home", home, errno);
    createHome(home);
  }
  // Done for a new home as well as an old one, which also covers a home that another process made
  // just before our mkdir.
  requireTrustedPath(home, "the runtime home", Trust::kHome);
  if (!isDirectory(home)) throwHome("the runtime home is not a directory:", home, ENOTDIR);
  return home;
}

// Returns false only when the file is missing and `create` is false; other failures throw. For a
// new file `allowed` is the exact mode, for an existing one an upper limit.
bool prepareStoreFile(const std::string& path, unsigned allowed, bool create) {
  const mode_t mode = static_cast<mode_t>(allowed) & 0777;
  bool created = false;
  const int fd = openStore(path, mode, create, &created);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT && !create) return false;
    struct stat link;
    // ELOOP can also come from too many links among the parent folders, so lstat confirms that the
    // last component itself is the link.
    if (error == ELOOP && lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode))
      internal::throwReported("refused the store " + shown(path) +
                                  ": it is a symbolic link, and a store is used only where it "
                                  "stands; nothing of it was used. Put the store itself in its "
                                  "place, or remove the link.",
                              QX_E_UNTRUSTED);
    // A folder cannot be opened for writing, so it ends here and never reaches the S_ISREG test.
    if (error == EISDIR) refuseNotRegular(path);
    throwError(create ? "cannot create" : "cannot open", path, error);
  }
  // From here on the file is examined and changed through the descriptor, so a name that is
  // replaced meanwhile cannot redirect the fchmod. The guard closes it on the throwing paths too.
  const ScopedFd guard{fd};
  if (created) {
    // The umask may have taken bits away.
    if (fchmod(fd, mode) != 0) throwError("cannot set the mode of", path, errno);
    return true;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) throwError("cannot examine", path, errno);
  // Catches what open accepts but a store may not be, such as a FIFO.
  if (!S_ISREG(st.st_mode)) refuseNotRegular(path);
  // The owner first: the mode of someone else's file is not narrowed.
  struct stat ownerOnly = st;
  ownerOnly.st_mode &= ~kOthersWrite;
  requireTrusted(path, ownerOnly, "the store", Trust::kHome);
  const mode_t had = st.st_mode & 0777;
  // Bits beyond the limit are what counts: 0600 under a limit of 0644 leaves nothing and stays as
  // it is, while 0640 under 0600 leaves 0040.
  if ((had & ~mode) == 0) return true;
  // The intersection only removes bits: 0440 under 0600 becomes 0400, not 0600.
  const mode_t narrowed = had & mode;
  if (fchmod(fd, narrowed) == 0) {
    fprintf(stderr, "qx: %s had mode %04o, wider than %04o; narrowed it to %04o\n",
            shown(path).c_str(), static_cast<unsigned>(had), static_cast<unsigned>(mode),
            static_cast<unsigned>(narrowed));
  } else if (errno == EPERM) {
    // This time the full mode is judged, since the write bits could not be removed. Root's 0644
    // store stays usable by another user; a 0666 one is refused.
    requireTrusted(path, st, "the store", Trust::kHome);  // others may write it: refused
    fprintf(stderr, "qx: %s has mode %04o, wider than %04o, and only its owner can narrow it\n",
            shown(path).c_str(), static_cast<unsigned>(had), static_cast<unsigned>(mode));
  } else {
    throwError("cannot narrow the mode of", path, errno);
  }
  return true;
}

std::string programDirectory() {
  std::string path(256, '\0');
  for (;;) {
    // readlink neither ends the text with a null nor reports truncation, so a result that fills
    // the buffer counts as possibly cut: a path of exactly 256 bytes is read again with 512.
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) throwError("cannot read", "/proc/self/exe", errno);
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);  // possibly cut off: try again with more room
  }
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// Compares text only, so both paths must already be free of links; runsFromBuildTree sees to that
// with realpath and /proc/self/exe.
bool isInsideBuildTree(const std::string& programDir, const std::string& buildRoot) {
  if (buildRoot.empty() || buildRoot[0] != '/') return false;
  if (programDir == buildRoot) return true;
  // The closing slash keeps "/src/qx/build2/bin" out of "/src/qx/build". A root of "/" already has
  // it, and "//" would match nothing.
  const std::string folder = buildRoot == "/" ? buildRoot : buildRoot + "/";
  return programDir.compare(0, folder.size(), folder) == 0;
}

namespace {

// Whether the running program lies inside the build tree this runtime was built in.
bool runsFromBuildTree() {
  if (QX_BUILD_ROOT[0] == '\0') return false;
  // realpath allocates the result with malloc, hence free as the deleter; it gives null when the
  // build tree no longer exists.
  std::unique_ptr<char, decltype(&free)> root(realpath(QX_BUILD_ROOT, nullptr), &free);
  if (!root) return false;
  try {
    return isInsideBuildTree(programDirectory(), root.get());
  } catch (const Exception&) {
    // A program whose place cannot be read counts as outside the tree.
    return false;
  }
}

}  // namespace

std::string installedModuleDirectory() {
  // The ".." of the relative part is kept, not resolved: "/usr/bin" gives "/usr/bin/../lib/qx" by
  // default.
  return programDirectory() + "/" QX_INSTALL_MODULE_REL;
}
std::string installedBundleDirectory() {
  return programDirectory() + "/" QX_INSTALL_BUNDLE_REL;
}
std::string buildModuleDirectory() {
  return runsFromBuildTree() ? QX_BUILD_MODULE_DIR : "";
}
std::string buildBundleDirectory() {
  return runsFromBuildTree() ? QX_BUILD_BUNDLE_DIR : "";
}

}  // namespace qx
