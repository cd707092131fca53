/*
 * Carries catalogue calls to SQLite and turns their results into engine statuses, with the cause
 * kept as text per thread. Catalog::open comes first: it clears that text, has the runtime prepare
 * the file, connects, installs the lock wait and creates missing tables. Catalog::prepare ties a
 * Statement to the connection, so a failing step reports through Catalog::failure, which records
 * the cause, while a failing bind gives a status alone. A Transaction must be declared after its
 * Catalog, because its destructor may still run ROLLBACK on it.
 */
#include "catalog.h"

#include <sqlite3.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <thread>

#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/home.h"

namespace qx::dbmgmt {

namespace {

constexpr const char* kCatalogFile = "/engine.db";
// The catalogue holds the engine users' password hashes: its owner's alone.
constexpr unsigned kCatalogMode = 0600;

// NOCASE makes 'HR' and 'hr' the same key. IF NOT EXISTS leaves an existing table as it is, so a
// column added here does not reach a catalogue made earlier.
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

// Waits for another process's lock are told once they pass this long.
constexpr int kQuietWaitMs = 1000;
constexpr int kWaitStepMs = 50;

thread_local std::string lastFailure;

}  // namespace

void setLastFailure(std::string words) {
  lastFailure = std::move(words);
}

const char* lastFailureText() {
  return lastFailure.c_str();
}

int16_t statusOfSqlite(int rc) {
  // The low byte of an extended code is its primary code: 1555 (SQLITE_CONSTRAINT_PRIMARYKEY) &
  // 0xff is 19, SQLITE_CONSTRAINT.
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
  lastFailure.clear();
  try {
    m_path = qx::homeDirectory() + kCatalogFile;
    qx::prepareStoreFile(m_path, kCatalogMode, true);
  } catch (const qx::Exception& e) {
    // The runtime has named the home and the cause on standard error already.
    std::string home;
    // If this throws too, home stays empty and the sentence below still reads well without the
    // path.
    try {
      home = qx::homeDirectoryPath() + " ";
    } catch (...) {
    }
    setLastFailure("the runtime home " + home + "cannot hold the engine catalogue (" +
                   qx::resultWords(e.getResult() == QX_E_FAIL ? QX_E_ACCESSDENIED
                                                              : e.getResult()) +
                   "; see the line above)");
    return e.getResult() == QX_E_UNTRUSTED ? KR_E_UNTRUSTED : KR_E_STORE;
  } catch (...) {
    setLastFailure("the runtime home cannot hold the engine catalogue");
    return KR_E_STORE;
  }
  int rc =
      sqlite3_open_v2(m_path.c_str(), &m_db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) return failure(rc);
  sqlite3_busy_handler(m_db, &Catalog::waitWhileBusy, this);
  // Full synchronous writes: a committed flags word survives a crash.
  if (int16_t st = exec("PRAGMA synchronous=FULL"); st != 0) return st;
  return exec(kSchema);
}

// SQLite's wait for another connection's lock, with a line on standard error once the wait has
// lasted a second, so that a user knows what the program waits for.
int Catalog::waitWhileBusy(void* context, int attempts) {
  auto* catalog = static_cast<Catalog*>(context);
  // SQLite passes the number of earlier calls for the same lock, so the time is reckoned from the
  // sleeps, not measured: attempts 20 gives 1000 ms and prints the line once, attempts 200 gives
  // 10000 ms and ends the wait.
  const int waited = attempts * kWaitStepMs;
  if (waited >= kBusyTimeoutMs) return 0;
  if (waited >= kQuietWaitMs && !catalog->m_toldWaiting) {
    catalog->m_toldWaiting = true;
    fprintf(stderr,
            "waiting for the engine catalogue %s: another process holds it locked (at most %d "
            "seconds)\n",
            catalog->m_path.c_str(), kBusyTimeoutMs / 1000);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(kWaitStepMs));
  return 1;
}

int16_t Catalog::failure(int rc) {
  const int16_t status = statusOfSqlite(rc);
  const int system = m_db ? sqlite3_system_errno(m_db) : 0;
  std::string cause;
  if (status == KR_E_BUSY)
    cause = "another process holds it locked, and it stayed locked for " +
            std::to_string(kBusyTimeoutMs / 1000) + " seconds";
  else if (system != 0 && (rc & 0xff) != SQLITE_CONSTRAINT)
    cause = strerror(system);
  else if ((rc & 0xff) == SQLITE_READONLY)
    cause = "this user may not write it";
  else
    cause = sqlite3_errstr(rc);
  // A taken name is an ordinary answer, so it leaves no failure text.
  if (status != KR_E_EXISTS) setLastFailure("the engine catalogue " + m_path + ": " + cause);
  return status;
}

int16_t Catalog::exec(const char* sql) {
  if (!m_db) return KR_E_STORE;
  int rc = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
  return rc == SQLITE_OK ? 0 : failure(rc);
}

// stmt must be new: a second prepare would overwrite m_stmt without finalizing the first.
int16_t Catalog::prepare(const char* sql, Statement& stmt) {
  if (!m_db) return KR_E_STORE;
  int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt.m_stmt, nullptr);
  if (rc != SQLITE_OK) return failure(rc);
  stmt.m_db = m_db;
  stmt.m_catalog = this;
  return 0;
}

Transaction::~Transaction() {
  if (m_open) m_catalog.exec("ROLLBACK");
}

int16_t Transaction::begin() {
  // Taking the write lock here keeps other writers out between a read and the write based on it,
  // as KrModifyDatabase needs when it merges flags.
  int16_t st = m_catalog.exec("BEGIN IMMEDIATE");
  m_open = st == 0;
  return st;
}

int16_t Transaction::commit() {
  int16_t st = m_catalog.exec("COMMIT");
  // After a failed COMMIT m_open stays set, so the destructor rolls back.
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
  // 64 bits hold a whole unsigned flags word: 0x80000000 is stored as 2147483648, not as a
  // negative number.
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
  return m_catalog ? m_catalog->failure(rc) : statusOfSqlite(rc);
}

std::string Statement::columnText(int index) const {
  const unsigned char* text = sqlite3_column_text(m_stmt, index);
  // Asked after sqlite3_column_text, so that the size is that of the text form; a NULL column
  // gives an empty string.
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
  // SQLite returns a null pointer for an empty blob, so NULL and empty both become an empty
  // vector.
  if (!data || size <= 0) return {};
  const auto* bytes = static_cast<const uint8_t*>(data);
  return std::vector<uint8_t>(bytes, bytes + size);
}

int Statement::changes() const {
  // The count belongs to the connection, so read it before another INSERT, UPDATE or DELETE runs
  // on the same Catalog.
  return sqlite3_changes(m_db);
}

}  // namespace qx::dbmgmt
