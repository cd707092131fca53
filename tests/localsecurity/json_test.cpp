// qxadm dict load reads its JSON in time and memory that grow with the input, not faster: a
// document nested without end is refused at once, and a large one is read to its end (here, to a
// name given twice at the very end). The speed itself is measured by bench/dict_load_bench.sh.
#include <gtest/gtest.h>

#include <string>

#include "local_security.h"

namespace local_security {
namespace {

TEST(Json, NestingWithoutEndIsRefused) {
  qx::test::ScopedHome home;
  qx::test::TempDir dict, in;
  qx::test::writeFile(in.file("deep.json"), std::string(4u << 20, '['));
  RunResult r = qxadm({"dict", "load", dict.path(), "1", in.file("deep.json")}, home.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qxadm: " + in.file("deep.json") +
                       ": arrays and objects are nested more than 64 levels deep; a dictionary "
                       "needs a few\n");
  EXPECT_TRUE(qx::test::listDir(dict.path()).empty());
}

TEST(Json, ALargeDocumentIsReadToItsEnd) {
  qx::test::ScopedHome home;
  qx::test::TempDir dict, in;
  constexpr int kRows = 200000;
  std::string json = R"({"generation": 1, "tables": {"X$Field": [)";
  for (int i = 0; i < kRows; ++i) json += i ? R"(,{"Xe$Name": "C"})" : R"({"Xe$Name": "C"})";
  json += R"(]}, "generation": 1})";
  qx::test::writeFile(in.file("large.json"), json);
  RunResult r = qxadm({"dict", "load", dict.path(), "1", in.file("large.json")}, home.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qxadm: " + in.file("large.json") +
                       ": the name \"generation\" is given twice in one object; only one of its "
                       "values could be read\n");
  EXPECT_TRUE(qx::test::listDir(dict.path()).empty());
}

}  // namespace
}  // namespace local_security
