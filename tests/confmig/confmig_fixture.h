// The fixture of the confmig program tests: the program run in a temporary directory and
// runtime home, files there, and the platform registry of that home.
#ifndef TESTS_CONFMIG_CONFMIG_FIXTURE_H_
#define TESTS_CONFMIG_CONFMIG_FIXTURE_H_

#include <gtest/gtest.h>
#include <string.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "qx/registry.h"
#include "qx/string.h"
#include "qx/testsupport.h"

namespace confmigtest {

// The report of a written setting.
inline std::string created(const std::string& name, const std::string& value) {
  return "New registry entry created:\nName:  " + name + "\nValue: " + value + "\n";
}

// The report of a setting that was not written.
inline std::string failed(const std::string& name, const std::string& value) {
  return "Fail to create new entry:\nName:  " + name + "\nValue: " + value + "\n";
}

// The line a migration ends with on standard error.
inline std::string summary(int written, int sourceMissing, int targetExists, int failed,
                           bool stopped = false) {
  return "confmig: " + std::to_string(written) + " written, " + std::to_string(sourceMissing) +
         " skipped (source missing), " + std::to_string(targetExists) +
         " skipped (target exists, REPLACE off), " + std::to_string(failed) + " failed" +
         (stopped ? "; the migration stopped early (see the report)" : "") + "\n";
}

// Whether `err` ends with one summary line, whatever its numbers, after other lines of the
// program's (what it names on standard error: skipped entries, reasons).
inline bool endsWithSummary(const std::string& err) {
  static const std::regex lines(
      "(confmig: [^\n]*\n)*"
      "confmig: [0-9]+ written, [0-9]+ skipped \\(source missing\\), [0-9]+ skipped \\(target "
      "exists, REPLACE off\\), [0-9]+ failed(; the migration stopped early \\(see the "
      "report\\))?\n");
  return std::regex_match(err, lines);
}

// The line that names an entry skipped for the reason `why` ("source missing", "target exists,
// REPLACE off").
inline std::string skipped(const std::string& why, const std::string& entry,
                           const std::string& setting) {
  const std::string which = why == "source missing" ? "source" : "target";
  return "confmig: skipped (" + why + "): the entry " + entry + ", the " + which + " setting " +
         setting + "\n";
}

inline std::wstring wide(const std::string& s) {
  return qx::String(s.c_str(), -1, nullptr).str();
}

// A migration of the list's entries from the source into a target with the content `before`:
// the report, standard error (LIST, SOURCE and TARGET standing for the files' paths) and the
// target afterwards.
struct TargetCase {
  const char* name;
  std::string list, source, before;
  std::string report, err, after;
};

// A run of confmig with the arguments `args`: it ends by itself with status 0 and says `out` on
// standard output and `err` on standard error.
struct RunCase {
  const char* name;
  std::vector<std::string> args;
  std::string out;
  std::string err;
};

class ConfMig : public ::testing::Test {
 protected:
  // Runs each case in the test's directory.
  void checkRuns(const std::vector<RunCase>& cases) {
    for (const RunCase& c : cases) {
      SCOPED_TRACE(c.name);
      qx::test::RunResult r = run(c.args);
      EXPECT_FALSE(r.timedOut);
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, c.out);
      EXPECT_EQ(r.err, c.err);
    }
  }
  // Runs each case in the test's directory.
  void checkTargets(const std::vector<TargetCase>& cases) {
    for (const TargetCase& c : cases) {
      SCOPED_TRACE(c.name);
      const std::string list = file("list.ini", c.list);
      const std::string source = file("source.ini", c.source);
      const std::string target = file("target.ini", c.before);
      qx::test::RunResult r = run({"-ini", list, "-source", source, "-target", target});
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, c.report);
      std::string err = c.err;
      for (auto [word, path] : {std::pair<std::string, std::string>{"LIST", list},
                                {"SOURCE", source},
                                {"TARGET", target}})
        for (size_t at; (at = err.find(word)) != std::string::npos;)
          err.replace(at, word.size(), path);
      EXPECT_EQ(r.err, err);
      EXPECT_EQ(qx::test::readFile(target), c.after);
    }
  }

  // Runs confmig in the test's directory and runtime home; standard error must be empty or end
  // with a migration's summary line.
  qx::test::RunResult confmig(std::vector<std::string> args) {
    qx::test::RunResult r = run(std::move(args));
    EXPECT_TRUE(r.err.empty() || endsWithSummary(r.err)) << r.err;
    return r;
  }
  // The same, whatever it says on standard error; `options` may add to the run.
  qx::test::RunResult run(std::vector<std::string> args, qx::test::RunOptions options = {}) {
    args.insert(args.begin(), CONFMIG_BIN);
    options.home = home.path();
    if (options.workDir.empty()) options.workDir = dir.path();
    qx::test::RunResult r = qx::test::run(args, options);
    EXPECT_EQ(r.signal, 0) << r.err;
    return r;
  }
  // A migration list (list.ini) of `entries` keys k0, k1, ... from the set S to the set T, and a
  // source (source.ini) holding each key i with the value `value(i)`.
  struct ManyEntries {
    std::string list, source;
  };
  ManyEntries manyEntries(int entries, const std::function<std::string(int)>& value) {
    std::string list = "[INI Migration]\n";
    std::string settings = "[S]\n";
    for (int i = 0; i < entries; ++i) {
      list += "S\\k" + std::to_string(i) + "=T\\k" + std::to_string(i) + "\n";
      settings += "k" + std::to_string(i) + "=" + value(i) + "\n";
    }
    return {file("list.ini", list), file("source.ini", settings)};
  }
  std::string file(const std::string& name, const std::string& content) {
    std::string path = dir.file(name);
    qx::test::writeFile(path, content);
    return path;
  }

  // The platform registry of the runtime home the program runs with.
  void setText(uint32_t root, const std::string& path, const std::string& name,
               const std::string& value) {
    std::wstring v = wide(value);
    ASSERT_EQ(QXRegistrySetValue(root, wide(path).c_str(), wide(name).c_str(), QX_REG_STRING,
                                 v.c_str(), static_cast<uint32_t>((v.size() + 1) * 4)),
              0);
  }
  void setNumber(uint32_t root, const std::string& path, const std::string& name, uint32_t n) {
    ASSERT_EQ(QXRegistrySetValue(root, wide(path).c_str(), wide(name).c_str(), QX_REG_UINT32, &n,
                                 sizeof n),
              0);
  }
  // "type:value" of a setting, or "missing".
  std::string get(uint32_t root, const std::string& path, const std::string& name) {
    wchar_t data[1024] = {};
    uint32_t type = 0, size = sizeof data - sizeof(wchar_t);
    if (QXRegistryGetValue(root, wide(path).c_str(), wide(name).c_str(), &type, data, &size) < 0)
      return "missing";
    if (type == QX_REG_UINT32) {
      uint32_t n;
      memcpy(&n, data, sizeof n);
      return "uint:" + std::to_string(n);
    }
    return std::to_string(type) + ":" + qx::String(data).toBytes(nullptr);
  }

  qx::test::TempDir dir;
  qx::test::ScopedHome home;
};

}  // namespace confmigtest

#endif  // TESTS_CONFMIG_CONFMIG_FIXTURE_H_
