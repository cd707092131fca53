// The administration of engine users: passwords and the rights to switch databases. Each function
// catches everything at its boundary and returns a status.
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "catalog.h"
#include "guard.h"
#include "password.h"
#include "qx/dbmgmt.h"

namespace qx::dbmgmt {
namespace {

// The stored spelling of the name that `sql` (one column, ?1 = name) finds: 1 found, 0 not found,
// negative on failure.
int16_t storedName(Catalog& catalog, const char* sql, const char* name, std::string* stored) {
  Statement stmt;
  int16_t st = catalog.prepare(sql, stmt);
  // A failed prepare skips the bind, and either failure returns before the step.
  if (st != 0 || (st = stmt.bindText(1, name)) != 0) return st;
  // *stored is written only when a row came; on 0 or a failure it keeps what it held.
  if ((st = stmt.step()) == 1) *stored = stmt.columnText(0);
  return st;
}

// Turns the 1 of storedName into 0 and its 0 into KR_S_USER_NOT_FOUND, so callers need only test
// for a status other than 0.
int16_t findUser(Catalog& catalog, const char* name, std::string* stored) {
  int16_t st = storedName(catalog, "SELECT name FROM users WHERE name = ?1", name, stored);
  return st < 0 ? st : (st == 0 ? KR_S_USER_NOT_FOUND : 0);
}

// The database's stored name, or "" (every database) for a null name.
int16_t findDatabaseName(Catalog& catalog, const char* name, std::string* stored) {
  // The empty name is what switch_rights.db_name holds for the right to every database;
  // KrAdmListUsers reads it back as the administrator mark.
  if (!name) {
    stored->clear();
    return 0;
  }
  int16_t st = storedName(catalog, "SELECT name FROM databases WHERE name = ?1", name, stored);
  return st < 0 ? st : (st == 0 ? KR_S_DB_NOT_FOUND : 0);
}

// Runs one statement whose parameters are texts; *changes gets the rows it changed.
int16_t run(Catalog& catalog, const char* sql, const std::vector<std::string>& args,
            int* changes = nullptr) {
  Statement stmt;
  int16_t st = catalog.prepare(sql, stmt);
  // SQL parameters count from 1, so args[0] goes to ?1. The first failed bind ends the loop.
  for (size_t i = 0; st == 0 && i < args.size(); ++i)
    st = stmt.bindText(static_cast<int>(i + 1), args[i]);
  // Only a negative step is a failure; a 0 or 1 from it ends as 0. On failure *changes is left as
  // it was.
  if (st != 0 || (st = stmt.step()) < 0) return st;
  if (changes) *changes = stmt.changes();
  return 0;
}

// Stores a new hash of `password` for the user: inserted when `add`, else replaced.
int16_t storePassword(const char* name, const char* password, bool add) {
  // Name and password are checked first, so refused input costs neither a hash nor an open
  // catalogue.
  if (!validName(name)) return KR_E_INVALIDARG;
  size_t length = 0;
  if (int16_t st = checkPassword(password, &length); st != 0) return st;
  return guarded([&]() -> int16_t {
    PasswordHash hash;
    // The hash is made before the catalogue is opened, so the slow work does not hold it and a
    // failed hash leaves it untouched.
    if (int16_t st = hashPassword(std::string(password, length), hash); st != 0) return st;
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    Statement stmt;
    // Both statements number their parameters alike, with the name as ?4, so one sequence of binds
    // serves them both. Keep the numbers in step when a column is added.
    int16_t st = catalog.prepare(
        add ? "INSERT INTO users(salt, hash, iterations, name) VALUES (?1, ?2, ?3, ?4)"
            : "UPDATE users SET salt = ?1, hash = ?2, iterations = ?3 WHERE name = ?4",
        stmt);
    if (st != 0) return st;
    if ((st = stmt.bindBlob(1, hash.salt)) != 0 || (st = stmt.bindBlob(2, hash.hash)) != 0 ||
        (st = stmt.bindInt(3, hash.iterations)) != 0 || (st = stmt.bindText(4, name)) != 0)
      return st;
    if ((st = stmt.step()) < 0) return st;
    // An UPDATE that matches no row still succeeds, so only the count of changed rows reveals an
    // unknown user.
    return !add && stmt.changes() == 0 ? KR_S_USER_NOT_FOUND : 0;
  });
}

}  // namespace
}  // namespace qx::dbmgmt

using namespace qx::dbmgmt;

// Writes no right: the new user gets those through KrAdmGrantSwitch.
extern "C" int16_t KrAdmAddUser(const char* name, const char* password) {
  return storePassword(name, password, true);
}

// Touches only the users row, so the rights the user holds stay as they are.
extern "C" int16_t KrAdmSetUserPassword(const char* name, const char* password) {
  return storePassword(name, password, false);
}

// The user and the rights go in one transaction; rights left behind would pass to a later user of
// the same name.
extern "C" int16_t KrAdmDeleteUser(const char* name) {
  if (!validName(name)) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    return inTransaction([&](Catalog& catalog) -> int16_t {
      int changes = 0;
      if (int16_t st = run(catalog, "DELETE FROM users WHERE name = ?1", {name}, &changes); st != 0)
        return st;
      // Deleting the user first tells whether the name exists, before any right is touched.
      if (changes == 0) return KR_S_USER_NOT_FOUND;
      return run(catalog, "DELETE FROM switch_rights WHERE user_name = ?1", {name});
    });
  });
}

extern "C" int16_t KrAdmGrantSwitch(const char* user, const char* dbName) {
  if (!validName(user) || (dbName && !validName(dbName))) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    return inTransaction([&](Catalog& catalog) -> int16_t {
      std::string userName, database;
      // The stored spellings are inserted rather than the caller's, so that user_name equals
      // users.name in the join of KrAdmListUsers.
      if (int16_t st = findUser(catalog, user, &userName); st != 0) return st;
      if (int16_t st = findDatabaseName(catalog, dbName, &database); st != 0) return st;
      // A row that a unique key refuses is skipped without an error, and the count of changes is
      // not asked for, so such a repeated grant also returns 0.
      return run(catalog, "INSERT OR IGNORE INTO switch_rights(user_name, db_name) VALUES (?1, ?2)",
                 {userName, database});
    });
  });
}

// The database name is not looked up, unlike in KrAdmGrantSwitch, so a right to a database no
// longer in the catalogue can still be taken away.
extern "C" int16_t KrAdmRevokeSwitch(const char* user, const char* dbName) {
  if (!validName(user) || (dbName && !validName(dbName))) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    Catalog catalog;
    if (int16_t st = catalog.open(); st != 0) return st;
    std::string userName;
    if (int16_t st = findUser(catalog, user, &userName); st != 0) return st;
    int changes = 0;
    // A null dbName removes only the row with the empty name; rights to named databases stay.
    // Likewise, naming one database does not narrow a right to all: a user holding only that gets
    // KR_S_RIGHT_NOT_FOUND.
    if (int16_t st = run(catalog, "DELETE FROM switch_rights WHERE user_name = ?1 AND db_name = ?2",
                         {userName, dbName ? dbName : ""}, &changes);
        st != 0)
      return st;
    return changes == 0 ? KR_S_RIGHT_NOT_FOUND : 0;
  });
}

extern "C" int16_t KrAdmListUsers(KrUserVisitFn visit, void* context) {
  if (!visit) return KR_E_INVALIDARG;
  return guarded([&]() -> int16_t {
    struct User {
      std::string name;
      bool administrator = false;
      std::vector<std::string> databases;
    };
    std::vector<User> users;
    {
      Catalog catalog;
      if (int16_t st = catalog.open(); st != 0) return st;
      Statement stmt;
      // One row per user, then one per right, users and databases in name order.
      int16_t st = catalog.prepare(
          "SELECT u.name, r.db_name FROM users u LEFT JOIN switch_rights r ON r.user_name = u.name"
          " ORDER BY u.name COLLATE NOCASE, r.db_name COLLATE NOCASE",
          stmt);
      if (st != 0) return st;
      // The rows (ann, ""), (ann, "Sales"), (bob, null) give ann as administrator with one
      // database, and bob with none.
      while ((st = stmt.step()) == 1) {
        const std::string name = stmt.columnText(0);
        // The ordering keeps a user's rows together, so comparing with the last entry is enough to
        // find where the next user begins.
        if (users.empty() || users.back().name != name) users.push_back(User{name, false, {}});
        // The left join gives a user without rights one row with a null database; the user is
        // listed all the same.
        if (stmt.columnIsNull(1)) continue;
        const std::string database = stmt.columnText(1);
        if (database.empty())
          users.back().administrator = true;
        else
          users.back().databases.push_back(database);
      }
      // A failure midway returns before any visit, so the visitor never sees a partial list.
      if (st < 0) return st;
    }
    // The catalogue is closed before any visit: the visitor may call back into the library.
    for (const User& user : users) {
      // The record and its array of names last only for this visit; a visitor that keeps anything
      // must copy it.
      KRUSERINFO info;
      memset(&info, 0, sizeof info);
      // At most one byte less than the field is copied, so the zeroed record keeps its terminating
      // zero and a longer name is cut.
      memcpy(info.name, user.name.data(), std::min(user.name.size(), sizeof info.name - 1));
      info.administrator = user.administrator ? 1 : 0;
      std::vector<const char*> names;
      for (const std::string& database : user.databases) names.push_back(database.c_str());
      info.databaseCount = static_cast<uint32_t>(names.size());
      info.databases = names.data();
      // A result other than 0 from the visitor ends the list early, which still counts as success.
      if (visit(context, &info) != 0) break;
    }
    return 0;
  });
}
