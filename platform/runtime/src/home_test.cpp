#include "qx/home.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "qx/exception.h"
#include "qx/testsupport.h"

namespace {

TEST(HomeTest, HomeComesFromTheEnvironmentAndIsCreated) {
  qx::test::TempDir dir;
  std::string home = dir.file("a/b/home");
  qx::test::ScopedEnv env("QX_HOME", home + "/");
  EXPECT_EQ(qx::homeDirectoryPath(), home);
  EXPECT_FALSE(qx::test::fileExists(home));  // the path alone creates nothing
  EXPECT_EQ(qx::homeDirectory(), home);
  struct stat st;
  ASSERT_EQ(stat(home.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(qx::homeDirectory(), home);  // an existing home is fine
}

TEST(HomeTest, DefaultHome) {
  qx::test::ScopedEnv unset("QX_HOME", std::nullopt);
  EXPECT_EQ(qx::homeDirectoryPath(), "/var/lib/qx");
  qx::test::ScopedEnv empty("QX_HOME", "");
  EXPECT_EQ(qx::homeDirectoryPath(), "/var/lib/qx");
}

TEST(HomeTest, HomeThatCannotBeCreatedThrows) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("plain"), "x");
  qx::test::ScopedEnv env("QX_HOME", dir.file("plain/home"));
  EXPECT_THROW(qx::homeDirectory(), qx::Exception);
  qx::test::ScopedEnv file("QX_HOME", dir.file("plain"));
  EXPECT_THROW(qx::homeDirectory(), qx::Exception);
}

TEST(HomeTest, FixedPlaces) {
  std::string program = qx::programDirectory();
  ASSERT_FALSE(program.empty());
  EXPECT_EQ(program[0], '/');
  EXPECT_EQ(qx::installedModuleDirectory(), program + "/../lib/qx");
  EXPECT_EQ(qx::installedBundleDirectory(), program + "/../share/qx/bundles");
  EXPECT_FALSE(qx::buildModuleDirectory().empty());
  EXPECT_FALSE(qx::buildBundleDirectory().empty());
}

}  // namespace
