// The platform registry over SQLite: "$QX_HOME/registry.db", one table of settings.
//
// Every call opens its own connection and closes it before it returns, so a change of the runtime
// home between calls, a fork or a second thread needs no care. Writes run in BEGIN IMMEDIATE
// transactions with a busy time-out, so concurrent writers wait for each other and no write is
// lost. The store uses the rollback journal (journal_mode DELETE): nothing but registry.db stays
// behind between calls.
//
// A batch (per thread) keeps one connection from its first write to its end; its writes share a
// transaction until it is committed, which saves the journal and disk flushes of one
// transaction per write.
#include "qx/registry.h"

#include <errno.h>
#include <locale.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <wctype.h>

#include <map>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "io_internal.h"
#include "qx/exception.h"
#include "qx/home.h"

namespace {

constexpr int kBusyTimeoutMs = 10000;
constexpr const char* kStoreName = "/registry.db";
// Anyone may read the settings; only the store's owner changes them.
constexpr unsigned kStoreMode = 0644;

constexpr const char* kSchema =
    "CREATE TABLE IF NOT EXISTS settings ("
    " root INTEGER NOT NULL,"
    " key_lc TEXT NOT NULL,"   // key path in lower case, for matching
    " name_lc TEXT NOT NULL,"  // value name in lower case, for matching
    " key TEXT NOT NULL,"      // key path as first written
    " name TEXT NOT NULL,"     // value name as first written
    " type INTEGER NOT NULL,"
    " data BLOB NOT NULL,"
    " PRIMARY KEY (root, key_lc, name_lc))";

// A failure to hand back as a result code, with its reason in words when known.
struct Failure {
  Failure(QXRESULT failure, std::string why = {}) : code(failure), reason(std::move(why)) {}
  QXRESULT code;
  std::string reason;
};

// The calling thread's last failure's reason (QXRegistryLastFailure).
thread_local std::string t_lastFailure;

QXRESULT resultFromSqlite(int rc) {
  switch (rc & 0xFF) {
    case SQLITE_NOMEM:
      return QX_E_OUTOFMEMORY;
    case SQLITE_PERM:
    case SQLITE_READONLY:
    case SQLITE_AUTH:
      return QX_E_ACCESSDENIED;
    case SQLITE_TOOBIG:
      return QX_E_INVALIDARG;
    case SQLITE_FULL:
      return QX_E_DISKFULL;
    default:
      return QX_E_FAIL;
  }
}

void check(int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw Failure{resultFromSqlite(rc), sqlite3_errstr(rc)};
}

// The same for a call on `db`, whose failure may have a reason of the system behind it (a full
// disk, a read-only file system). A store this user may read but not write is opened read-only
// by SQLite: its writes fail without a reason of the system, and say so with the store's path.
void check(sqlite3* db, int rc) {
  if (rc == SQLITE_OK || rc == SQLITE_DONE || rc == SQLITE_ROW) return;
  const int system = db != nullptr ? sqlite3_system_errno(db) : 0;
  if (system != 0) {
    const QXRESULT code = qx::internal::resultFromErrno(system);
    throw Failure{code == QX_E_FAIL ? resultFromSqlite(rc) : code, strerror(system)};
  }
  const char* file = db != nullptr ? sqlite3_db_filename(db, "main") : nullptr;
  if (file != nullptr && *file != '\0') {
    if ((rc & 0xFF) == SQLITE_READONLY)
      throw Failure{QX_E_ACCESSDENIED,
                    std::string("permission denied: this user may not write ") + file};
    if ((rc & 0xFF) == SQLITE_FULL)
      throw Failure{QX_E_DISKFULL,
                    std::string(qx::resultWords(QX_E_DISKFULL)) + " of " + file};
  }
  throw Failure{resultFromSqlite(rc), sqlite3_errstr(rc)};
}

// Lower case that does not depend on the process's locale, so that every process matches names
// alike: the C.UTF-8 case table where there is one, plain ASCII otherwise.
wchar_t lowerChar(wchar_t c) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  if (utf8) return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), utf8));
  return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// UTF-8 of wide text; a character that is not a Unicode scalar value is an invalid argument.
std::string toUtf8(const wchar_t* text, bool lower) {
  std::string out;
  for (const wchar_t* p = text; *p; ++p) {
    uint32_t c = static_cast<uint32_t>(lower ? lowerChar(*p) : *p);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) throw Failure{QX_E_INVALIDARG};
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Wide text of UTF-8 that this file wrote; a malformed byte becomes U+FFFD.
std::wstring fromUtf8(const unsigned char* s, size_t n) {
  std::wstring out;
  for (size_t i = 0; i < n;) {
    unsigned char b = s[i];
    int extra = b < 0x80             ? 0
                : (b & 0xE0) == 0xC0 ? 1
                : (b & 0xF0) == 0xE0 ? 2
                : (b & 0xF8) == 0xF0 ? 3
                                     : -1;
    if (extra < 0 || i + static_cast<size_t>(extra) >= n) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    uint32_t c = extra == 0 ? b : b & (0x3F >> extra);
    bool ok = true;
    for (int k = 1; k <= extra; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (s[i + k] & 0x3F);
    }
    if (!ok) {
      out += static_cast<wchar_t>(0xFFFD);
      ++i;
      continue;
    }
    out += static_cast<wchar_t>(c);
    i += 1 + static_cast<size_t>(extra);
  }
  return out;
}

bool validRoot(uint32_t root) {
  return root == QX_HKEY_CONFIG || root == QX_HKEY_CONFIG_64;
}

std::string storePath() {
  return qx::homeDirectory() + kStoreName;
}

bool storeExists(const std::string& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) == 0) return true;  // a link in its place is refused on opening
  if (errno == ENOENT) return false;
  throw Failure{qx::internal::resultFromErrno(errno)};
}

class Connection;

// A statement of a connection, prepared once per connection and kept for the next call (a write
// of a batch costs no parsing); reset when this object goes.
class Statement {
 public:
  Statement(Connection& conn, const char* sql);
  ~Statement() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  void bind(int index, int64_t v) { check(sqlite3_bind_int64(m_stmt, index, v)); }
  void bind(int index, const std::string& text) {
    check(sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                            SQLITE_TRANSIENT));
  }
  void bindBlob(int index, const void* data, uint32_t size) {
    static const char kEmpty = 0;  // a null pointer would bind NULL, not an empty blob
    check(sqlite3_bind_blob(m_stmt, index, size ? data : &kEmpty, static_cast<int>(size),
                            SQLITE_TRANSIENT));
  }
  // True while there is a row.
  bool step() {
    int rc = sqlite3_step(m_stmt);
    check(sqlite3_db_handle(m_stmt), rc);
    return rc == SQLITE_ROW;
  }
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

class Connection {
 public:
  // create: make the store and its table when missing (writers); readers open what exists.
  Connection(const std::string& path, bool create) {
    qx::prepareStoreFile(path, kStoreMode, create);
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK && !create) {
      // A store the caller may only read still answers reads.
      sqlite3_close(m_db);
      m_db = nullptr;
      rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOFOLLOW,
                           nullptr);
    }
    if (rc != SQLITE_OK) {
      const int system = m_db != nullptr ? sqlite3_system_errno(m_db) : 0;
      QXRESULT code = system != 0                ? qx::internal::resultFromErrno(system)
                      : rc == SQLITE_CANTOPEN ? QX_E_ACCESSDENIED
                                                 : resultFromSqlite(rc);
      if (code == QX_E_FAIL) code = QX_E_ACCESSDENIED;
      sqlite3_close(m_db);
      m_db = nullptr;
      throw Failure{code, "the registry store " + path + " cannot be opened: " +
                              (system != 0 ? strerror(system) : qx::resultWords(code))};
    }
    check(sqlite3_busy_timeout(m_db, kBusyTimeoutMs));
  }
  ~Connection() {
    rollback();
    for (auto& [sql, statement] : m_prepared) sqlite3_finalize(statement);
    sqlite3_close(m_db);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return m_db; }
  void exec(const char* sql) { check(m_db, sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

  void beginWrite() {
    exec("BEGIN IMMEDIATE");
    m_inTransaction = true;
    exec(kSchema);
  }
  void commit() {
    exec("COMMIT");
    m_inTransaction = false;
  }
  // Whether a transaction begun with beginWrite is still open; a failed statement may have ended
  // it (SQLite rolls back the whole transaction on some errors).
  bool inTransaction() {
    if (m_inTransaction && sqlite3_get_autocommit(m_db)) m_inTransaction = false;
    return m_inTransaction;
  }
  void rollback() {
    if (m_inTransaction) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    m_inTransaction = false;
  }
  // The table stays once it is there: it is looked for until then.
  bool hasTable() {
    if (!m_hasTable) {
      Statement st(*this, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
      m_hasTable = st.step();
    }
    return m_hasTable;
  }
  // The statement of `sql` on this connection, prepared at its first use.
  sqlite3_stmt* prepared(const char* sql) {
    auto it = m_prepared.find(sql);
    if (it != m_prepared.end()) return it->second;
    sqlite3_stmt* statement = nullptr;
    check(m_db, sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr));
    m_prepared.emplace(sql, statement);
    return statement;
  }

 private:
  sqlite3* m_db = nullptr;
  bool m_inTransaction = false;
  bool m_hasTable = false;
  std::map<std::string, sqlite3_stmt*> m_prepared;  // by SQL text
};

Statement::Statement(Connection& conn, const char* sql) : m_stmt(conn.prepared(sql)) {}

// Runs `body` and turns whatever it throws into a result code, keeping its reason.
template <typename F>
QXRESULT guarded(F&& body) {
  t_lastFailure.clear();
  try {
    return body();
  } catch (const Failure& f) {
    t_lastFailure = f.reason;
    return f.code;
  } catch (const qx::Exception& e) {
    t_lastFailure = e.what();
    return qx::resultOfException();
  } catch (...) {
    return qx::resultOfException();
  }
}

// The calling thread's batch. A connection exists from the batch's first write on.
struct Batch {
  int depth = 0;
  std::unique_ptr<Connection> connection;
  bool lost = false;  // writes of the open transaction were lost with it
  std::string lostReason;

  // The connection for a write, in an open transaction.
  Connection& forWrite() {
    if (!connection) connection = std::make_unique<Connection>(storePath(), true);
    if (!connection->inTransaction()) connection->beginWrite();
    return *connection;
  }
  // Runs a write in the batch's transaction; when the write ends that transaction, the batch's
  // earlier writes are lost and the next commit says so.
  template <typename F>
  QXRESULT write(F&& body) {
    bool hadWrites = connection && connection->inTransaction();
    try {
      body(forWrite());
      return QX_S_OK;
    } catch (const Failure& f) {
      if (hadWrites && !connection->inTransaction()) {
        lost = true;
        lostReason = f.reason;
      }
      throw;
    } catch (...) {
      if (hadWrites && !connection->inTransaction()) lost = true;
      throw;
    }
  }
  QXRESULT commit() {
    QXRESULT result = lost ? QX_E_FAIL : QX_S_OK;
    lost = false;
    if (connection && connection->inTransaction()) {
      try {
        connection->commit();
      } catch (const Failure& f) {
        connection->rollback();
        throw;
      }
    }
    if (result < 0) throw Failure{result, lostReason};
    return result;
  }
  void rollback() {
    if (connection) connection->rollback();
    lost = false;
  }
};

thread_local Batch t_batch;

// The batch's connection for a read, or null when each call opens its own.
Connection* batchConnection() {
  return t_batch.depth > 0 ? t_batch.connection.get() : nullptr;
}

QXRESULT readSetting(Connection& conn, uint32_t root, const std::string& key,
                     const std::string& name, uint32_t* type, void* data, uint32_t* size) {
  if (!conn.hasTable()) return QX_E_NOTFOUND;
  Statement st(conn,
               "SELECT type, data FROM settings WHERE root = ?1 AND key_lc = ?2 AND name_lc = ?3");
  st.bind(1, root);
  st.bind(2, key);
  st.bind(3, name);
  if (!st.step()) return QX_E_NOTFOUND;
  uint32_t storedType = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 0));
  const void* blob = sqlite3_column_blob(st.get(), 1);
  uint32_t storedSize = static_cast<uint32_t>(sqlite3_column_bytes(st.get(), 1));
  uint32_t room = *size;
  uint32_t copied = storedSize < room ? storedSize : room;
  if (copied > 0) memcpy(data, blob, copied);
  if (type) *type = storedType;
  *size = storedSize;
  return storedSize > room ? QX_E_BUFFERTOOSMALL : QX_S_OK;
}

// Stores a setting, replacing one of the same names or, unless `replace`, leaving it; whether the
// setting was stored.
bool storeSetting(Connection& conn, uint32_t root, const wchar_t* keyPath,
                  const wchar_t* valueName, uint32_t type, const void* data, uint32_t size,
                  bool replace = true) {
  static const char* const kReplace =
      "INSERT INTO settings (root, key_lc, name_lc, key, name, type, data)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (root, key_lc, name_lc)"
      " DO UPDATE SET type = excluded.type, data = excluded.data";
  static const char* const kKeep =
      "INSERT INTO settings (root, key_lc, name_lc, key, name, type, data)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (root, key_lc, name_lc) DO NOTHING";
  Statement st(conn, replace ? kReplace : kKeep);
  st.bind(1, root);
  st.bind(2, toUtf8(keyPath, true));
  st.bind(3, toUtf8(valueName, true));
  st.bind(4, toUtf8(keyPath, false));
  st.bind(5, toUtf8(valueName, false));
  st.bind(6, type);
  st.bindBlob(7, data, size);
  st.step();
  return sqlite3_changes(conn.db()) > 0;
}

// Removes a setting; whether there was one.
bool removeSetting(Connection& conn, uint32_t root, const std::string& key,
                   const std::string& name) {
  Statement st(conn, "DELETE FROM settings WHERE root = ?1 AND key_lc = ?2 AND name_lc = ?3");
  st.bind(1, root);
  st.bind(2, key);
  st.bind(3, name);
  st.step();
  return sqlite3_changes(conn.db()) > 0;
}

struct Row {
  uint32_t root;
  std::wstring key;
  std::wstring name;
  uint32_t type;
  std::string data;
};

std::wstring textColumn(sqlite3_stmt* st, int column) {
  const unsigned char* text = sqlite3_column_text(st, column);
  return fromUtf8(text, static_cast<size_t>(sqlite3_column_bytes(st, column)));
}

}  // namespace

extern "C" QXRESULT QXRegistryGetValue(uint32_t root, const wchar_t* keyPath,
                                       const wchar_t* valueName, uint32_t* type, void* data,
                                       uint32_t* size) {
  if (!validRoot(root) || !keyPath || !valueName || !size || (!data && *size > 0))
    return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    std::string key = toUtf8(keyPath, true);
    std::string name = toUtf8(valueName, true);
    if (Connection* batch = batchConnection())
      return readSetting(*batch, root, key, name, type, data, size);
    std::string path = storePath();
    if (!storeExists(path)) return QX_E_NOTFOUND;
    Connection conn(path, false);
    return readSetting(conn, root, key, name, type, data, size);
  });
}

namespace {

// QXRegistrySetValue (replace) and QXRegistryCreateValue (not).
QXRESULT writeSetting(uint32_t root, const wchar_t* keyPath, const wchar_t* valueName,
                      uint32_t type, const void* data, uint32_t size, bool replace) {
  if (!validRoot(root) || !keyPath || !valueName || type > QX_REG_MAX_TYPE ||
      size > QX_REG_MAX_DATA || (!data && size > 0))
    return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    // Names that are not text are refused before the store is touched.
    toUtf8(keyPath, false);
    toUtf8(valueName, false);
    bool stored = false;
    auto store = [&](Connection& conn) {
      stored = storeSetting(conn, root, keyPath, valueName, type, data, size, replace);
    };
    if (t_batch.depth > 0) {
      const QXRESULT r = t_batch.write(store);
      return r < 0 ? r : (stored ? QX_S_OK : QX_S_FALSE);
    }
    Connection conn(storePath(), true);
    conn.beginWrite();
    store(conn);
    conn.commit();
    return stored ? QX_S_OK : QX_S_FALSE;
  });
}

}  // namespace

extern "C" QXRESULT QXRegistrySetValue(uint32_t root, const wchar_t* keyPath,
                                       const wchar_t* valueName, uint32_t type, const void* data,
                                       uint32_t size) {
  return writeSetting(root, keyPath, valueName, type, data, size, true);
}

extern "C" QXRESULT QXRegistryCreateValue(uint32_t root, const wchar_t* keyPath,
                                          const wchar_t* valueName, uint32_t type,
                                          const void* data, uint32_t size) {
  return writeSetting(root, keyPath, valueName, type, data, size, false);
}

extern "C" QXRESULT QXRegistryDeleteValue(uint32_t root, const wchar_t* keyPath,
                                          const wchar_t* valueName) {
  if (!validRoot(root) || !keyPath || !valueName) return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    std::string key = toUtf8(keyPath, true);
    std::string name = toUtf8(valueName, true);
    std::string path = storePath();
    if (!storeExists(path)) return QX_E_NOTFOUND;
    if (t_batch.depth > 0) {
      bool deleted = false;
      QXRESULT r = t_batch.write(
          [&](Connection& conn) { deleted = removeSetting(conn, root, key, name); });
      return r < 0 ? r : (deleted ? QX_S_OK : QX_E_NOTFOUND);
    }
    Connection conn(path, true);
    conn.beginWrite();
    bool deleted = removeSetting(conn, root, key, name);
    conn.commit();
    return deleted ? QX_S_OK : QX_E_NOTFOUND;
  });
}

extern "C" QXRESULT QXRegistryEnumValues(uint32_t root, const wchar_t* keyPath,
                                         QXRegistryVisitFn visit, void* context) {
  if ((root != 0 && !validRoot(root)) || !visit) return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    std::string prefix = keyPath ? toUtf8(keyPath, true) : std::string();
    std::string path = storePath();
    if (!storeExists(path)) return QX_S_OK;

    // The rows are gathered first and the store closed before any visit, so a visitor may call
    // the registry itself without waiting on this reader.
    std::vector<Row> rows;
    {
      std::unique_ptr<Connection> own;
      Connection* batch = batchConnection();
      if (!batch) own = std::make_unique<Connection>(path, false);
      Connection& conn = batch ? *batch : *own;
      if (!conn.hasTable()) return QX_S_OK;
      // Key paths under "a\b" are those from "a\b\" up to, not including, "a\b]" (']' follows
      // '\' in byte order).
      Statement st(conn,
                   "SELECT root, key, name, type, data FROM settings"
                   " WHERE (?1 = 0 OR root = ?1)"
                   "   AND (?2 = '' OR key_lc = ?2 OR (key_lc >= ?3 AND key_lc < ?4))"
                   " ORDER BY root, key_lc, name_lc");
      st.bind(1, root);
      st.bind(2, prefix);
      st.bind(3, prefix + "\\");
      st.bind(4, prefix + "]");
      while (st.step()) {
        const void* blob = sqlite3_column_blob(st.get(), 4);
        int bytes = sqlite3_column_bytes(st.get(), 4);
        rows.push_back(
            Row{static_cast<uint32_t>(sqlite3_column_int64(st.get(), 0)), textColumn(st.get(), 1),
                textColumn(st.get(), 2), static_cast<uint32_t>(sqlite3_column_int64(st.get(), 3)),
                blob ? std::string(static_cast<const char*>(blob), static_cast<size_t>(bytes))
                     : std::string()});
      }
    }
    for (const Row& row : rows) {
      if (visit(context, row.root, row.key.c_str(), row.name.c_str(), row.type, row.data.data(),
                static_cast<uint32_t>(row.data.size())) != 0)
        break;
    }
    return QX_S_OK;
  });
}

extern "C" QXRESULT QXRegistryBeginBatch(void) {
  ++t_batch.depth;
  return QX_S_OK;
}

extern "C" QXRESULT QXRegistryCommitBatch(void) {
  return guarded([]() { return t_batch.commit(); });
}

extern "C" QXRESULT QXRegistryRollbackBatch(void) {
  t_batch.rollback();
  return QX_S_OK;
}

extern "C" const char* QXRegistryLastFailure(void) {
  return t_lastFailure.c_str();
}

extern "C" QXRESULT QXRegistryEndBatch(void) {
  if (t_batch.depth == 0) return QX_E_FAIL;
  if (--t_batch.depth > 0) return QX_S_OK;
  QXRESULT result = guarded([]() { return t_batch.commit(); });
  t_batch.connection.reset();
  return result;
}
