// Table files on SQLite. Every SQLite result is turned into a result code here and nowhere else.
#include "qx/metadata/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fault_point.h"
#include "xdo/types.h"

namespace qx::metadata {
namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its zero
constexpr size_t kFileHeaderSize = 100;
constexpr uint32_t kApplicationId = 0x51584444;  // "QXDD"
constexpr char kHeaderMagic[] = "QXDDF";
constexpr int kPageSize = 4096;
constexpr int kBusyTimeoutMs = 2000;

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

int32_t userVersion(const TableLayout& layout) {
  return (kLayoutVersion << 16) | (layout.generation << 8) | static_cast<int>(layout.table);
}

QXRESULT fromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return QX_S_OK;
    case SQLITE_NOMEM:
      return QX_E_OUTOFMEMORY;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
      return kStatusBadFile;
    case SQLITE_CANTOPEN:
      return QX_E_NOTFOUND;
    case SQLITE_FULL:
      return kStatusDiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return kStatusBusy;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return QX_E_ACCESSDENIED;
    default:
      return QX_E_FAIL;
  }
}

// The file's first bytes, before SQLite reads it: a SQLite database in rollback-journal mode,
// whole (its size is the page count the header states), of our application, table and
// generation.
QXRESULT checkFileHeader(const std::string& path, const TableLayout& layout) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? QX_E_NOTFOUND : QX_E_ACCESSDENIED;
  if (!S_ISREG(st.st_mode)) return kStatusBadFile;
  if (st.st_size < static_cast<off_t>(kFileHeaderSize)) return kStatusBadFile;
  unsigned char h[kFileHeaderSize];
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? QX_E_NOTFOUND : QX_E_ACCESSDENIED;
  ssize_t got = ::pread(fd, h, sizeof h, 0);
  ::close(fd);
  if (got != static_cast<ssize_t>(sizeof h)) return kStatusBadFile;
  if (std::memcmp(h, kSqliteMagic, sizeof kSqliteMagic) != 0) return kStatusBadFile;
  uint32_t pageSize = (uint32_t(h[16]) << 8) | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return kStatusBadFile;
  if (h[18] != 1 || h[19] != 1) return kStatusBadFile;  // WAL or unknown journal format
  if (st.st_size % pageSize != 0) return kStatusBadFile;
  uint32_t pages = be32(h + 28);
  if (be32(h + 24) == be32(h + 92) && pages != 0 &&
      static_cast<uint64_t>(pages) * pageSize != static_cast<uint64_t>(st.st_size))
    return kStatusBadFile;  // truncated or padded
  if (be32(h + 68) != kApplicationId) return kStatusBadFile;
  if (static_cast<int32_t>(be32(h + 60)) != userVersion(layout)) return kStatusBadFile;
  return QX_S_OK;
}

QXRESULT exec(sqlite3* db, const char* sql) {
  return fromSqlite(sqlite3_exec(db, sql, nullptr, nullptr, nullptr));
}

std::string columnName(int i) {
  return "c" + std::to_string(i);
}

bool isNumeric(ColumnKind k) {
  return k == ColumnKind::UChar || k == ColumnKind::UShort || k == ColumnKind::ULong ||
         k == ColumnKind::Long;
}

}  // namespace

Row defaultRow(const TableLayout& layout) {
  Row row;
  row.cells.resize(layout.columns.size());
  return row;
}

QXRESULT checkDatum(const Column& c, const Datum& d) {
  switch (c.kind) {
    case ColumnKind::UChar:
      return d.number >= 0 && d.number <= 0xFF ? QX_S_OK : kStatusBadValue;
    case ColumnKind::UShort:
      return d.number >= 0 && d.number <= 0xFFFF ? QX_S_OK : kStatusBadValue;
    case ColumnKind::ULong:
      return d.number >= 0 && d.number <= 0xFFFFFFFFLL ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Long:
      return d.number >= INT32_MIN && d.number <= INT32_MAX ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Text:
      if (d.bytes.find('\0') != std::string::npos) return kStatusBadValue;
      return d.bytes.size() <= c.size ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Binary:
      // Binary columns hold fixed-size records: none, or exactly the column's size.
      return d.bytes.empty() || d.bytes.size() == c.size ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Stream:
      return d.bytes.size() <= c.size ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Ident:
      break;
  }
  return kStatusBadValue;
}

TableFile::~TableFile() {
  commit();
  close();
}

void TableFile::close() {
  for (auto& [sql, st] : m_statements) sqlite3_finalize(st);
  m_statements.clear();
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
  m_writable = false;
  m_inTransaction = false;
}

QXRESULT TableFile::open(const std::string& directory, const TableLayout& layout, bool create,
                         std::shared_ptr<TableFile>* out, bool* created) {
  if (created) *created = false;
  std::shared_ptr<TableFile> file(new (std::nothrow) TableFile());
  if (!file) return QX_E_OUTOFMEMORY;
  file->m_layout = &layout;
  file->m_path = directory + "/" + std::string(layout.fileName);
  QXRESULT rc = checkFileHeader(file->m_path, layout);
  if (rc == QX_E_NOTFOUND && create) {
    rc = file->createNew();
    if (rc < 0) return rc;
    if (created) *created = true;
  } else if (rc < 0) {
    return rc;
  } else {
    rc = file->openExisting(true);
    if (rc < 0) return rc;
  }
  *out = std::move(file);
  return QX_S_OK;
}

QXRESULT TableFile::openExisting(bool readOnly) {
  close();
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
  if (rc != SQLITE_OK) {
    close();
    return rc == SQLITE_CANTOPEN ? QX_E_NOTFOUND : fromSqlite(rc);
  }
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  QXRESULT r = exec(m_db, "PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON;");
  if (r >= 0 && readOnly) r = exec(m_db, "PRAGMA query_only=ON;");
  if (r >= 0 && !readOnly) r = exec(m_db, "PRAGMA journal_mode=DELETE;");
  if (r < 0) {
    close();
    return r;
  }
  // Schema: exactly our two tables and our indexes; no views or triggers.
  {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_db, "SELECT type, name FROM sqlite_schema", -1, &st, nullptr) !=
        SQLITE_OK) {
      close();
      return kStatusBadFile;
    }
    int tables = 0;
    bool foreign = false;
    int step;
    while ((step = sqlite3_step(st)) == SQLITE_ROW) {
      std::string type =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 0) ?: (const unsigned char*)"");
      std::string name =
          reinterpret_cast<const char*>(sqlite3_column_text(st, 1) ?: (const unsigned char*)"");
      if (type == "table" && (name == "ddf_header" || name == "ddf_rows"))
        ++tables;
      else if (type == "index" && name.rfind("ddf_rows_", 0) == 0)
        continue;
      else
        foreign = true;
    }
    sqlite3_finalize(st);
    if (step != SQLITE_DONE || foreign || tables != 2) {
      close();
      return kStatusBadFile;
    }
  }
  {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW && sqlite3_column_text(st, 0) &&
              std::strcmp(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "ok") == 0;
    sqlite3_finalize(st);
    if (!ok) {
      close();
      return kStatusBadFile;
    }
  }
  {
    sqlite3_stmt* st = nullptr;
    bool ok =
        sqlite3_prepare_v2(m_db, "SELECT magic, tablename, generation, layout FROM ddf_header", -1,
                           &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW;
    if (ok) {
      const unsigned char* magic = sqlite3_column_text(st, 0);
      const unsigned char* table = sqlite3_column_text(st, 1);
      ok = magic && table && std::strcmp((const char*)magic, kHeaderMagic) == 0 &&
           std::string_view((const char*)table) == m_layout->name &&
           sqlite3_column_int(st, 2) == m_layout->generation &&
           sqlite3_column_int(st, 3) == kLayoutVersion && sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (!ok) {
      close();
      return kStatusBadFile;
    }
    // The row table must have the layout's columns.
    std::string sql = "SELECT * FROM ddf_rows LIMIT 0";
    ok = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
         sqlite3_column_count(st) == static_cast<int>(m_layout->columns.size()) + 1;
    sqlite3_finalize(st);
    if (!ok) {
      close();
      return kStatusBadFile;
    }
  }
  m_writable = !readOnly;
  return QX_S_OK;
}

QXRESULT TableFile::createNew() {
  // Claim the name first, so that two creators cannot both build the file.
  int fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0)
    return errno == EEXIST ? kStatusBadFile : (errno == ENOENT ? QX_E_NOTFOUND : QX_E_ACCESSDENIED);
  ::close(fd);
  int rc =
      sqlite3_open_v2(m_path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  QXRESULT r = fromSqlite(rc);
  if (r >= 0) {
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    std::string sql = "PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON; PRAGMA page_size=" +
                      std::to_string(kPageSize) +
                      "; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                      " PRAGMA application_id=" +
                      std::to_string(static_cast<int32_t>(kApplicationId)) +
                      "; PRAGMA user_version=" + std::to_string(userVersion(*m_layout)) +
                      "; BEGIN;"
                      " CREATE TABLE ddf_header(magic TEXT NOT NULL, tablename TEXT NOT NULL,"
                      " generation INTEGER NOT NULL, layout INTEGER NOT NULL,"
                      " secured INTEGER NOT NULL);";
    sql += " INSERT INTO ddf_header VALUES('" + std::string(kHeaderMagic) + "', '" +
           std::string(m_layout->name) + "', " + std::to_string(m_layout->generation) + ", " +
           std::to_string(kLayoutVersion) + ", 0);";
    sql += " CREATE TABLE ddf_rows(id INTEGER PRIMARY KEY";
    for (const Column& c : m_layout->columns)
      sql +=
          ", " + columnName(c.sqlIndex) + (isNumeric(c.kind) ? " INTEGER" : " BLOB") + " NOT NULL";
    sql += ");";
    if (m_layout->parentColumn >= 0)
      sql +=
          " CREATE INDEX ddf_rows_parent ON ddf_rows(" + columnName(m_layout->parentColumn) + ");";
    for (size_t k = 0; k < m_layout->uniqueKeys.size(); ++k) {
      sql += " CREATE INDEX ddf_rows_key" + std::to_string(k) + " ON ddf_rows(";
      for (size_t i = 0; i < m_layout->uniqueKeys[k].size(); ++i)
        sql += (i ? ", " : "") + columnName(m_layout->uniqueKeys[k][i]);
      sql += ");";
    }
    sql += " COMMIT;";
    r = exec(m_db, sql.c_str());
  }
  if (r < 0) {
    close();
    ::unlink(m_path.c_str());
    return r;
  }
  m_writable = true;
  m_createdHere = true;
  return QX_S_OK;
}

QXRESULT TableFile::prepareForWrite() {
  if (m_failure < 0) return m_failure;
  if (!m_writable) {
    QXRESULT r = openExisting(false);
    if (r < 0) {
      // Keep reading possible.
      openExisting(true);
      return r;
    }
  }
  if (!m_inTransaction) {
    QXRESULT r = exec(m_db, "BEGIN IMMEDIATE");
    if (r < 0) return r;
    m_inTransaction = true;
  }
  if (m_pendingSecured >= 0) {
    sqlite3_stmt* st = nullptr;
    QXRESULT r = statement("UPDATE ddf_header SET secured = ?1", &st);
    if (r < 0) return r;
    sqlite3_bind_int(st, 1, m_pendingSecured);
    r = fromSqlite(sqlite3_step(st));
    sqlite3_reset(st);
    if (r < 0) return r;
    m_pendingSecured = -1;
  }
  return QX_S_OK;
}

QXRESULT TableFile::commit() {
  if (m_failure < 0) return m_failure;
  if (!m_inTransaction || !m_db) return QX_S_OK;
  m_inTransaction = false;
  QXRESULT r = exec(m_db, "COMMIT");
  if (r < 0) {
    exec(m_db, "ROLLBACK");
    m_failure = r;
  }
  return r;
}

QXRESULT TableFile::endUse() {
  if (m_uses > 0) --m_uses;
  // A file made here stays in its one transaction until its writer commits.
  return m_uses == 0 && !m_createdHere ? commit() : QX_S_OK;
}

QXRESULT TableFile::statement(const std::string& sql, sqlite3_stmt** out) {
  if (!m_db) return QX_E_FAIL;
  auto it = m_statements.find(sql);
  if (it != m_statements.end()) {
    *out = it->second;
    return QX_S_OK;
  }
  sqlite3_stmt* st = nullptr;
  int rc = sqlite3_prepare_v3(m_db, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) return fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL;
  m_statements.emplace(sql, st);
  *out = st;
  return QX_S_OK;
}

QXRESULT TableFile::readRow(sqlite3_stmt* st, Row* out) {
  const TableLayout& layout = *m_layout;
  if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) return kStatusBadFile;
  out->rowId = sqlite3_column_int64(st, 0);
  out->cells.assign(layout.columns.size(), Datum{});
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const Column& c = layout.columns[i];
    int col = static_cast<int>(i) + 1;
    Datum& d = out->cells[i];
    if (isNumeric(c.kind)) {
      if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return kStatusBadFile;
      d.number = sqlite3_column_int64(st, col);
    } else {
      if (sqlite3_column_type(st, col) != SQLITE_BLOB) return kStatusBadFile;
      const void* p = sqlite3_column_blob(st, col);
      int n = sqlite3_column_bytes(st, col);
      if (n < 0 || static_cast<uint32_t>(n) > c.size) return kStatusBadFile;
      d.bytes.assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(n));
    }
    if (checkDatum(c, d) < 0) return kStatusBadFile;
  }
  return QX_S_OK;
}

QXRESULT TableFile::fetchAfter(int64_t afterRowId, int filterColumn, int64_t filterValue,
                               Row* out) {
  std::string sql = "SELECT id";
  for (const Column& c : m_layout->columns) sql += ", " + columnName(c.sqlIndex);
  sql += " FROM ddf_rows WHERE id > ?1";
  if (filterColumn >= 0) sql += " AND " + columnName(filterColumn) + " = ?2";
  sql += " ORDER BY id LIMIT 1";
  sqlite3_stmt* st = nullptr;
  QXRESULT r = statement(sql, &st);
  if (r < 0) return r;
  sqlite3_bind_int64(st, 1, afterRowId);
  if (filterColumn >= 0) sqlite3_bind_int64(st, 2, filterValue);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    r = readRow(st, out);
  else if (rc == SQLITE_DONE)
    r = xdo::XDO_S_ENDOFDATA;
  else
    r = fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL;
  sqlite3_reset(st);
  return r;
}

QXRESULT TableFile::count(uint64_t* out) {
  sqlite3_stmt* st = nullptr;
  QXRESULT r = statement("SELECT count(*) FROM ddf_rows", &st);
  if (r < 0) return r;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    *out = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
  else
    r = fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL;
  sqlite3_reset(st);
  return r;
}

QXRESULT TableFile::nextFreeId(uint32_t* out) {
  int id = m_layout->idColumn;
  if (id < 0) return QX_E_NOTIMPL;
  const int64_t limit = m_layout->columns[id].kind == ColumnKind::UShort ? 0xFFFF : 0xFFFFFFFFLL;
  std::string c = columnName(id);
  sqlite3_stmt* st = nullptr;
  QXRESULT r = statement("SELECT coalesce(max(" + c + "), 0) FROM ddf_rows", &st);
  if (r < 0) return r;
  int rc = sqlite3_step(st);
  int64_t next = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) + 1 : -1;
  sqlite3_reset(st);
  if (rc != SQLITE_ROW) return fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL;
  if (next < 1) next = 1;
  if (next > limit) {
    // The top is taken: the lowest free identifier above 0.
    r = statement(
        "SELECT min(x) FROM (SELECT 1 AS x WHERE NOT EXISTS (SELECT 1 FROM ddf_rows WHERE " + c +
            " = 1) UNION ALL SELECT " + c + " + 1 FROM ddf_rows WHERE " + c +
            " + 1 NOT IN (SELECT " + c + " FROM ddf_rows))",
        &st);
    if (r < 0) return r;
    rc = sqlite3_step(st);
    next = rc == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_INTEGER
               ? sqlite3_column_int64(st, 0)
               : -1;
    sqlite3_reset(st);
    if (next < 1 || next > limit) return QX_E_FAIL;
  }
  *out = static_cast<uint32_t>(next);
  return QX_S_OK;
}

QXRESULT TableFile::insert(Row* row, int32_t* appError) {
  if (appError) *appError = 0;
  const TableLayout& layout = *m_layout;
  if (row->cells.size() != layout.columns.size()) return kStatusBadValue;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    QXRESULT r = checkDatum(layout.columns[i], row->cells[i]);
    if (r < 0) return r;
  }
  // Unique keys, checked before anything is written.
  for (const auto& key : layout.uniqueKeys) {
    std::string sql = "SELECT 1 FROM ddf_rows WHERE ";
    for (size_t i = 0; i < key.size(); ++i)
      sql += (i ? " AND " : "") + columnName(key[i]) + " = ?" + std::to_string(i + 1);
    sql += " LIMIT 1";
    sqlite3_stmt* st = nullptr;
    QXRESULT r = statement(sql, &st);
    if (r < 0) return r;
    for (size_t i = 0; i < key.size(); ++i) {
      const Datum& d = row->cells[key[i]];
      int n = static_cast<int>(i) + 1;
      if (isNumeric(layout.columns[key[i]].kind))
        sqlite3_bind_int64(st, n, d.number);
      else
        sqlite3_bind_blob(st, n, d.bytes.data(), static_cast<int>(d.bytes.size()),
                          SQLITE_TRANSIENT);
    }
    int rc = sqlite3_step(st);
    sqlite3_reset(st);
    sqlite3_clear_bindings(st);
    if (rc == SQLITE_ROW) {
      if (appError) *appError = kAppErrorDuplicate;
      return QX_E_FAIL;
    }
    if (rc != SQLITE_DONE) return fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL;
  }
  QXRESULT r = prepareForWrite();
  if (r < 0) return r;
  std::string sql = "INSERT INTO ddf_rows(";
  std::string params;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    sql += (i ? ", " : "") + columnName(layout.columns[i].sqlIndex);
    params += (i ? ", ?" : "?") + std::to_string(i + 1);
  }
  sql += ") VALUES(" + params + ")";
  sqlite3_stmt* st = nullptr;
  r = statement(sql, &st);
  if (r < 0) return r;
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const Datum& d = row->cells[i];
    int n = static_cast<int>(i) + 1;
    if (isNumeric(layout.columns[i].kind))
      sqlite3_bind_int64(st, n, d.number);
    else
      sqlite3_bind_blob(st, n, d.bytes.data(), static_cast<int>(d.bytes.size()), SQLITE_TRANSIENT);
  }
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_DONE) return fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL;
  row->rowId = sqlite3_last_insert_rowid(m_db);
  faultPointAfterInsert();  // test hook, no effect unless QX_FAULT_KILL_AFTER_INSERTS is set
  return QX_S_OK;
}

QXRESULT TableFile::getSecured(bool* out) {
  if (m_pendingSecured >= 0) {
    *out = m_pendingSecured != 0;
    return QX_S_OK;
  }
  sqlite3_stmt* st = nullptr;
  QXRESULT r = statement("SELECT secured FROM ddf_header", &st);
  if (r < 0) return r;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    *out = sqlite3_column_int(st, 0) != 0;
  else
    r = rc == SQLITE_DONE ? kStatusBadFile : (fromSqlite(rc) < 0 ? fromSqlite(rc) : QX_E_FAIL);
  sqlite3_reset(st);
  return r;
}

QXRESULT TableFile::setSecured(bool value) {
  bool current = false;
  if (m_pendingSecured < 0 && getSecured(&current) >= 0 && current == value) return QX_S_OK;
  m_pendingSecured = value ? 1 : 0;
  if (m_writable) return prepareForWrite();
  return QX_S_OK;
}

QXRESULT FileCache::commitAll() {
  QXRESULT first = QX_S_OK;
  for (auto& [path, file] : m_files) {
    QXRESULT r = file->commit();
    if (r < 0 && first >= 0) first = r;
  }
  return first;
}

QXRESULT FileCache::open(const std::string& directory, const TableLayout& layout, bool create,
                         std::shared_ptr<TableFile>* out, bool* created) {
  if (created) *created = false;
  std::string key = directory + "/" + std::string(layout.fileName);
  auto it = m_files.find(key);
  if (it != m_files.end() && &it->second->layout() == &layout) {
    *out = it->second;
    return QX_S_OK;
  }
  std::shared_ptr<TableFile> file;
  QXRESULT r = TableFile::open(directory, layout, create, &file, created);
  if (r < 0) return r;
  m_files[key] = file;
  *out = std::move(file);
  return QX_S_OK;
}

}  // namespace qx::metadata
