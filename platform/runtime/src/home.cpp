// The runtime home and the runtime's fixed places.
#include "qx/home.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "io_internal.h"
#include "qx/exception.h"

namespace qx {

namespace {

constexpr const char* kDefaultHome = "/var/lib/qx";
constexpr mode_t kHomeMode = 0700;
constexpr mode_t kParentMode = 0755;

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

[[noreturn]] void throwHome(const std::string& what, const std::string& path, int error) {
  std::string text = what + " " + path + ": " + strerror(error);
  String description;
  try {
    description = String(text.c_str(), -1, nullptr);
  } catch (const Exception&) {
    // A path that is not text in the default encoding: show its bytes one to a character.
    for (unsigned char ch : text) description += static_cast<wchar_t>(ch);
  }
  throw Exception(description, internal::resultFromErrno(error));
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: parents get kParentMode (less the umask), the last folder exactly `mode`.
void makeDirectories(const std::string& path, mode_t mode, bool exact) {
  if (isDirectory(path)) return;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    makeDirectories(path.substr(0, slash), kParentMode, false);
  if (mkdir(path.c_str(), mode) == 0) {
    // The umask may only have taken bits away; a narrower home would lock its owner out.
    if (exact && chmod(path.c_str(), mode) != 0)
      throwHome("cannot set the mode of the runtime home", path, errno);
  } else if (errno != EEXIST) {
    throwHome("cannot create the runtime home", path, errno);
  }
  if (!isDirectory(path)) throwHome("not a directory:", path, ENOTDIR);
}

// Creates `path` empty with exactly `mode`. False when it exists already.
bool createFile(const std::string& path, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throwHome("cannot create", path, errno);
  }
  int rc = fchmod(fd, mode);  // the umask may have taken bits away
  int error = errno;
  close(fd);
  if (rc != 0) throwHome("cannot set the mode of", path, error);
  return true;
}

}  // namespace

std::string homeDirectoryPath() {
  const char* env = getenv("QX_HOME");
  std::string home = env != nullptr && *env != '\0' ? env : kDefaultHome;
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::string homeDirectory() {
  std::string home = homeDirectoryPath();
  makeDirectories(home, kHomeMode, true);
  return home;
}

void keepStoreFileMode(const std::string& path, unsigned allowed, bool create) {
  mode_t mode = static_cast<mode_t>(allowed) & 0777;
  if (create && createFile(path, mode)) return;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT && !create) return;
    throwHome("cannot examine", path, errno);
  }
  mode_t had = st.st_mode & 0777;
  if ((had & ~mode) == 0) return;
  mode_t narrowed = had & mode;
  if (chmod(path.c_str(), narrowed) == 0) {
    fprintf(stderr, "qx: %s had mode %04o, wider than %04o; narrowed it to %04o\n", path.c_str(),
            static_cast<unsigned>(had), static_cast<unsigned>(mode),
            static_cast<unsigned>(narrowed));
  } else if (errno == EPERM) {
    fprintf(stderr, "qx: %s has mode %04o, wider than %04o, and only its owner can narrow it\n",
            path.c_str(), static_cast<unsigned>(had), static_cast<unsigned>(mode));
  } else {
    throwHome("cannot narrow the mode of", path, errno);
  }
}

std::string programDirectory() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) throwHome("cannot read", "/proc/self/exe", errno);
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      break;
    }
    path.resize(path.size() * 2);  // possibly cut off: try again with more room
  }
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string installedModuleDirectory() {
  return programDirectory() + "/" QX_INSTALL_MODULE_REL;
}
std::string installedBundleDirectory() {
  return programDirectory() + "/" QX_INSTALL_BUNDLE_REL;
}
std::string buildModuleDirectory() {
  return QX_BUILD_MODULE_DIR;
}
std::string buildBundleDirectory() {
  return QX_BUILD_BUNDLE_DIR;
}

}  // namespace qx
