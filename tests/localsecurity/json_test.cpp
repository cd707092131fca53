// qxadm dict load reads its JSON in time and memory that grow with the input, not faster: a
// document nested without end is refused at once, and a large one is read to its end (here, to a
// name given twice at the very end). The speed itself is measured by bench/dict_load_bench.sh.
#include <gtest/gtest.h>

#include <string>

#include "local_security.h"

namespace local_security {
namespace {

// Loads `json`, as the file `name`, into a fresh folder: the load is refused, saying the file's
// path and `why`, and nothing is written.
void expectLoadRefused(const std::string& name, const std::string& json, const std::string& why) {
  qx::test::ScopedHome home;
  qx::test::TempDir dict, in;
  qx::test::writeFile(in.file(name), json);
  RunResult r = qxadm({"dict", "load", dict.path(), "1", in.file(name)}, home.path());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "qxadm: " + in.file(name) + ": " + why + "\n");
  EXPECT_TRUE(qx::test::listDir(dict.path()).empty());
}

TEST(Json, NestingWithoutEndIsRefused) {
  expectLoadRefused("deep.json", std::string(4u << 20, '['),
                    "arrays and objects are nested more than 64 levels deep; a dictionary needs a "
                    "few");
}

TEST(Json, ALargeDocumentIsReadToItsEnd) {
  constexpr int kRows = 200000;
  std::string json = R"({"generation": 1, "tables": {"X$Field": [)";
  for (int i = 0; i < kRows; ++i) json += i ? R"(,{"Xe$Name": "C"})" : R"({"Xe$Name": "C"})";
  json += R"(]}, "generation": 1})";
  expectLoadRefused("large.json", json,
                    "the name \"generation\" is given twice in one object; only one of its values "
                    "could be read");
}

}  // namespace
}  // namespace local_security
