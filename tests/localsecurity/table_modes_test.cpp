// No table file that qxadm dict load or a conversion makes may be written by group or others,
// whatever the umask or the source's mode; the users' table is not readable by others either,
// and never wider than its source. dict check warns about a table file others may write.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "local_security.h"

namespace local_security {
namespace {

class TableModes : public testing::Test {
 protected:
  qx::test::ScopedHome m_home;
};

TEST_F(TableModes, ALoadUnderAnOpenUmaskWritesNoFileOthersMayWrite) {
  qx::test::TempDir dict;
  qx::test::ScopedUmask umask(0);  // the programs inherit it
  loadExample(dict.path(), m_home.path());
  const auto found = modes(dict.path(), "");
  ASSERT_EQ(found.size(), 13u);
  for (const auto& [name, mode] : found)
    EXPECT_EQ(mode, name == "USER.DDF" ? 0600 : 0644) << name << " " << std::oct << mode;
}

// Each source mode in turn, the whole source dictionary at that mode: the new tables keep it
// without the write bits of group and others, the users' table also without others' read, under
// an umask that would let everyone write.
TEST_F(TableModes, AConversionTakesTheSourcesModeWithoutOthersWrite) {
  qx::test::ScopedUmask umask(0);  // the programs inherit it
  struct Case {
    int source, tables, users;
  } cases[] = {
      {0600, 0600, 0600}, {0640, 0640, 0640}, {0644, 0644, 0640},
      {0660, 0640, 0640}, {0666, 0644, 0640},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source mode " << std::oct << c.source);
    qx::test::TempDir dict;
    loadExample(dict.path(), m_home.path());
    for (const auto& [name, mode] : modes(dict.path(), ""))
      ASSERT_EQ(chmod((dict.path() + "/" + name).c_str(), static_cast<mode_t>(c.source)), 0);
    const std::string db = "MODES" + std::to_string(++n);
    ASSERT_EQ(qxadm({"db", "create", db, "--dict", dict.path()}, m_home.path()).exitCode, 0);
    RunResult r = krmdconv({"-o", "2", "-DDF", "-d", dict.path(), "-n", db}, m_home.path());
    ASSERT_NE(r.out.find(message(-100)), std::string::npos) << r.out;
    int converted = 0;
    for (const auto& [name, mode] : modes(dict.path(), "KR")) {
      ++converted;
      EXPECT_EQ(mode, name == "KRUSER.DDF" ? c.users : c.tables) << name << " " << std::oct << mode;
    }
    EXPECT_EQ(converted, 13);

    // dict check warns about each source file others may write, and about none of the new ones.
    RunResult check = qxadm({"dict", "check", dict.path(), "1"}, m_home.path());
    const bool writable = (c.source & 022) != 0;
    EXPECT_EQ(check.out.find("Warning: " + dict.path() +
                             "/USER.DDF may be written by its group "
                             "or others") != std::string::npos,
              writable)
        << check.out;
    size_t warnings = 0;
    for (const std::string& line : qx::test::lines(check.out))
      if (line.rfind("Warning: ", 0) == 0) ++warnings;
    EXPECT_EQ(warnings, writable ? 13u : 0u) << check.out;
    check = qxadm({"dict", "check", dict.path(), "2"}, m_home.path());
    EXPECT_EQ(check.out.find("Warning: "), std::string::npos) << check.out;
  }
}

}  // namespace
}  // namespace local_security
