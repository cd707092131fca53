// SQLite results as result codes: every SQLite result of the table files is turned into a result
// code here and nowhere else.
#include "store_sqlite.h"

namespace qx::metadata {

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

QXRESULT exec(sqlite3* db, const char* sql) {
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
  return fromSqlite(rc == SQLITE_OK ? rc : sqlite3_extended_errcode(db));
}

QXRESULT failedWith(int rc) {
  QXRESULT r = fromSqlite(rc);
  return r < 0 ? r : QX_E_FAIL;
}

}  // namespace qx::metadata
