// Names from the stores are shown escaped in every listing of qxadm: a name that holds a line
// feed cannot forge a line, one that holds an escape sequence cannot steer the terminal.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_security.h"

namespace local_security {
namespace {

TEST(Listings, NamesFromTheStoresAreShownEscaped) {
  qx::test::ScopedHome home;
  qx::test::TempDir dict;
  auto adm = [&](const std::vector<std::string>& args, const std::string& input = "") {
    RunOptions options;
    options.input = input;
    RunResult r = qxadm(args, home.path(), options);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return r;
  };
  // A registry name that would forge a second setting, and a value that clears the screen.
  adm({"reg", "set", "4", "Corvane\\QX", "Port\n4\tCorvane\\QX\tAdmin\t0\tforged", "1", "1583"});
  adm({"reg", "set", "4", "Corvane\\QX", "Banner", "0", "\x1b[2Jhello\r"});
  EXPECT_EQ(adm({"reg", "list"}).out,
            "4\tCorvane\\QX\tBanner\t0\t\\x1b[2Jhello\\r\n"
            "4\tCorvane\\QX\tPort\\n4\\tCorvane\\QX\\tAdmin\\t0\\tforged\t1\t1583\n");

  const std::string database = "SALES\n\x1b]0;owned\x07";
  adm({"db", "create", database, "--dict", dict.path()});
  EXPECT_EQ(adm({"db", "list"}).out, "SALES\\n\\x1b]0;owned\\x07\n");
  EXPECT_EQ(adm({"db", "show", database}).out.rfind("name: SALES\\n\\x1b]0;owned\\x07\n", 0), 0u);

  adm({"user", "add", "clerk\nboss\tadministrator"}, "clerk-password\n");
  adm({"user", "grant", "clerk\nboss\tadministrator", database});
  EXPECT_EQ(adm({"user", "list"}).out,
            "clerk\\nboss\\tadministrator\tmay switch SALES\\n\\x1b]0;owned\\x07\n");
}

}  // namespace
}  // namespace local_security
