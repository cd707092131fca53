// libqxdbmgmt: the database engine's management library.
//
// The engine keeps its catalogue in the runtime home ("$QX_HOME/engine.db", SQLite): the
// databases it knows (name, dictionary directory, flags word, secured flag), its users (name,
// salted PBKDF2-HMAC-SHA256 hash of the password) and what each user may switch (per database,
// or every database for an administrator). Database and user names are compared without regard
// to ASCII letter case. The catalogue is its owner's alone (mode 0600): a wider one is narrowed
// when it is opened, with a line on standard error. It is used only when the runtime trusts it
// and its home (qx/trust.h), and never through a symbolic link (KR_E_UNTRUSTED otherwise).
//
// Logins are the boundary of a secured database: only a user with the right to switch it (or an
// administrator) may change its flags word. An engine without users accepts any login, and its
// sessions may read and switch every unsecured database as before; a secured database refuses to
// be switched by them (KR_E_NOUSERS) until an engine user with the right to switch it is added.
// Unsecured databases may be switched by any session.
//
// Every function returns a 16-bit signed status: 0 success, KR_S_* positive answers (a name the
// engine does not know), KR_E_* negative failures. Texts are narrow, NUL-terminated bytes in the
// default character encoding. No function throws; a store failure becomes KR_E_STORE.
//
// Sessions: KrStart prepares the catalogue; KrConnectServer opens a session and writes its handle.
// Handles are process-local: only a handle handed out by a successful KrConnectServer of this
// process is accepted by the calls that take one; any other value gets KR_E_BADHANDLE. A handle
// stays valid until the process ends.
//
// Thread-safety: every function may be called from any thread; each call opens its own
// connection to the catalogue. Several processes may use the same catalogue at once; writers wait
// for each other (several seconds at most, then KR_E_BUSY), and a wait longer than a second is
// told on standard error.
#ifndef QX_DBMGMT_H_
#define QX_DBMGMT_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Statuses.
#define KR_S_OK 0
#define KR_S_DB_NOT_FOUND 7013       // the engine knows no database of that name
#define KR_S_USER_NOT_FOUND 7014     // the engine knows no user of that name
#define KR_E_STORE (-3000)           // the catalogue cannot be opened, read or written
#define KR_E_BUSY (-3001)            // another process kept the catalogue locked too long
#define KR_E_INVALIDARG (-3002)      // a null pointer, an empty or overlong name or path
#define KR_E_NOTSTARTED (-3003)      // KrConnectServer before a successful KrStart
#define KR_E_UNKNOWN_SERVER (-3004)  // the server name does not name this machine
#define KR_E_LOGIN (-3005)           // unknown user or wrong password
#define KR_E_BADHANDLE (-3006)       // not a handle of an authenticated session of this process
#define KR_E_EXISTS (-3007)          // a database or user of that name exists already
#define KR_E_NOMEM (-3008)           // out of memory or no random bytes for a salt
#define KR_S_RIGHT_NOT_FOUND 7015    // the user did not have the right to be taken back
#define KR_E_NORIGHT (-3009)         // the session's user may not switch this secured database
#define KR_E_NOUSERS (-3010)         // a secured database, switched with no engine user: add one
#define KR_E_SHORTPASSWORD (-3011)   // a password shorter than KR_MIN_PASSWORD bytes
#define KR_E_UNTRUSTED (-3012)       // the runtime home or the catalogue is not trusted

// Limits, in bytes without the terminator.
#define KR_MAX_NAME 255   // database and user names
#define KR_MAX_PATH 4095  // dictionary directory
#define KR_MIN_PASSWORD 8
#define KR_MAX_PASSWORD 1024

// Flags word bit: the database uses the generation-2 dictionary.
#define KR_DBFLAG_GENERATION2 0x20u

// Prepares the engine's catalogue (creates it when missing). `reserved` must be 0.
int16_t KrStart(int32_t reserved);

// Why the calling thread's last call failed on the catalogue or the runtime home, in words with
// the path ("the engine catalogue /var/lib/qx/engine.db: another process holds it locked, ...");
// "" when the last failure was not of the catalogue. Valid until the thread's next call.
const char* KrLastFailure(void);

// Opens a session with the engine named `server`, which must name this machine: "localhost",
// "localhost.localdomain", "ip6-localhost", "ip6-loopback", a 127.x.x.x address, "::1", or the
// host's own name (gethostname); compared without regard to case. Any other name:
// KR_E_UNKNOWN_SERVER. When the engine has users, `user` and `password` must be those of one of
// them (else KR_E_LOGIN); an engine without users accepts any credentials (its sessions switch no
// secured database: KrModifyDatabase). On success (0) *handle holds the session handle; on
// failure it is left unchanged.
int16_t KrConnectServer(const char* server, const char* user, const char* password,
                        int32_t* handle);

// *secured = 1 when the database is secured, 0 when not. KR_S_DB_NOT_FOUND for an unknown name.
int16_t KrIsDatabaseSecured(int32_t handle, const char* dbName, int32_t* secured);

// The database's dictionary directory as the catalogue holds it, NUL-terminated, into
// `directory` of `size` bytes. KR_E_INVALIDARG when it does not fit; KR_S_DB_NOT_FOUND for an
// unknown name.
int16_t KrGetDbDirectory(int32_t handle, const char* dbName, char* directory, uint32_t size);
// *flags = the database's flags word. The session remembers the value it read, for
// KrModifyDatabase. KR_S_DB_NOT_FOUND for an unknown name.
int16_t KrGetDbFlags(int32_t handle, const char* dbName, uint32_t* flags);

// Stores a new flags word for the database, durably, in one transaction. The three reserved
// arguments must be null. When this session read the database's flags with KrGetDbFlags, only
// the bits the caller changed relative to that reading are applied to the stored word, so a
// concurrent change of other bits by another session is kept (no lost update); otherwise the
// whole word is stored. KR_S_DB_NOT_FOUND for an unknown name. A secured database is changed only
// for a session whose user may switch it (KrAdmGrantSwitch), as the catalogue says at this call:
// KR_E_NORIGHT otherwise, KR_E_NOUSERS for a session opened while the engine had no users.
int16_t KrModifyDatabase(int32_t handle, const char* dbName, const void* reserved1,
                         const void* reserved2, const void* reserved3, uint32_t flags);

// Administration (the admin tool). These work on the catalogue directly, without a session:
// whoever can write the runtime home administers the engine.

typedef struct KRDBINFO {
  char name[KR_MAX_NAME + 1];
  char dictionaryDirectory[KR_MAX_PATH + 1];
  uint32_t flags;
  int32_t secured;  // 1 or 0
} KRDBINFO;

// Adds a database. KR_E_EXISTS when the name is taken; KR_E_INVALIDARG for an empty or overlong
// name or directory.
int16_t KrAdmCreateDatabase(const char* name, const char* dictionaryDirectory, int32_t secured,
                            uint32_t flags);
// Removes a database from the catalogue (its files are not touched). KR_S_DB_NOT_FOUND.
int16_t KrAdmDropDatabase(const char* name);
// Fills *info. KR_S_DB_NOT_FOUND.
int16_t KrAdmGetDatabase(const char* name, KRDBINFO* info);
// Calls `visit` for every database, ordered by name; stops early when visit returns non-zero.
typedef int (*KrDbVisitFn)(void* context, const KRDBINFO* info);
int16_t KrAdmListDatabases(KrDbVisitFn visit, void* context);

// Adds an engine user with a password of KR_MIN_PASSWORD to KR_MAX_PASSWORD bytes, stored as a
// salted hash; the user may switch no secured database until a right is granted. KR_E_EXISTS
// when the name is taken, KR_E_SHORTPASSWORD, KR_E_INVALIDARG for an overlong password.
int16_t KrAdmAddUser(const char* name, const char* password);
// Gives an engine user a new password (as KrAdmAddUser). KR_S_USER_NOT_FOUND.
int16_t KrAdmSetUserPassword(const char* name, const char* password);
// Removes an engine user and its rights. KR_S_USER_NOT_FOUND.
int16_t KrAdmDeleteUser(const char* name);

// Gives the user the right to switch the database `dbName`, or, with dbName null, every database
// (the user becomes an administrator). Granting a right the user has is no error.
// KR_S_USER_NOT_FOUND, KR_S_DB_NOT_FOUND. Dropping a database takes its rights with it.
int16_t KrAdmGrantSwitch(const char* user, const char* dbName);
// Takes that right back (dbName null: the administrator's). KR_S_USER_NOT_FOUND,
// KR_S_RIGHT_NOT_FOUND when the user did not have it.
int16_t KrAdmRevokeSwitch(const char* user, const char* dbName);

typedef struct KRUSERINFO {
  char name[KR_MAX_NAME + 1];
  int32_t administrator;         // 1: may switch every database
  uint32_t databaseCount;        // the databases it may switch by name...
  const char* const* databases;  // ...in name order; valid during the visit only
} KRUSERINFO;
// Calls `visit` for every engine user, ordered by name; stops early when visit returns non-zero.
typedef int (*KrUserVisitFn)(void* context, const KRUSERINFO* info);
int16_t KrAdmListUsers(KrUserVisitFn visit, void* context);

#ifdef __cplusplus
}  // extern "C"

#include <string>

namespace qx {

// The two forms in which the tools put an engine status in words.
enum class EngineStatusForm {
  // What went wrong, after what was being done: "cannot drop database 'hr': database not found".
  kWhatFailed,
  // What the engine did, after "the engine": "the engine refused the login: the user name or
  // password is wrong".
  kWhatTheEngineDid,
};

// The words of `status` in `form`, without its number; a failure of the catalogue whose cause
// KrLastFailure gives (KR_E_STORE, KR_E_BUSY) is said with that cause. "" when the status has no
// words of its own in that form: the caller says its number. The engine's one table of status
// words.
std::string engineStatusWords(int16_t status, EngineStatusForm form);

}  // namespace qx
#endif

#endif  // QX_DBMGMT_H_
