// Every fact crosses the conversion or is named with the reason it could not: references to
// fields follow their field, rows the target cannot hold are reported one by one and the rest
// converts, a missing crypto provider fails the run in both directions, and every failure says
// what failed.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "fixture.h"

namespace conv_test {
namespace {

std::string longRecord(const std::string& password) {
  qx::security::PasswordRecord record{};
  EXPECT_EQ(qx::security::makeLongPasswordRecord(password, record), 0);
  return std::string(record.begin(), record.end());
}

// The identifier of field `field` of file `file` in a dictionary.
std::string fieldId(Dictionary& d, const std::string& file, const std::string& field) {
  const auto files = d.rows("X$File");
  const Row* f = find(files, "Xf$Name", file);
  if (!f) return "no file " + file;
  for (const Row& r : d.rows("X$Field"))
    if (r.at("Xe$File") == f->at("Xf$Id") && r.at("Xe$Name") == field) return r.at("Xe$Id");
  return "no field " + field;
}

class EveryFact : public ConversionTest {
 protected:
  RunResult plan(const std::string& where, int target, bool json = false) {
    std::vector<std::string> argv = {qx::test::binary("qxadm"), "dict", "plan", where,
                                     std::to_string(target)};
    if (json) argv.push_back("--json");
    return qx::test::run(argv, {.home = home.path()});
  }
  void buildLeftOutRows() {
    Dictionary d(dir.path(), 2);
    const uint32_t f = d.insert("X$File", {{"Xf$Name", text("ORDERS")}});
    d.insert("X$File", {{"Xf$Name", text("A_NAME_OF_TWENTY_FIVE_CH")}});
    d.insert("X$Field", {{"Xe$File", num(f)}, {"Xe$Name", text("FAR")},
                         {"Xe$Offset", num(70000)}});
    d.insert("X$Field", {{"Xe$File", num(f)}, {"Xe$Name", text("NEAR")}, {"Xe$Offset", num(4)}});
    d.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("short")},
                        {"Xu$Password", bin(longRecord("8bytes!!"))}});
    d.insert("X$User", {{"Xu$Id", num(2)}, {"Xu$Name", text("long")},
                        {"Xu$Password", bin(longRecord("twelve bytes"))}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Object", num(7)}, {"Xr$Type", num(4)},
                          {"Xr$Rights", num(0xEE)}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Object", num(f)}, {"Xr$Type", num(0)},
                          {"Xr$Rights", num(1)}});
    d.insert("X$Trigger", {{"Xt$Name", text("ORPHAN")}, {"Xt$File", num(999)}});
  }
  // Two files whose fields are numbered differently from what a new dictionary gives them, a
  // field name (COL) in both files, column rights, occurs rows pointing at fields of data type
  // 255 and of another type, and a trigger of a file that does not exist.
  void buildFieldReferences(const std::string& where, int gen) {
    Dictionary d(where, gen);
    const uint32_t a = d.insert("X$File", {{"Xf$Id", num(40)}, {"Xf$Name", text("ALPHA")}});
    const uint32_t b = d.insert("X$File", {{"Xf$Id", num(41)}, {"Xf$Name", text("BETA")}});
    d.insert("X$Field", {{"Xe$Id", num(1001)}, {"Xe$File", num(a)}, {"Xe$Name", text("X")},
                         {"Xe$DataType", num(1)}});
    d.insert("X$Field", {{"Xe$Id", num(1002)}, {"Xe$File", num(a)}, {"Xe$Name", text("COL")},
                         {"Xe$DataType", num(255)}});
    d.insert("X$Field", {{"Xe$Id", num(1003)}, {"Xe$File", num(b)}, {"Xe$Name", text("COL")},
                         {"Xe$DataType", num(255)}});
    d.insert("X$Field", {{"Xe$Id", num(1004)}, {"Xe$File", num(b)}, {"Xe$Name", text("Y")},
                         {"Xe$DataType", num(0)}});
    d.insert("X$Occurs", {{"Xo$FileId", num(b)}, {"Xo$MappingIndex", num(1003)}});
    d.insert("X$Occurs", {{"Xo$FileId", num(a)}, {"Xo$MappingIndex", num(1001)}});
    d.insert("X$Occurs", {{"Xo$FileId", num(b)}, {"Xo$MappingIndex", num(0)}});
    d.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("clerk")}});
    const bool two = gen == 2;
    d.insert("X$Rights", {{"Xr$User", num(1)}, {two ? "Xr$Object" : "Xr$Table", num(b)},
                          {"Xr$Column", num(1004)}, {"Xr$Rights", num(3)}});
    d.insert("X$Rights", {{"Xr$User", num(1)}, {two ? "Xr$Object" : "Xr$Table", num(a)},
                          {"Xr$Column", num(0)}, {"Xr$Rights", num(1)}});
    d.insert("X$Trigger", {{"Xt$Name", text("ORPHAN")}, {"Xt$File", num(999)}});
  }
};

// Column rights and mapping indexes name the new identifiers of the same fields (same name in the
// same file), in both directions; 0 stays 0; a reference to no file is named in the log.
TEST_F(EveryFact, FieldReferencesFollowTheirFields) {
  for (int target : {2, 1}) {
    SCOPED_TRACE("to generation " + std::to_string(target));
    qx::test::TempDir d;
    const std::string db = "REFS" + std::to_string(target);
    const int source = 3 - target;
    buildFieldReferences(d.path(), source);
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, source == 2 ? 0x20 : 0), 0);
    RunResult r = krmdconv({"-o", std::to_string(target), "-DDF"}, d.path(), db);
    ASSERT_TRUE(said(r, -100)) << r.out;
    Dictionary out(d.path(), target);
    const auto occurs = out.rows("X$Occurs");
    ASSERT_EQ(occurs.size(), 3u);
    EXPECT_EQ(occurs[0].at("Xo$MappingIndex"), fieldId(out, "BETA", "COL"));
    EXPECT_EQ(occurs[1].at("Xo$MappingIndex"), fieldId(out, "ALPHA", "X"));
    EXPECT_EQ(occurs[2].at("Xo$MappingIndex"), "0");
    const auto rights = out.rows("X$Rights");
    ASSERT_EQ(rights.size(), 2u);
    EXPECT_EQ(rights[0].at("Xr$Column"), fieldId(out, "BETA", "Y"));
    EXPECT_EQ(rights[1].at("Xr$Column"), "0");
    EXPECT_EQ(linesWith(r.out, {"X$Trigger row 1 (ORPHAN)", "Xt$File holds 999",
                                "names no file of the source dictionary"}),
              1)
        << r.out;
  }
}

// From generation 2 to 1: a user whose password is longer than 8 bytes, a right on a view, a file
// name and a number too large for generation 1. Each is named with its reason, one line per row
// (rows count from the first one read, the dictionary's own 13 files included; the rows of a
// child table among those of their parent), a line counts them, and everything else converts.
TEST_F(EveryFact, RowsTheTargetCannotHoldAreNamedAndTheRestConverts) {
  buildLeftOutRows();
  registerDatabase(false, 0x20);
  RunResult r = krmdconv({"-o", "1", "-DDF"});
  ASSERT_TRUE(said(r, -100)) << r.out;
  const char* left = "was left out of the new dictionary";
  EXPECT_EQ(linesWith(r.out, {"X$User row 2 (long)", left, "longer than 8 bytes"}), 1) << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$Rights row 1 of X$User row 1 (short)", left, "a view (type 4)"}),
            1)
      << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$File row 15 (A_NAME_OF_TWENTY_FIVE_CH)", left, "Xf$Name holds 24"}),
            1)
      << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$Field row 1 (FAR)", left, "Xe$Offset holds the number 70000"}), 1)
      << r.out;
  EXPECT_EQ(linesWith(r.out, {"Rows left out", "X$Field 1", "X$File 1", "X$Rights 1", "X$User 1"}),
            1)
      << r.out;

  Dictionary out(dir.path(), 1);
  EXPECT_NE(find(out.rows("X$User"), "Xu$Name", "short"), nullptr);
  EXPECT_EQ(find(out.rows("X$User"), "Xu$Name", "long"), nullptr);
  EXPECT_NE(find(out.rows("X$Field"), "Xe$Name", "NEAR"), nullptr);
  EXPECT_EQ(out.rows("X$Rights").size(), 1u);
}

// A password record that does not decode is called damaged: its user is left out with that
// reason, and the rest converts. (Any nine bytes decode as a traditional record; only a
// long-password record can be found damaged.)
TEST_F(EveryFact, ADamagedPasswordRecordIsCalledDamaged) {
  const struct {
    const char* name;
    int source;
    std::string record;
  } cases[] = {
      {"a long-password record of garbage", 2, std::string(155, '\xab')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir d;
    {
      Dictionary source(d.path(), c.source);
      source.insert("X$File", {{"Xf$Name", text("ORDERS")}});
      source.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("good")},
                               {"Xu$Password", bin(c.source == 2 ? longRecord("pw")
                                                                 : traditional("pw"))}});
      source.insert("X$User", {{"Xu$Id", num(2)}, {"Xu$Name", text("garbled")},
                               {"Xu$Password", bin(c.record)}});
    }
    const std::string db = "PW" + std::to_string(&c - cases);
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, c.source == 2 ? 0x20 : 0), 0);
    RunResult r = krmdconv({"-o", std::to_string(3 - c.source), "-DDF"}, d.path(), db);
    ASSERT_TRUE(said(r, -100)) << r.out;
    EXPECT_EQ(linesWith(r.out, {"X$User row 2 (garbled)", "was left out of the new dictionary",
                                "its password record cannot be read (the stored record is "
                                "damaged (0x80070570))"}),
              1)
        << r.out;
    EXPECT_EQ(r.out.find("does not fit its column"), std::string::npos) << r.out;
    Dictionary out(d.path(), 3 - c.source);
    EXPECT_NE(find(out.rows("X$User"), "Xu$Name", "good"), nullptr);
    EXPECT_EQ(find(out.rows("X$User"), "Xu$Name", "garbled"), nullptr);
  }
}

// From generation 2 to 1 a file whose name is too long is left out, with its field and index
// part. The rows that refer to it or to its fields (a trigger, occurs, a right on the file, a
// column right on another file naming one of its fields) are left out with it and say why: the identifiers are handed out afresh, so the
// old one would name another file of the new dictionary. A right on a file that arrives follows
// that file.
TEST_F(EveryFact, RowsThatReferToALeftOutFileOrFieldAreLeftOutWithIt) {
  {
    Dictionary d(dir.path(), 2);
    const uint32_t pay = d.insert("X$File", {{"Xf$Name", text("PAYROLL_SALARIES_CONFIDENTIAL")}});
    const uint32_t notes = d.insert("X$File", {{"Xf$Name", text("NOTES")}});
    const uint32_t salary =
        d.insert("X$Field", {{"Xe$File", num(pay)}, {"Xe$Name", text("SALARY")}});
    d.insert("X$Field", {{"Xe$File", num(notes)}, {"Xe$Name", text("NOTE")}});
    d.insert("X$Index", {{"Xi$File", num(pay)}, {"Xi$Field", num(salary)}});
    d.insert("X$Trigger", {{"Xt$Name", text("PAY_DEL")}, {"Xt$File", num(pay)}});
    d.insert("X$Occurs", {{"Xo$FileId", num(pay)}, {"Xo$MappingIndex", num(0)}});
    d.insert("X$User", {{"Xu$Id", num(5)}, {"Xu$Name", text("hr")}});
    d.insert("X$Rights", {{"Xr$User", num(5)}, {"Xr$Object", num(pay)}, {"Xr$Rights", num(255)}});
    d.insert("X$Rights", {{"Xr$User", num(5)}, {"Xr$Object", num(notes)},
                          {"Xr$Column", num(salary)}, {"Xr$Rights", num(3)}});
    d.insert("X$Rights", {{"Xr$User", num(5)}, {"Xr$Object", num(notes)}, {"Xr$Rights", num(1)}});
  }
  registerDatabase(false, 0x20);
  RunResult r = krmdconv({"-o", "1", "-DDF"});
  ASSERT_TRUE(said(r, -100)) << r.out;
  const char* left = "was left out of the new dictionary";
  const char* file = "the file PAYROLL_SALARIES_CONFIDENTIAL of the source dictionary, which the "
                     "new dictionary does not hold";
  EXPECT_EQ(linesWith(r.out, {"X$Trigger row 1 (PAY_DEL)", left, "Xt$File holds", file}), 1)
      << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$Occurs row 1", left, "Xo$FileId holds", file}), 1) << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$Rights row 1 of X$User row 1 (hr)", left, file}), 1) << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$Rights row 2 of X$User row 1 (hr)", left,
                              "the field SALARY of the source dictionary"}),
            1)
      << r.out;
  EXPECT_EQ(linesWith(r.out, {"names no", "of the source dictionary"}), 0) << r.out;
  // The file's field and index part go with it, named and counted.
  for (const char* child : {"X$Field", "X$Index"})
    EXPECT_EQ(linesWith(r.out, {"(PAYROLL_SALARIES_CONFIDENTIAL): its rows of " +
                                std::string(child) +
                                " were left out of the new dictionary with it: 1."}),
              1)
        << r.out;
  EXPECT_EQ(linesWith(r.out, {"Rows left out", "X$Field 1", "X$File 1", "X$Index 1", "X$Occurs 1",
                              "X$Rights 2", "X$Trigger 1"}),
            1)
      << r.out;

  Dictionary out(dir.path(), 1);
  EXPECT_TRUE(out.rows("X$Trigger").empty());
  EXPECT_TRUE(out.rows("X$Occurs").empty());
  const auto files = out.rows("X$File");
  const Row* notes = find(files, "Xf$Name", "NOTES");
  ASSERT_NE(notes, nullptr);
  const auto rights = out.rows("X$Rights");
  ASSERT_EQ(rights.size(), 1u);
  EXPECT_EQ(rights[0].at("Xr$Table"), notes->at("Xf$Id"));
  EXPECT_EQ(rights[0].at("Xr$Rights"), "1");
}

// Generation 1 keeps a variant definition as text, which ends at its first zero byte: a definition
// with more bytes after a zero byte is left out and named; one that only ends in zero bytes (the
// terminator generation 2 keeps) converts.
TEST_F(EveryFact, AVariantDefinitionWithAZeroByteInsideIsLeftOut) {
  {
    Dictionary d(dir.path(), 2);
    const uint32_t f = d.insert("X$File", {{"Xf$Name", text("F")}});
    d.insert("X$Variant", {{"Xvar$FileId", num(f)}, {"Xvar$Name", text("CUT")},
                           {"Xvar$Pdf", text(std::string("AB\0CD", 5))}});
    d.insert("X$Variant", {{"Xvar$FileId", num(f)}, {"Xvar$Name", text("WHOLE")},
                           {"Xvar$Pdf", text(std::string("OK\0\0", 4))}});
  }
  registerDatabase(false, 0x20);
  RunResult r = krmdconv({"-o", "1", "-DDF"});
  ASSERT_TRUE(said(r, -100)) << r.out;
  EXPECT_EQ(linesWith(r.out, {"X$Variant row 1 (CUT) was left out of the new dictionary",
                              "zero byte after 2 bytes and more bytes after it"}),
            1)
      << r.out;
  Dictionary out(dir.path(), 1);
  const auto variants = out.rows("X$Variant");
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].at("Xvar$Name"), "WHOLE");
  EXPECT_EQ(variants[0].at("Xvar$Pdf"), "OK");
}

// The plan names the rows the conversion then reports, line for line, and writes nothing; a
// dictionary that converts whole plans with exit status 0.
TEST_F(EveryFact, ThePlanPredictsWhatTheConversionReports) {
  buildLeftOutRows();
  const auto before = qx::test::listDir(dir.path());
  const auto bytes = snapshot(dir.path());
  RunResult p = plan(dir.path(), 1);
  EXPECT_EQ(p.exitCode, 1) << p.out << p.err;
  EXPECT_EQ(qx::test::listDir(dir.path()), before);
  EXPECT_EQ(snapshot(dir.path()), bytes);
  registerDatabase(false, 0x20);
  RunResult r = krmdconv({"-o", "1", "-DDF"});
  ASSERT_TRUE(said(r, -100)) << r.out;
  EXPECT_EQ(rowFindings(p.out).size(), 5u) << p.out;
  EXPECT_EQ(rowFindings(p.out), rowFindings(r.out)) << p.out << "----\n" << r.out;
  RunResult j = plan(dir.path(), 1, true);
  EXPECT_EQ(j.exitCode, 1);
  // The trigger of no file is left out too: one of the rows left out for a reference that names
  // nothing.
  EXPECT_NE(j.out.find("\"leftOut\": 5"), std::string::npos) << j.out;
  EXPECT_NE(j.out.find("\"dangling\": 1"), std::string::npos) << j.out;

  qx::test::TempDir whole;
  buildSource(whole.path());
  p = plan(whole.path(), 2);
  EXPECT_EQ(p.exitCode, 0) << p.out << p.err;
  EXPECT_NE(p.out.find("Outcome: nothing would be lost."), std::string::npos) << p.out;
  EXPECT_EQ(plan(whole.path() + "/none", 2).exitCode, 2);
}

// The counts of `qxadm dict check DIR GEN` ("X$Field (KRFIELD.DDF): 77 rows"), by table.
std::map<std::string, uint64_t> checkCounts(const std::string& where, int gen,
                                            const std::string& home) {
  const RunResult r = qx::test::run(
      {qx::test::binary("qxadm"), "dict", "check", where, std::to_string(gen)}, {.home = home});
  EXPECT_EQ(r.signal, 0) << r.err;
  std::map<std::string, uint64_t> counts;
  for (const std::string& line : qx::test::lines(r.out)) {
    const size_t name = line.find(" ("), colon = line.find("): "), rows = line.find(" rows");
    if (name == std::string::npos || colon == std::string::npos || rows == std::string::npos)
      continue;
    counts[line.substr(0, name)] = std::stoull(line.substr(colon + 3, rows - colon - 3));
  }
  return counts;
}

// The plan's row table ("  X$Field  77  8  69  0  76"): read, written, passed over, left out,
// held, by table.
std::map<std::string, std::vector<uint64_t>> planCounts(const std::string& out) {
  std::map<std::string, std::vector<uint64_t>> counts;
  for (const std::string& line : qx::test::lines(out)) {
    if (line.rfind("  X$", 0) != 0) continue;
    std::istringstream in(line);
    std::string name;
    std::vector<uint64_t> numbers(5);
    in >> name >> numbers[0] >> numbers[1] >> numbers[2] >> numbers[3] >> numbers[4];
    if (in) counts[name] = numbers;
  }
  return counts;
}

// The plan counts rows as dict check does: it reads what dict check counts in the source, every
// row read is written, passed over or left out, and each new table holds what dict check
// counts in it after the run. In both directions, with rows left out and rows passed over.
TEST_F(EveryFact, ThePlansCountsAreThoseOfDictCheck) {
  qx::test::TempDir whole;
  buildLeftOutRows();
  buildSource(whole.path());
  const struct {
    std::string where;
    std::string db;
    int target;
  } cases[] = {{dir.path(), "LEFT", 1}, {whole.path(), "WHOLE", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.db);
    ASSERT_EQ(KrAdmCreateDatabase(c.db.c_str(), c.where.c_str(), 0, c.target == 1 ? 0x20 : 0),
              0);
    const RunResult p = plan(c.where, c.target);
    const auto planned = planCounts(p.out);
    auto source = checkCounts(c.where, 3 - c.target, home.path());
    // Every table with rows is in the plan.
    for (const auto& [table, n] : source) {
      if (n != 0) {
        EXPECT_EQ(planned.count(table), 1u) << table << "\n" << p.out;
      }
    }
    uint64_t passedOver = 0;
    for (const auto& [table, n] : planned) {
      SCOPED_TRACE(table);
      // A table without a file (dict check: file not found) has no rows to read.
      EXPECT_EQ(n[0], source[table]);
      // X$Rights also holds the rights rows made for views and procedures.
      if (table == "X$Rights")
        EXPECT_GE(n[1] + n[2] + n[3], n[0]);
      else
        EXPECT_EQ(n[1] + n[2] + n[3], n[0]);
      passedOver += n[2];
    }
    EXPECT_GT(passedOver, 0u) << p.out;
    RunResult r = krmdconv({"-o", std::to_string(c.target), "-DDF"}, c.where, c.db);
    ASSERT_TRUE(said(r, -100)) << r.out;
    auto target = checkCounts(c.where, c.target, home.path());
    for (const auto& [table, n] : planned) EXPECT_EQ(n[4], target[table]) << table;
  }
}

// Many rows of one table left out for reasons of one kind are one line, with their count, the
// first one's reason and the first five places, on the screen, in the log and in the plan; the
// rows that went with them are one more line. A few are still named one by one, and the plan's
// JSON lists every row.
TEST_F(EveryFact, ManyRowsLeftOutForOneKindOfReasonAreOneLine) {
  constexpr int kViews = 8, kUsers = 7;
  {
    Dictionary d(dir.path(), 2);
    d.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("clerk")}});
    for (int v = 0; v < kViews; ++v)
      d.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Object", num(100 + v)},
                            {"Xr$Type", num(v < 2 ? 3 : 4)}, {"Xr$Rights", num(0xEE)}});
    // Users whose passwords generation 1 cannot hold, each with one right of a file.
    for (int u = 0; u < kUsers; ++u) {
      d.insert("X$User", {{"Xu$Id", num(10 + u)}, {"Xu$Name", text("long" + std::to_string(u))},
                          {"Xu$Password", bin(longRecord("twelve bytes"))}});
      d.insert("X$Rights", {{"Xr$User", num(10 + u)}, {"Xr$Object", num(0)}, {"Xr$Rights", num(1)}});
    }
    // One of another kind: named on its own.
    d.insert("X$File", {{"Xf$Name", text("A_NAME_OF_TWENTY_FIVE_CH")}});
  }
  registerDatabase(false, 0x20);
  RunResult p = plan(dir.path(), 1);
  RunResult r = krmdconv({"-o", "1", "-DDF"});
  ASSERT_TRUE(said(r, -100)) << r.out;
  const std::string views =
      "X$Rights: 8 rows were left out of the new dictionary for reasons of one kind, like the "
      "first: it is a right on a procedure (type 3), which the target generation cannot store "
      "(first: row 1 of X$User row 1 (clerk); row 2 of X$User row 1 (clerk); row 3 of X$User row "
      "1 (clerk); row 4 of X$User row 1 (clerk); row 5 of X$User row 1 (clerk)).";
  const std::string users =
      "X$User: 7 rows were left out of the new dictionary for reasons of one kind, like the "
      "first: its password is longer than 8 bytes, and the target generation stores at most 8 "
      "(first: row 2 (long0); row 3 (long1); row 4 (long2); row 5 (long3); row 6 (long4)).";
  const std::string withThem =
      "X$User: the rows of other tables that belong to these rows were left out with them: "
      "X$Rights 7.";
  for (const RunResult* out : {&r, &p}) {
    EXPECT_EQ(linesWith(out->out, {views}), 1) << out->out;
    EXPECT_EQ(linesWith(out->out, {users}), 1) << out->out;
    EXPECT_EQ(linesWith(out->out, {withThem}), 1) << out->out;
    for (const std::string& line : qx::test::lines(out->out))
      EXPECT_TRUE(line.rfind("X$Rights row", 0) != 0 && line.rfind("X$User row", 0) != 0) << line;
    EXPECT_EQ(linesWith(out->out, {"X$File row 14 (A_NAME_OF_TWENTY_FIVE_CH) was left out"}), 1)
        << out->out;
  }
  EXPECT_EQ(rowFindings(p.out), rowFindings(r.out)) << p.out << "----\n" << r.out;

  // The same lines in the log.
  qx::test::TempDir again;
  for (const auto& [name, bytes] : only(snapshot(dir.path()), true))
    qx::test::writeFile(again.file(name), bytes);
  ASSERT_EQ(KrAdmCreateDatabase("AGAIN", again.path().c_str(), 0, 0x20), 0);
  krmdconv({"-o", "1", "-DDF", "-l", again.file("run.log")}, again.path(), "AGAIN");
  const std::string log = qx::test::readFile(again.file("run.log"));
  EXPECT_EQ(linesWith(log, {views}), 1) << log;
  EXPECT_EQ(linesWith(log, {withThem}), 1) << log;

  // Every row in the JSON of the plan.
  RunResult j = plan(dir.path(), 1, true);
  size_t rows = 0;
  for (size_t at = j.out.find("\"message\": -32"); at != std::string::npos;
       at = j.out.find("\"message\": -32", at + 1))
    ++rows;
  EXPECT_EQ(rows, static_cast<size_t>(kViews + kUsers + 1)) << j.out;
  EXPECT_NE(j.out.find("\"leftOut\": " + std::to_string(kViews + kUsers + 1)), std::string::npos)
      << j.out;
}

// Without the crypto provider no password can be re-encoded: the conversion fails in both
// directions, says why, and leaves nothing of the target; no user is dropped quietly.
TEST_F(EveryFact, MissingCryptoProviderFailsBothDirections) {
  for (int target : {2, 1}) {
    SCOPED_TRACE("to generation " + std::to_string(target));
    qx::test::TempDir d;
    {
      Dictionary src(d.path(), 3 - target);
      src.insert("X$File", {{"Xf$Name", text("F")}});
      src.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("clerk")},
                            {"Xu$Password", bin(target == 2 ? traditional("secret")
                                                            : longRecord("secret"))}});
    }
    const std::string db = "NOCSP" + std::to_string(target);
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, target == 1 ? 0x20 : 0), 0);
    const auto before = snapshot(d.path());
    qx::test::writeFile(home.file("components.conf"), "Corvane.QXCSP = off\n");
    RunResult r = krmdconv({"-o", std::to_string(target), "-DDF"}, d.path(), db);
    unlink(home.file("components.conf").c_str());
    EXPECT_TRUE(said(r, -9)) << r.out;
    EXPECT_FALSE(said(r, -100)) << r.out;
    EXPECT_EQ(linesWith(r.out, {"X$User row 1 (clerk)", "the password cannot be re-encoded",
                                "Corvane.QXCSP is not installed or is turned off"}),
              1)
        << r.out;
    EXPECT_EQ(snapshot(d.path()), before);
    EXPECT_EQ(qx::test::listDir(d.path()).size(), before.size());
  }
}

// A secured database whose dictionary lacks views, procedures or users: nothing to grant is no
// failure, and views and procedures without users still get their rights rows.
TEST_F(EveryFact, SecuredDictionariesWithoutViewsProceduresOrUsersConvert) {
  const struct {
    const char* name;
    bool views, procedures, users;
    size_t rights;  // rows of the new X$Rights
  } cases[] = {{"nothing to grant", false, false, false, 0},
               {"views and procedures, no users", true, true, false, 3},
               {"users, no views", false, true, true, 2}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir d;
    {
      Dictionary src(d.path(), 1);
      src.insert("X$File", {{"Xf$Name", text("F")}});
      if (c.views) {
        src.insert("X$View", {{"Xv$Name", text("V1")}, {"Xv$Id", num(5)}, {"Xv$Trustee", num(-1)}});
        src.insert("X$View", {{"Xv$Name", text("V2")}, {"Xv$Id", num(6)}, {"Xv$Trustee", num(-1)}});
      }
      if (c.procedures)
        src.insert("X$Proc", {{"Xp$Name", text("P1")}, {"Xp$Id", num(9)}, {"Xp$Trustee", num(-1)}});
      if (c.users) {
        src.insert("X$User", {{"Xu$Id", num(1)}, {"Xu$Name", text("clerk")}});
        src.insert("X$Rights", {{"Xr$User", num(1)}, {"Xr$Table", num(0)}, {"Xr$Rights", num(1)}});
      }
    }
    const std::string db = "SECURED" + std::to_string(++n);
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 1, 0), 0);
    RunResult r = krmdconv(withLogin({"-o", "2", "-DDF"}), d.path(), db);
    ASSERT_TRUE(said(r, -100)) << r.out;
    EXPECT_EQ(Dictionary(d.path(), 2).rows("X$Rights").size(), c.rights);
  }
}

// Every failure that ends in message -9 is preceded by a line that names the table, the file or
// the row, and the status in words.
TEST_F(EveryFact, EveryFailureSaysWhatFailed) {
  const struct {
    const char* name;
    const char* damaged;  // source table file filled with rubbish
    std::vector<std::string> said;
  } cases[] = {
      {"unreadable view table", "VIEW.DDF", {"X$View", "VIEW.DDF", "damaged or not a dictionary"}},
      {"unreadable field table", "FIELD.DDF", {"X$Field", "damaged or not a dictionary"}},
      {"unreadable user table", "USER.DDF", {"X$User", "USER.DDF", "damaged or not a dictionary"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::test::TempDir d;
    buildSource(d.path());
    qx::test::writeFile(d.path() + "/" + c.damaged, std::string(4096, 'x'));
    const std::string db = "FAILS" + std::to_string(++n);
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, 0), 0);
    RunResult r = krmdconv({"-o", "2", "-DDF"}, d.path(), db);
    ASSERT_TRUE(said(r, -9)) << r.out;
    const auto lines = qx::test::lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    const std::string& reason = lines[lines.size() - 2];
    for (const std::string& part : c.said) EXPECT_NE(reason.find(part), std::string::npos) << r.out;
    for (const char* name : kGen2Files)
      EXPECT_FALSE(qx::test::fileExists(d.path() + "/" + name)) << name;
  }
}

}  // namespace
}  // namespace conv_test
