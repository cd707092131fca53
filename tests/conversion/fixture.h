// The fixture of the whole-program conversion tests: a dictionary built through the metadata
// component, its database registered with the engine in a fresh runtime home, and krmdconv run
// on it; with helpers to read its messages.
#ifndef TESTS_CONVERSION_FIXTURE_H_
#define TESTS_CONVERSION_FIXTURE_H_

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dictionary.h"
#include "qx/dbmgmt.h"
#include "qx/testsupport.h"
#include "security/password_record.h"

namespace conv_test {

using qx::test::RunResult;

inline const char* const kGen2Files[] = {"KRFILE.DDF",   "KRFIELD.DDF",  "KRINDEX.DDF",   "KRATTRIB.DDF",
                                  "KRPROC.DDF",   "KRRELATE.DDF", "KRVIEW.DDF",    "KRTRIG.DDF",
                                  "KROCCURS.DDF", "KRVARIANT.DDF", "KRRIGHTS.DDF", "KRUSER.DDF",
                                  "KRDEPEND.DDF"};

// The catalogue text of message `code`.
inline std::string message(int code) {
  std::string key = "KRMDCONV_MSG_N" + std::to_string(-code) + "=";
  for (const std::string& line :
       qx::test::lines(qx::test::readFile(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties"))))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  ADD_FAILURE() << "no message " << code;
  return "?";
}
inline bool said(const RunResult& r, int code) { return r.out.find(message(code)) != std::string::npos; }
// Whether message `code` was said: its text up to its first placeholder.
inline bool began(const RunResult& r, int code) {
  const std::string text = message(code);
  return r.out.find(text.substr(0, text.find('{'))) != std::string::npos;
}

inline std::string traditional(const std::string& password) {
  qx::security::TraditionalRecord record{};
  EXPECT_EQ(qx::security::makeTraditionalRecord(password, record), 0);
  return std::string(record.begin(), record.end());
}

inline std::map<std::string, std::string> only(const std::map<std::string, std::string>& files,
                                        bool generation2) {
  std::map<std::string, std::string> out;
  for (const auto& [name, bytes] : files)
    if ((name.rfind("KR", 0) == 0) == generation2) out[name] = bytes;
  return out;
}

// Lines of the output that hold every one of `parts`.
inline int linesWith(const std::string& out, const std::vector<std::string>& parts) {
  int n = 0;
  for (const std::string& line : qx::test::lines(out)) {
    bool all = true;
    for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
    n += all;
  }
  return n;
}

// The lines of `out` that tell what became of single rows: left out, or carried across although
// unusual.
inline std::vector<std::string> rowFindings(const std::string& out) {
  std::vector<std::string> found;
  for (const std::string& line : qx::test::lines(out))
    if (line.find(" was left out of the new dictionary") != std::string::npos ||
        line.find(" were left out of the new dictionary") != std::string::npos ||
        line.find("it was carried across as it is") != std::string::npos)
      found.push_back(line);
  return found;
}

inline const Row* find(const std::vector<Row>& rows, const std::string& column, const std::string& v) {
  for (const Row& r : rows)
    if (r.at(column) == v) return &r;
  return nullptr;
}

class ConversionTest : public ::testing::Test {
 protected:
  void registerDatabase(bool secured, uint32_t flags, const std::string& db = "SALES") {
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), dir.path().c_str(), secured ? 1 : 0, flags), 0);
  }
  // `args` with krmdconv's login as an engine user that may switch every database: a secured
  // database refuses every other login. The user is added on first use.
  std::vector<std::string> withLogin(std::vector<std::string> args) {
    if (!loginAdded) {
      EXPECT_EQ(KrAdmAddUser("dba", "dba-password"), 0);
      EXPECT_EQ(KrAdmGrantSwitch("dba", nullptr), 0);
      loginAdded = true;
    }
    args.insert(args.end(), {"-i", "dba", "-c", "dba-password"});
    return args;
  }
  uint32_t flags(const std::string& db = "SALES") {
    KRDBINFO info{};
    EXPECT_EQ(KrAdmGetDatabase(db.c_str(), &info), 0);
    return info.flags;
  }
  RunResult krmdconv(std::vector<std::string> args, const std::string& directory = "",
                     const std::string& db = "SALES") {
    std::vector<std::string> argv = {qx::test::binary("krmdconv"), "-d",
                                     directory.empty() ? dir.path() : directory, "-n", db};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = qx::test::run(argv, {.home = home.path()});
    EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
    return r;
  }
  // A small secured-style dictionary of generation 1: two files (one flagged as a table of the
  // dictionary but named as none of them, which is carried across), fields, an index, a
  // relation, a trigger, occurs and variant rows, users with rights, a view and a procedure.
  // CUSTOMER has an identifier (40) that a new dictionary does not give it.
  void buildSource(const std::string& where = "") {
    Dictionary d(where.empty() ? dir.path() : where, 1);
    d.insert("X$File", {{"Xf$Name", text("SKIPME")}, {"Xf$Loc", text("skip.dat")},
                        {"Xf$Flags", num(16)}});
    customer = d.insert("X$File", {{"Xf$Id", num(40)}, {"Xf$Name", text("CUSTOMER")},
                                   {"Xf$Loc", text("cust.dat")}, {"Xf$Flags", num(0x40)}});
    code = d.insert("X$Field", {{"Xe$File", num(customer)}, {"Xe$Name", text("CODE")},
                                {"Xe$DataType", num(255)}, {"Xe$Size", num(8)}});
    d.insert("X$Field", {{"Xe$File", num(customer)}, {"Xe$Name", text("NAME")},
                         {"Xe$Offset", num(8)}, {"Xe$Size", num(30)}});
    d.insert("X$Index", {{"Xi$File", num(customer)}, {"Xi$Field", num(code)},
                         {"Xi$Number", num(0)}, {"Xi$Flags", num(3)}});
    d.insert("X$Relate", {{"Xr$PId", num(customer)}, {"Xr$FId", num(customer)},
                          {"Xr$Name", text("SELF")}, {"Xr$PFile", text("CUSTOMER")},
                          {"Xr$FFile", text("CUSTOMER")}});
    d.insert("X$Trigger", {{"Xt$Name", text("T1")}, {"Xt$File", num(customer)},
                           {"Xt$Text", text("body")}});
    d.insert("X$Occurs", {{"Xo$FileId", num(customer)}, {"Xo$ParentId", num(customer)},
                          {"Xo$MappingIndex", num(code)}, {"Xo$Count", num(3)}});
    d.insert("X$Variant", {{"Xvar$FileId", num(customer)}, {"Xvar$Name", text("V")},
                           {"Xvar$Pdf", text("ABC")}, {"Xvar$Flags", num(2)}});
    d.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("alice")},
                        {"Xu$Password", bin(traditional("secret"))}});
    d.insert("X$User", {{"Xu$Id", num(2)}, {"Xu$Name", text("bob")},
                        {"Xu$Password", bin(traditional("8bytes!!"))}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(customer)},
                          {"Xr$Rights", num(0x0F)}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(0)}, {"Xr$Rights", num(1)}});
    d.insert("X$View", {{"Xv$Name", text("VCUST")}, {"Xv$Id", num(7)}, {"Xv$Text", text("v")},
                        {"Xv$Trustee", num(-1)}});
    d.insert("X$View", {{"Xv$Name", text("VSYS")}, {"Xv$Id", num(8)}, {"Xv$Trustee", num(0)}});
    d.insert("X$Proc", {{"Xp$Name", text("PCUST")}, {"Xp$Id", num(9)}, {"Xp$Text", text("p")},
                        {"Xp$Trustee", num(-1)}});
  }

  qx::test::ScopedHome home;
  qx::test::TempDir dir;
  uint32_t customer = 0;
  uint32_t code = 0;
  bool loginAdded = false;
};

}  // namespace conv_test

#endif  // TESTS_CONVERSION_FIXTURE_H_
