// The runtime home and the runtime's fixed places.
//
// The runtime home is one directory for the platform's state: the registry store, the engine
// catalogue, the component table and locally added bundles. Its place is the environment
// variable QX_HOME, default /var/lib/qx; it is read on every call (so a test can point it
// elsewhere) and the directory is created on first use.
#ifndef QX_HOME_H_
#define QX_HOME_H_

#include <string>

namespace qx {

// The runtime home, created when missing (parents as needed; the home itself with mode 0700,
// whatever the umask). An existing home keeps its mode. Throws qx::Exception when it cannot be
// created or is not a directory.
std::string homeDirectory();
// Keeps a store file of the runtime home within the permission bits `allowed` (0600: its owner's
// alone; 0644: nobody else writes it), so that a home that others may enter, or a wide umask,
// exposes nothing. A missing file is created empty with exactly `allowed` when `create` is true,
// and left missing otherwise. An existing file with bits beyond `allowed` is narrowed to them,
// and a line on standard error says so; when the caller does not own it and so cannot narrow
// it, the line says that instead and the file is used as it is. Throws qx::Exception (its result
// code from the system's error) when the file cannot be created or examined.
void keepStoreFileMode(const std::string& path, unsigned allowed, bool create);
// The runtime home's place, without creating it (for readers that treat a missing home as
// empty).
std::string homeDirectoryPath();
// The folder of the running program (from /proc/self/exe). Throws qx::Exception when it cannot
// be read.
std::string programDirectory();
// Folders holding component modules and bundles, most specific first: the installed place
// relative to the program, then the build tree's. The installed places follow the install's
// layout: with the usual one, <program dir>/../lib/qx and <program dir>/../share/qx/bundles
// (the build tree has the same shape).
std::string installedModuleDirectory();  // <program dir>/<bin to lib>/qx
std::string installedBundleDirectory();  // <program dir>/<bin to share>/qx/bundles
std::string buildModuleDirectory();      // the build tree's lib/qx ("" when built without one)
std::string buildBundleDirectory();      // the build tree's share/qx/bundles ("" likewise)

}  // namespace qx

#endif  // QX_HOME_H_
