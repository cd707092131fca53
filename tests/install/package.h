// The Debian package as an administrator gets it, shared by the package tests: CPack builds the
// .deb from this build tree once per test binary, `dpkg-deb -x` unpacks it into a temporary folder
// and `dpkg-deb -e` its control files beside it. The tools of the package build (dpkg, lintian,
// readelf, gzip) are named by the build (QX_PACKAGE_TEST_*).
#ifndef QX_TESTS_INSTALL_PACKAGE_H_
#define QX_TESTS_INSTALL_PACKAGE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "installed.h"
#include "qx/testsupport.h"

namespace qx::test {

// Runs a tool of the package build; a failure is a failure of the calling test.
RunResult tool(const std::vector<std::string>& argv);

std::string trimmed(std::string text);

class Package : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override { ASSERT_FALSE(s_deb.empty()) << "CPack made no .deb"; }

  static const std::string& deb() { return s_deb; }
  // A path in the unpacked package ("usr/bin/qxadm"), and one of its control files ("postrm").
  static std::string unpacked(const std::string& relative) {
    return s_work->file("root/" + relative);
  }
  static std::string control(const std::string& name) { return s_work->file("control/" + name); }
  // A control field of the package.
  static std::string field(const std::string& name);
  // The text of a gzip-compressed file.
  static std::string gunzip(const std::string& path);

  RunOptions homeOptions() const { return inHome(m_home); }
  // Runs an unpacked program in the fresh runtime home, checking where it loaded what from.
  RunResult runUnpacked(const std::string& program, std::vector<std::string> args,
                        std::vector<std::string>* loaded = nullptr) {
    return m_installation.run(program, std::move(args), homeOptions(), loaded);
  }

  Installation m_installation{unpacked("usr"), QX_INSTALL_TEST_BUILD_DIR};
  TempDir m_home;

 private:
  static TempDir* s_work;
  static std::string s_deb;
};

}  // namespace qx::test

#endif  // QX_TESTS_INSTALL_PACKAGE_H_
