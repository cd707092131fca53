// The schema of a table file: the SQL made once for each table layout, the check that an
// existing file has exactly that schema, and the indexes a fresh build drops and makes again.
#include <array>

#include "store_sqlite.h"

namespace qx::metadata {
namespace {

// Builds the SQL for each table layout once and uses that text both to create the database objects
// and to judge an existing file. makeSql turns a layout into a TableSql, and sqlOf caches one per
// table and generation. checkSchema compares a file's stored objects with the schema list, in the
// same order, so changing a character of a CREATE text makes files written with the old text fail.
// ensureIndexes runs the index entries of that list again after they were dropped.
TableSql makeSql(const TableLayout& layout) {
  TableSql q;
  q.schema.push_back({"table", "ddf_header",
                      "CREATE TABLE ddf_header(magic TEXT NOT NULL, tablename TEXT NOT NULL,"
                      " generation INTEGER NOT NULL, layout INTEGER NOT NULL,"
                      " secured INTEGER NOT NULL)"});
  std::string rows = "CREATE TABLE ddf_rows(id INTEGER PRIMARY KEY";
  // The insert list leaves out id, so SQLite assigns it as the rowid; the scans select id first,
  // ahead of the layout's columns.
  std::string columns = "id", insertColumns, params;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const Column& c = layout.columns[i];
    rows += ", " + columnName(c.sqlIndex) + (isNumeric(c.kind) ? " INTEGER" : " BLOB") + " NOT NULL";
    columns += ", " + columnName(c.sqlIndex);
    insertColumns += (i ? ", " : "") + columnName(c.sqlIndex);
    params += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  q.schema.push_back({"table", "ddf_rows", rows + ")"});
  if (layout.parentColumn >= 0) {
    q.schema.push_back({"index", "ddf_rows_parent",
                        "CREATE INDEX ddf_rows_parent ON ddf_rows(" +
                            columnName(layout.parentColumn) + ")"});
    q.parentValues = "SELECT DISTINCT " + columnName(layout.parentColumn) + " FROM ddf_rows";
  }
  // These indexes are not UNIQUE, so SQLite itself accepts duplicate keys; the matching keyChecks
  // query finds a row that already holds the key. Its parameters follow the order of the key's
  // columns, not of the table's.
  for (size_t k = 0; k < layout.uniqueKeys.size(); ++k) {
    std::string name = "ddf_rows_key" + std::to_string(k);
    std::string sql = "CREATE INDEX " + name + " ON ddf_rows(";
    std::string check = "SELECT 1 FROM ddf_rows WHERE ";
    for (size_t i = 0; i < layout.uniqueKeys[k].size(); ++i) {
      sql += (i ? ", " : "") + columnName(layout.uniqueKeys[k][i]);
      check += (i ? " AND " : "") + columnName(layout.uniqueKeys[k][i]) + " = ?" +
               std::to_string(i + 1);
    }
    q.schema.push_back({"index", name, sql + ")"});
    q.keyChecks.push_back(check + " LIMIT 1");
  }
  // The values are positional and must keep the column order of ddf_header; the closing 0 goes to
  // secured.
  q.header = "INSERT INTO ddf_header VALUES('" + std::string(kHeaderMagic) + "', '" +
             std::string(layout.name) + "', " + std::to_string(layout.generation) + ", " +
             std::to_string(kLayoutVersion) + ", 0)";
  q.scan = "SELECT " + columns + " FROM ddf_rows WHERE id > ?1 ORDER BY id";
  // Here i is itself the SQL column number, whereas the loop above passes c.sqlIndex, so entry i
  // serves the column whose sqlIndex is i.
  for (size_t i = 0; i < layout.columns.size() && i < kMaxTableColumns; ++i) {
    q.scanWhere[i] = "SELECT " + columns + " FROM ddf_rows WHERE id > ?1 AND " +
                     columnName(static_cast<int>(i)) + " = ?2 ORDER BY id";
    q.countWhere[i] =
        "SELECT count(*) FROM ddf_rows WHERE " + columnName(static_cast<int>(i)) + " = ?1";
  }
  q.insert = "INSERT INTO ddf_rows(" + insertColumns + ") VALUES(" + params + ")";
  if (layout.idColumn >= 0) {
    const std::string c = columnName(layout.idColumn);
    // Gives the highest id in use, or 0 for an empty table, not the next free one.
    q.nextId = "SELECT coalesce(max(" + c + "), 0) FROM ddf_rows";
    // Smallest unused id from 1 up: ids 1, 2, 4 offer 3 and 5, giving 3; ids 2, 3 offer 1 and 4,
    // giving 1; an empty table gives 1.
    q.gapId = "SELECT min(x) FROM (SELECT 1 AS x WHERE NOT EXISTS (SELECT 1 FROM ddf_rows WHERE " +
              c + " = 1) UNION ALL SELECT " + c + " + 1 FROM ddf_rows WHERE " + c +
              " + 1 NOT IN (SELECT " + c + " FROM ddf_rows))";
  }
  return q;
}

}  // namespace

const TableSql& sqlOf(const TableLayout& layout) {
  // Built on the first call and kept until the program ends, so returned references stay valid.
  static const auto kSql = [] {
    std::array<std::array<TableSql, kTableCount>, 2> all;
    for (int g = 0; g < 2; ++g)
      for (int t = 0; t < kTableCount; ++t)
        all[g][t] = makeSql(layoutOf(static_cast<Table>(t), g + 1));
    return all;
  }();
  return kSql[layout.generation == kGenerationOne ? 0 : 1][static_cast<int>(layout.table)];
}

// Exactly the schema createNew writes for this table and generation, compared as SQLite stores
// it, before anything else of the file is read: the text of every table and index (so no
// generated or extra column, no other type, default or constraint, no partial or expression
// index), no other object, and the columns as SQLite reads that text.
QXRESULT TableFile::checkSchema() {
  const TableSql& q = sqlOf(*m_layout);
  sqlite3_stmt* st = nullptr;
  // Rowid order is creation order here, which must match the order of q.schema.
  if (sqlite3_prepare_v2(m_db, "SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY rowid",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return kStatusBadFile;
  }
  size_t seen = 0;
  bool same = true;
  int rc;
  while (same && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    if (seen >= q.schema.size()) {
      same = false;
      break;
    }
    const SchemaObject& want = q.schema[seen++];
    const std::string_view table =
        want.type == "table" ? std::string_view(want.name) : std::string_view("ddf_rows");
    same = textColumn(st, 0) == want.type && textColumn(st, 1) == want.name &&
           textColumn(st, 2) == table && textColumn(st, 3) == want.sql;
  }
  sqlite3_finalize(st);
  // SQLITE_DONE tells a complete read from a failed one, and the count catches missing objects.
  if (!same || rc != SQLITE_DONE || seen != q.schema.size()) return kStatusBadFile;

  // The columns of the row table as SQLite understands them: ours, none hidden or generated.
  if (sqlite3_prepare_v2(m_db, "SELECT name, type, \"notnull\", dflt_value IS NULL, pk, hidden"
                               " FROM pragma_table_xinfo('ddf_rows')",
                         -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return kStatusBadFile;
  }
  size_t column = 0;
  while (same && (rc = sqlite3_step(st)) == SQLITE_ROW) {
    // The id column comes first, so a layout of 3 columns allows positions 0 to 3.
    if (column > m_layout->columns.size()) {
      same = false;
      break;
    }
    const bool id = column == 0;
    const Column* c = id ? nullptr : &m_layout->columns[column - 1];
    const std::string name = id ? "id" : columnName(c->sqlIndex);
    const char* type = id || isNumeric(c->kind) ? "INTEGER" : "BLOB";
    // SQLite reports notnull 0 for id because its declaration has no NOT NULL, although it is the
    // primary key.
    same = textColumn(st, 0) == name && textColumn(st, 1) == type &&
           sqlite3_column_int(st, 2) == (id ? 0 : 1) && sqlite3_column_int(st, 3) == 1 &&
           sqlite3_column_int(st, 4) == (id ? 1 : 0) && sqlite3_column_int(st, 5) == 0;
    ++column;
  }
  sqlite3_finalize(st);
  if (!same || rc != SQLITE_DONE || column != m_layout->columns.size() + 1) return kStatusBadFile;
  return QX_S_OK;
}

QXRESULT TableFile::ensureIndexes() {
  if (!m_indexesDropped) return QX_S_OK;
  resetCursors();
  for (const SchemaObject& o : sqlOf(*m_layout).schema) {
    if (o.type != "index") continue;
    QXRESULT r = exec(m_db, o.sql.c_str());
    if (r < 0) return r;
  }
  // Cleared only once all indexes exist; a failure above leaves it set.
  m_indexesDropped = false;
  return QX_S_OK;
}

}  // namespace qx::metadata
