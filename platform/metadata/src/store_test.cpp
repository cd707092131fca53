// Table files in-process: what a file must be to be opened, and that refusing never writes.
#include "qx/metadata/store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Stores a generation-2 rights row of `user` on `object` (the table's parent column is Xr$User).
void addRight(TableFile& file, int64_t user, int64_t object) {
  Row row = defaultRow(layoutOf(Table::Rights, kGenerationTwo));
  row.cells[0].number = user;
  row.cells[1].number = object;
  ASSERT_EQ(file.insert(&row, nullptr), 0);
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
        r = RowCursor(*file, -1, 0).next(&row);
      }
      EXPECT_EQ(r, kStatusBadFile);
    }
    EXPECT_EQ(qx::test::readFile(path), before);
    EXPECT_EQ(qx::test::listDir(dir.path()), names);
  }
}

// A file whose schema is not exactly the one the store writes is refused when it is opened,
// before any row is read: so a column that computes its value (generated, or a default or check
// that runs an expression) never runs, however costly.
TEST(TableFile, OnlyTheSchemaTheStoreWritesOpens) {
  // ddf_rows of a generation-1 X$User file as the store writes it.
  const std::string rows =
      "CREATE TABLE ddf_rows(id INTEGER PRIMARY KEY, c0 INTEGER NOT NULL, c1 BLOB NOT NULL,"
      " c2 BLOB NOT NULL, c3 INTEGER NOT NULL)";
  auto rewrite = [&](const std::string& sql) {
    return "PRAGMA writable_schema=ON; UPDATE sqlite_schema SET sql = '" + sql +
           "' WHERE name = 'ddf_rows';";
  };
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string sql = rows;
    sql.replace(sql.find(from), from.size(), to);
    return rewrite(sql);
  };
  struct Case {
    const char* what;
    std::string sql;
    QXRESULT status;
  };
  const Case cases[] = {
      {"the schema as written", "", QX_S_OK},
      {"a generated column added",
       "ALTER TABLE ddf_rows ADD COLUMN g BLOB GENERATED ALWAYS AS (zeroblob(900000000)) VIRTUAL;",
       kStatusBadFile},
      {"a generated column in place of one",
       replaced("c3 INTEGER NOT NULL", "c3 INTEGER GENERATED ALWAYS AS (length(zeroblob(900000000)))"),
       kStatusBadFile},
      {"a column more", "ALTER TABLE ddf_rows ADD COLUMN c4 INTEGER;", kStatusBadFile},
      {"a default that runs an expression",
       replaced("c3 INTEGER NOT NULL", "c3 INTEGER NOT NULL DEFAULT (length(zeroblob(900000000)))"),
       kStatusBadFile},
      {"a check", replaced("c3 INTEGER NOT NULL", "c3 INTEGER NOT NULL CHECK (c3 >= 0)"),
       kStatusBadFile},
      {"another column type", replaced("c3 INTEGER NOT NULL", "c3 ANY NOT NULL"), kStatusBadFile},
      {"the same table in other words", replaced("CREATE TABLE", "create table"), kStatusBadFile},
      {"an index on an expression",
       "CREATE INDEX ddf_rows_key9 ON ddf_rows(length(zeroblob(c0 * 1000)));", kStatusBadFile},
      {"a partial index in place of one",
       "DROP INDEX ddf_rows_key1; CREATE INDEX ddf_rows_key1 ON ddf_rows(c1) WHERE c0 > 1;",
       kStatusBadFile},
      {"an index less", "DROP INDEX ddf_rows_key0;", kStatusBadFile},
      {"a header column more", "ALTER TABLE ddf_header ADD COLUMN note TEXT;", kStatusBadFile},
      {"a trigger", "CREATE TRIGGER t AFTER INSERT ON ddf_rows BEGIN SELECT 1; END;",
       kStatusBadFile},
      {"a view", "CREATE VIEW v AS SELECT * FROM ddf_rows;", kStatusBadFile},
      {"another table", "CREATE TABLE extra(x);", kStatusBadFile},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    qx::test::TempDir dir;
    const std::string path = makeUserFile(dir);
    if (!k.sql.empty()) alter(path, k.sql.c_str());
    const std::string before = qx::test::readFile(path);
    std::shared_ptr<TableFile> file;
    EXPECT_EQ(TableFile::open(dir.path(), layoutOf(Table::User, kGenerationOne), false, &file,
                              nullptr),
              k.status);
    file.reset();
    EXPECT_EQ(qx::test::readFile(path), before);
    EXPECT_EQ(qx::test::listDir(dir.path()), std::vector<std::string>{"USER.DDF"});
  }
}

// Cursors open at once on one file, some restricted to a parent, while rows are written through
// it and its transactions end, and after it is reopened for writing: each reads every row after
// its place once, in stored order, rows written behind its place included.
TEST(TableFile, CursorsKeepTheirPlaceWhileTheFileIsWritten) {
  qx::test::TempDir dir;
  const TableLayout& layout = layoutOf(Table::Rights, kGenerationTwo);  // parent: Xr$User (0)
  auto objects = [](RowCursor& cursor, int rows) {
    std::vector<int64_t> seen;
    Row row;
    for (int i = 0; i < rows; ++i) {
      QXRESULT r = cursor.next(&row);
      if (r == xdo::XDO_S_ENDOFDATA) {
        seen.push_back(-1);
        break;
      }
      EXPECT_EQ(r, 0);
      if (r != 0) break;
      seen.push_back(row.cells[1].number);
    }
    return seen;
  };
  using V = std::vector<int64_t>;
  {
    std::shared_ptr<TableFile> file;
    ASSERT_EQ(TableFile::open(dir.path(), layout, true, &file, nullptr), 0);
    file->beginUse();
    addRight(*file, 1, 1);
    addRight(*file, 2, 2);
    addRight(*file, 1, 3);
    RowCursor all(*file, -1, 0), user1(*file, 0, 1);
    EXPECT_EQ(objects(all, 1), V{1});
    EXPECT_EQ(objects(user1, 1), V{1});
    addRight(*file, 1, 4);
    EXPECT_EQ(objects(all, 1), V{2});
    EXPECT_EQ(objects(user1, 5), (V{3, 4, -1}));
    ASSERT_EQ(file->commit(), 0);
    EXPECT_EQ(objects(all, 5), (V{3, 4, -1}));
    addRight(*file, 2, 5);  // after the end: found by the next look
    EXPECT_EQ(objects(all, 5), (V{5, -1}));
    all.seek(0);
    EXPECT_EQ(objects(all, 2), (V{1, 2}));
    file->endUse();
  }
  // Read-only, in its read transaction; then reopened for writing under the cursors.
  std::shared_ptr<TableFile> file;
  ASSERT_EQ(TableFile::open(dir.path(), layout, false, &file, nullptr), 0);
  file->beginUse();
  RowCursor all(*file, -1, 0), user2(*file, 0, 2), again(*file, -1, 0);
  EXPECT_EQ(objects(all, 2), (V{1, 2}));
  EXPECT_EQ(objects(user2, 1), V{2});
  EXPECT_EQ(objects(again, 1), V{1});
  addRight(*file, 2, 6);
  ASSERT_TRUE(file->writable());
  EXPECT_EQ(objects(all, 9), (V{3, 4, 5, 6, -1}));
  EXPECT_EQ(objects(user2, 9), (V{5, 6, -1}));
  EXPECT_EQ(objects(again, 9), (V{2, 3, 4, 5, 6, -1}));
  EXPECT_EQ(file->endUse(), 0);
  uint64_t n = 0;
  ASSERT_EQ(file->count(0, 2, &n), 0);
  EXPECT_EQ(n, 3u);
}

// Outside a transaction a cursor reads rows ahead in batches. What it hands out must still be
// every row after its place, once and in order: rows stored meanwhile through the file and by
// another connection included, a row damaged behind the batch reported when reached.
TEST(TableFile, CursorOutsideATransactionSeesRowsStoredMeanwhile) {
  qx::test::TempDir dir;
  const TableLayout& layout = layoutOf(Table::Rights, kGenerationTwo);
  std::shared_ptr<TableFile> file;
  ASSERT_EQ(TableFile::open(dir.path(), layout, true, &file, nullptr), 0);
  file->beginUse();
  constexpr int kRows = 200;  // a few batches
  for (int i = 1; i <= kRows; ++i) addRight(*file, 1, i);
  ASSERT_EQ(file->commit(), 0);

  const std::string path = dir.file(std::string(layout.fileName));
  RowCursor cursor(*file, -1, 0);
  std::vector<int64_t> seen;
  Row row;
  QXRESULT r;
  while ((r = cursor.next(&row)) == 0) {
    seen.push_back(row.cells[1].number);
    if (seen.size() == 10) addRight(*file, 1, 1001);  // through the file: ends the batch
    if (seen.size() == 20) {
      ASSERT_EQ(file->commit(), 0);
    }
    if (seen.size() == 30)
      alter(path, "INSERT INTO ddf_rows(c0, c1, c2, c3, c4) VALUES(1, 1002, 0, 0, 0);");
  }
  EXPECT_EQ(r, xdo::XDO_S_ENDOFDATA);
  std::vector<int64_t> expected;
  for (int i = 1; i <= kRows; ++i) expected.push_back(i);
  expected.push_back(1001);
  expected.push_back(1002);
  EXPECT_EQ(seen, expected);

  // A row that cannot be read, behind the rows of a batch: the rows before it come, then the
  // failure, not the end.
  alter(path, "UPDATE ddf_rows SET c1 = -5 WHERE c1 = 150;");
  cursor.seek(0);
  seen.clear();
  while ((r = cursor.next(&row)) == 0) seen.push_back(row.cells[1].number);
  EXPECT_EQ(r, kStatusBadFile);
  EXPECT_EQ(seen.size(), 149u);
  file->endUse();
}

// A file read in its read transaction answers a parent without rows from the parent values it
// read once; rows stored later through it (the file reopened for writing) are found all the same.
TEST(TableFile, ChildRowsAreFoundForEveryParentOfAFileRead) {
  qx::test::TempDir dir;
  const TableLayout& layout = layoutOf(Table::Rights, kGenerationTwo);  // parent: Xr$User (0)
  {
    std::shared_ptr<TableFile> file;
    ASSERT_EQ(TableFile::open(dir.path(), layout, true, &file, nullptr), 0);
    file->beginUse();
    addRight(*file, 1, 10);
    addRight(*file, 3, 30);
    addRight(*file, 1, 11);
    ASSERT_EQ(file->commit(), 0);
    file->endUse();
  }
  std::shared_ptr<TableFile> file;
  ASSERT_EQ(TableFile::open(dir.path(), layout, false, &file, nullptr), 0);
  file->beginUse();
  auto objects = [&](int64_t user) {
    RowCursor cursor(*file, 0, user);
    std::vector<int64_t> seen;
    Row row;
    QXRESULT r;
    while ((r = cursor.next(&row)) == 0) seen.push_back(row.cells[1].number);
    EXPECT_EQ(r, xdo::XDO_S_ENDOFDATA);
    return seen;
  };
  using V = std::vector<int64_t>;
  EXPECT_EQ(objects(1), (V{10, 11}));
  EXPECT_EQ(objects(2), V{});
  EXPECT_EQ(objects(3), V{30});
  EXPECT_EQ(objects(0), V{});
  addRight(*file, 2, 20);  // reopens the file for writing
  EXPECT_EQ(objects(2), V{20});
  EXPECT_EQ(file->endUse(), 0);
  file.reset();
  ASSERT_EQ(TableFile::open(dir.path(), layout, false, &file, nullptr), 0);
  EXPECT_EQ(objects(2), V{20});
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

// A writer of many rows has its keys and next identifier answered from memory; what it answers
// must stay what the file says, also after another connection wrote the file between two of its
// transactions.
TEST(TableFile, KeysOfManyRowsStayUniqueAcrossWriters) {
  qx::test::TempDir dir;
  const TableLayout& layout = layoutOf(Table::User, kGenerationOne);  // keys: Xu$Id, Xu$Name
  std::shared_ptr<TableFile> file;
  ASSERT_EQ(TableFile::open(dir.path(), layout, true, &file, nullptr), 0);
  file->beginUse();
  auto add = [&](int64_t id, const std::string& name, int32_t* appError) {
    Row row = defaultRow(layout);
    row.cells[0].number = id;
    row.cells[1].bytes = name;
    return file->insert(&row, appError);
  };
  constexpr int kRows = 300;  // well past the rows after which keys are kept in memory
  for (int64_t id = 1; id <= kRows; ++id) ASSERT_EQ(add(id, "u" + std::to_string(id), nullptr), 0);
  uint32_t next = 0;
  ASSERT_EQ(file->nextFreeId(&next), 0);
  EXPECT_EQ(next, kRows + 1u);

  struct Case {
    int64_t id;
    std::string name;
    bool refused;
  };
  auto expectRefused = [&](std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + " " + std::to_string(c.id));
      int32_t appError = 0;
      EXPECT_EQ(add(c.id, c.name, &appError) != 0, c.refused);
      EXPECT_EQ(appError, c.refused ? kAppErrorDuplicate : 0);
    }
  };
  expectRefused({
      {kRows + 1, "u7", true},   // a name taken early
      {kRows, "fresh", true},    // the last identifier
      {1, "fresh", true},        // the first identifier
      {kRows + 1, "fresh", false},
      {kRows + 10, "top", false},
      {kRows + 5, "gap", false},  // free, below the largest identifier
      {kRows + 5, "gap again", true},
  });
  ASSERT_EQ(file->commit(), 0);

  // Another connection stores a row between two transactions of this one.
  alter(dir.file(std::string(layout.fileName)),
        "INSERT INTO ddf_rows(c0, c1, c2, c3) VALUES(900, CAST('outsider' AS BLOB), x'', 0);");
  expectRefused({
      {kRows + 2, "outsider", true},
      {900, "another", true},
      {kRows + 2, "another", false},
      {850, "below the largest", false},  // a free identifier between stored ones
      {850, "again", true},
  });
  ASSERT_EQ(file->nextFreeId(&next), 0);
  EXPECT_EQ(next, 901u);
  EXPECT_EQ(file->endUse(), 0);
  uint64_t n = 0;
  ASSERT_EQ(file->count(-1, 0, &n), 0);
  EXPECT_EQ(n, kRows + 6u);
}

// A file made in a build directory is written without its SQL indexes and gets them back when
// they are needed: a key that may be taken, a read by parent, the commit. Whatever the moment,
// answers stay right and the committed file has exactly the schema a file must have to open.
TEST(TableFile, FileBuiltInABuildDirectoryGetsItsIndexesBack) {
  qx::test::TempDir top;
  const std::string dir = top.path() + "/.qxddf-build2-Ab3dEf";
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  const TableLayout& layout = layoutOf(Table::Field, kGenerationTwo);
  const int file = layout.columnIndex("Xe$File"), name = layout.columnIndex("Xe$Name");
  const int id = layout.idColumn;
  ASSERT_GE(file, 0);
  ASSERT_GE(name, 0);
  ASSERT_GE(id, 0);
  enum Step { kNone, kDuplicate, kReadByParent };
  for (Step step : {kNone, kDuplicate, kReadByParent}) {
    SCOPED_TRACE(step);
    std::shared_ptr<TableFile> table;
    ASSERT_EQ(TableFile::open(dir, layout, true, &table, nullptr), 0);
    table->beginUse();
    auto add = [&](int64_t fieldId, int64_t fileId, const std::string& fieldName) {
      Row row = defaultRow(layout);
      row.cells[id].number = fieldId;
      row.cells[file].number = fileId;
      row.cells[name].bytes = fieldName;
      int32_t appError = 0;
      return table->insert(&row, &appError) == 0 ? 0 : appError;
    };
    for (int64_t i = 1; i <= 300; ++i) ASSERT_EQ(add(i, 1 + i % 7, "f" + std::to_string(i)), 0);
    if (step == kDuplicate) {
      EXPECT_EQ(add(301, 1 + 5 % 7, "f5"), kAppErrorDuplicate);
      EXPECT_EQ(add(7, 3, "fresh"), kAppErrorDuplicate);
      EXPECT_EQ(add(301, 3, "fresh"), 0);
    }
    if (step == kReadByParent) {
      RowCursor children(*table, file, 3);
      Row row;
      int n = 0;
      while (children.next(&row) == 0) ++n;
      EXPECT_EQ(n, 43);  // i % 7 == 2 for i in 1..300
      EXPECT_EQ(add(302, 3, "after"), 0);
      uint64_t counted = 0;
      ASSERT_EQ(table->count(file, 3, &counted), 0);
      EXPECT_EQ(counted, 44u);
    }
    ASSERT_EQ(table->commit(), 0);
    EXPECT_EQ(table->endUse(), 0);
    table.reset();

    // Opened afresh, schema checked; the indexes are there, and the rows.
    ASSERT_EQ(TableFile::open(dir, layout, false, &table, nullptr), 0);
    uint64_t rows = 0;
    ASSERT_EQ(table->count(-1, 0, &rows), 0);
    EXPECT_EQ(rows, step == kNone ? 300u : 301u);
    table.reset();
    sqlite3* db = nullptr;
    const std::string path = dir + "/" + std::string(layout.fileName);
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type = 'index'", -1,
                                 &st, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(st, 0), 3);
    sqlite3_finalize(st);
    sqlite3_close(db);
    ASSERT_EQ(::unlink(path.c_str()), 0);
  }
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
  EXPECT_EQ(RowCursor(*file, -1, 0).next(&row), 0);
  EXPECT_EQ(row.cells[1].bytes, "alice");
  file.reset();
  EXPECT_EQ(qx::test::readFile(path), before);
  EXPECT_TRUE(qx::test::fileExists(path + "-journal"));  // not ours to remove

  // A journal that holds a write to roll back: the file cannot be read, and says why.
  qx::test::writeFile(path + "-journal", "an unfinished write");
  r = TableFile::open(dir.path(), layoutOf(Table::User, kGenerationOne), false, &file, nullptr);
  EXPECT_EQ(r, kStatusUnfinishedWrite);
  EXPECT_EQ(qx::test::readFile(path), before);
  EXPECT_EQ(qx::test::readFile(path + "-journal"), "an unfinished write");
}

}  // namespace
}  // namespace qx::metadata
