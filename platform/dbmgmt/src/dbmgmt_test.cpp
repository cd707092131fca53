/*
 * Checks the engine's C interface through real calls on a scratch home, along with the server name
 * check and the password hashing beneath it. The Engine tests share one path: the fixture starts
 * the engine, administrative calls set up databases and users without a handle, and sessions
 * opened by KrConnectServer then read or switch a database's flags. What a session did is mostly
 * confirmed by a separate administrative read, so a value held only by the session would not pass.
 * The EngineStore tests do without the fixture, because they need to choose the home themselves
 * before the first engine call. Name lookups are often made in another letter case on purpose,
 * since names match without regard to case.
 */
#include "qx/dbmgmt.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "password.h"
#include "qx/testsupport.h"
#include "server_name.h"

namespace {

using qx::dbmgmt::isLocalServerName;

TEST(ServerName, OnlyNamesOfThisMachine) {
  struct Case {
    const char* name;
    bool local;
  } cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"localhost.localdomain", true},
      {"ip6-localhost", true},
      {"127.0.0.1", true},
      {"127.1.2.3", true},
      {"::1", true},
      {"myhost", true},
      {"MYHOST", true},
      {"", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::2", false},
      {"db.example.com", false},
      {"localhost2", false},
      {"myhost.example.com", false},
      {"127.0.0.1 ", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(isLocalServerName(c.name, "myhost"), c.local) << "server name '" << c.name << "'";
  EXPECT_FALSE(isLocalServerName(nullptr, "myhost"));
  // An empty host name is not null, so the system is not asked for one, and an empty own name
  // matches nothing.
  EXPECT_FALSE(isLocalServerName("anything", ""));
}

TEST(ServerName, RealHostNameIsLocal) {
  char host[256] = {};
  // The zeroed buffer and the byte held back keep the name terminated even if gethostname cuts it.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_TRUE(isLocalServerName(host));
}

TEST(Password, HashVerifiesOnlyTheSamePassword) {
  // Two hashes of one password are needed to see the salt at work: with equal salts and iteration
  // counts the derivation would give equal hashes.
  qx::dbmgmt::PasswordHash a, b;
  ASSERT_EQ(qx::dbmgmt::hashPassword("secret", a), 0);
  ASSERT_EQ(qx::dbmgmt::hashPassword("secret", b), 0);
  EXPECT_EQ(a.salt.size(), qx::dbmgmt::kSaltSize);
  EXPECT_NE(a.salt, b.salt);  // fresh salt each time
  EXPECT_NE(a.hash, b.hash);
  EXPECT_TRUE(qx::dbmgmt::verifyPassword("secret", a));
  EXPECT_FALSE(qx::dbmgmt::verifyPassword("Secret", a));
  EXPECT_FALSE(qx::dbmgmt::verifyPassword("", a));
  // With 31 bytes left instead of 32, the size check in verifyPassword answers before anything is
  // derived or compared.
  a.hash.pop_back();
  EXPECT_FALSE(qx::dbmgmt::verifyPassword("secret", a));
}

// Gives each test a started engine with a home of its own. m_home is built with the fixture
// object, before SetUp runs, so KrStart already finds it; a failed start skips the test body.
class Engine : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(KrStart(0), 0); }
  // Uses EXPECT because the ASSERT macros only work in functions returning void; after a failed
  // login the caller gets whatever the handle then holds. The default empty user is accepted only
  // while the engine has no users, so tests that add one must pass a name and password.
  int32_t connect(const char* user = "", const char* password = "") {
    int32_t handle = -1;
    EXPECT_EQ(KrConnectServer("localhost", user, password, &handle), 0);
    return handle;
  }
  qx::test::ScopedHome m_home;
};

TEST_F(Engine, ConnectRefusesOtherServers) {
  int32_t handle = -1;
  EXPECT_EQ(KrConnectServer("db.example.com", "", "", &handle), KR_E_UNKNOWN_SERVER);
  EXPECT_EQ(KrConnectServer("", "", "", &handle), KR_E_UNKNOWN_SERVER);
  // A refused connection leaves the caller's handle as it was.
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(KrConnectServer(nullptr, "", "", &handle), KR_E_INVALIDARG);
  EXPECT_EQ(KrConnectServer("127.0.0.1", "", "", &handle), 0);
  EXPECT_GT(handle, 0);
  EXPECT_EQ(KrStart(1), KR_E_INVALIDARG);
}

TEST_F(Engine, UsersNeedTheirPassword) {
  // Adding the first user ends the open logins, which is why the empty and null logins below fail.
  ASSERT_EQ(KrAdmAddUser("admin", "s3cret-pw"), 0);
  EXPECT_EQ(KrAdmAddUser("ADMIN", "other-pw"), KR_E_EXISTS);
  EXPECT_EQ(KrAdmAddUser("bob", ""), KR_E_SHORTPASSWORD);
  // Seven bytes is one too few: "password", with eight, is accepted in a later test. Too long is a
  // different status from too short, and is refused rather than cut.
  EXPECT_EQ(KrAdmAddUser("bob", "7-bytes"), KR_E_SHORTPASSWORD);
  EXPECT_EQ(KrAdmAddUser("bob", std::string(KR_MAX_PASSWORD + 1, 'p').c_str()), KR_E_INVALIDARG);
  EXPECT_EQ(KrAdmAddUser("bob", nullptr), KR_E_INVALIDARG);

  int32_t handle = -1;
  // A wrong password and an unknown user give the same status, so the answer does not tell which
  // names exist.
  EXPECT_EQ(KrConnectServer("localhost", "admin", "wrong", &handle), KR_E_LOGIN);
  EXPECT_EQ(KrConnectServer("localhost", "nobody", "s3cret-pw", &handle), KR_E_LOGIN);
  EXPECT_EQ(KrConnectServer("localhost", "", "", &handle), KR_E_LOGIN);
  EXPECT_EQ(KrConnectServer("localhost", nullptr, nullptr, &handle), KR_E_LOGIN);
  EXPECT_EQ(handle, -1);
  EXPECT_EQ(KrConnectServer("localhost", "Admin", "s3cret-pw", &handle), 0);
  EXPECT_GT(handle, 0);

  // The password is nowhere in the catalogue in the clear.
  std::string store = qx::test::readFile(m_home.file("engine.db"));
  EXPECT_EQ(store.find("s3cret-pw"), std::string::npos);

  // A new password replaces the old one.
  EXPECT_EQ(KrAdmSetUserPassword("admin", "short"), KR_E_SHORTPASSWORD);
  EXPECT_EQ(KrAdmSetUserPassword("ghost", "new-password"), KR_S_USER_NOT_FOUND);
  ASSERT_EQ(KrAdmSetUserPassword("ADMIN", "new-password"), 0);
  EXPECT_EQ(KrConnectServer("localhost", "admin", "s3cret-pw", &handle), KR_E_LOGIN);
  EXPECT_EQ(KrConnectServer("localhost", "admin", "new-password", &handle), 0);

  // Removing the only user brings the engine back to the state without users, where the empty
  // login works once more.
  EXPECT_EQ(KrAdmDeleteUser("admin"), 0);
  EXPECT_EQ(KrAdmDeleteUser("admin"), KR_S_USER_NOT_FOUND);
  EXPECT_EQ(KrConnectServer("localhost", "", "", &handle), 0);  // no users: open again
}

TEST_F(Engine, UnauthenticatedHandlesAreRefused) {
  ASSERT_EQ(KrAdmCreateDatabase("demo", "/data/demo", 0, 0), 0);
  ASSERT_EQ(KrAdmAddUser("admin", "password"), 0);
  int32_t handle = -1;
  // The failed login is part of the setup: it leaves -1 in handle, which the loop then tries as a
  // session along with 0 and a number never handed out.
  ASSERT_EQ(KrConnectServer("localhost", "admin", "bad", &handle), KR_E_LOGIN);
  for (int32_t h : {handle, 0, 999999}) {
    // The value 5 is neither a secured answer nor the stored flags word, so any write to the
    // outputs by a refused call would show.
    int32_t secured = 5;
    uint32_t flags = 5;
    EXPECT_EQ(KrIsDatabaseSecured(h, "demo", &secured), KR_E_BADHANDLE) << h;
    EXPECT_EQ(KrGetDbFlags(h, "demo", &flags), KR_E_BADHANDLE) << h;
    EXPECT_EQ(KrModifyDatabase(h, "demo", nullptr, nullptr, nullptr, 1), KR_E_BADHANDLE) << h;
    EXPECT_EQ(secured, 5);
    EXPECT_EQ(flags, 5u);
  }
  // The loop tried to store 1 three times; the stored word must still be the 0 it was created
  // with.
  KRDBINFO info;
  ASSERT_EQ(KrAdmGetDatabase("demo", &info), 0);
  EXPECT_EQ(info.flags, 0u);
}

TEST_F(Engine, SecuredAnswerAndUnknownDatabase) {
  ASSERT_EQ(KrAdmCreateDatabase("open", "/d/open", 0, 0), 0);
  ASSERT_EQ(KrAdmCreateDatabase("locked", "/d/locked", 1, 0), 0);
  ASSERT_EQ(KrAdmAddUser("clerk", "clerk-password"), 0);
  int32_t handle = connect("clerk", "clerk-password");
  // Starts at -1 so that the 0 for an unsecured database has to be written by the call.
  int32_t secured = -1;
  EXPECT_EQ(KrIsDatabaseSecured(handle, "open", &secured), 0);
  EXPECT_EQ(secured, 0);
  EXPECT_EQ(KrIsDatabaseSecured(handle, "LOCKED", &secured), 0);
  EXPECT_EQ(secured, 1);
  EXPECT_EQ(KrIsDatabaseSecured(handle, "missing", &secured), KR_S_DB_NOT_FOUND);
  uint32_t flags = 0;
  EXPECT_EQ(KrGetDbFlags(handle, "missing", &flags), KR_S_DB_NOT_FOUND);
  EXPECT_EQ(KrModifyDatabase(handle, "missing", nullptr, nullptr, nullptr, 1), KR_S_DB_NOT_FOUND);
  // An empty name is an invalid argument, not a database that was not found.
  EXPECT_EQ(KrIsDatabaseSecured(handle, "", &secured), KR_E_INVALIDARG);
}

// A database's dictionary directory through a session: whole, or refused when the buffer is too
// small (nothing cut), and only for an authenticated session.
TEST_F(Engine, DictionaryDirectoryOfADatabase) {
  ASSERT_EQ(KrAdmCreateDatabase("demo", "/srv/qx/demo", 0, 0), 0);
  int32_t handle = connect();
  char dir[32] = "unchanged";
  EXPECT_EQ(KrGetDbDirectory(handle, "DEMO", dir, sizeof dir), 0);
  EXPECT_STREQ(dir, "/srv/qx/demo");
  // The path has 12 characters and needs 13 bytes with its terminator, so this buffer is one byte
  // short and must keep its old text.
  char small[12] = "unchanged";
  EXPECT_EQ(KrGetDbDirectory(handle, "demo", small, sizeof small), KR_E_INVALIDARG);
  EXPECT_STREQ(small, "unchanged");
  EXPECT_EQ(KrGetDbDirectory(handle, "demo", dir, 13), 0);  // exactly fits with its terminator
  EXPECT_EQ(KrGetDbDirectory(handle, "missing", dir, sizeof dir), KR_S_DB_NOT_FOUND);
  EXPECT_EQ(KrGetDbDirectory(handle, "demo", nullptr, sizeof dir), KR_E_INVALIDARG);
  EXPECT_EQ(KrGetDbDirectory(999999, "demo", dir, sizeof dir), KR_E_BADHANDLE);
}

// The first session reads 0x1003 and stores it with 0x20 added, giving 0x1023. A second session
// reads it back, which shows the word reached the store.
TEST_F(Engine, ModifyStoresTheFlagsWord) {
  ASSERT_EQ(KrAdmCreateDatabase("demo", "/d", 0, 0x1003), 0);
  int32_t handle = connect();
  uint32_t flags = 0;
  ASSERT_EQ(KrGetDbFlags(handle, "demo", &flags), 0);
  EXPECT_EQ(flags, 0x1003u);
  ASSERT_EQ(KrModifyDatabase(handle, "demo", nullptr, nullptr, nullptr, flags | 0x20), 0);
  int32_t other = connect();
  ASSERT_EQ(KrGetDbFlags(other, "demo", &flags), 0);
  EXPECT_EQ(flags, 0x1023u);
  // The pointer parameters must be null; a pointer to a valid int is refused all the same.
  int dummy = 0;
  EXPECT_EQ(KrModifyDatabase(handle, "demo", &dummy, nullptr, nullptr, 0), KR_E_INVALIDARG);
  // Without an earlier reading the whole word is stored.
  int32_t fresh = connect();
  // This session has read nothing to compare with, so 0x7 replaces 0x1023 outright and the bits
  // 0x1020 are gone.
  ASSERT_EQ(KrModifyDatabase(fresh, "demo", nullptr, nullptr, nullptr, 0x7), 0);
  KRDBINFO info;
  ASSERT_EQ(KrAdmGetDatabase("demo", &info), 0);
  EXPECT_EQ(info.flags, 0x7u);
}

// A session that has read the flags changes only the bits that differ from its reading. Both read
// 0x1; the first stores 0x21, so it adds 0x20. The second passes 0x100, which means add 0x100 and
// clear 0x1. Applied to the stored 0x21 that gives 0x120, while storing the second word as passed
// would give 0x100 and lose the first session's bit.
TEST_F(Engine, InterleavedSessionsKeepEachOthersBits) {
  ASSERT_EQ(KrAdmCreateDatabase("demo", "/d", 0, 0x1), 0);
  int32_t a = connect(), b = connect();
  uint32_t fa = 0, fb = 0;
  ASSERT_EQ(KrGetDbFlags(a, "demo", &fa), 0);
  ASSERT_EQ(KrGetDbFlags(b, "demo", &fb), 0);
  ASSERT_EQ(KrModifyDatabase(a, "demo", nullptr, nullptr, nullptr, fa | 0x20), 0);
  ASSERT_EQ(KrModifyDatabase(b, "demo", nullptr, nullptr, nullptr, (fb | 0x100) & ~0x1u), 0);
  KRDBINFO info;
  ASSERT_EQ(KrAdmGetDatabase("demo", &info), 0);
  EXPECT_EQ(info.flags, 0x120u);
}

// Each writer sets a bit of its own, 1 << 0 to 1 << 7, so the final word is 0xFF only if every
// read, change and write took effect whole. A missing bit names the writer whose update was
// overwritten.
TEST_F(Engine, ConcurrentWritersLoseNoUpdate) {
  ASSERT_EQ(KrAdmCreateDatabase("demo", "/d", 0, 0), 0);
  constexpr int kThreads = 8;
  std::vector<std::thread> threads;
  // Sized before the threads start, so each writes its own element without a lock and nothing is
  // reallocated. The -1 stays for a writer that gave up before its switch, and the failure is then
  // reported after the join.
  std::vector<int16_t> results(kThreads, -1);
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([i, &results] {
      int32_t handle = -1;
      if (KrConnectServer("localhost", "", "", &handle) != 0) return;
      uint32_t flags = 0;
      if (KrGetDbFlags(handle, "demo", &flags) != 0) return;
      results[i] = KrModifyDatabase(handle, "demo", nullptr, nullptr, nullptr, flags | (1u << i));
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(results[i], 0) << "writer " << i;
  KRDBINFO info;
  ASSERT_EQ(KrAdmGetDatabase("demo", &info), 0);
  EXPECT_EQ(info.flags, 0xFFu);
}

// Who may switch what: an engine without users lets any login in, and its sessions use every
// unsecured database as before, while a secured one refuses to be switched by them until a user
// is added. A secured database is switched only by a user with the right to switch it, or to
// switch every database; unsecured ones by any session. Rights are read at each switch, so a right
// taken back or a user removed counts at once.
TEST_F(Engine, LoginsAreTheBoundaryOfASecuredDatabase) {
  ASSERT_EQ(KrAdmCreateDatabase("open", "/d/open", 0, 0), 0);
  ASSERT_EQ(KrAdmCreateDatabase("sales", "/d/sales", 1, 0), 0);
  ASSERT_EQ(KrAdmCreateDatabase("hr", "/d/hr", 1, 0), 0);
  // Without users a login name is not checked, so "admin" with any password gets the same session
  // as the empty name.
  for (const char* user : {"", "admin"}) {
    SCOPED_TRACE(std::string("login as '") + user + "'");
    int32_t anonymous = connect(user, "any-password");
    int32_t secured = -1;
    uint32_t flags = 1;
    EXPECT_EQ(KrIsDatabaseSecured(anonymous, "sales", &secured), 0);
    EXPECT_EQ(secured, 1);
    EXPECT_EQ(KrGetDbFlags(anonymous, "sales", &flags), 0);
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(KrModifyDatabase(anonymous, "sales", nullptr, nullptr, nullptr, 0x20),
              KR_E_NOUSERS);
    EXPECT_EQ(KrModifyDatabase(anonymous, "open", nullptr, nullptr, nullptr, 0x20), 0);
    // Puts the flags back to 0, so the second login starts from the same state as the first.
    ASSERT_EQ(KrModifyDatabase(anonymous, "open", nullptr, nullptr, nullptr, 0), 0);
  }
  // Opened before the first user is added, to be tried again once there are users.
  const int32_t anonymous = connect();

  ASSERT_EQ(KrAdmAddUser("clerk", "clerk-password"), 0);
  ASSERT_EQ(KrAdmAddUser("dba", "dba-password"), 0);
  ASSERT_EQ(KrAdmAddUser("boss", "boss-password"), 0);
  EXPECT_EQ(KrAdmGrantSwitch("dba", "SALES"), 0);
  EXPECT_EQ(KrAdmGrantSwitch("dba", "sales"), 0);  // granted twice: no error
  // A null database name grants the right to switch every database.
  EXPECT_EQ(KrAdmGrantSwitch("boss", nullptr), 0);
  EXPECT_EQ(KrAdmGrantSwitch("ghost", "sales"), KR_S_USER_NOT_FOUND);
  EXPECT_EQ(KrAdmGrantSwitch("dba", "missing"), KR_S_DB_NOT_FOUND);
  // A session opened while the engine had no users stays without one.
  EXPECT_EQ(KrModifyDatabase(anonymous, "sales", nullptr, nullptr, nullptr, 0x20), KR_E_NOUSERS);

  int32_t clerk = connect("clerk", "clerk-password");
  int32_t dba = connect("dba", "dba-password");
  int32_t boss = connect("boss", "boss-password");
  // The order of the rows matters. A refused row expects flags of 0, so it has to come before the
  // row that switches the same database with success: clerk before dba on "sales", dba before boss
  // on "hr".
  struct Case {
    const char* who;
    int32_t handle;
    const char* database;
    int16_t status;
  } cases[] = {
      {"clerk", clerk, "sales", KR_E_NORIGHT}, {"clerk", clerk, "open", 0},
      {"dba", dba, "sales", 0},                {"dba", dba, "hr", KR_E_NORIGHT},
      {"boss", boss, "sales", 0},              {"boss", boss, "hr", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KrModifyDatabase(c.handle, c.database, nullptr, nullptr, nullptr, 0x20), c.status)
        << c.who << " switching " << c.database;
    KRDBINFO info;
    ASSERT_EQ(KrAdmGetDatabase(c.database, &info), 0);
    if (c.status != 0) {
      EXPECT_EQ(info.flags, 0u) << c.who << " " << c.database;
    }
  }

  // Taken back, or the user removed: refused at the next switch of the same session.
  EXPECT_EQ(KrAdmRevokeSwitch("dba", "sales"), 0);
  // Taking back a right that is no longer there is reported, unlike granting one twice.
  EXPECT_EQ(KrAdmRevokeSwitch("dba", "sales"), KR_S_RIGHT_NOT_FOUND);
  EXPECT_EQ(KrModifyDatabase(dba, "sales", nullptr, nullptr, nullptr, 0), KR_E_NORIGHT);
  ASSERT_EQ(KrAdmDeleteUser("boss"), 0);
  // The handle outlives its user: the answer is a missing right, not a bad handle.
  EXPECT_EQ(KrModifyDatabase(boss, "hr", nullptr, nullptr, nullptr, 0), KR_E_NORIGHT);
  // A database dropped takes its rights along: one made again under the name starts without.
  ASSERT_EQ(KrAdmGrantSwitch("clerk", "hr"), 0);
  ASSERT_EQ(KrAdmDropDatabase("hr"), 0);
  ASSERT_EQ(KrAdmCreateDatabase("hr", "/d/hr", 1, 0), 0);
  EXPECT_EQ(KrModifyDatabase(clerk, "hr", nullptr, nullptr, nullptr, 0x20), KR_E_NORIGHT);
}

// Callback for KrAdmListUsers that folds one user into a line: the name, " admin" for the right to
// every database, then each database granted by name. For example, Anna with two rights becomes
// "Anna hr Sales". The context is the vector the test passed in.
int collectUsers(void* context, const KRUSERINFO* info) {
  std::string line = std::string(info->name) + (info->administrator ? " admin" : "");
  for (uint32_t i = 0; i < info->databaseCount; ++i) line += std::string(" ") + info->databases[i];
  static_cast<std::vector<std::string>*>(context)->push_back(line);
  return 0;
}

// Users and databases are created out of order to show that the listing sorts them. Rights sort
// without regard to case, since by byte value "Sales" would come before "hr". Names appear as they
// were created, although the grants spelled them "anna", "sales" and "HR".
TEST_F(Engine, ListUsersWithTheirRights) {
  ASSERT_EQ(KrAdmCreateDatabase("Sales", "/d/sales", 1, 0), 0);
  ASSERT_EQ(KrAdmCreateDatabase("hr", "/d/hr", 1, 0), 0);
  ASSERT_EQ(KrAdmAddUser("zed", "zed-password"), 0);
  ASSERT_EQ(KrAdmAddUser("Anna", "anna-password"), 0);
  ASSERT_EQ(KrAdmAddUser("bob", "bob-password"), 0);
  ASSERT_EQ(KrAdmGrantSwitch("anna", "sales"), 0);
  ASSERT_EQ(KrAdmGrantSwitch("anna", "HR"), 0);
  ASSERT_EQ(KrAdmGrantSwitch("zed", nullptr), 0);
  std::vector<std::string> users;
  ASSERT_EQ(KrAdmListUsers(collectUsers, &users), 0);
  EXPECT_EQ(users, (std::vector<std::string>{"Anna hr Sales", "bob", "zed admin"}));
  EXPECT_EQ(KrAdmListUsers(nullptr, nullptr), KR_E_INVALIDARG);
}

// Callback for KrAdmListDatabases; keeps just the names, in the order they are delivered.
int collectNames(void* context, const KRDBINFO* info) {
  static_cast<std::vector<std::string>*>(context)->push_back(info->name);
  return 0;
}

TEST_F(Engine, AdministerDatabases) {
  ASSERT_EQ(KrAdmCreateDatabase("zeta", "/z", 1, 0x20), 0);
  ASSERT_EQ(KrAdmCreateDatabase("Alpha", "/a", 0, 0), 0);
  // Differs from "Alpha" only in case, so it counts as taken, even with another directory.
  EXPECT_EQ(KrAdmCreateDatabase("ALPHA", "/other", 0, 0), KR_E_EXISTS);
  EXPECT_EQ(KrAdmCreateDatabase("", "/a", 0, 0), KR_E_INVALIDARG);
  EXPECT_EQ(KrAdmCreateDatabase("x", "", 0, 0), KR_E_INVALIDARG);
  EXPECT_EQ(KrAdmCreateDatabase(std::string(KR_MAX_NAME + 1, 'n').c_str(), "/a", 0, 0),
            KR_E_INVALIDARG);
  EXPECT_EQ(KrAdmCreateDatabase("x", std::string(KR_MAX_PATH + 1, 'd').c_str(), 0, 0),
            KR_E_INVALIDARG);
  // A name with SQL in it is just a name.
  ASSERT_EQ(KrAdmCreateDatabase("x'; DROP TABLE databases; --", "/q", 0, 0), 0);

  std::vector<std::string> names;
  ASSERT_EQ(KrAdmListDatabases(collectNames, &names), 0);
  // Three names in sorted order show that the table is still there and that the refused creations
  // above left no entry.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "x'; DROP TABLE databases; --", "zeta"}));

  KRDBINFO info;
  ASSERT_EQ(KrAdmGetDatabase("ZETA", &info), 0);
  // The lookup ignores case, but the name comes back as it was created.
  EXPECT_STREQ(info.name, "zeta");
  EXPECT_STREQ(info.dictionaryDirectory, "/z");
  EXPECT_EQ(info.flags, 0x20u);
  EXPECT_EQ(info.secured, 1);

  EXPECT_EQ(KrAdmDropDatabase("zeta"), 0);
  EXPECT_EQ(KrAdmDropDatabase("zeta"), KR_S_DB_NOT_FOUND);
  EXPECT_EQ(KrAdmGetDatabase("zeta", &info), KR_S_DB_NOT_FOUND);
}

// A runtime home of another user, or a catalogue in it that is a link to another file, is not
// used, and nothing is changed through the link. Needs root to hand the home to another user.
TEST(EngineStore, UntrustedHomeOrCatalogueIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  qx::test::TempDir dir;
  const std::string home = dir.file("home");
  ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
  // The link's target. Its text and its mode are compared at the end, so a write or a chmod
  // through the link would show.
  qx::test::writeFile(dir.file("victim"), "not a catalogue");
  ASSERT_EQ(chmod(dir.file("victim").c_str(), 0644), 0);
  ASSERT_EQ(symlink(dir.file("victim").c_str(), (home + "/engine.db").c_str()), 0);
  qx::test::ScopedEnv env("QX_HOME", home);
  // Capture has to begin before KrStart, as the reasons for both refusals are read from stderr.
  testing::internal::CaptureStderr();
  EXPECT_EQ(KrStart(0), KR_E_UNTRUSTED);  // a link in the catalogue's place
  // The link is still in place, so the second refusal shows that the home's owner is checked
  // before the catalogue. The expected message relies on uid 65534 having the name "nobody".
  ASSERT_EQ(chown(home.c_str(), 65534, 65534), 0);
  KRDBINFO info;
  EXPECT_EQ(KrAdmGetDatabase("demo", &info), KR_E_UNTRUSTED);  // another user's home
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("refused the store " + home + "/engine.db: it is a symbolic link"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("refused the runtime home " + home + ": it is owned by nobody"),
            std::string::npos)
      << err;
  EXPECT_EQ(qx::test::readFile(dir.file("victim")), "not a catalogue");
  EXPECT_EQ(qx::test::fileMode(dir.file("victim")), 0644);
}

TEST(EngineStore, UnusableHomeGivesAStoreStatus) {
  qx::test::TempDir dir;
  qx::test::writeFile(dir.file("file"), "x");
  // No directory can be made below a plain file, even by root, so the home fails under any user.
  qx::test::ScopedEnv home("QX_HOME", dir.file("file") + "/home");  // below a plain file
  EXPECT_EQ(KrStart(0), KR_E_STORE);
  // The cause in words, with the home's path.
  EXPECT_NE(std::string(KrLastFailure()).find(dir.file("file") + "/home"), std::string::npos)
      << KrLastFailure();
  KRDBINFO info;
  EXPECT_EQ(KrAdmGetDatabase("demo", &info), KR_E_STORE);
}

// A catalogue held by another connection's write transaction: the writer gives up with
// KR_E_BUSY, and the cause names the catalogue and the lock.
TEST(EngineStore, ABusyCatalogueIsNamedInWords) {
  qx::test::TempDir dir;
  qx::test::ScopedEnv home("QX_HOME", dir.path());
  // Creates the catalogue that the second connection opens below; no KrStart is needed first.
  ASSERT_EQ(KrAdmCreateDatabase("demo", dir.path().c_str(), 0, 0), 0);
  EXPECT_STREQ(KrLastFailure(), "");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(dir.file("engine.db").c_str(), &holder), SQLITE_OK);
  // IMMEDIATE takes the write lock at once. A plain BEGIN would take none until its first write,
  // and the drop would go through.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(KrAdmDropDatabase("demo"), KR_E_BUSY);
  EXPECT_NE(std::string(KrLastFailure()).find(dir.file("engine.db") + ": another process holds it locked"),
            std::string::npos)
      << KrLastFailure();
  // Closing the connection rolls back its open transaction and frees the lock. The drop then
  // succeeds, which also shows that the busy attempt had removed nothing.
  sqlite3_close(holder);
  EXPECT_EQ(KrAdmDropDatabase("demo"), 0);
}

}  // namespace
