// The fixture of the confmig program tests: the program run in a temporary directory and
// runtime home, files there, and the platform registry of that home.
#ifndef TESTS_CONFMIG_CONFMIG_FIXTURE_H_
#define TESTS_CONFMIG_CONFMIG_FIXTURE_H_

#include <gtest/gtest.h>
#include <string.h>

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

// Whether `err` is one summary line, whatever its numbers.
inline bool isSummary(const std::string& err) {
  static const std::regex line(
      "confmig: [0-9]+ written, [0-9]+ skipped \\(source missing\\), [0-9]+ skipped \\(target "
      "exists, REPLACE off\\), [0-9]+ failed(; the migration stopped early \\(see the "
      "report\\))?\n");
  return std::regex_match(err, line);
}

inline std::wstring wide(const std::string& s) {
  return qx::String(s.c_str(), -1, nullptr).str();
}

class ConfMig : public ::testing::Test {
 protected:
  // Runs confmig in the test's directory and runtime home; it must say nothing on standard error
  // but a migration's summary line.
  qx::test::RunResult confmig(std::vector<std::string> args) {
    qx::test::RunResult r = run(std::move(args));
    EXPECT_TRUE(r.err.empty() || isSummary(r.err)) << r.err;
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
