/*
 * Runs an installed program with the dynamic loader writing a trace, reads the trace back and
 * fails the calling test when an object came from the wrong place. Installation::run holds these
 * checks, and createDatabase goes through it, so preparing a database is checked too.
 * shippedMessage reads the source tree's catalogue rather than the installed one, so a test can
 * compare what an installed program prints with what was meant to ship.
 */
#include "installed.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "qx/bundle.h"

namespace qx::test {

namespace {

namespace fs = std::filesystem;

// Resolves symbolic links and dots, but accepts a path whose end does not exist. The trace's
// paths, the prefix and the build folder all go through here, since isUnder compares plain text.
std::string canonical(const std::string& path) {
  return fs::weakly_canonical(fs::path(path)).string();
}

// The slash test keeps a sibling out: /a/build2/x.so starts with /a/build, but has a 2 where the
// slash must be. The folder must come without a trailing slash.
bool isUnder(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

// The objects the dynamic loader initialised, from its trace files ("calling init: PATH").
std::vector<std::string> loadedObjects(const std::string& traceDir) {
  const std::string marker = "calling init: ";
  std::vector<std::string> objects;
  // The loader appends the process id to the trace's file name, so a program that starts others
  // can leave several files.
  for (const std::string& name : listDir(traceDir))
    for (const std::string& line : lines(readFile(traceDir + "/" + name))) {
      size_t at = line.find(marker);
      if (at != std::string::npos) objects.push_back(canonical(line.substr(at + marker.size())));
    }
  return objects;
}

// A project library (libqx*.so) or a component module (anything in a lib/qx folder).
bool isProjectObject(const std::string& path) {
  fs::path p(path);
  return p.filename().string().rfind("libqx", 0) == 0 ||
         (p.parent_path().filename() == "qx" && p.parent_path().parent_path().filename() == "lib");
}

std::string messageKey(int code) {
  return "KRMDCONV_MSG_N" + std::to_string(-code);
}

}  // namespace

const char* const kLinkedDocs[] = {"krmdconv", "messages", "dictionary", "confmig", "qxadm",
                                   "runtime",  "building", "speed",      "layout"};

const char kInstalledCatalogue[] = "share/qx/bundles/KRMDCONVMSG.properties";

const std::vector<std::string>& installedParts() {
  static const std::vector<std::string> parts = [] {
    std::vector<std::string> all = {
        "bin/krmdconv",
        "bin/confmig",
        "bin/qxadm",
        "lib/qxtools/libqxruntime.so",
        "lib/qxtools/libqxdbmgmt.so",
        "lib/qxtools/libqxmdconv.so",
        "lib/qxtools/libqxconfmig.so",
        "lib/qxtools/libqxadmin.so",
        "lib/qxtools/libqxmetadata.so",
        "lib/qxtools/libqxsecurity.so",
        "lib/qxtools/libqxxdo.so",
        "lib/qx/Corvane.MetaDataMgr.so",
        "lib/qx/Corvane.QXCSP.so",
        kInstalledCatalogue,
        "share/man/man1/krmdconv.1.gz",
        "share/man/man1/confmig.1.gz",
        "share/man/man1/qxadm.1.gz",
        "share/doc/qxtools/copyright",
        "share/doc/qxtools/changelog.Debian.gz",
        "share/doc/qxtools/README.md.gz",
    };
    for (const char* doc : kLinkedDocs)
      all.push_back(std::string("share/doc/qxtools/") + doc + ".md.gz");
    return all;
  }();
  return parts;
}

// The bundle is loaded on the first call and kept for the rest of the process.
std::string shippedMessage(int code) {
  static auto bundle = qx::i18n::StringBundle::fromFile(
      qx::String(sourcePath("mdconv/KRMDCONVMSG.properties").c_str(), -1, nullptr));
  return bundle->getString(qx::String(messageKey(code).c_str(), -1, nullptr)).toBytes("UTF-8");
}

// The leading line break keeps the new entry on a line of its own when the content does not end
// with one.
std::string markedCatalogue(const std::string& content, int code, const std::string& text) {
  return content + "\n" + messageKey(code) + "=" + text + "\n";
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

Installation::Installation(std::string prefix, std::string buildDir)
    : m_prefix(std::move(prefix)), m_buildDir(std::move(buildDir)) {}

RunResult Installation::run(const std::string& program, std::vector<std::string> args,
                            RunOptions options, std::vector<std::string>* loaded) const {
  TempDir trace;
  args.insert(args.begin(), path("bin/" + program));
  // These three settings replace whatever the caller gave for them; options is a copy, so the
  // caller's own stays unchanged.
  options.env["LD_DEBUG"] = "libs";
  options.env["LD_DEBUG_OUTPUT"] = trace.file("ld");
  options.env["LD_LIBRARY_PATH"] = "";  // an empty search path is ignored by the loader
  RunResult r = qx::test::run(args, options);

  const std::string prefix = canonical(m_prefix);
  const std::string build = canonical(m_buildDir);
  std::vector<std::string> objects = loadedObjects(trace.path());
  bool runtimeSeen = false;
  for (const std::string& object : objects) {
    EXPECT_FALSE(isUnder(object, build)) << program << " loaded from the build tree: " << object;
    // System libraries may come from any place but the build tree; the project's own must also lie
    // under the prefix.
    if (isProjectObject(object)) {
      EXPECT_TRUE(isUnder(object, prefix)) << program << " loaded " << object;
    }
    if (fs::path(object).filename() == "libqxruntime.so") runtimeSeen = true;
  }
  // Guards against a trace that shows nothing (the checks above would then pass vacuously).
  EXPECT_TRUE(runtimeSeen) << program << ": no trace of the runtime library being loaded";
  if (loaded) *loaded = objects;
  return r;
}

// A failed ASSERT leaves only this function, so a caller that must stop as well wraps the call in
// ASSERT_NO_FATAL_FAILURE.
void Installation::createDatabase(const std::string& name, const std::string& dict,
                                  const RunOptions& options) const {
  RunResult load = run(
      "qxadm", {"dict", "load", dict, "1", sourcePath("examples/dictionary-gen1.json")}, options);
  ASSERT_EQ(load.exitCode, 0) << load.err;
  RunResult create = run("qxadm", {"db", "create", name, "--dict", dict}, options);
  ASSERT_EQ(create.exitCode, 0) << create.err;
}

}  // namespace qx::test
