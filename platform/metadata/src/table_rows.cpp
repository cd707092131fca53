// Rows of a table file through SQL: the statements kept for it, reading a row, counting,
// the next free identifier, inserting a row, and the parent values a read transaction knows.
#include <algorithm>

#include "fault_point.h"
#include "store_sqlite.h"

namespace qx::metadata {

// True means the value is certainly absent from the parent column, so a look-up can be skipped;
// false only means not known. The answer holds because the read transaction keeps one view of the
// file, so the values are read once, sorted and searched. With parents 3, 3, 7 the value 5 gives
// true and 7 gives false.
bool TableFile::knownToLackRowsWith(int column, int64_t value) {
  if (!m_readTransaction || column < 0 || column != m_layout->parentColumn) return false;
  if (m_parentsState == Parents::kNotLoaded) {
    // Set before the load, so that a failure part way leaves it in place and later calls return
    // false without reading again. close() puts it back to not loaded.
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
      // The swap gives the memory back, which clear() would not do.
      std::vector<int64_t>().swap(m_parents);
      return false;
    }
    std::sort(m_parents.begin(), m_parents.end());
    m_parentsState = Parents::kLoaded;
  }
  return m_parentsState == Parents::kLoaded &&
         !std::binary_search(m_parents.begin(), m_parents.end(), value);
}

// The statements are meant to be kept and run many times, hence the persistent flag. On failure
// *out is null, so a kept pointer never holds a half-made statement.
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

// close() sets the kept pointers to null, so the next use prepares again on the new connection.
QXRESULT TableFile::prepareOnce(const std::string& sql, sqlite3_stmt** kept) {
  return *kept ? QX_S_OK : prepare(sql, kept);
}

// The statement stays owned by m_slots: a caller resets it after use but must not finalize it.
// There is one per slot, so two uses of the same slot cannot overlap.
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
  // An empty text marks a statement this layout does not have.
  if (sql->empty()) return QX_E_NOTIMPL;
  QXRESULT r = prepareOnce(*sql, &m_slots[which]);
  *out = m_slots[which];
  return r;
}

// Hands the caller a statement of its own, so several cursors can scan by the same column at once.
// A negative filterColumn means a scan of the whole table.
QXRESULT TableFile::takeScan(int filterColumn, sqlite3_stmt** out) {
  auto it = m_idleScans.find(filterColumn);
  if (it != m_idleScans.end() && !it->second.empty()) {
    *out = it->second.back();
    it->second.pop_back();
    return QX_S_OK;
  }
  if (filterColumn >= static_cast<int>(m_layout->columns.size())) return QX_E_INVALIDARG;
  // prepareForWrite() may have dropped the indexes of a fresh build; they are needed again before
  // a filtered scan.
  if (filterColumn >= 0) {
    QXRESULT r = ensureIndexes();
    if (r < 0) return r;
  }
  const TableSql& q = sqlOf(*m_layout);
  return prepare(filterColumn < 0 ? q.scan : q.scanWhere[filterColumn], out);
}

// Takes back a statement from takeScan(). The reset ends its read, and clearing the bindings keeps
// the old filter value from the next user.
void TableFile::giveBackScan(int filterColumn, sqlite3_stmt* st) {
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  // Keeping the statement may need memory; if there is none it is finalized, not leaked.
  try {
    m_idleScans[filterColumn].push_back(st);
  } catch (...) {
    sqlite3_finalize(st);
  }
}

// Column 0 of the result is the row id, so cell i comes from column i + 1. Storage types must
// match exactly, since SQLite would otherwise convert silently. After a failure *out may be partly
// filled.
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
      // SQLite returns a null pointer for a blob of length zero.
      d.bytes.assign(p ? static_cast<const char*>(p) : "", static_cast<size_t>(n));
    }
    // The same check insert() makes, so a stored value that breaks its column's rules counts as
    // damage.
    if (checkDatum(c, d) < 0) return kStatusBadFile;
  }
  return QX_S_OK;
}

// A negative filterColumn counts all rows. The filtered statements are kept per column and get
// their value bound anew on each call.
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

// Gives the largest identifier plus one, or a gap once the top is reached. Nothing is reserved:
// two calls with no insert between them can return the same number.
QXRESULT TableFile::nextFreeId(uint32_t* out) {
  int id = m_layout->idColumn;
  if (id < 0) return QX_E_NOTIMPL;
  const int64_t limit = m_layout->columns[id].kind == ColumnKind::UShort ? 0xFFFF : 0xFFFFFFFFLL;
  sqlite3_stmt* st = nullptr;
  QXRESULT r;
  int rc;
  int64_t next;
  // Only inside a transaction can the largest identifier in memory be relied on, since
  // prepareForWrite() drops the key index if another connection has changed the file.
  if (m_keyIndexLoaded && m_inTransaction) {
    next = m_largestId + 1;
  } else {
    r = slot(kNextId, &st);
    if (r < 0) return r;
    rc = sqlite3_step(st);
    next = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) + 1 : -1;
    // The value is copied out first, as a reset makes the row's columns unreadable.
    sqlite3_reset(st);
    if (rc != SQLITE_ROW) return failedWith(rc);
  }
  if (next < 1) next = 1;
  // For a UShort column with 65535 in use, next is 65536 and the search for a gap starts.
  if (next > limit) {
    // The top is taken: the lowest free identifier above 0.
    r = ensureIndexes();
    if (r >= 0) r = slot(kGapId, &st);
    if (r < 0) return r;
    rc = sqlite3_step(st);
    // NULL here means no gap; the -1 then ends as kStatusTableFull.
    next = rc == SQLITE_ROW && sqlite3_column_type(st, 0) == SQLITE_INTEGER
               ? sqlite3_column_int64(st, 0)
               : -1;
    sqlite3_reset(st);
    if (next < 1 || next > limit) return kStatusTableFull;
  }
  *out = static_cast<uint32_t>(next);
  return QX_S_OK;
}

// Values and unique keys are checked before prepareForWrite(), so a refused row starts no
// transaction. A duplicate returns the general QX_E_FAIL and is told apart by *appError.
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
  // The blobs were bound without a copy and point into the caller's row, so the kept statement
  // must let go of them before returning.
  sqlite3_clear_bindings(st);
  if (rc != SQLITE_DONE) return failedWith(rc);
  ++m_writes;
  // Must be read before any other insert on this connection replaces it.
  row->rowId = sqlite3_last_insert_rowid(m_db);
  m_written.add(*row);
  // nextFreeId() answers from a loaded key index, so it has to hear of each new row. Until then
  // inserts are only counted, and short transactions never pay for loading it.
  if (m_keyIndexLoaded) {
    noteStoredRow(*row);
  } else if (++m_insertsInTransaction >= kKeyIndexAfter && m_inTransaction) {
    // Without it the next rows are checked in the file, and it is tried again after as many.
    if (loadKeyIndex() < 0) m_insertsInTransaction = 0;
  }
  faultPointAfterInsert();  // test hook, no effect unless QX_FAULT_KILL_AFTER_INSERTS is set
  return QX_S_OK;
}

// n is SQLite's parameter number, from 1, while column counts from 0. With SQLITE_STATIC the row
// must outlive the binding.
void TableFile::bindDatum(sqlite3_stmt* st, int n, size_t column, const Row& row) const {
  const Datum& d = row.cells[column];
  if (isNumeric(m_layout->columns[column].kind))
    sqlite3_bind_int64(st, n, d.number);
  else
    sqlite3_bind_blob(st, n, d.bytes.data(), static_cast<int>(d.bytes.size()), SQLITE_STATIC);
}

}  // namespace qx::metadata
