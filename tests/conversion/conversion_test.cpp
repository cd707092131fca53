// krmdconv on real dictionaries: each test builds a dictionary through the metadata component,
// registers its database with the engine in a fresh runtime home, runs the built program and
// checks the target dictionary, the engine's flags, the messages, and that the source files are
// byte for byte as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "fixture.h"

namespace conv_test {
namespace {


TEST_F(ConversionTest, FullModeConvertsSecuredDatabaseAndSwitchesIt) {
  buildSource();
  registerDatabase(true, 0x0101);
  const auto before = qx::test::listDir(dir.path());
  const auto source = snapshot(dir.path());

  RunResult r = krmdconv(withLogin({"-o", "2"}));
  EXPECT_TRUE(said(r, -300)) << r.out;
  EXPECT_EQ(flags(), 0x0121u);
  EXPECT_EQ(only(snapshot(dir.path()), false), source);

  Dictionary target(dir.path(), 2);
  const std::map<std::string, std::string> passwords = {{"alice", "secret"}, {"bob", "8bytes!!"}};
  auto users = target.rows("X$User");
  auto records = target.binaries("X$User", "Xu$Password");
  ASSERT_EQ(users.size(), 2u);
  for (size_t i = 0; i < users.size(); ++i) {
    std::string plain;
    ASSERT_EQ(records[i].size(), qx::security::kPasswordRecordBytes);
    ASSERT_EQ(qx::security::readLongPasswordRecord(
                  reinterpret_cast<const uint8_t*>(records[i].data()), records[i].size(), plain),
              0);
    EXPECT_EQ(plain, passwords.at(users[i].at("Xu$Name")));
  }
  // The system-trustee view is not copied; every other view and procedure gets its rights row.
  auto views = target.rows("X$View");
  ASSERT_EQ(views.size(), 1u);
  EXPECT_EQ(views[0].at("Xv$Trustee"), "-1");
  auto rights = target.rows("X$Rights");
  const Row* viewRights = find(rights, "Xr$Type", "4");
  const Row* procRights = find(rights, "Xr$Type", "3");
  ASSERT_TRUE(viewRights && procRights);
  EXPECT_EQ(viewRights->at("Xr$Object"), "7");
  EXPECT_EQ(viewRights->at("Xr$Rights"), "238");
  EXPECT_EQ(procRights->at("Xr$Object"), "9");
  EXPECT_EQ(procRights->at("Xr$Rights"), "224");
  EXPECT_EQ(viewRights->at("Xr$User"), "1");
}

TEST_F(ConversionTest, DictionaryOnlyThenVersionSwitch) {
  buildSource();
  registerDatabase(false, 0x0003);
  const auto source = snapshot(dir.path());

  RunResult r = krmdconv({"-o", "2", "-DDF"});
  EXPECT_TRUE(said(r, -100)) << r.out;
  EXPECT_FALSE(said(r, -300));
  EXPECT_EQ(flags(), 0x0003u);
  EXPECT_TRUE(Dictionary(dir.path(), 2).exists("X$Index"));
  const auto converted = snapshot(dir.path());

  r = krmdconv({"-o", "2", "-V"});
  EXPECT_TRUE(said(r, -200)) << r.out;
  EXPECT_EQ(flags(), 0x0023u);
  EXPECT_EQ(snapshot(dir.path()), converted);  // nothing converted
  EXPECT_EQ(only(converted, false), source);
}

TEST_F(ConversionTest, ExistingTargetIsRefusedAndNothingIsWritten) {
  buildSource();
  registerDatabase(false, 0);
  krmdconv({"-o", "2", "-DDF"});
  const auto all = snapshot(dir.path());

  RunResult r = krmdconv({"-o", "2"});
  EXPECT_TRUE(said(r, -13)) << r.out;
  EXPECT_FALSE(said(r, -9));
  EXPECT_FALSE(said(r, -300));
  EXPECT_EQ(snapshot(dir.path()), all);
  EXPECT_EQ(flags(), 0u);
}

TEST_F(ConversionTest, MissingSourceDictionary) {
  registerDatabase(false, 0);
  RunResult r = krmdconv({"-o", "2"});
  EXPECT_TRUE(said(r, -12)) << r.out;
  EXPECT_TRUE(said(r, -9));
  EXPECT_TRUE(qx::test::listDir(dir.path()).empty());
  EXPECT_EQ(flags(), 0u);
}

// Names of the target generation taken by something this run did not make (a directory, a stale
// file, a link to another database's dictionary file): none of them is a target dictionary, so
// the run does not say one exists (-13) nor advise switching to it (-50); it refuses with a line
// that names what it found, says the conversion failed, and touches none of them, nor what a link
// points to.
TEST_F(ConversionTest, TargetNamesAlreadyTakenAreLeftAlone) {
  struct Case {
    const char* planted;
    const char* kind;  // "dir", "file" or "link"
    int detail;        // the message that names what was found
  } const cases[] = {{"KRFILE.DDF", "dir", -19},
                     {"KRATTRIB.DDF", "file", -18},
                     {"KRUSER.DDF", "link", -18},
                     {"KRFILE.DDF-journal", "file", -18}};
  int number = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.planted);
    qx::test::TempDir d;
    qx::test::TempDir elsewhere;
    const std::string db = "TAKEN" + std::to_string(++number);
    buildSource(d.path());
    ASSERT_EQ(KrAdmCreateDatabase(db.c_str(), d.path().c_str(), 0, 0), 0);
    const std::string planted = d.path() + "/" + c.planted;
    const std::string foreign = elsewhere.file("OTHER.DDF");
    qx::test::writeFile(foreign, "another database's table");
    if (std::string(c.kind) == "dir")
      ASSERT_EQ(mkdir(planted.c_str(), 0755), 0);
    else if (std::string(c.kind) == "file")
      qx::test::writeFile(planted, "stale");
    else
      ASSERT_EQ(symlink(foreign.c_str(), planted.c_str()), 0);
    const auto before = qx::test::listDir(d.path());
    const auto source = only(snapshot(d.path()), false);

    RunResult r = krmdconv({"-o", "2"}, d.path(), db);
    EXPECT_FALSE(said(r, -13)) << r.out;
    EXPECT_FALSE(said(r, -50)) << r.out;
    EXPECT_TRUE(said(r, -9)) << r.out;
    EXPECT_NE(r.out.find(c.planted), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(message(c.detail).substr(0, 30)), std::string::npos) << r.out;
    EXPECT_FALSE(said(r, -300));
    EXPECT_EQ(qx::test::listDir(d.path()), before);
    EXPECT_EQ(only(snapshot(d.path()), false), source);
    EXPECT_EQ(qx::test::readFile(foreign), "another database's table");
    if (std::string(c.kind) == "file") { EXPECT_EQ(qx::test::readFile(planted), "stale"); }
    EXPECT_EQ(flags(db), 0u);
  }
}

TEST_F(ConversionTest, IdentifiersFollowTheirFiles) {
  buildSource();
  registerDatabase(false, 0);
  const auto source = snapshot(dir.path());
  RunResult r = krmdconv({"-o", "2", "-DDF"});
  EXPECT_EQ(only(snapshot(dir.path()), false), source);

  Dictionary target(dir.path(), 2);
  auto files = target.rows("X$File");
  // Flagged as a table of the dictionary, named as none of them: carried across as it is, and
  // named.
  const Row* skip = find(files, "Xf$Name", "SKIPME");
  ASSERT_NE(skip, nullptr);
  EXPECT_EQ(skip->at("Xf$Flags"), "16");
  EXPECT_NE(r.out.find("X$File row 14 (SKIPME) is flagged as a table of the dictionary itself"),
            std::string::npos)
      << r.out;
  const Row* cust = find(files, "Xf$Name", "CUSTOMER");
  ASSERT_NE(cust, nullptr);
  const std::string newId = cust->at("Xf$Id");
  EXPECT_NE(newId, std::to_string(customer));  // given afresh
  EXPECT_EQ(cust->at("Xf$Flags"), "64");

  auto fields = target.rows("X$Field");
  const Row* codeField = find(fields, "Xe$Name", "CODE");
  ASSERT_NE(codeField, nullptr);
  EXPECT_EQ(codeField->at("Xe$File"), newId);
  auto indexes = target.rows("X$Index");
  ASSERT_EQ(indexes.size(), 1u);
  EXPECT_EQ(indexes[0].at("Xi$File"), newId);
  EXPECT_EQ(indexes[0].at("Xi$Field"), codeField->at("Xe$Id"));

  auto occurs = target.rows("X$Occurs");
  ASSERT_EQ(occurs.size(), 1u);
  EXPECT_EQ(occurs[0].at("Xo$FileId"), newId);
  EXPECT_EQ(occurs[0].at("Xo$ParentId"), newId);
  EXPECT_EQ(occurs[0].at("Xo$MappingIndex"), codeField->at("Xe$Id"));
  auto triggers = target.rows("X$Trigger");
  ASSERT_EQ(triggers.size(), 1u);
  EXPECT_EQ(triggers[0].at("Xt$File"), newId);
  auto variants = target.rows("X$Variant");
  ASSERT_EQ(variants.size(), 1u);
  EXPECT_EQ(variants[0].at("Xvar$FileId"), newId);
  EXPECT_EQ(variants[0].at("Xvar$Pdf"), std::string("ABC", 4));
  auto relations = target.rows("X$Relate");
  ASSERT_EQ(relations.size(), 1u);
  EXPECT_EQ(relations[0].at("Xr$PId"), newId);
  EXPECT_EQ(relations[0].at("Xr$FId"), newId);
  auto rights = target.rows("X$Rights");
  EXPECT_NE(find(rights, "Xr$Object", newId), nullptr);
  EXPECT_NE(find(rights, "Xr$Object", "0"), nullptr);
}

TEST_F(ConversionTest, ManyFilesKeepTheirReferences) {
  constexpr int kFiles = 510;
  Dictionary d(dir.path(), 1);
  std::vector<uint32_t> ids;
  for (int i = 0; i < kFiles; ++i) {
    char name[20];
    snprintf(name, sizeof name, "FILE_WITH_NAME_%04d", i);  // 19 bytes, long shared prefix
    // Identifiers a new dictionary does not give these files.
    ids.push_back(d.insert("X$File", {{"Xf$Id", num(1000 + i)}, {"Xf$Name", text(name)}}));
  }
  for (int i = kFiles - 3; i < kFiles; ++i)
    d.insert("X$Trigger", {{"Xt$Name", text("T" + std::to_string(i))}, {"Xt$File", num(ids[i])}});
  registerDatabase(false, 0);
  krmdconv({"-o", "2", "-DDF"});

  Dictionary target(dir.path(), 2);
  auto files = target.rows("X$File");
  auto triggers = target.rows("X$Trigger");
  ASSERT_EQ(triggers.size(), 3u);
  for (const Row& t : triggers) {
    const int i = std::stoi(t.at("Xt$Name").substr(1));
    char name[20];
    snprintf(name, sizeof name, "FILE_WITH_NAME_%04d", i);
    const Row* file = find(files, "Xf$Name", name);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(t.at("Xt$File"), file->at("Xf$Id")) << name;
    EXPECT_NE(t.at("Xt$File"), std::to_string(ids[i]));
  }
}

TEST_F(ConversionTest, PrintSwitchShowsRowsByNesting) {
  Dictionary d(dir.path(), 2);
  uint32_t f = d.insert("X$File", {{"Xf$Name", text("CUSTOMER")}});
  uint32_t e = d.insert("X$Field", {{"Xe$File", num(f)}, {"Xe$Name", text("CODE")},
                                    {"Xe$Offset", num(4)}});
  d.insert("X$Index", {{"Xi$File", num(f)}, {"Xi$Field", num(e)}, {"Xi$Number", num(2)}});
  // Printed as the signed number it reads as; too large for generation 1, so left out.
  d.insert("X$Field", {{"Xe$File", num(f)}, {"Xe$Name", text("HUGE")},
                       {"Xe$Offset", num(4294967295LL)}});
  registerDatabase(false, 0x20);
  RunResult r = krmdconv({"-o", "1", "-DDF", "-print"});
  auto lines = qx::test::lines(r.out);
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("Input information:")) << r.out;
  EXPECT_TRUE(has("Column Name: Xf$Name; Data: CUSTOMER")) << r.out;
  EXPECT_TRUE(has("   Column Name: Xe$Name; Data: CODE")) << r.out;
  EXPECT_TRUE(has("   Column Name: Xe$Offset; Data: -1")) << r.out;
  EXPECT_TRUE(has("      Column Name: Xi$Number; Data: 2")) << r.out;
  EXPECT_TRUE(has("Row skipped, this is a system table.")) << r.out;
  EXPECT_TRUE(has("Row skipped, it cannot be represented in the target dictionary.")) << r.out;
}

TEST_F(ConversionTest, WithoutCryptoProviderNoUserIsStored) {
  buildSource();
  registerDatabase(true, 0);
  qx::test::writeFile(home.file("components.conf"), "Corvane.QXCSP = off\n");
  const auto source = snapshot(dir.path());
  krmdconv({"-o", "2"});
  EXPECT_EQ(only(snapshot(dir.path()), false), source);
  EXPECT_TRUE(Dictionary(dir.path(), 2).rows("X$User").empty());
  for (const auto& [name, bytes] : only(snapshot(dir.path()), true))
    EXPECT_EQ(bytes.find("secret"), std::string::npos) << name;
}

// Generation 1 to 2 and back in a copy of the directory: what a round trip keeps.
TEST_F(ConversionTest, RoundTripKeepsTheDictionary) {
  buildSource();
  registerDatabase(false, 0);
  krmdconv({"-o", "2", "-DDF"});
  qx::test::TempDir back;
  for (const auto& [name, bytes] : only(snapshot(dir.path()), true))
    qx::test::writeFile(back.file(name), bytes);
  const auto intermediate = snapshot(back.path());
  ASSERT_EQ(KrAdmCreateDatabase("ROUNDTRIP", back.path().c_str(), 0, 0x20), 0);
  RunResult r = krmdconv({"-o", "1", "-DDF"}, back.path(), "ROUNDTRIP");
  EXPECT_TRUE(said(r, -100)) << r.out;
  EXPECT_EQ(only(snapshot(back.path()), true), intermediate);

  Dictionary original(dir.path(), 1), result(back.path(), 1);
  // Identifiers are given afresh (CUSTOMER's 40 becomes another); everything else of these
  // tables comes back as it was.
  const std::set<std::string> idColumns = {
      "Xf$Id",     "Xe$Id",      "Xe$File",     "Xi$File",         "Xi$Field", "Xr$PId",
      "Xr$FId",    "Xt$File",    "Xo$FileId",   "Xo$ParentId",     "Xo$MappingIndex",
      "Xvar$FileId", "Xr$Table", "Xa$Id",       "Xd$Trigger"};
  auto strip = [&](std::vector<Row> rows) {
    for (Row& r : rows)
      for (const std::string& c : idColumns) r.erase(c);
    return rows;
  };
  for (const char* table : {"X$Field", "X$Index", "X$Trigger", "X$Occurs", "X$Variant",
                            "X$Relate", "X$Proc", "X$User", "X$Rights"}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(strip(original.rows(table)), strip(result.rows(table)));
  }
  auto files = result.rows("X$File");
  const Row* skip = find(files, "Xf$Name", "SKIPME");
  ASSERT_NE(skip, nullptr);
  EXPECT_EQ(skip->at("Xf$Flags"), "16");
  const Row* cust = find(files, "Xf$Name", "CUSTOMER");
  ASSERT_NE(cust, nullptr);
  EXPECT_EQ(cust->at("Xf$Flags"), "64");
  const std::string id = cust->at("Xf$Id");
  for (const char* table : {"X$Trigger", "X$Occurs", "X$Variant", "X$Relate"})
    for (const Row& r : result.rows(table))
      for (const char* c : {"Xt$File", "Xo$FileId", "Xo$ParentId", "Xvar$FileId", "Xr$PId"})
        if (r.count(c)) { EXPECT_EQ(r.at(c), id) << table << " " << c; }
  // File rights name their file again, database rights stay database rights.
  auto rights = result.rows("X$Rights");
  EXPECT_NE(find(rights, "Xr$Table", id), nullptr);
  EXPECT_NE(find(rights, "Xr$Table", "0"), nullptr);
  auto views = result.rows("X$View");
  ASSERT_EQ(views.size(), 1u);  // the system-trustee view is not copied
  EXPECT_EQ(views[0].at("Xv$Name"), "VCUST");
}

TEST_F(ConversionTest, SecuredConversionToGenerationOneGrantsNoDatabaseRights) {
  // Generation 1 rights cannot name a view or procedure: the rights rows a secured conversion
  // adds for them would read as rights on the whole database (Xr$Table 0), so none are added.
  buildSource();
  registerDatabase(true, 0);
  krmdconv(withLogin({"-o", "2", "-DDF"}));
  qx::test::TempDir back;
  for (const auto& [name, bytes] : only(snapshot(dir.path()), true))
    qx::test::writeFile(back.file(name), bytes);
  ASSERT_EQ(KrAdmCreateDatabase("BACK", back.path().c_str(), 1, 0x20), 0);
  // The rights rows the conversion to generation 2 made for the view and the procedure cannot be
  // held by generation 1: they are left out, so the full run does not switch the database; -V
  // does, once that is accepted.
  RunResult r = krmdconv(withLogin({"-o", "1"}), back.path(), "BACK");
  EXPECT_TRUE(began(r, -56)) << r.out;
  EXPECT_FALSE(said(r, -300)) << r.out;
  EXPECT_EQ(flags("BACK"), 0x20u);
  r = krmdconv(withLogin({"-o", "1", "-V"}), back.path(), "BACK");
  EXPECT_TRUE(said(r, -200)) << r.out;
  EXPECT_EQ(flags("BACK"), 0u);  // switched back: bit 0x20 cleared
  Dictionary original(dir.path(), 1), result(back.path(), 1);
  auto rights = result.rows("X$Rights");
  EXPECT_EQ(rights.size(), original.rows("X$Rights").size());
  for (const Row& row : rights)
    EXPECT_FALSE(row.at("Xr$Table") == "0" && row.at("Xr$Rights") != "1")
        << "a right on the whole database was added: " << row.at("Xr$Rights");
}

}  // namespace
}  // namespace conv_test
