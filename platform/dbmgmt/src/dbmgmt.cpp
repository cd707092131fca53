// The C functions of libqxdbmgmt. Each catches everything at its boundary and returns a status.
#include "qx/dbmgmt.h"

#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "catalog.h"
#include "guard.h"
#include "password.h"
#include "server_name.h"

namespace qx::dbmgmt {
namespace {

// Sessions of this process: who logged in, and the flags words read through the session (by
// lower-case database name).
struct Session {
  std::string user;  // the engine user of the login; empty for an engine without users
  std::map<std::string, uint32_t> flagsRead;
};

std::mutex g_sessionsMutex;
std::map<int32_t, Session> g_sessions;
int32_t g_nextHandle = 1;
std::atomic<bool> g_started{false};

std::string lowerAscii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

bool validSession(int32_t handle) {
  std::lock_guard<std::mutex> lock(g_sessionsMutex);
  return g_sessions.count(handle) != 0;
}

// Reads a database's row: 1 found, 0 not found, negative on failure.
int16_t readDatabase(Catalog& catalog, const char* name, KRDBINFO& info) {
  Statement stmt;
  if (int16_t st = catalog.prepare(
          "SELECT name, dict_dir, flags, secured FROM databases WHERE name = ?1", stmt);
      st != 0)
    return st;
  if (int16_t st = stmt.bindText(1, name); st != 0) return st;
  int16_t st = stmt.step();
  if (st <= 0) return st;
  std::string n = stmt.columnText(0), dir = stmt.columnText(1);
  memset(&info, 0, sizeof info);
  memcpy(info.name, n.data(), std::min(n.size(), sizeof info.name - 1));
  memcpy(info.dictionaryDirectory, dir.data(),
         std::min(dir.size(), sizeof info.dictionaryDirectory - 1));
  info.flags = static_cast<uint32_t>(stmt.columnInt(2));
  info.secured = stmt.columnInt(3) != 0 ? 1 : 0;
  return 1;
}

// Reads a database's row: 0 found, KR_S_DB_NOT_FOUND, or negative on failure.
int16_t findDatabase(Catalog& catalog, const char* name, KRDBINFO& info) {
  int16_t st = readDatabase(catalog, name, info);
  if (st < 0) return st;
  return st == 0 ? KR_S_DB_NOT_FOUND : 0;
}

// 1 when the one-column query `sql` gives a row, 0 when not, or a failure status. `args` are bound
// to ?1, ?2, ... as texts.
int16_t anyRow(Catalog& catalog, const char* sql, std::initializer_list<std::string> args = {}) {
  Statement stmt;
  if (int16_t st = catalog.prepare(sql, stmt); st != 0) return st;
  int index = 0;
  for (const std::string& arg : args)
    if (int16_t st = stmt.bindText(++index, arg); st != 0) return st;
  return stmt.step();
}

// Whether the credentials let a session in: 0 with *sessionUser set (empty for an engine without
// users), KR_E_LOGIN or a failure status.
int16_t authenticate(Catalog& catalog, const char* user, const char* password,
                     std::string* sessionUser) {
  int16_t st = anyRow(catalog, "SELECT 1 FROM users LIMIT 1");
  if (st < 0) return st;
  if (st == 0) {
    // An engine without users lets any login in; such a session switches no secured database
    // (maySwitch).
    sessionUser->clear();
    return 0;
  }

  PasswordHash stored;
  bool known = false;
  if (user && password && validName(user) &&
      strnlen(password, KR_MAX_PASSWORD + 1) <= KR_MAX_PASSWORD) {
    Statement stmt;
    if (int16_t st =
            catalog.prepare("SELECT salt, hash, iterations, name FROM users WHERE name = ?1", stmt);
        st != 0)
      return st;
    if (int16_t st = stmt.bindText(1, user); st != 0) return st;
    int16_t st = stmt.step();
    if (st < 0) return st;
    if (st == 1) {
      known = true;
      stored.salt = stmt.columnBlob(0);
      stored.hash = stmt.columnBlob(1);
      stored.iterations = static_cast<uint32_t>(stmt.columnInt(2));
      *sessionUser = stmt.columnText(3);
    }
  }
  if (!known) {
    // Spend the same work for an unknown user as for a wrong password.
    PasswordHash dummy;
    dummy.salt.assign(kSaltSize, 0);
    dummy.hash.assign(kHashSize, 0);
    dummy.iterations = kPbkdf2Iterations;
    verifyPassword(password ? password : "", dummy);
    return KR_E_LOGIN;
  }
  return verifyPassword(password, stored) ? 0 : KR_E_LOGIN;
}

// Whether the session's user may change the flags of the database `info`: 0, KR_E_NORIGHT,
// KR_E_NOUSERS (a session opened while the engine had no users) or a failure status. Any session
// may change an unsecured database; a secured one needs a user that exists now and has the right
// to switch it, or every database.
int16_t maySwitch(Catalog& catalog, const std::string& user, const KRDBINFO& info) {
  if (!info.secured) return 0;
  if (user.empty()) return KR_E_NOUSERS;
  const int16_t st = anyRow(catalog,
                            "SELECT 1 FROM switch_rights r JOIN users u ON u.name = r.user_name"
                            " WHERE r.user_name = ?1 AND (r.db_name = ?2 OR r.db_name = '')",
                            {user, info.name});
  if (st < 0) return st;
  return st == 1 ? 0 : KR_E_NORIGHT;
}

}  // namespace
}  // namespace qx::dbmgmt

using namespace qx::dbmgmt;

extern "C" int16_t KrStart(int32_t reserved) {
  if (reserved != 0) return KR_E_INVALIDARG;
  return guarded([] {
    Catalog catalog;
    int16_t st = catalog.open();
    if (st == 0) g_started = true;
    return st;
  });
}

extern "C" const char* KrLastFailure(void) {
  return lastFailureText();
}

extern "C" int16_t KrConnectServer(const char* server, const char* user, const char* password,
                                   int32_t* handle) {
  if (!server || !handle) return KR_E_INVALIDARG;
  if (!g_started) return KR_E_NOTSTARTED;
  if (!isLocalServerName(server)) return KR_E_UNKNOWN_SERVER;
  return guarded([&]() -> int16_t {
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    std::string sessionUser;
    if (int16_t st = authenticate(catalog, user, password, &sessionUser); st != 0) return st;
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    if (g_nextHandle == INT32_MAX) return KR_E_NOMEM;
    int32_t h = g_nextHandle++;
    g_sessions.emplace(h, Session{sessionUser, {}});
    *handle = h;
    return 0;
  });
}

namespace {

// A session's look at one database: the handle and the arguments checked (`argumentsValid`
// besides the name), the database found in the catalogue; then `use` with what the catalogue
// holds of it, its status the call's.
template <typename Use>
int16_t readDatabase(int32_t handle, const char* dbName, bool argumentsValid, Use use) {
  if (!validSession(handle)) return KR_E_BADHANDLE;
  if (!validName(dbName) || !argumentsValid) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    KRDBINFO info;
    if (int16_t st = findDatabase(catalog, dbName, info); st != 0) return st;
    return use(info);
  });
}

}  // namespace

extern "C" int16_t KrIsDatabaseSecured(int32_t handle, const char* dbName, int32_t* secured) {
  return readDatabase(handle, dbName, secured != nullptr, [&](const KRDBINFO& info) -> int16_t {
    *secured = info.secured;
    return 0;
  });
}

extern "C" int16_t KrGetDbDirectory(int32_t handle, const char* dbName, char* directory,
                                    uint32_t size) {
  return readDatabase(handle, dbName, directory && size != 0,
                      [&](const KRDBINFO& info) -> int16_t {
                        const size_t length =
                            strnlen(info.dictionaryDirectory, sizeof info.dictionaryDirectory);
                        if (length >= size) return KR_E_INVALIDARG;
                        memcpy(directory, info.dictionaryDirectory, length);
                        directory[length] = '\0';
                        return 0;
                      });
}

extern "C" int16_t KrGetDbFlags(int32_t handle, const char* dbName, uint32_t* flags) {
  return readDatabase(handle, dbName, flags != nullptr, [&](const KRDBINFO& info) -> int16_t {
    {
      std::lock_guard<std::mutex> lock(g_sessionsMutex);
      auto it = g_sessions.find(handle);
      if (it == g_sessions.end()) return KR_E_BADHANDLE;
      it->second.flagsRead[lowerAscii(dbName)] = info.flags;
    }
    *flags = info.flags;
    return 0;
  });
}

extern "C" int16_t KrModifyDatabase(int32_t handle, const char* dbName, const void* reserved1,
                                    const void* reserved2, const void* reserved3, uint32_t flags) {
  if (!validSession(handle)) return KR_E_BADHANDLE;
  if (!validName(dbName) || reserved1 || reserved2 || reserved3) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    const std::string key = lowerAscii(dbName);
    bool haveRead = false;
    uint32_t read = 0;
    std::string user;
    {
      std::lock_guard<std::mutex> lock(g_sessionsMutex);
      const Session& session = g_sessions.at(handle);
      user = session.user;
      if (auto it = session.flagsRead.find(key); it != session.flagsRead.end()) {
        haveRead = true;
        read = it->second;
      }
    }
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    Transaction tx(catalog);
    if (int16_t st = tx.begin(); st != 0) return st;
    KRDBINFO info;
    int16_t st = findDatabase(catalog, dbName, info);
    if (st != 0) return st;
    if ((st = maySwitch(catalog, user, info)) != 0) return st;
    uint32_t stored = flags;
    if (haveRead) {
      const uint32_t changed = read ^ flags;
      stored = (info.flags & ~changed) | (flags & changed);
    }
    Statement update;
    if ((st = catalog.prepare("UPDATE databases SET flags = ?1 WHERE name = ?2", update)) != 0)
      return st;
    if ((st = update.bindInt(1, stored)) != 0 || (st = update.bindText(2, dbName)) != 0) return st;
    if ((st = update.step()) < 0) return st;
    if ((st = tx.commit()) != 0) return st;
    std::lock_guard<std::mutex> lock(g_sessionsMutex);
    g_sessions.at(handle).flagsRead[key] = stored;
    return 0;
  });
}

extern "C" int16_t KrAdmCreateDatabase(const char* name, const char* dictionaryDirectory,
                                       int32_t secured, uint32_t flags) {
  if (!validName(name) || !dictionaryDirectory) return KR_E_INVALIDARG;
  size_t dirLength = strnlen(dictionaryDirectory, KR_MAX_PATH + 1);
  if (dirLength == 0 || dirLength > KR_MAX_PATH) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    Statement stmt;
    int16_t st = catalog.prepare(
        "INSERT INTO databases(name, dict_dir, flags, secured) VALUES (?1, ?2, ?3, ?4)", stmt);
    if (st != 0) return st;
    if ((st = stmt.bindText(1, name)) != 0 || (st = stmt.bindText(2, dictionaryDirectory)) != 0 ||
        (st = stmt.bindInt(3, flags)) != 0 || (st = stmt.bindInt(4, secured ? 1 : 0)) != 0)
      return st;
    st = stmt.step();
    return st < 0 ? st : 0;
  });
}

extern "C" int16_t KrAdmDropDatabase(const char* name) {
  if (!validName(name)) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    return inTransaction([&](Catalog& catalog) -> int16_t {
      Statement drop, rights;
      int16_t st = catalog.prepare("DELETE FROM databases WHERE name = ?1", drop);
      if (st != 0 || (st = drop.bindText(1, name)) != 0 || (st = drop.step()) < 0) return st;
      if (drop.changes() == 0) return KR_S_DB_NOT_FOUND;
      // Its rights go with it: a database made later under the name starts without any.
      st = catalog.prepare("DELETE FROM switch_rights WHERE db_name = ?1", rights);
      if (st != 0 || (st = rights.bindText(1, name)) != 0) return st;
      st = rights.step();
      return st < 0 ? st : 0;
    });
  });
}

extern "C" int16_t KrAdmGetDatabase(const char* name, KRDBINFO* info) {
  if (!validName(name) || !info) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    return findDatabase(catalog, name, *info);
  });
}

extern "C" int16_t KrAdmListDatabases(KrDbVisitFn visit, void* context) {
  if (!visit) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    Statement stmt;
    if (int16_t st =
            catalog.prepare("SELECT name FROM databases ORDER BY name COLLATE NOCASE", stmt);
        st != 0)
      return st;
    // Collect names first: the visitor may call back into the library.
    std::vector<std::string> names;
    int16_t st;
    while ((st = stmt.step()) == 1) names.push_back(stmt.columnText(0));
    if (st < 0) return st;
    for (const std::string& name : names) {
      KRDBINFO info;
      st = readDatabase(catalog, name.c_str(), info);
      if (st < 0) return st;
      if (st == 0) continue;  // dropped meanwhile
      if (visit(context, &info) != 0) break;
    }
    return 0;
  });
}
