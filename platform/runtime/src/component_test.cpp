/*
 * Creates objects by prog id and checks which source answers: the component table, a registered
 * factory or a module file. The table is read again on every creation, so a test can rewrite it
 * between two calls and see the effect at once. Factories, found paths and loaded modules are
 * process-wide state shared by the tests; the fixture clears the first two after each test, but a
 * loaded module stays loaded. Most tests go through createCounter(), and the rest call the C
 * functions directly to check result codes and the out pointer.
 */
#include "qx/component.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "qx/object.h"
#include "qx/testsupport.h"
#include "test_counter.h"

namespace {

// Has neither a factory nor, unless a test writes one, a table entry, so it is found as a file of
// this name plus ".so" in a module folder.
constexpr const wchar_t* kModuleProgId = L"QXTest.Counter";
constexpr const wchar_t* kInProcessProgId = L"QXTest.InProcess";

// An in-process component answering IQXUnknown only.
class Plain : public qx::Object {};

// Release() gives up the reference held since new. After a successful QueryInterface() the
// caller's reference is the only one left; after a failed one the object goes away.
QXRESULT createPlain(const wchar_t*, const _GUID& iid, void** out) {
  auto* plain = new Plain;
  QXRESULT result = plain->QueryInterface(iid, out);
  plain->Release();
  return result;
}

// Throws a type that is neither std::bad_alloc nor qx::Exception, so it ends in the catch-all
// handler of the creation function.
QXRESULT createThrowing(const wchar_t*, const _GUID&, void**) {
  throw std::runtime_error("boom");
}

// Hands back the result code beside the reference, so that tests can tell why a reference is
// empty.
qx::Ref<IQXTestCounter> createCounter(const wchar_t* progId, QXRESULT* result) {
  qx::Ref<IQXTestCounter> counter;
  *result = QXComCreateObjectByProgID(progId, nullptr, IID_IQXTestCounter, counter.putVoid());
  return counter;
}

class ComponentTest : public testing::Test {
 protected:
  // Runs after every test, also those that registered nothing: unregistering an unknown prog id
  // just returns QX_S_FALSE.
  void TearDown() override {
    QXComUnregisterFactory(kInProcessProgId);
    QXComFlushFactoryCache();
  }
  void writeTable(const std::string& content) {
    qx::test::writeFile(m_home.file("components.conf"), content);
  }

  qx::test::ScopedHome m_home;
};

// The first creation searches the module folders and the second uses the remembered path.
// LiveObjects() is asked through a, which counts itself: 2 with b alive, 1 after b is released.
TEST_F(ComponentTest, ModuleFromTheModuleFolder) {
  QXRESULT result = QX_E_FAIL;
  qx::Ref<IQXTestCounter> a = createCounter(kModuleProgId, &result);
  ASSERT_EQ(result, QX_S_OK);
  ASSERT_TRUE(a);
  qx::Ref<IQXTestCounter> b = createCounter(kModuleProgId, &result);
  ASSERT_EQ(result, QX_S_OK);
  EXPECT_EQ(a->Increment(), 1);
  EXPECT_EQ(a->Increment(), 2);
  EXPECT_EQ(b->Value(), 0);  // each creation is a new object
  EXPECT_EQ(a->LiveObjects(), 2);
  // The caller holds exactly one reference: releasing it destroys the object.
  b.reset();
  EXPECT_EQ(a->LiveObjects(), 1);
}

TEST_F(ComponentTest, InterfaceTheObjectDoesNotHave) {
  // Starts as a non-null pointer, so the null check below proves that the call cleared it.
  void* out = &out;
  constexpr _GUID kOther = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(QXComCreateObjectByProgID(kModuleProgId, nullptr, kOther, &out), QX_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

// The table is consulted before the remembered path, so it can switch off a module that is already
// loaded.
TEST_F(ComponentTest, TableDisablesAModule) {
  QXRESULT result = QX_E_FAIL;
  ASSERT_TRUE(createCounter(kModuleProgId, &result));  // loaded and cached first
  writeTable("# test table\n\nQXTest.Counter = off\n");
  EXPECT_FALSE(createCounter(kModuleProgId, &result));
  EXPECT_EQ(result, QX_E_CLASSNOTREG);
  // A value that is no absolute path disables too.
  writeTable("QXTest.Counter = lib/QXTest.Counter.so\n");
  createCounter(kModuleProgId, &result);
  EXPECT_EQ(result, QX_E_CLASSNOTREG);
  // The last entry counts.
  writeTable("QXTest.Counter = off\nQXTest.Counter = " QX_TEST_MODULE_PATH "\n");
  // readTable() goes on to the end of the table and each matching line replaces the one before, so
  // the path wins over the earlier "off".
  EXPECT_TRUE(createCounter(kModuleProgId, &result));
  EXPECT_EQ(result, QX_S_OK);
}

// No module file bears the alias, so only the table can lead to one. The module's entry point is
// then called with the alias as the prog id.
TEST_F(ComponentTest, TableNamesAModule) {
  QXRESULT result = QX_E_FAIL;
  createCounter(L"QXTest.Alias", &result);
  EXPECT_EQ(result, QX_E_CLASSNOTREG);
  // The blanks and the carriage return around the entry must be trimmed, or the name and path
  // would not match.
  writeTable("  QXTest.Alias=" QX_TEST_MODULE_PATH "  \r\n");
  qx::Ref<IQXTestCounter> counter = createCounter(L"QXTest.Alias", &result);
  EXPECT_EQ(result, QX_S_OK);
  ASSERT_TRUE(counter);
  EXPECT_EQ(counter->Increment(), 1);
  writeTable("QXTest.Alias = /no/such/module.so\n");
  // A path that does not exist counts as no module, which gives QX_E_CLASSNOTREG and not a
  // refusal.
  createCounter(L"QXTest.Alias", &result);
  EXPECT_EQ(result, QX_E_CLASSNOTREG);
}

// A module is loaded only when it, its folder and the component table naming it are the running
// user's or root's and nobody else may write them; a refusal says so and loads nothing. Needs
// root to give files to another user.
TEST_F(ComponentTest, OnlyTrustedModulesAreLoaded) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files to another user";
  struct Case {
    const char* name;
    mode_t table;
    mode_t folder;
    mode_t module;
    // Used as the group id as well.
    uid_t moduleOwner;
    QXRESULT expected;
  } cases[] = {
      {"trusted", 0644, 0755, 0755, 0, QX_S_OK},
      {"table others may write", 0666, 0755, 0755, 0, QX_E_UNTRUSTED},
      {"module others may write", 0644, 0755, 0777, 0, QX_E_UNTRUSTED},
      {"folder others may write", 0644, 0777, 0755, 0, QX_E_UNTRUSTED},
      {"module of another user", 0644, 0755, 0755, 65534, QX_E_UNTRUSTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // loadModule() returns a module already loaded under the same path without checking it again,
    // so each case needs a copy at a path of its own.
    qx::test::TempDir folder;
    const std::string module = folder.file("counter.so");
    std::filesystem::copy_file(QX_TEST_MODULE_PATH, module);
    ASSERT_EQ(chown(module.c_str(), c.moduleOwner, c.moduleOwner), 0);
    ASSERT_EQ(chmod(module.c_str(), c.module), 0);
    ASSERT_EQ(chmod(folder.path().c_str(), c.folder), 0);
    writeTable("QXTest.Copy = " + module + "\n");
    // Set in every round, after the file is written, so that the 0666 of one case does not carry
    // over into the next.
    ASSERT_EQ(chmod(m_home.file("components.conf").c_str(), c.table), 0);
    QXRESULT result = QX_E_FAIL;
    testing::internal::CaptureStderr();
    qx::Ref<IQXTestCounter> counter = createCounter(L"QXTest.Copy", &result);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, c.expected);
    EXPECT_EQ(static_cast<bool>(counter), c.expected == QX_S_OK);
    // rfind() from position 0 tests for a prefix. The message must be there for a refusal and
    // absent for a module that loads.
    EXPECT_EQ(err.rfind("qx: refused ", 0) == 0, c.expected != QX_S_OK) << err;
  }
  // A runtime home of another user: its table is not even read.
  writeTable("QXTest.Other = " QX_TEST_MODULE_PATH "\n");
  // The module named in the table loads without trouble in other tests, so the refusal can only
  // come from the owner of the home.
  ASSERT_EQ(chown(m_home.path().c_str(), 65534, 65534), 0);
  QXRESULT result = QX_E_FAIL;
  testing::internal::CaptureStderr();
  createCounter(L"QXTest.Other", &result);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(result, QX_E_UNTRUSTED);
  // The check before this is an EXPECT, so the folder goes back to root even when that check
  // fails.
  ASSERT_EQ(chown(m_home.path().c_str(), 0, 0), 0);
}

// Walks one prog id through its states: unknown, registered, disabled by the table, and
// unregistered. The table is read before the factories, so "off" hides a registered factory too.
TEST_F(ComponentTest, InProcessFactory) {
  qx::Ref<IQXUnknown> object;
  EXPECT_EQ(QXComCreateObjectByProgID(kInProcessProgId, nullptr, IID_IQXUnknown, object.putVoid()),
            QX_E_CLASSNOTREG);
  ASSERT_EQ(QXComRegisterFactory(kInProcessProgId, createPlain), QX_S_OK);
  EXPECT_EQ(QXComCreateObjectByProgID(kInProcessProgId, nullptr, IID_IQXUnknown, object.putVoid()),
            QX_S_OK);
  EXPECT_TRUE(object);

  writeTable("QXTest.InProcess = off\n");
  EXPECT_EQ(QXComCreateObjectByProgID(kInProcessProgId, nullptr, IID_IQXUnknown, object.putVoid()),
            QX_E_CLASSNOTREG);
  // Removes the "off" entry, so that the last creation fails for want of a factory and not because
  // of the table.
  writeTable("");

  EXPECT_EQ(QXComUnregisterFactory(kInProcessProgId), QX_S_OK);
  EXPECT_EQ(QXComUnregisterFactory(kInProcessProgId), QX_S_FALSE);
  EXPECT_EQ(QXComCreateObjectByProgID(kInProcessProgId, nullptr, IID_IQXUnknown, object.putVoid()),
            QX_E_CLASSNOTREG);
  EXPECT_EQ(QXComRegisterFactory(kInProcessProgId, nullptr), QX_E_INVALIDARG);
}

TEST_F(ComponentTest, NoExceptionCrossesTheBoundary) {
  ASSERT_EQ(QXComRegisterFactory(kInProcessProgId, createThrowing), QX_S_OK);
  void* out = nullptr;
  EXPECT_EQ(QXComCreateObjectByProgID(kInProcessProgId, nullptr, IID_IQXUnknown, &out), QX_E_FAIL);
  EXPECT_EQ(out, nullptr);
}

// The first prog id is well formed and fails only after the look-up; the others are refused before
// any look-up. ".." consists of allowed characters and is caught by the separate search for two
// dots.
TEST_F(ComponentTest, UnknownAndMalformedProgIds) {
  struct Case {
    const wchar_t* progId;
    QXRESULT result;
  } cases[] = {
      {L"QXTest.NoSuchThing", QX_E_CLASSNOTREG},
      {L"../lib/qx/QXTest.Counter", QX_E_INVALIDARG},
      {L"QXTest/Counter", QX_E_INVALIDARG},
      {L"..", QX_E_INVALIDARG},
      {L"QX\\Test", QX_E_INVALIDARG},
      {L"QXTest Counter", QX_E_INVALIDARG},
      {L"", QX_E_INVALIDARG},
      {L"Caf\u00e9", QX_E_INVALIDARG},
      {nullptr, QX_E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "prog id " << (c.progId ? c.progId : L"(null)"));
    void* out = &out;
    EXPECT_EQ(QXComCreateObjectByProgID(c.progId, nullptr, IID_IQXUnknown, &out), c.result);
    EXPECT_EQ(out, nullptr);
  }
  // One more than the limit of 255: the check finds 255 characters already taken when it reaches
  // the last one.
  std::wstring longId(256, L'a');
  void* out = nullptr;
  EXPECT_EQ(QXComCreateObjectByProgID(longId.c_str(), nullptr, IID_IQXUnknown, &out),
            QX_E_INVALIDARG);
}

// A null out pointer is reported before anything else is looked at. An outer object is refused
// even for a prog id that could be created.
TEST_F(ComponentTest, ArgumentChecks) {
  EXPECT_EQ(QXComCreateObjectByProgID(kModuleProgId, nullptr, IID_IQXUnknown, nullptr),
            QX_E_POINTER);
  qx::Ref<Plain> outer = qx::adopt(new Plain);
  void* out = &out;
  EXPECT_EQ(QXComCreateObjectByProgID(kModuleProgId, outer.get(), IID_IQXUnknown, &out),
            QX_E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(QXComFlushFactoryCache(), QX_S_OK);
}

// Four threads create 50 objects each, hence 200. Each thread also flushes at rounds 0, 10, 20, 30
// and 40, which makes later creations search the folders again while others are running; the
// loaded module itself is kept.
TEST_F(ComponentTest, ConcurrentCreation) {
  std::atomic<int> created{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        QXRESULT result = QX_E_FAIL;
        // The left side of && runs first, so result is set before it is read. The new object is
        // released as soon as the condition has been evaluated.
        if (createCounter(kModuleProgId, &result) && result == QX_S_OK) ++created;
        if (i % 10 == 0) QXComFlushFactoryCache();
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(created.load(), 200);
}

}  // namespace
