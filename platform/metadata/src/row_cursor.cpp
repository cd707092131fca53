// The read cursor of a table file: rows after a row id in stored order, read ahead when the
// file holds no transaction.
#include "store_sqlite.h"
#include "xdo/types.h"

namespace qx::metadata {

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

}  // namespace qx::metadata
