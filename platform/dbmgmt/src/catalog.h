// The engine catalogue on SQLite: the one place where SQLite is called and where its result codes
// become engine statuses.
//
// A Catalog is one connection, opened per call and closed when it goes out of scope. Every
// statement binds its parameters. Not shared between threads.
#ifndef QX_DBMGMT_CATALOG_H_
#define QX_DBMGMT_CATALOG_H_

#include <stdint.h>

#include <string>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace qx::dbmgmt {

// Milliseconds a writer waits for another before giving up with KR_E_BUSY.
constexpr int kBusyTimeoutMs = 10000;

// An SQLite result code as an engine status (negative).
int16_t statusOfSqlite(int rc);

// The calling thread's last catalogue failure in words, with the catalogue's path (KrLastFailure);
// set where a status of the catalogue is made, cleared when a catalogue is opened.
void setLastFailure(std::string words);
const char* lastFailureText();

class Statement;

class Catalog {
 public:
  Catalog() = default;
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Opens "<runtime home>/engine.db", creating the file and its tables when missing.
  int16_t open();
  // Runs one statement without parameters or rows (BEGIN IMMEDIATE, COMMIT, ...).
  int16_t exec(const char* sql);
  // Prepares a statement; 0 or a negative status.
  int16_t prepare(const char* sql, Statement& stmt);

 private:
  friend class Statement;
  // The status of a failed call on this connection, its cause recorded in words.
  int16_t failure(int rc);
  static int waitWhileBusy(void* catalog, int attempts);

  sqlite3* m_db = nullptr;
  std::string m_path;
  bool m_toldWaiting = false;
};

// A write transaction taken at once (BEGIN IMMEDIATE); rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Catalog& catalog) : m_catalog(catalog) {}
  ~Transaction();
  int16_t begin();
  int16_t commit();

 private:
  Catalog& m_catalog;
  bool m_open = false;
};

// Opens the catalogue and runs body(catalog) in one write transaction, committed when the body
// returns 0 and rolled back otherwise; the first non-zero status.
template <typename F>
int16_t inTransaction(F&& body) {
  Catalog catalog;
  if (int16_t st = catalog.open(); st != 0) return st;
  Transaction tx(catalog);
  if (int16_t st = tx.begin(); st != 0) return st;
  if (int16_t st = body(catalog); st != 0) return st;
  return tx.commit();
}

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1. Texts and blobs are copied.
  int16_t bindText(int index, const std::string& text);
  int16_t bindInt(int index, int64_t value);
  int16_t bindBlob(int index, const std::vector<uint8_t>& bytes);
  // 1 when a row is ready, 0 when done, negative on failure.
  int16_t step();
  std::string columnText(int index) const;
  bool columnIsNull(int index) const;
  int64_t columnInt(int index) const;
  std::vector<uint8_t> columnBlob(int index) const;
  // Rows changed by the last step of an INSERT, UPDATE or DELETE.
  int changes() const;

 private:
  friend class Catalog;
  sqlite3_stmt* m_stmt = nullptr;
  sqlite3* m_db = nullptr;
  Catalog* m_catalog = nullptr;
};

}  // namespace qx::dbmgmt

#endif  // QX_DBMGMT_CATALOG_H_
