// Table files on SQLite. Every SQLite result is turned into a result code here and nowhere else.
#include "qx/metadata/store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "fault_point.h"
#include "file_open.h"
#include "qx/metadata/build.h"
#include "xdo/types.h"

namespace qx::metadata {
namespace {

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its zero
constexpr size_t kFileHeaderSize = 100;
constexpr uint32_t kApplicationId = 0x51584444;  // "QXDD"
constexpr char kHeaderMagic[] = "QXDDF";
constexpr int kPageSize = 4096;
constexpr int kBusyTimeoutMs = 2000;
// Every connection: no function of a file's schema runs, every cell is checked as it is read,
// and a page cache that holds a whole dictionary table file of tens of thousands of rows, so a
// table read or written once is not read again from the disk (the cache grows only as pages
// are used).
constexpr char kConnectionPragmas[] =
    "PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON; PRAGMA cache_size=-16384;";

uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

int32_t userVersion(const TableLayout& layout) {
  return (kLayoutVersion << 16) | (layout.generation << 8) | static_cast<int>(layout.table);
}

QXRESULT fromSqlite(int rc) {
  // Extended codes (from sqlite3_extended_errcode) that say more than their primary code.
  if (rc == SQLITE_READONLY_ROLLBACK || rc == SQLITE_READONLY_RECOVERY)
    return kStatusUnfinishedWrite;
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
QXRESULT checkFileHeader(const PinnedFile& pin, const TableLayout& layout) {
  struct stat st;
  if (::fstat(pin.fd(), &st) != 0) return QX_E_ACCESSDENIED;
  if (!S_ISREG(st.st_mode)) return kStatusBadFile;
  if (st.st_size < static_cast<off_t>(kFileHeaderSize)) return kStatusBadFile;
  unsigned char h[kFileHeaderSize];
  if (::pread(pin.fd(), h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return kStatusBadFile;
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

bool stateOf(const PinnedFile& pin, FileState* out) {
  struct stat st;
  unsigned char counter[4];
  if (::fstat(pin.fd(), &st) != 0 || ::pread(pin.fd(), counter, sizeof counter, 24) != 4)
    return false;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->size = st.st_size;
  out->modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  out->changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  out->counter = be32(counter);
  return true;
}

// The files known sound in this process, in the state they had then: their integrity check
// passed, or this process built them (a new file in a build directory, every page written by
// SQLite and committed). A file opened again unchanged (a conversion reads its source twice: to
// copy it, then to count what is still there; and reads what it built to check it) is not
// checked again; any change to it, by SQLite or by anything else, changes its state. Shared by
// the component objects of the process.
class CheckedFiles {
 public:
  bool has(const FileState& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const FileState& s : m_states)
      if (s == state) return true;
    return false;
  }
  void add(const FileState& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (FileState& s : m_states) {
      if (s.device == state.device && s.inode == state.inode) {
        s = state;
        return;
      }
    }
    if (m_states.size() < kMaxFiles) m_states.push_back(state);
  }

 private:
  static constexpr size_t kMaxFiles = 256;  // the tables of a few dictionaries
  std::mutex m_mutex;
  std::vector<FileState> m_states;
};

CheckedFiles& checkedFiles() {
  static CheckedFiles files;
  return files;
}

QXRESULT exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return fromSqlite(rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db));
}

// A failed step or prepare as a failure status (never success).
QXRESULT failedWith(int rc) {
  QXRESULT r = fromSqlite(rc);
  return r < 0 ? r : QX_E_FAIL;
}

std::string columnName(int i) {
  return "c" + std::to_string(i);
}

bool isNumeric(ColumnKind k) {
  return k == ColumnKind::UChar || k == ColumnKind::UShort || k == ColumnKind::ULong ||
         k == ColumnKind::Long;
}

// One object of a table file's schema, as sqlite_schema holds it.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string sql;
};

// The SQL of one table layout, made once: the schema a new file gets (and the only one an
// existing file may have) and the statements the store runs.
struct TableSql {
  std::vector<SchemaObject> schema;  // in the order of creation
  std::string header;                // the header row of a new file
  std::string scan;                  // rows after ?1, in stored order
  std::string scanWhere[kMaxTableColumns];   // ... whose column i holds ?2
  std::string countWhere[kMaxTableColumns];  // number of rows whose column i holds ?1
  std::string insert;
  std::vector<std::string> keyChecks;  // by unique key: is the key taken
  std::string nextId, gapId;           // for the identifier column
  std::string parentValues;            // the distinct values of the parent column
};

TableSql makeSql(const TableLayout& layout) {
  TableSql q;
  q.schema.push_back({"table", "ddf_header",
                      "CREATE TABLE ddf_header(magic TEXT NOT NULL, tablename TEXT NOT NULL,"
                      " generation INTEGER NOT NULL, layout INTEGER NOT NULL,"
                      " secured INTEGER NOT NULL)"});
  std::string rows = "CREATE TABLE ddf_rows(id INTEGER PRIMARY KEY";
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
  q.header = "INSERT INTO ddf_header VALUES('" + std::string(kHeaderMagic) + "', '" +
             std::string(layout.name) + "', " + std::to_string(layout.generation) + ", " +
             std::to_string(kLayoutVersion) + ", 0)";
  q.scan = "SELECT " + columns + " FROM ddf_rows WHERE id > ?1 ORDER BY id";
  for (size_t i = 0; i < layout.columns.size() && i < kMaxTableColumns; ++i) {
    q.scanWhere[i] = "SELECT " + columns + " FROM ddf_rows WHERE id > ?1 AND " +
                     columnName(static_cast<int>(i)) + " = ?2 ORDER BY id";
    q.countWhere[i] =
        "SELECT count(*) FROM ddf_rows WHERE " + columnName(static_cast<int>(i)) + " = ?1";
  }
  q.insert = "INSERT INTO ddf_rows(" + insertColumns + ") VALUES(" + params + ")";
  if (layout.idColumn >= 0) {
    const std::string c = columnName(layout.idColumn);
    q.nextId = "SELECT coalesce(max(" + c + "), 0) FROM ddf_rows";
    q.gapId = "SELECT min(x) FROM (SELECT 1 AS x WHERE NOT EXISTS (SELECT 1 FROM ddf_rows WHERE " +
              c + " = 1) UNION ALL SELECT " + c + " + 1 FROM ddf_rows WHERE " + c +
              " + 1 NOT IN (SELECT " + c + " FROM ddf_rows))";
  }
  return q;
}

const TableSql& sqlOf(const TableLayout& layout) {
  static const auto kSql = [] {
    std::array<std::array<TableSql, kTableCount>, 2> all;
    for (int g = 0; g < 2; ++g)
      for (int t = 0; t < kTableCount; ++t)
        all[g][t] = makeSql(layoutOf(static_cast<Table>(t), g + 1));
    return all;
  }();
  return kSql[layout.generation == kGenerationOne ? 0 : 1][static_cast<int>(layout.table)];
}

// The text of column `i` of the current row of `st`, or empty.
std::string_view textColumn(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string_view();
}

// Whether `directory` is the private build directory of a dictionary (build.h).
bool isBuildDirectory(const std::string& directory) {
  const size_t slash = directory.find_last_of('/');
  return buildDirectoryGeneration(slash == std::string::npos ? directory
                                                             : directory.substr(slash + 1)) != 0;
}

}  // namespace

Row defaultRow(const TableLayout& layout) {
  Row row;
  resetToDefault(layout, &row);
  return row;
}

void resetToDefault(const TableLayout& layout, Row* row) {
  row->rowId = 0;
  row->cells.resize(layout.columns.size());
  for (Datum& d : row->cells) {
    d.number = 0;
    d.bytes.clear();
  }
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

bool HashSet::contains(uint64_t hash) const {
  if (m_slots.empty()) return false;
  const uint32_t value = slotValue(hash);
  const size_t mask = m_slots.size() - 1;
  for (size_t i = value & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == value) return true;
    if (m_slots[i] == 0) return false;
  }
}

void HashSet::insert(uint64_t hash) {
  if ((m_count + 1) * 2 > m_slots.size()) grow();
  const uint32_t value = slotValue(hash);
  const size_t mask = m_slots.size() - 1;
  for (size_t i = value & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == value) return;
    if (m_slots[i] == 0) {
      m_slots[i] = value;
      ++m_count;
      return;
    }
  }
}

void HashSet::clear() {
  std::vector<uint32_t>().swap(m_slots);
  m_count = 0;
}

void HashSet::grow() {
  std::vector<uint32_t> old;
  old.swap(m_slots);
  m_slots.assign(old.empty() ? 64 : old.size() * 2, 0);
  m_count = 0;
  const size_t mask = m_slots.size() - 1;
  for (uint32_t value : old) {
    if (value == 0) continue;
    size_t i = value & mask;
    while (m_slots[i] != 0) i = (i + 1) & mask;
    m_slots[i] = value;
    ++m_count;
  }
}

void IdBits::insert(int64_t id) {
  const size_t word = static_cast<size_t>(id) >> 6;
  if (word >= m_words.size()) m_words.resize(std::max(word + 1, m_words.size() * 2));
  m_words[word] |= uint64_t{1} << (id & 63);
}

TableFile::~TableFile() {
  commit();
  close();
  for (RowCursor* cursor : m_cursors) cursor->m_stmt = nullptr;  // finalized by close()
}

void TableFile::close() {
  for (RowCursor* cursor : m_cursors) {
    if (cursor->m_stmt) sqlite3_finalize(cursor->m_stmt);
    cursor->m_stmt = nullptr;
    cursor->m_stepping = false;
  }
  for (auto& [column, idle] : m_idleScans)
    for (sqlite3_stmt* st : idle) sqlite3_finalize(st);
  m_idleScans.clear();
  for (sqlite3_stmt*& st : m_slots) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  for (sqlite3_stmt*& st : m_keyChecks) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  for (sqlite3_stmt*& st : m_countWhere) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  if (m_db) sqlite3_close_v2(m_db);
  m_db = nullptr;
  dropKeyIndex();
  m_dataVersion = -1;
  m_writable = false;
  m_inTransaction = false;
  m_readTransaction = false;
  m_freshBuild = false;
  m_indexesDropped = false;  // dropped only inside a transaction, which closing rolls back
  m_parentsState = Parents::kNotLoaded;
  std::vector<int64_t>().swap(m_parents);
  ++m_writes;
}

QXRESULT TableFile::open(const std::string& directory, const TableLayout& layout, bool create,
                         std::shared_ptr<TableFile>* out, bool* created) {
  if (created) *created = false;
  if (layout.columns.size() > kMaxTableColumns) return QX_E_INVALIDARG;
  std::shared_ptr<TableFile> file(new (std::nothrow) TableFile());
  if (!file) return QX_E_OUTOFMEMORY;
  file->m_layout = &layout;
  file->m_path = directory + "/" + std::string(layout.fileName);
  file->m_inBuildDirectory = isBuildDirectory(directory);
  file->m_pin.reset(new (std::nothrow) PinnedFile());
  if (!file->m_pin) return QX_E_OUTOFMEMORY;
  QXRESULT rc = pinFile(file->m_path, file->m_pin.get());
  if (rc == QX_E_NOTFOUND && create) {
    rc = file->createNew();
    if (rc < 0) return rc;
    if (created) *created = true;
  } else if (rc < 0) {
    return rc;
  } else {
    if ((rc = checkFileHeader(*file->m_pin, layout)) < 0) return rc;
    rc = file->openExisting(true);
    if (rc < 0) return rc;
  }
  *out = std::move(file);
  return QX_S_OK;
}

QXRESULT TableFile::fileStatus(struct stat* out) const {
  return m_pin && m_pin->pinned() && ::fstat(m_pin->fd(), out) == 0 ? QX_S_OK : QX_E_ACCESSDENIED;
}

bool TableFile::changedSinceOpened() const {
  FileState now;
  if (!m_openedStateKnown || !stateOf(*m_pin, &now)) return false;
  // The time of the inode's change moves with its links and names too (another name made or
  // taken away), which leave the rows as they were.
  now.changed = m_openedState.changed;
  return !(now == m_openedState);
}

QXRESULT TableFile::storedDigest(RowsDigest* out) {
  *out = RowsDigest{};
  RowCursor cursor(*this, -1, 0);
  Row row;
  QXRESULT r;
  while ((r = cursor.next(&row)) == QX_S_OK) out->add(row);
  return r == xdo::XDO_S_ENDOFDATA ? QX_S_OK : r;
}

// Exactly the schema createNew writes for this table and generation, compared as SQLite stores
// it, before anything else of the file is read: the text of every table and index (so no
// generated or extra column, no other type, default or constraint, no partial or expression
// index), no other object, and the columns as SQLite reads that text.
QXRESULT TableFile::checkSchema() {
  const TableSql& q = sqlOf(*m_layout);
  sqlite3_stmt* st = nullptr;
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
    if (column > m_layout->columns.size()) {
      same = false;
      break;
    }
    const bool id = column == 0;
    const Column* c = id ? nullptr : &m_layout->columns[column - 1];
    const std::string name = id ? "id" : columnName(c->sqlIndex);
    const char* type = id || isNumeric(c->kind) ? "INTEGER" : "BLOB";
    same = textColumn(st, 0) == name && textColumn(st, 1) == type &&
           sqlite3_column_int(st, 2) == (id ? 0 : 1) && sqlite3_column_int(st, 3) == 1 &&
           sqlite3_column_int(st, 4) == (id ? 1 : 0) && sqlite3_column_int(st, 5) == 0;
    ++column;
  }
  sqlite3_finalize(st);
  if (!same || rc != SQLITE_DONE || column != m_layout->columns.size() + 1) return kStatusBadFile;
  return QX_S_OK;
}

QXRESULT TableFile::openExisting(bool readOnly) {
  close();
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  int error = 0;
  int rc = openPinnedConnection(*m_pin, flags, &m_db, &error);
  if (rc != SQLITE_OK) {
    close();
    return rc == SQLITE_CANTOPEN ? statusOfPath(m_path, error) : fromSqlite(rc);
  }
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  QXRESULT r = exec(m_db, kConnectionPragmas);
  if (r >= 0 && readOnly) r = exec(m_db, "PRAGMA query_only=ON;");
  if (r >= 0 && !readOnly)
    r = exec(m_db, m_inBuildDirectory ? "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                                      : "PRAGMA journal_mode=DELETE;");
  // A file only read is read in one transaction, from here until it is closed.
  if (r >= 0 && readOnly) {
    r = exec(m_db, "BEGIN");
    m_readTransaction = r >= 0;
  }
  if (r < 0) {
    close();
    return r;
  }
  if (checkSchema() < 0) {
    close();
    return kStatusBadFile;
  }
  // A file read in its read transaction cannot change under it: its state now is the state the
  // check sees.
  FileState state;
  const bool known = readOnly && stateOf(*m_pin, &state);
  if (known) m_openedState = state;
  m_openedStateKnown = known;
  if (!known || !checkedFiles().has(state)) {
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(m_db, "PRAGMA quick_check", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_ROW && textColumn(st, 0) == "ok";
    sqlite3_finalize(st);
    if (ok && known) checkedFiles().add(state);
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
      ok = sqlite3_column_type(st, 0) == SQLITE_TEXT && sqlite3_column_type(st, 1) == SQLITE_TEXT &&
           textColumn(st, 0) == kHeaderMagic && textColumn(st, 1) == m_layout->name &&
           sqlite3_column_int(st, 2) == m_layout->generation &&
           sqlite3_column_int(st, 3) == kLayoutVersion && sqlite3_step(st) == SQLITE_DONE;
    }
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
  // Claim the name first, so that two creators cannot both build the file. Nobody else writes a
  // table file, and nobody else reads the users' one (the password records).
  const mode_t mode = m_layout->table == Table::User ? 0600 : 0644;
  QXRESULT r = createAndPin(m_path, mode, m_pin.get());
  if (r < 0) return r;
  int error = 0;
  const int rc =
      openPinnedConnection(*m_pin, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, &m_db, &error);
  r = rc == SQLITE_CANTOPEN ? statusOfPath(m_path, error) : fromSqlite(rc);
  if (r >= 0) {
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(m_db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    const TableSql& q = sqlOf(*m_layout);
    std::string sql = std::string(kConnectionPragmas) + " PRAGMA page_size=" +
                      std::to_string(kPageSize) +
                      "; PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;"
                      " PRAGMA application_id=" +
                      std::to_string(static_cast<int32_t>(kApplicationId)) +
                      "; PRAGMA user_version=" + std::to_string(userVersion(*m_layout)) +
                      "; BEGIN;";
    for (const SchemaObject& o : q.schema) {
      sql += " " + o.sql + ";";
      if (o.name == "ddf_header") sql += " " + q.header + ";";
    }
    sql += " COMMIT;";
    r = exec(m_db, sql.c_str());
  }
  if (r < 0) {
    close();
    unlinkPinned(*m_pin);
    m_pin->reset();
    return r;
  }
  m_writable = true;
  m_createdHere = true;
  m_freshBuild = m_inBuildDirectory;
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
  m_indexesDropped = false;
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
    if (m_freshBuild) {
      // All of them or none: a file whose indexes cannot be dropped is built with them.
      m_freshBuild = false;
      std::string drop = "SAVEPOINT ddf_indexes;";
      for (const SchemaObject& o : sqlOf(*m_layout).schema)
        if (o.type == "index") drop += " DROP INDEX " + o.name + ";";
      resetCursors();  // SQLite drops nothing under a statement still reading
      if (exec(m_db, (drop + " RELEASE ddf_indexes;").c_str()) >= 0)
        m_indexesDropped = true;
      else
        exec(m_db, "ROLLBACK TO ddf_indexes; RELEASE ddf_indexes;");
    }
    m_insertsInTransaction = 0;
    // Another connection may have written the file since this one last held it.
    sqlite3_stmt* st = nullptr;
    r = slot(kDataVersion, &st);
    if (r < 0) return r;
    const int rc = sqlite3_step(st);
    const int64_t version = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) return failedWith(rc);
    if (version != m_dataVersion) dropKeyIndex();
    m_dataVersion = version;
  }
  if (m_pendingSecured >= 0) {
    sqlite3_stmt* st = nullptr;
    QXRESULT r = slot(kSetSecured, &st);
    if (r < 0) return r;
    sqlite3_bind_int(st, 1, m_pendingSecured);
    r = fromSqlite(sqlite3_step(st));
    sqlite3_reset(st);
    if (r < 0) return r;
    m_pendingSecured = -1;
  }
  return QX_S_OK;
}

bool TableFile::knownToLackRowsWith(int column, int64_t value) {
  if (!m_readTransaction || column < 0 || column != m_layout->parentColumn) return false;
  if (m_parentsState == Parents::kNotLoaded) {
    m_parentsState = Parents::kUnavailable;
    sqlite3_stmt* st = nullptr;
    if (prepare(sqlOf(*m_layout).parentValues, &st) < 0) return false;
    int rc;
    bool sound = true;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
      if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) {
        sound = false;  // a damaged row: the look-ups will meet it and say so
        break;
      }
      m_parents.push_back(sqlite3_column_int64(st, 0));
    }
    sqlite3_finalize(st);
    if (!sound || rc != SQLITE_DONE) {
      std::vector<int64_t>().swap(m_parents);
      return false;
    }
    std::sort(m_parents.begin(), m_parents.end());
    m_parentsState = Parents::kLoaded;
  }
  return m_parentsState == Parents::kLoaded &&
         !std::binary_search(m_parents.begin(), m_parents.end(), value);
}

void TableFile::resetCursors() {
  for (RowCursor* cursor : m_cursors) cursor->stop();
}

QXRESULT TableFile::endTransaction(const char* how) {
  resetCursors();
  ++m_writes;
  return exec(m_db, how);
}

QXRESULT TableFile::commit() {
  if (m_failure < 0) return m_failure;
  if (!m_inTransaction || !m_db) return QX_S_OK;
  m_inTransaction = false;
  QXRESULT r = ensureIndexes();
  if (r >= 0) r = endTransaction("COMMIT");
  FileState state;
  if (r >= 0 && m_createdHere && m_inBuildDirectory && stateOf(*m_pin, &state))
    checkedFiles().add(state);
  if (r < 0) {
    endTransaction("ROLLBACK");
    m_indexesDropped = false;
    dropKeyIndex();
    m_failure = r;
  }
  return r;
}

QXRESULT TableFile::endUse() {
  if (m_uses > 0) --m_uses;
  // A file made here, or one in a build directory, stays in its one transaction until its writer
  // commits.
  return m_uses == 0 && !m_createdHere && !m_inBuildDirectory ? commit() : QX_S_OK;
}

QXRESULT TableFile::prepare(const std::string& sql, sqlite3_stmt** out) {
  if (!m_db) return QX_E_FAIL;
  int rc = sqlite3_prepare_v3(m_db, sql.c_str(), static_cast<int>(sql.size()),
                              SQLITE_PREPARE_PERSISTENT, out, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*out);
    *out = nullptr;
    return failedWith(rc);
  }
  return QX_S_OK;
}

QXRESULT TableFile::prepareOnce(const std::string& sql, sqlite3_stmt** kept) {
  return *kept ? QX_S_OK : prepare(sql, kept);
}

QXRESULT TableFile::slot(Slot which, sqlite3_stmt** out) {
  *out = m_slots[which];
  if (*out) return QX_S_OK;
  const TableSql& q = sqlOf(*m_layout);
  const std::string* sql = nullptr;
  static const std::string kCountSql = "SELECT count(*) FROM ddf_rows";
  static const std::string kGetSecuredSql = "SELECT secured FROM ddf_header";
  static const std::string kSetSecuredSql = "UPDATE ddf_header SET secured = ?1";
  static const std::string kDataVersionSql = "PRAGMA data_version";
  switch (which) {
    case kCount: sql = &kCountSql; break;
    case kNextId: sql = &q.nextId; break;
    case kGapId: sql = &q.gapId; break;
    case kInsert: sql = &q.insert; break;
    case kGetSecured: sql = &kGetSecuredSql; break;
    case kSetSecured: sql = &kSetSecuredSql; break;
    case kDataVersion: sql = &kDataVersionSql; break;
    case kSlotCount: return QX_E_FAIL;
  }
  if (sql->empty()) return QX_E_NOTIMPL;
  QXRESULT r = prepareOnce(*sql, &m_slots[which]);
  *out = m_slots[which];
  return r;
}

QXRESULT TableFile::takeScan(int filterColumn, sqlite3_stmt** out) {
  auto it = m_idleScans.find(filterColumn);
  if (it != m_idleScans.end() && !it->second.empty()) {
    *out = it->second.back();
    it->second.pop_back();
    return QX_S_OK;
  }
  if (filterColumn >= static_cast<int>(m_layout->columns.size())) return QX_E_INVALIDARG;
  if (filterColumn >= 0) {
    QXRESULT r = ensureIndexes();
    if (r < 0) return r;
  }
  const TableSql& q = sqlOf(*m_layout);
  return prepare(filterColumn < 0 ? q.scan : q.scanWhere[filterColumn], out);
}

void TableFile::giveBackScan(int filterColumn, sqlite3_stmt* st) {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  try {
    m_idleScans[filterColumn].push_back(st);
  } catch (...) {
    sqlite3_finalize(st);
  }
}

QXRESULT TableFile::readRow(sqlite3_stmt* st, Row* out) {
  const TableLayout& layout = *m_layout;
  if (sqlite3_column_type(st, 0) != SQLITE_INTEGER) return kStatusBadFile;
  out->rowId = sqlite3_column_int64(st, 0);
  out->cells.resize(layout.columns.size());
  for (size_t i = 0; i < layout.columns.size(); ++i) {
    const Column& c = layout.columns[i];
    int col = static_cast<int>(i) + 1;
    Datum& d = out->cells[i];
    if (isNumeric(c.kind)) {
      if (sqlite3_column_type(st, col) != SQLITE_INTEGER) return kStatusBadFile;
      d.number = sqlite3_column_int64(st, col);
      d.bytes.clear();
    } else {
      if (sqlite3_column_type(st, col) != SQLITE_BLOB) return kStatusBadFile;
      const void* p = sqlite3_column_blob(st, col);
      int n = sqlite3_column_bytes(st, col);
      if (n < 0 || static_cast<uint32_t>(n) > c.size) return kStatusBadFile;
      d.number = 0;
      d.bytes.assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(n));
    }
    if (checkDatum(c, d) < 0) return kStatusBadFile;
  }
  return QX_S_OK;
}

QXRESULT TableFile::count(int filterColumn, int64_t filterValue, uint64_t* out) {
  sqlite3_stmt* st = nullptr;
  QXRESULT r;
  if (filterColumn < 0) {
    r = slot(kCount, &st);
  } else if (filterColumn >= static_cast<int>(m_layout->columns.size())) {
    return QX_E_INVALIDARG;
  } else if ((r = ensureIndexes()) < 0) {
    return r;
  } else {
    r = prepareOnce(sqlOf(*m_layout).countWhere[filterColumn], &m_countWhere[filterColumn]);
    st = m_countWhere[filterColumn];
    if (r >= 0) sqlite3_bind_int64(st, 1, filterValue);
  }
  if (r < 0) return r;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    *out = static_cast<uint64_t>(sqlite3_column_int64(st, 0));
  else
    r = failedWith(rc);
  sqlite3_reset(st);
  return r;
}

QXRESULT TableFile::nextFreeId(uint32_t* out) {
  int id = m_layout->idColumn;
  if (id < 0) return QX_E_NOTIMPL;
  const int64_t limit = m_layout->columns[id].kind == ColumnKind::UShort ? 0xFFFF : 0xFFFFFFFFLL;
  sqlite3_stmt* st = nullptr;
  QXRESULT r;
  int rc;
  int64_t next;
  if (m_keyIndexLoaded && m_inTransaction) {
    next = m_largestId + 1;
  } else {
    r = slot(kNextId, &st);
    if (r < 0) return r;
    rc = sqlite3_step(st);
    next = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) + 1 : -1;
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) return failedWith(rc);
  }
  if (next < 1) next = 1;
  if (next > limit) {
    // The top is taken: the lowest free identifier above 0.
    r = ensureIndexes();
    if (r >= 0) r = slot(kGapId, &st);
    if (r < 0) return r;
    rc = sqlite3_step(st);
    next = rc == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_INTEGER
               ? sqlite3_column_int64(st, 0)
               : -1;
    sqlite3_reset(st);
    if (next < 1 || next > limit) return kStatusTableFull;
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
  for (size_t k = 0; k < layout.uniqueKeys.size(); ++k) {
    bool taken = false;
    QXRESULT r = keyTaken(k, *row, &taken);
    if (r < 0) return r;
    if (taken) {
      if (appError) *appError = kAppErrorDuplicate;
      return QX_E_FAIL;
    }
  }
  QXRESULT r = prepareForWrite();
  if (r < 0) return r;
  sqlite3_stmt* st = nullptr;
  r = slot(kInsert, &st);
  if (r < 0) return r;
  for (size_t i = 0; i < layout.columns.size(); ++i) bindDatum(st, static_cast<int>(i) + 1, i, *row);
  int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_DONE) return failedWith(rc);
  ++m_writes;
  row->rowId = sqlite3_last_insert_rowid(m_db);
  m_written.add(*row);
  if (m_keyIndexLoaded) {
    noteStoredRow(*row);
  } else if (++m_insertsInTransaction >= kKeyIndexAfter && m_inTransaction) {
    // Without it the next rows are checked in the file, and it is tried again after as many.
    if (loadKeyIndex() < 0) m_insertsInTransaction = 0;
  }
  faultPointAfterInsert();  // test hook, no effect unless QX_FAULT_KILL_AFTER_INSERTS is set
  return QX_S_OK;
}

void TableFile::bindDatum(sqlite3_stmt* st, int n, size_t column, const Row& row) const {
  const Datum& d = row.cells[column];
  if (isNumeric(m_layout->columns[column].kind))
    sqlite3_bind_int64(st, n, d.number);
  else
    sqlite3_bind_blob(st, n, d.bytes.data(), static_cast<int>(d.bytes.size()), SQLITE_STATIC);
}

uint64_t TableFile::keyHash(size_t k, const Row& row) {
  m_keyBytes.clear();
  for (int column : m_layout->uniqueKeys[k]) {
    const Datum& d = row.cells[column];
    if (isNumeric(m_layout->columns[column].kind)) {
      m_keyBytes.append(reinterpret_cast<const char*>(&d.number), sizeof d.number);
    } else {
      const uint32_t size = static_cast<uint32_t>(d.bytes.size());
      m_keyBytes.append(reinterpret_cast<const char*>(&size), sizeof size);
      m_keyBytes.append(d.bytes);
    }
  }
  return std::hash<std::string_view>()(m_keyBytes);
}

QXRESULT TableFile::keyTaken(size_t k, const Row& row, bool* taken) {
  *taken = false;
  if (m_keyIndexLoaded && m_inTransaction) {
    // An identifier above every stored one is free (the common case: new rows numbered by
    // nextFreeId), one below the limit is known exactly; other keys are looked up among the
    // hashes.
    if (static_cast<int>(k) == m_idKey) {
      const int64_t id = row.cells[m_layout->idColumn].number;
      if (id > m_largestId) return QX_S_OK;
      if (IdBits::holds(id)) {
        *taken = m_idBits.contains(id);
        return QX_S_OK;
      }
    }
    if (!m_keyHashes[k].contains(keyHash(k, row))) return QX_S_OK;
    // A key that may be taken, among many rows: looked up through its index.
    QXRESULT r = ensureIndexes();
    if (r < 0) return r;
  }
  QXRESULT r = prepareOnce(sqlOf(*m_layout).keyChecks[k], &m_keyChecks[k]);
  if (r < 0) return r;
  sqlite3_stmt* st = m_keyChecks[k];
  const auto& key = m_layout->uniqueKeys[k];
  for (size_t i = 0; i < key.size(); ++i) bindDatum(st, static_cast<int>(i) + 1, key[i], row);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc == SQLITE_ROW) {
    *taken = true;
    return QX_S_OK;
  }
  return rc == SQLITE_DONE ? QX_S_OK : failedWith(rc);
}

QXRESULT TableFile::loadKeyIndex() {
  dropKeyIndex();
  const TableLayout& layout = *m_layout;
  m_keyHashes.resize(layout.uniqueKeys.size());
  m_idKey = -1;
  for (size_t k = 0; k < layout.uniqueKeys.size(); ++k)
    if (layout.uniqueKeys[k].size() == 1 && layout.uniqueKeys[k][0] == layout.idColumn)
      m_idKey = static_cast<int>(k);
  sqlite3_stmt* st = nullptr;
  QXRESULT r = prepare(sqlOf(layout).scan, &st);
  if (r < 0) return r;
  sqlite3_bind_int64(st, 1, 0);
  Row row;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if ((r = readRow(st, &row)) < 0) break;
    noteStoredRow(row);
  }
  sqlite3_finalize(st);
  if (r >= 0 && rc != SQLITE_DONE) r = failedWith(rc);
  if (r < 0) {
    dropKeyIndex();
    return r;
  }
  m_keyIndexLoaded = true;
  return QX_S_OK;
}

void TableFile::noteStoredRow(const Row& row) {
  const TableLayout& layout = *m_layout;
  for (size_t k = 0; k < layout.uniqueKeys.size(); ++k) {
    if (static_cast<int>(k) == m_idKey && IdBits::holds(row.cells[layout.idColumn].number)) {
      m_idBits.insert(row.cells[layout.idColumn].number);
      continue;
    }
    m_keyHashes[k].insert(keyHash(k, row));
  }
  if (layout.idColumn >= 0 && row.cells[layout.idColumn].number > m_largestId)
    m_largestId = row.cells[layout.idColumn].number;
}

void TableFile::dropKeyIndex() {
  m_keyIndexLoaded = false;
  m_keyHashes.clear();
  m_idBits.clear();
  m_largestId = 0;
}

QXRESULT TableFile::getSecured(bool* out) {
  if (m_pendingSecured >= 0) {
    *out = m_pendingSecured != 0;
    return QX_S_OK;
  }
  sqlite3_stmt* st = nullptr;
  QXRESULT r = slot(kGetSecured, &st);
  if (r < 0) return r;
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW)
    *out = sqlite3_column_int(st, 0) != 0;
  else
    r = rc == SQLITE_DONE ? kStatusBadFile : failedWith(rc);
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

RowCursor::RowCursor(TableFile& file, int filterColumn, int64_t filterValue)
    : m_file(file), m_filterColumn(filterColumn), m_filterValue(filterValue) {
  m_file.m_cursors.push_back(this);
}

RowCursor::~RowCursor() {
  auto& cursors = m_file.m_cursors;
  for (size_t i = 0; i < cursors.size(); ++i) {
    if (cursors[i] == this) {
      cursors[i] = cursors.back();
      cursors.pop_back();
      break;
    }
  }
  if (m_stmt) m_file.giveBackScan(m_filterColumn, m_stmt);
}

void RowCursor::stop() {
  if (m_stmt && m_stepping) sqlite3_reset(m_stmt);
  m_stepping = false;
}

void RowCursor::seek(int64_t afterRowId) {
  stop();
  m_aheadAt = m_aheadCount = 0;
  m_after = afterRowId;
}

void RowCursor::readAhead() {
  m_aheadAt = m_aheadCount = 0;
  m_aheadWrites = m_file.m_writes;
  if (m_ahead.size() < kReadAhead) m_ahead.resize(kReadAhead);
  while (m_aheadCount < kReadAhead) {
    // A row that cannot be read here is left for the next look-up, which reports it.
    if (sqlite3_step(m_stmt) != SQLITE_ROW || m_file.readRow(m_stmt, &m_ahead[m_aheadCount]) < 0)
      return;
    ++m_aheadCount;
  }
}

QXRESULT RowCursor::next(Row* out) {
  if (m_aheadAt < m_aheadCount) {
    if (m_aheadWrites == m_file.m_writes) {
      std::swap(*out, m_ahead[m_aheadAt++]);
      m_after = out->rowId;
      return QX_S_OK;
    }
    m_aheadAt = m_aheadCount = 0;
  }
  if (m_stepping && m_writesSeen != m_file.m_writes) stop();
  if (!m_stepping && m_file.knownToLackRowsWith(m_filterColumn, m_filterValue))
    return xdo::XDO_S_ENDOFDATA;
  if (!m_stmt) {
    QXRESULT r = m_file.takeScan(m_filterColumn, &m_stmt);
    if (r < 0) return r;
  }
  if (!m_stepping) {
    sqlite3_bind_int64(m_stmt, 1, m_after);
    if (m_filterColumn >= 0) sqlite3_bind_int64(m_stmt, 2, m_filterValue);
    m_stepping = true;
    m_writesSeen = m_file.m_writes;
  }
  const int rc = sqlite3_step(m_stmt);
  QXRESULT r;
  if (rc == SQLITE_ROW) {
    r = m_file.readRow(m_stmt, out);
    if (r >= 0) m_after = out->rowId;
  } else {
    r = rc == SQLITE_DONE ? xdo::XDO_S_ENDOFDATA : failedWith(rc);
  }
  // Without a transaction of the file, a statement left stepping would hold a lock on it.
  if (rc != SQLITE_ROW || r < 0 || !m_file.holdsTransaction()) {
    if (rc == SQLITE_ROW && r >= 0) readAhead();
    stop();
  }
  return r;
}

QXRESULT FileCache::commitAll() {
  QXRESULT first = QX_S_OK;
  for (const Entry& entry : m_files) {
    QXRESULT r = entry.file->commit();
    if (r < 0 && first >= 0) first = r;
  }
  return first;
}

QXRESULT FileCache::open(const std::string& directory, const TableLayout& layout, bool create,
                         std::shared_ptr<TableFile>* out, bool* created) {
  if (created) *created = false;
  for (const Entry& entry : m_files) {
    if (entry.layout == &layout && entry.directory == directory) {
      *out = entry.file;
      return QX_S_OK;
    }
  }
  std::shared_ptr<TableFile> file;
  QXRESULT r = TableFile::open(directory, layout, create, &file, created);
  if (r < 0) return r;
  // The file of that path opened for another layout is no longer the cache's.
  for (size_t i = 0; i < m_files.size(); ++i) {
    if (m_files[i].file->path() == file->path()) {
      m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  m_files.push_back({directory, &layout, file});
  *out = std::move(file);
  return QX_S_OK;
}

}  // namespace qx::metadata
