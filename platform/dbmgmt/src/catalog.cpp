#include "catalog.h"

#include <sqlite3.h>

#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/home.h"

namespace qx::dbmgmt {

namespace {

constexpr const char* kCatalogFile = "/engine.db";
// The catalogue holds the engine users' password hashes: its owner's alone.
constexpr unsigned kCatalogMode = 0600;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS databases("
    " name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    " dict_dir TEXT NOT NULL,"
    " flags INTEGER NOT NULL,"
    " secured INTEGER NOT NULL);"
    "CREATE TABLE IF NOT EXISTS users("
    " name TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,"
    " salt BLOB NOT NULL,"
    " hash BLOB NOT NULL,"
    " iterations INTEGER NOT NULL);"
    // Who may switch which database; db_name '' stands for every database (an administrator).
    "CREATE TABLE IF NOT EXISTS switch_rights("
    " user_name TEXT NOT NULL COLLATE NOCASE,"
    " db_name TEXT NOT NULL COLLATE NOCASE,"
    " PRIMARY KEY (user_name, db_name));";

}  // namespace

int16_t statusOfSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return KR_E_BUSY;
    case SQLITE_NOMEM:
      return KR_E_NOMEM;
    case SQLITE_CONSTRAINT:
      return KR_E_EXISTS;
    default:
      return KR_E_STORE;
  }
}

Catalog::~Catalog() {
  if (m_db) sqlite3_close_v2(m_db);
}

int16_t Catalog::open() {
  std::string path;
  try {
    path = qx::homeDirectory() + kCatalogFile;
    qx::prepareStoreFile(path, kCatalogMode, true);
  } catch (const qx::Exception& e) {
    return e.getResult() == QX_E_UNTRUSTED ? KR_E_UNTRUSTED : KR_E_STORE;
  } catch (...) {
    return KR_E_STORE;
  }
  int rc =
      sqlite3_open_v2(path.c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) return statusOfSqlite(rc);
  sqlite3_busy_timeout(m_db, kBusyTimeoutMs);
  // Full synchronous writes: a committed flags word survives a crash.
  if (int16_t st = exec("PRAGMA synchronous=FULL"); st != 0) return st;
  return exec(kSchema);
}

int16_t Catalog::exec(const char* sql) {
  if (!m_db) return KR_E_STORE;
  int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : statusOfSqlite(rc);
}

int16_t Catalog::prepare(const char* sql, Statement& stmt) {
  if (!m_db) return KR_E_STORE;
  int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt.m_stmt, nullptr);
  if (rc != SQLITE_OK) return statusOfSqlite(rc);
  stmt.m_db = m_db;
  return 0;
}

Transaction::~Transaction() {
  if (m_open) m_catalog.exec("ROLLBACK");
}

int16_t Transaction::begin() {
  int16_t st = m_catalog.exec("BEGIN IMMEDIATE");
  m_open = st == 0;
  return st;
}

int16_t Transaction::commit() {
  int16_t st = m_catalog.exec("COMMIT");
  if (st == 0) m_open = false;
  return st;
}

Statement::~Statement() {
  if (m_stmt) sqlite3_finalize(m_stmt);
}

int16_t Statement::bindText(int index, const std::string& text) {
  int rc = sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                             SQLITE_TRANSIENT);
  return rc == SQLITE_OK ? 0 : statusOfSqlite(rc);
}

int16_t Statement::bindInt(int index, int64_t value) {
  int rc = sqlite3_bind_int64(m_stmt, index, value);
  return rc == SQLITE_OK ? 0 : statusOfSqlite(rc);
}

int16_t Statement::bindBlob(int index, const std::vector<uint8_t>& bytes) {
  int rc = sqlite3_bind_blob(m_stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT);
  return rc == SQLITE_OK ? 0 : statusOfSqlite(rc);
}

int16_t Statement::step() {
  int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return 1;
  if (rc == SQLITE_DONE) return 0;
  return statusOfSqlite(rc);
}

std::string Statement::columnText(int index) const {
  const unsigned char* text = sqlite3_column_text(m_stmt, index);
  int size = sqlite3_column_bytes(m_stmt, index);
  return text ? std::string(reinterpret_cast<const char*>(text), static_cast<size_t>(size))
              : std::string();
}

bool Statement::columnIsNull(int index) const {
  return sqlite3_column_type(m_stmt, index) == SQLITE_NULL;
}

int64_t Statement::columnInt(int index) const {
  return sqlite3_column_int64(m_stmt, index);
}

std::vector<uint8_t> Statement::columnBlob(int index) const {
  const void* data = sqlite3_column_blob(m_stmt, index);
  int size = sqlite3_column_bytes(m_stmt, index);
  if (!data || size <= 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

int Statement::changes() const {
  return sqlite3_changes(m_db);
}

}  // namespace qx::dbmgmt
