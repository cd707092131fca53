// Table files in-process: what a file must be to be opened, and that refusing never writes.
#include "qx/metadata/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "qx/testsupport.h"
#include "xdo/types.h"

namespace qx::metadata {
namespace {

// A generation-1 X$User file with one row, made by the store.
std::string makeUserFile(const qx::test::TempDir& dir) {
  const TableLayout& layout = layoutOf(Table::User, kGenerationOne);
  std::shared_ptr<TableFile> file;
  bool created = false;
  EXPECT_EQ(TableFile::open(dir.path(), layout, true, &file, &created), 0);
  EXPECT_TRUE(created);
  file->beginUse();
  Row row = defaultRow(layout);
  row.cells[0].number = 1;
  row.cells[1].bytes = "alice";
  EXPECT_EQ(file->insert(&row, nullptr), 0);
  EXPECT_EQ(file->endUse(), 0);
  return dir.file(std::string(layout.fileName));
}

// Changes a file with plain SQLite, as a foreign tool would.
void alter(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

TEST(TableFile, ForeignChangesAreRefusedWithoutWriting) {
  struct Case {
    const char* what;
    const char* sql;
  };
  const Case cases[] = {
      {"a trigger", "CREATE TRIGGER t AFTER INSERT ON ddf_rows BEGIN DELETE FROM ddf_rows; END;"},
      {"a view", "CREATE VIEW v AS SELECT * FROM ddf_rows;"},
      {"another table", "CREATE TABLE extra(x);"},
      {"a column less", "ALTER TABLE ddf_rows DROP COLUMN c3;"},
      {"no header row", "DELETE FROM ddf_header;"},
      {"another table's header", "UPDATE ddf_header SET tablename = 'X$File';"},
      {"a text where a number belongs", "UPDATE ddf_rows SET c0 = 'one';"},
      {"a number out of range", "UPDATE ddf_rows SET c0 = 70000;"},
      {"a too long password", "UPDATE ddf_rows SET c2 = zeroblob(10);"},
      {"write-ahead log", "PRAGMA journal_mode=WAL;"},
      {"another application", "PRAGMA application_id=7;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qx::test::TempDir dir;
    const std::string path = makeUserFile(dir);
    alter(path, k.sql);
    const std::string before = qx::test::readFile(path);
    const auto names = qx::test::listDir(dir.path());
    for (bool create : {false, true}) {
      std::shared_ptr<TableFile> file;
      QXRESULT r = TableFile::open(dir.path(), layoutOf(Table::User, kGenerationOne), create, &file,
                                   nullptr);
      if (r == 0) {
        Row row;
        r = file->fetchAfter(0, -1, 0, &row);
      }
      EXPECT_EQ(r, kStatusBadFile);
    }
    EXPECT_EQ(qx::test::readFile(path), before);
    EXPECT_EQ(qx::test::listDir(dir.path()), names);
  }
}

TEST(TableFile, NextFreeIdentifierFillsAGapWhenTheTopIsTaken) {
  qx::test::TempDir dir;
  const TableLayout& layout = layoutOf(Table::User, kGenerationOne);
  std::shared_ptr<TableFile> file;
  ASSERT_EQ(TableFile::open(dir.path(), layout, true, &file, nullptr), 0);
  file->beginUse();
  for (int64_t id : {1, 2, 65535}) {
    Row row = defaultRow(layout);
    row.cells[0].number = id;
    row.cells[1].bytes = "u" + std::to_string(id);
    ASSERT_EQ(file->insert(&row, nullptr), 0);
  }
  uint32_t next = 0;
  ASSERT_EQ(file->nextFreeId(&next), 0);
  EXPECT_EQ(next, 3u);
  file->endUse();
}

TEST(TableFile, ReadOnlyUseLeavesAHotJournalAlone) {
  qx::test::TempDir dir;
  const std::string path = makeUserFile(dir);
  // A journal left by a writer that died: reading must not roll it back into the file.
  qx::test::writeFile(path + "-journal", std::string(512, '\0'));
  const std::string before = qx::test::readFile(path);
  std::shared_ptr<TableFile> file;
  QXRESULT r =
      TableFile::open(dir.path(), layoutOf(Table::User, kGenerationOne), false, &file, nullptr);
  ASSERT_EQ(r, 0);
  Row row;
  EXPECT_EQ(file->fetchAfter(0, -1, 0, &row), 0);
  EXPECT_EQ(row.cells[1].bytes, "alice");
  file.reset();
  EXPECT_EQ(qx::test::readFile(path), before);
  EXPECT_TRUE(qx::test::fileExists(path + "-journal"));  // not ours to remove
}

}  // namespace
}  // namespace qx::metadata
