// The metadata component on what it must refuse or find: damaged files, bad parameters, another
// interface; and the component made by prog id from its module, as the conversion makes it.
#include "qx/component.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "component_testing.h"
#include "qx/metadata/component.h"
#include "qx/metadata/store.h"
#include "qx/testsupport.h"
#include "xdo/xdo.h"

namespace qx::metadata {
namespace {

namespace fs = std::filesystem;
using namespace qx::metadata::component_testing;

// Files a careless administrator or a broken disk leaves behind.
class DamagedFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Component c;
    xdo::Value h;
    auto* files = c.table(dir.path(), "X$File", 1, true, h);
    for (int i = 0; i < 300; ++i)
      insertRow(files, {{L"Xf$Name", text(("F" + std::to_string(i)).c_str())}});
  }
  qx::test::TempDir dir;
};

TEST_F(DamagedFileTest, RefusedWithAStatusAndLeftAsTheyAre) {
  const std::string good = qx::test::readFile(dir.file("FILE.DDF"));
  const std::string field = qx::test::readFile(dir.file("FIELD.DDF"));
  ASSERT_GT(good.size(), 3u * 4096);
  std::string corrupt = good;
  for (size_t i = 4096 + 8; i < 4096 + 200; ++i) corrupt[i] = '\xff';  // a b-tree page header
  struct Case {
    const char* what;
    std::string file;   // written as the file
    const char* name;   // under this name
    const char* table;  // opened as
    int gen;
  };
  const Case cases[] = {
      {"empty", "", "FILE.DDF", "X$File", 1},
      {"text", "just some text\n", "FILE.DDF", "X$File", 1},
      {"another table", field, "FILE.DDF", "X$File", 1},
      {"another generation", good, "KRFILE.DDF", "X$File", 2},
      {"truncated", good.substr(0, good.size() / 2), "FILE.DDF", "X$File", 1},
      {"truncated odd", good.substr(0, 5000), "FILE.DDF", "X$File", 1},
      {"corrupt", corrupt, "FILE.DDF", "X$File", 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qx::test::TempDir d;
    qx::test::writeFile(d.file(k.name), k.file);
    for (bool create : {false, true}) {
      Component c;
      xdo::Value h;
      QXRESULT r = c.open(d.path(), k.table, k.gen, create, h);
      if (r == 0) {
        // Damage deeper in the file shows when its rows are read.
        QXRESULT end = 0;
        fetchAll(h.getInterface<xdo::IDataSet>(0), &end);
        EXPECT_LT(end, 0);
      } else {
        EXPECT_LT(r, 0);
      }
    }
    EXPECT_EQ(qx::test::readFile(d.file(k.name)), k.file);
    EXPECT_EQ(qx::test::listDir(d.path()).size(), k.name == std::string("FILE.DDF") ? 1u : 1u);
  }
}

// A file known sound (found so by an open, or built here in a build directory) is checked again
// when it is opened after any change, even one that keeps its size, its SQLite header and its
// time of modification.
TEST_F(DamagedFileTest, DamageAfterAnOpenOrABuildIsFoundAtTheNextOpen) {
  const std::string build = dir.path() + "/.qxddf-build1-Ab3dEf";
  ASSERT_EQ(::mkdir(build.c_str(), 0700), 0);
  {
    Component c;
    xdo::Value h;
    auto* files = c.table(build, "X$File", 1, true, h);
    ASSERT_NE(files, nullptr);
    for (int i = 0; i < 300; ++i)
      insertRow(files, {{L"Xf$Name", text(("F" + std::to_string(i)).c_str())}});
  }  // committed when the component lets go
  for (const std::string& where : {dir.path(), build}) {
    SCOPED_TRACE(where);
    const std::string path = where + "/FILE.DDF";
    const std::string good = qx::test::readFile(path);
    {
      Component c;
      xdo::Value h;
      ASSERT_EQ(c.open(where, "X$File", 1, false, h), 0);
    }
    struct stat before;
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    // The last page (rows or keys), which opening reads only through the integrity check.
    ASSERT_GT(good.size(), 4u * 4096);
    const size_t page = good.size() - 4096;
    std::string corrupt = good;
    for (size_t i = page + 8; i < page + 200; ++i) corrupt[i] = '\xff';
    {
      std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
      f.write(corrupt.data(), static_cast<std::streamsize>(corrupt.size()));
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    Component c;
    xdo::Value h;
    EXPECT_EQ(c.open(where, "X$File", 1, false, h), kStatusBadFile);
  }
}

TEST_F(DamagedFileTest, AForeignSqliteDatabaseIsRefused) {
  qx::test::TempDir d;
  // A SQLite database of someone else, made through the store of another table and renamed.
  fs::copy_file(dir.file("INDEX.DDF"), d.file("FILE.DDF"));
  Component c;
  xdo::Value h;
  EXPECT_EQ(c.open(d.path(), "X$File", 1, false, h), kStatusBadFile);
}

TEST(ComponentParameters, BadParametersAreRefused) {
  qx::test::TempDir dir;
  Component c;
  xdo::Value h;
  EXPECT_EQ(c.open(dir.path(), "X$Nothing", 1, true, h), QX_E_INVALIDARG);
  EXPECT_EQ(c.open(dir.path(), "X$File", 3, true, h), QX_E_INVALIDARG);
  EXPECT_EQ(c.open(dir.file("missing"), "X$File", 1, true, h), QX_E_NOTFOUND);
  EXPECT_EQ(h.getCount(), 0u);
}

TEST(ComponentModule, RefusesAnotherInterface) {
  IMetaDataMgr* mgr = nullptr;
  ASSERT_EQ(QXMetaDataMgrCreate(IID_XDO_IDataSet, reinterpret_cast<void**>(&mgr)),
            QX_E_NOINTERFACE);
  EXPECT_EQ(mgr, nullptr);
}

// The conversion creates the component by prog id from its module.
TEST(ComponentModule, CreatedByProgIdFromItsModule) {
  qx::test::ScopedHome home;
  qx::test::TempDir dir;
  IMetaDataMgr* mgr = nullptr;
  ASSERT_EQ(QXComCreateObjectByProgID(kMetaDataMgrProgId, nullptr, IID_IMetaDataMgr,
                                      reinterpret_cast<void**>(&mgr)),
            0);
  xdo::Value result;
  {
    Component c(mgr);
    EXPECT_EQ(c.open(dir.path(), "X$User", 2, true, result), 0);
    EXPECT_EQ(result.getType(), xdo::XDO_VT_DATASET);
    result.clear();
  }
  EXPECT_TRUE(qx::test::fileExists(dir.file("KRUSER.DDF")));
}

}  // namespace
}  // namespace qx::metadata
