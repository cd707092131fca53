// Running the programs of an installation that is not the build tree (a `cmake --install` prefix,
// an unpacked package) and checking that they run from it alone.
//
// The runtime also looks for component modules and message catalogues in the build tree's
// folders (their paths are compiled in), so a module or catalogue missing from the installation,
// or put where the installed programs do not look, would be found there and hide the fault.
// Renaming the build tree's folders is no way out: other tests use them at the same time. So:
//   - each program runs under the dynamic loader's trace (LD_DEBUG=libs, written to files), and
//     every project library and component module it loaded must lie under the installation's
//     prefix and nothing in the build tree; the libraries are found through the programs' run
//     path alone (LD_LIBRARY_PATH is cleared);
//   - the installed catalogue is told apart from the build tree's copy by giving one message a
//     marker text in the installed copy only (markedCatalogue).
// Failed checks are reported as GoogleTest failures of the calling test.
#ifndef QX_TESTS_INSTALL_INSTALLED_H_
#define QX_TESTS_INSTALL_INSTALLED_H_

#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace qx::test {

// The catalogue and every file an installation must hold, relative to its prefix.
extern const char kInstalledCatalogue[];
const std::vector<std::string>& installedParts();

// The documents of docs/ the README links to, shipped beside it (without ".md").
extern const char* const kLinkedDocs[9];

// The text of a message of the shipped catalogue (mdconv/KRMDCONVMSG.properties).
std::string shippedMessage(int code);

// A catalogue's content with message `code` given `text` instead (a later key replaces an
// earlier one).
std::string markedCatalogue(const std::string& content, int code, const std::string& text);

bool contains(const std::string& text, const std::string& part);

// Options that run a program with `home` as its runtime home.
inline RunOptions inHome(const TempDir& home) {
  RunOptions options;
  options.home = home.path();
  return options;
}

class Installation {
 public:
  // prefix: the folder that holds bin/, lib/ and share/; buildDir: the build tree to stay out of.
  Installation(std::string prefix, std::string buildDir);

  std::string path(const std::string& relative) const { return m_prefix + "/" + relative; }

  // Runs <prefix>/bin/<program> under the loader's trace and checks where what it loaded came
  // from. `loaded` receives the loaded objects' paths.
  RunResult run(const std::string& program, std::vector<std::string> args, RunOptions options,
                std::vector<std::string>* loaded = nullptr) const;

  // With the installed qxadm: loads examples/dictionary-gen1.json into the folder `dict` and
  // registers it with the engine as the database `name`. A failed step is a fatal failure.
  void createDatabase(const std::string& name, const std::string& dict,
                      const RunOptions& options) const;

 private:
  std::string m_prefix;
  std::string m_buildDir;
};

}  // namespace qx::test

#endif  // QX_TESTS_INSTALL_INSTALLED_H_
