// The runtime home and the runtime's fixed places.
#include "qx/home.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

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
  throw Exception(description, QX_E_FAIL);
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p: parents get kParentMode, the last folder `mode`.
void makeDirectories(const std::string& path, mode_t mode) {
  if (isDirectory(path)) return;
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) makeDirectories(path.substr(0, slash), kParentMode);
  if (mkdir(path.c_str(), mode) != 0 && errno != EEXIST)
    throwHome("cannot create the runtime home", path, errno);
  if (!isDirectory(path)) throwHome("not a directory:", path, ENOTDIR);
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
  makeDirectories(home, kHomeMode);
  return home;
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
