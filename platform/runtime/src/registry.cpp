// The platform registry over SQLite: "$QX_HOME/registry.db", one table of settings.
//
// Every call opens its own connection and closes it before it returns, so a change of the runtime
// home between calls, a fork or a second thread needs no care. Writes run in BEGIN IMMEDIATE
// transactions with a busy time-out, so concurrent writers wait for each other and no write is
// lost. The store uses the rollback journal (journal_mode DELETE): nothing but registry.db stays
// behind between calls.
#include "qx/registry.h"

#include <errno.h>
#include <locale.h>
#include <sqlite3.h>
#include <string.h>
#include <sys/stat.h>
#include <wctype.h>

#include <new>
#include <string>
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

// A failure to hand back as a result code.
struct Failure {
  QXRESULT code;
};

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
    default:
      return QX_E_FAIL;
  }
}

void check(int rc) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw Failure{resultFromSqlite(rc)};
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
  if (stat(path.c_str(), &st) == 0) return true;
  if (errno == ENOENT) return false;
  throw Failure{qx::internal::resultFromErrno(errno)};
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) {
    check(sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr));
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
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
    check(rc);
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
    qx::keepStoreFileMode(path, kStoreMode, create);
    int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK && !create) {
      // A store the caller may only read still answers reads.
      sqlite3_close(m_db);
      m_db = nullptr;
      rc = sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
    }
    if (rc != SQLITE_OK) {
      QXRESULT code = rc == SQLITE_CANTOPEN ? QX_E_ACCESSDENIED : resultFromSqlite(rc);
      sqlite3_close(m_db);
      m_db = nullptr;
      throw Failure{code};
    }
    check(sqlite3_busy_timeout(m_db, kBusyTimeoutMs));
  }
  ~Connection() {
    if (m_inTransaction) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(m_db);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  sqlite3* db() const { return m_db; }
  void exec(const char* sql) { check(sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr)); }

  void beginWrite() {
    exec("BEGIN IMMEDIATE");
    m_inTransaction = true;
    exec(kSchema);
  }
  void commit() {
    exec("COMMIT");
    m_inTransaction = false;
  }
  bool hasTable() {
    Statement st(m_db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'settings'");
    return st.step();
  }

 private:
  sqlite3* m_db = nullptr;
  bool m_inTransaction = false;
};

// Runs `body` and turns whatever it throws into a result code.
template <typename F>
QXRESULT guarded(F&& body) {
  try {
    return body();
  } catch (const Failure& f) {
    return f.code;
  } catch (const qx::Exception& e) {
    return e.getResult() < 0 ? e.getResult() : QX_E_FAIL;
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (...) {
    return QX_E_FAIL;
  }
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
    std::string path = storePath();
    if (!storeExists(path)) return QX_E_NOTFOUND;
    Connection conn(path, false);
    if (!conn.hasTable()) return QX_E_NOTFOUND;
    Statement st(
        conn.db(),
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
  });
}

extern "C" QXRESULT QXRegistrySetValue(uint32_t root, const wchar_t* keyPath,
                                       const wchar_t* valueName, uint32_t type, const void* data,
                                       uint32_t size) {
  if (!validRoot(root) || !keyPath || !valueName || type > QX_REG_MAX_TYPE ||
      size > QX_REG_MAX_DATA || (!data && size > 0))
    return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    std::string keyLower = toUtf8(keyPath, true);
    std::string nameLower = toUtf8(valueName, true);
    std::string key = toUtf8(keyPath, false);
    std::string name = toUtf8(valueName, false);
    Connection conn(storePath(), true);
    conn.beginWrite();
    {
      Statement st(conn.db(),
                   "INSERT INTO settings (root, key_lc, name_lc, key, name, type, data)"
                   " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)"
                   " ON CONFLICT (root, key_lc, name_lc)"
                   " DO UPDATE SET type = excluded.type, data = excluded.data");
      st.bind(1, root);
      st.bind(2, keyLower);
      st.bind(3, nameLower);
      st.bind(4, key);
      st.bind(5, name);
      st.bind(6, type);
      st.bindBlob(7, data, size);
      st.step();
    }
    conn.commit();
    return QX_S_OK;
  });
}

extern "C" QXRESULT QXRegistryDeleteValue(uint32_t root, const wchar_t* keyPath,
                                          const wchar_t* valueName) {
  if (!validRoot(root) || !keyPath || !valueName) return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    std::string key = toUtf8(keyPath, true);
    std::string name = toUtf8(valueName, true);
    std::string path = storePath();
    if (!storeExists(path)) return QX_E_NOTFOUND;
    Connection conn(path, true);
    conn.beginWrite();
    {
      Statement st(conn.db(),
                   "DELETE FROM settings WHERE root = ?1 AND key_lc = ?2 AND name_lc = ?3");
      st.bind(1, root);
      st.bind(2, key);
      st.bind(3, name);
      st.step();
    }
    bool deleted = sqlite3_changes(conn.db()) > 0;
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
      Connection conn(path, false);
      if (!conn.hasTable()) return QX_S_OK;
      // Key paths under "a\b" are those from "a\b\" up to, not including, "a\b]" (']' follows
      // '\' in byte order).
      Statement st(conn.db(),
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
