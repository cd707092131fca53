#include "qx/trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "qx/exception.h"
#include "qx/home.h"
#include "qx/testsupport.h"

namespace {

constexpr uid_t kNobody = 65534;

// The refusal's words, or "" when `path` is trusted.
std::string refusal(const std::string& path, qx::Trust scope = qx::Trust::kSystem) {
  testing::internal::CaptureStderr();
  std::string why;
  try {
    qx::requireTrustedPath(path, "the thing", scope);
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), QX_E_UNTRUSTED) << e.what();
    why = e.what();
  }
  testing::internal::GetCapturedStderr();
  return why;
}

class TrustTest : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  }
  // A file or folder `name` in the test's folder with the owner and mode given.
  std::string make(const std::string& name, bool folder, uid_t owner, mode_t mode) {
    const std::string path = m_dir.file(name);
    if (folder)
      EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    else
      qx::test::writeFile(path, "x");
    EXPECT_EQ(chown(path.c_str(), owner, owner), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  }
  qx::test::TempDir m_dir;
};

// Owner and mode decide, for files and folders alike; the refusal names the path, the owner or
// the mode, and what to do.
TEST_F(TrustTest, OwnerAndModeDecide) {
  struct Case {
    const char* name;
    bool folder;
    uid_t owner;
    mode_t mode;
    const char* refusal;  // a part of the words, or "" when trusted
  } cases[] = {
      {"mine", false, 0, 0644, ""},
      {"mine-private", false, 0, 0600, ""},
      {"mine-sticky-folder", true, 0, 01755, ""},
      {"group-writable", false, 0, 0664, "its group or others may write it (mode 0664)"},
      {"world-writable-folder", true, 0, 0777, "its group or others may write it (mode 0777)"},
      {"sticky-world-writable", true, 0, 01777, "(mode 1777)"},
      {"theirs", false, kNobody, 0644, "it is owned by nobody (uid 65534), not by root"},
      {"their-folder", true, kNobody, 0755, "it is owned by nobody (uid 65534), not by root"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = make(c.name, c.folder, c.owner, c.mode);
    const std::string why = refusal(path);
    if (*c.refusal == '\0') {
      EXPECT_EQ(why, "");
      continue;
    }
    EXPECT_EQ(why.rfind("refused the thing " + path + ": ", 0), 0u) << why;
    EXPECT_NE(why.find(c.refusal), std::string::npos) << why;
    EXPECT_NE(why.find("nothing of it was used"), std::string::npos) << why;
  }
}

// A link is followed only when it is trusted itself; what it names is checked too.
TEST_F(TrustTest, LinksAreTrustedByTheirOwner) {
  const std::string file = make("file", false, 0, 0644);
  const std::string theirFile = make("their-file", false, kNobody, 0644);
  ASSERT_EQ(symlink(file.c_str(), m_dir.file("my-link").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), m_dir.file("their-link").c_str()), 0);
  ASSERT_EQ(lchown(m_dir.file("their-link").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(symlink(theirFile.c_str(), m_dir.file("link-to-theirs").c_str()), 0);
  EXPECT_EQ(refusal(m_dir.file("my-link")), "");
  EXPECT_NE(refusal(m_dir.file("their-link")).find("refused the symbolic link"), std::string::npos);
  EXPECT_NE(refusal(m_dir.file("link-to-theirs")).find("owned by nobody"), std::string::npos);

  // Opened for reading: the same rule, checked on the open file.
  for (const char* name : {"my-link", "their-link", "link-to-theirs"}) {
    SCOPED_TRACE(name);
    testing::internal::CaptureStderr();
    QXRESULT result = QX_S_OK;
    try {
      int fd = qx::openTrustedFile(m_dir.file(name), "the thing", qx::Trust::kSystem);
      EXPECT_GE(fd, 0);
      close(fd);
    } catch (const qx::Exception& e) {
      result = e.getResult();
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, std::string(name) == "my-link" ? QX_S_OK : QX_E_UNTRUSTED);
  }
  EXPECT_EQ(qx::openTrustedFile(m_dir.file("missing"), "the thing", qx::Trust::kSystem), -1);
}

// A runtime home another user owns is refused, with the way to trust it explicitly; named in
// QX_TRUSTED_HOME, it and its owner's files in it are used, but never a home others may write.
TEST_F(TrustTest, AHomeOfAnotherUserNeedsExplicitTrust) {
  const std::string home = make("service-home", true, kNobody, 0700);
  const std::string store = home + "/registry.db";
  qx::test::writeFile(store, "");
  ASSERT_EQ(chown(store.c_str(), kNobody, kNobody), 0);
  qx::test::ScopedEnv env("QX_HOME", home);

  std::string why;
  testing::internal::CaptureStderr();
  try {
    qx::homeDirectory();
  } catch (const qx::Exception& e) {
    EXPECT_EQ(e.getResult(), QX_E_UNTRUSTED);
    why = e.what();
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "qx: " + why + "\n");
  EXPECT_NE(why.find("refused the runtime home " + home + ": it is owned by nobody (uid 65534)"),
            std::string::npos)
      << why;
  EXPECT_NE(why.find("QX_TRUSTED_HOME=" + home), std::string::npos) << why;
  EXPECT_NE(refusal(store, qx::Trust::kHome), "");

  {
    qx::test::ScopedEnv trusted("QX_TRUSTED_HOME", home + "/");
    EXPECT_EQ(qx::homeDirectory(), home);
    EXPECT_EQ(refusal(store, qx::Trust::kHome), "");
    EXPECT_NE(refusal(store, qx::Trust::kSystem), "");  // modules never
    ASSERT_EQ(chmod(home.c_str(), 0770), 0);
    EXPECT_NE(refusal(home, qx::Trust::kHome).find("(mode 0770)"), std::string::npos);
  }
  {
    qx::test::ScopedEnv other("QX_TRUSTED_HOME", m_dir.file("another-home"));
    ASSERT_EQ(chmod(home.c_str(), 0700), 0);
    EXPECT_NE(refusal(home, qx::Trust::kHome), "");
  }
}

}  // namespace
