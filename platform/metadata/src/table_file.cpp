// A table file's life: opening an existing file (checked) or creating a new one, its
// transactions, commit and close, and the secured flag of its header.
#include <sys/stat.h>

#include <new>

#include "fault_point.h"
#include "qx/metadata/build.h"
#include "store_sqlite.h"
#include "xdo/types.h"

namespace qx::metadata {
namespace {

// Whether `directory` is the private build directory of a dictionary (build.h).
bool isBuildDirectory(const std::string& directory) {
  const size_t slash = directory.find_last_of('/');
  return buildDirectoryGeneration(slash == std::string::npos ? directory
                                                             : directory.substr(slash + 1)) != 0;
}

}  // namespace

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

}  // namespace qx::metadata
