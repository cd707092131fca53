// The runtime home and the runtime's fixed places.
//
// The runtime home is one directory for the platform's state: the registry store, the engine
// catalogue, the component table and locally added bundles. Its place is the environment
// variable QX_HOME, /var/lib/qx when QX_HOME is not set; it is read on every call (so a test can
// point it elsewhere). The home and what is in it are used only when trusted (qx/trust.h).
//
// Component modules and message catalogues are found relative to the running program (the
// installed layout). The build tree's folders, compiled in, are looked at only by a program that
// runs from inside that build tree, decided from the program's own location: an installed
// program never looks into a build tree, whoever made one on this machine.
//
// Failures of the home (QX_HOME empty, a parent that does not exist, a home that cannot be made
// or is not trusted) throw qx::Exception and are also written on standard error, once per process,
// naming the home and what to do.
#ifndef QX_HOME_H_
#define QX_HOME_H_

#include <string>

namespace qx {

// The runtime home's place, without creating or checking it (for readers that treat a missing
// home as empty). Throws qx::Exception (QX_E_INVALIDARG) when QX_HOME is set but empty.
std::string homeDirectoryPath();
// The runtime home, checked (qx/trust.h). A missing home is created: only its last folder, with
// mode 0700 whatever the umask, and a line on standard error naming it; its parent folder must
// exist. An existing home keeps its mode. Throws qx::Exception when it cannot be created, is not
// a directory or is not trusted (QX_E_UNTRUSTED).
std::string homeDirectory();
// Makes the store file `path` in the runtime home ready for SQLite, which then opens it by that
// path without following links (SQLITE_OPEN_NOFOLLOW). The file is opened without following a
// link (a link is refused) and examined and narrowed through that open file, never by name. A
// missing file is created empty with exactly the permission bits `allowed` when `create` is true
// (then true is returned), and left missing otherwise (false). An existing file must be a
// regular file that the running user, root or the owner of an explicitly trusted home owns; bits
// beyond `allowed` are narrowed to it, and a line on standard error says so. A file the running
// user cannot narrow (root's store, read by another user) is used as it is unless its group or
// others may write it: that is refused. Throws qx::Exception (the system's error as its result
// code, QX_E_UNTRUSTED for a refusal).
bool prepareStoreFile(const std::string& path, unsigned allowed, bool create);
// The folder of the running program (from /proc/self/exe). Throws qx::Exception when it cannot
// be read.
std::string programDirectory();
// Folders holding component modules and bundles: the installed place relative to the program,
// and the build tree's. The installed places follow the install's layout: with the usual one,
// <program dir>/../lib/qx and <program dir>/../share/qx/bundles (the build tree has the same
// shape).
std::string installedModuleDirectory();  // <program dir>/<bin to lib>/qx
std::string installedBundleDirectory();  // <program dir>/<bin to share>/qx/bundles
// The build tree's lib/qx and share/qx/bundles, for a program that runs from inside the build
// tree; "" for any other program and for a runtime built without them.
std::string buildModuleDirectory();
std::string buildBundleDirectory();
// Whether `programDir` lies inside the build tree `buildRoot` (both absolute, resolved paths).
bool isInsideBuildTree(const std::string& programDir, const std::string& buildRoot);

}  // namespace qx

#endif  // QX_HOME_H_
