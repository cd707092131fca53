// One whole-program conversion and one migration under valgrind's memcheck: no invalid access,
// no leak. Registered only in builds without the sanitizers (label "valgrind").
#include <gtest/gtest.h>

#include "reliability.h"

namespace reliability {
namespace {

using qx::test::RunResult;

// Runs one program with its arguments under valgrind. Memcheck replaces the exit code with 99 when
// it finds errors and otherwise passes the program's own through, so an exit code of 0 covers
// both. Blocks lost definitely or indirectly count as errors; memory still reachable at exit does
// not.
RunResult memcheck(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> argv = {QX_VALGRIND_BIN, "--tool=memcheck", "--error-exitcode=99",
                                   "--leak-check=full", "--errors-for-leak-kinds=definite,indirect",
                                   "--show-leak-kinds=definite,indirect", "--track-origins=yes",
                                   "--quiet", "--suppressions=" QX_VALGRIND_SUPPRESSIONS};
  // The program and its arguments go last, since valgrind reads options up to the first word that
  // is not one.
  argv.insert(argv.end(), args.begin(), args.end());
  qx::test::RunOptions options;
  options.home = home;
  // Twice the default of 300 seconds, because memcheck slows a program many times over.
  options.timeoutSeconds = 600;
  return qx::test::run(argv, options);
}

// The user and the grant are set up by plain runs, so memcheck watches the conversion alone.
TEST(Memcheck, Conversion) {
  qx::test::TempDir home;
  qx::test::TempDir dict;
  makeSourceDictionary(dict.path(), home.path(), "SALES", true);
  // A secured database is switched for an engine user with the right to switch it.
  qx::test::RunOptions input;
  input.home = home.path();
  input.input = "admin-password\n";
  ASSERT_EQ(qx::test::run({QXADM_BIN, "user", "add", "admin"}, input).exitCode, 0);
  ASSERT_EQ(runProgram(QXADM_BIN, {"user", "grant", "admin", "SALES"}, home.path()).exitCode, 0);
  RunResult r = memcheck({KRMDCONV_BIN, "-o", "2", "-d", dict.path(), "-n", "SALES", "-i",
                          "admin", "-c", "admin-password"},
                         home.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_TRUE(said(r, -300)) << r.out << r.err;
}

TEST(Memcheck, Migration) {
  qx::test::TempDir home;
  qx::test::TempDir dir;
  const std::string target = dir.file("target.ini");
  // The target already has content, so the migration has to parse and extend a file, not just
  // create one.
  qx::test::writeFile(target, "[Old]\nkeep=1\n");
  RunResult r = memcheck({CONFMIG_BIN, "-ini", std::string(QX_EXAMPLES_DIR) + "/migration.ini",
                          "-source", std::string(QX_EXAMPLES_DIR) + "/settings-v9.ini", "-target",
                          target},
                         home.path());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("New registry entry created:"), std::string::npos) << r.out;
  // The doubled backslashes are C++ escapes; the file holds single ones.
  EXPECT_NE(qx::test::readFile(target).find("[Corvane\\QX\\10\\Network]"), std::string::npos);
}

}  // namespace
}  // namespace reliability
