/*
 * Checks permission sets through the IQXPermissions interface: how masks become sets and back, how
 * single rights are set, read and removed, and how enumerations move. Most tests use the real
 * class, obtained from newSet with nothing mentioned or from MaskToPermissions with everything
 * mentioned. A scripted set then stands in for another implementation, to bring out errors that
 * PermissionsToMask must pass on while still closing its enumeration.
 */
#include "security/permissions.h"

#include <gtest/gtest.h>

#include <vector>

#include "qx/exception.h"

namespace {

// The rights that are one bit each, in table order; all rights is left out because its rule
// differs and is checked apart.
constexpr int kSingleBits[] = {0x1,  0x2,  0x4,  0x8,  0x200, 0x100,
                               0x10, 0x20, 0x40, 0x80, 0x400, 0x800};

// adopt takes over the reference the new object starts with. The interface reference adds its own,
// and set gives up the first on return.
qx::Ref<IQXPermissions> newSet() {
  qx::Ref<CCsiPermissions> set = qx::adopt(new CCsiPermissions);
  return qx::Ref<IQXPermissions>(static_cast<IQXPermissions*>(set.get()));
}

// Walks a whole enumeration and closes it, checking on the way that it ends with QXPERM_E_ENUMEND
// and not with another error.
std::vector<int> enumerate(IQXPermissions* set) {
  std::vector<int> rights;
  unsigned long handle = 0;
  EXPECT_EQ(set->OpenEnum(&handle), 0);
  int right = 0;
  QXRESULT r;
  while ((r = set->GetNext(handle, &right)) == 0) rights.push_back(right);
  EXPECT_EQ(r, QXPERM_E_ENUMEND);
  EXPECT_EQ(set->GetNext(handle, &right), QXPERM_E_ENUMEND);  // stays at the end
  EXPECT_EQ(set->CloseEnum(handle), 0);
  return rights;
}

TEST(MaskTest, RoundTrips) {
  struct Case {
    unsigned long mask;
    unsigned long back;
    bool allGranted;
  };
  // Only the low twelve bits stand for single rights, so 0xFFFFFFFE comes back as 0xFFE. 0xFFF
  // grants all twelve and still not all rights, which takes the full 32 bits.
  const Case cases[] = {
      {0x5, 0x5, false},        {0x0, 0x0, false},          {0xFFF, 0xFFF, false},
      {0x1001, 0x1, false},  // bits above 0x800 are dropped
      {0xFFFFF000, 0x0, false}, {0xFFFFFFFE, 0xFFE, false}, {0xFFFFFFFF, 0xFFFFFFFF, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    auto set = MaskToPermissions(c.mask);
    ASSERT_TRUE(set);
    EXPECT_EQ(PermissionsToMask(set.get()), c.back);
    // Every known right is mentioned.
    EXPECT_EQ(enumerate(set.get()).size(), CCsiPermissions::kRightCount);
    for (int right : kSingleBits) {
      // 7 is neither answer Get can give, so a value that was never written would be noticed.
      short granted = 7;
      ASSERT_EQ(set->Get(right, &granted), 0);
      EXPECT_EQ(granted, (c.mask & static_cast<unsigned>(right)) != 0 ? 1 : 0) << right;
    }
    short all = 7;
    // -1 is the value of kAllRights.
    ASSERT_EQ(set->Get(-1, &all), 0);
    EXPECT_EQ(all, c.allGranted ? 1 : 0);
  }
}

TEST(MaskTest, CallerHoldsTheOnlyReference) {
  auto set = MaskToPermissions(0x5);
  set->AddRef();
  // Release returns the count that remains: one reference from the conversion, a second from
  // AddRef, and one after the release.
  EXPECT_EQ(set->Release(), 1u);
}

TEST(PermissionsTest, NewSetMentionsNothing) {
  auto set = newSet();
  EXPECT_TRUE(enumerate(set.get()).empty());
  EXPECT_EQ(PermissionsToMask(set.get()), 0u);
  short granted = 7;
  EXPECT_EQ(set->Get(0x1, &granted), QX_E_FAIL);
  EXPECT_EQ(granted, 7);
  EXPECT_EQ(set->Remove(0x4), QX_E_FAIL);
}

TEST(PermissionsTest, UnknownRights) {
  auto set = newSet();
  // Only exact table values count. 3 and 0x801 combine two known rights, 0x1000 is the first bit
  // above 0x800, and -2 lies next to all rights.
  for (int right : {0, 3, 0x1000, 0x801, -2}) {
    short granted = 7;
    EXPECT_EQ(set->Set(right, 1), QXPERM_E_NOTARIGHT) << right;
    EXPECT_EQ(set->Get(right, &granted), QXPERM_E_NOTARIGHT) << right;
    EXPECT_EQ(set->Remove(right), QXPERM_E_NOTARIGHT) << right;
    EXPECT_EQ(granted, 7);
  }
  EXPECT_TRUE(enumerate(set.get()).empty());
}

TEST(PermissionsTest, EnumerationFollowsTableOrder) {
  auto set = newSet();
  ASSERT_EQ(set->Set(0x10, 1), 0);
  ASSERT_EQ(set->Set(0x200, 0), 0);
  // Set in the opposite order: 0x200 has index 4 in the table and 0x10 has index 6. The denied
  // right is listed too, since it is mentioned.
  EXPECT_EQ(enumerate(set.get()), (std::vector<int>{0x200, 0x10}));
  EXPECT_EQ(PermissionsToMask(set.get()), 0x10u);  // denied rights add nothing
  ASSERT_EQ(set->Remove(0x200), 0);
  EXPECT_EQ(enumerate(set.get()), (std::vector<int>{0x10}));
  short granted = 7;
  EXPECT_EQ(set->Get(0x200, &granted), QX_E_FAIL);
  ASSERT_EQ(set->Set(0x10, 5), 0);  // any non-zero grants
  ASSERT_EQ(set->Get(0x10, &granted), 0);
  EXPECT_EQ(granted, 1);
}

TEST(PermissionsTest, IndependentEnumerationsAndChangesAhead) {
  // The mask grants two rights but mentions the others as denied, so the enumerations below go on
  // past 0x2.
  auto set = MaskToPermissions(0x3);
  unsigned long a = 0, b = 0;
  ASSERT_EQ(set->OpenEnum(&a), 0);
  ASSERT_EQ(set->OpenEnum(&b), 0);
  int right = 0;
  ASSERT_EQ(set->GetNext(a, &right), 0);
  EXPECT_EQ(right, 0x1);
  ASSERT_EQ(set->GetNext(a, &right), 0);
  EXPECT_EQ(right, 0x2);
  ASSERT_EQ(set->GetNext(b, &right), 0);
  EXPECT_EQ(right, 0x1);
  // Removing an entry not yet passed hides it from the open enumeration.
  ASSERT_EQ(set->Remove(0x4), 0);
  ASSERT_EQ(set->GetNext(a, &right), 0);
  EXPECT_EQ(right, 0x8);
  EXPECT_EQ(set->CloseEnum(a), 0);
  EXPECT_EQ(set->CloseEnum(b), 0);
  // Zero is refused before the handle is used as an address.
  EXPECT_EQ(set->GetNext(0, &right), QX_E_INVALIDARG);
}

TEST(PermissionsTest, InterfaceMap) {
  auto set = newSet();
  qx::Ref<IQXPermissions> again;
  ASSERT_EQ(set->QueryInterface(IID_IQXPermissions, again.putVoid()), 0);
  // Both pointers must be the same IQXPermissions base, not merely belong to the same object.
  EXPECT_EQ(again.get(), set.get());
  qx::Ref<IQXUnknown> unknown;
  EXPECT_EQ(set->QueryInterface(IID_IQXUnknown, unknown.putVoid()), 0);
  const _GUID other = {0x12345678, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}};
  void* none = nullptr;
  EXPECT_EQ(set->QueryInterface(other, &none), QX_E_NOINTERFACE);
}

// A permission set of another implementation, for the checks PermissionsToMask makes itself.
class ScriptedPermissions : public qx::Object, public IQXPermissions {
 public:
  // A negative openResult or getResult makes that call fail; otherwise the set reports each entry
  // of rights as granted, known or not.
  QXRESULT openResult = 0;
  QXRESULT getResult = 0;
  std::vector<int> rights;
  // Counts the CloseEnum calls; mutable because the interface declares that method const.
  mutable int closed = 0;

  QX_UNKNOWN_IMPL()
  QXRESULT Set(int, short) override { return QX_E_NOTIMPL; }
  QXRESULT Remove(int) override { return QX_E_NOTIMPL; }
  QXRESULT Get(int, short* granted) const override {
    if (getResult < 0) return getResult;
    *granted = 1;
    return 0;
  }
  QXRESULT OpenEnum(unsigned long* handle) const override {
    if (openResult < 0) return openResult;
    // One cursor serves the whole object, so opening again restarts it and the fixed handle 1
    // suffices. PermissionsToMask has only one enumeration open at a time.
    m_next = 0;
    *handle = 1;
    return 0;
  }
  QXRESULT GetNext(unsigned long, int* right) const override {
    if (m_next >= rights.size()) return QXPERM_E_ENUMEND;
    *right = rights[m_next++];
    return 0;
  }
  QXRESULT CloseEnum(unsigned long) const override {
    ++closed;
    return 0;
  }

 private:
  mutable size_t m_next = 0;
};

TEST(PermissionsToMaskTest, FailuresOfOtherSets) {
  struct Case {
    const char* name;
    QXRESULT openResult;
    QXRESULT getResult;
    std::vector<int> rights;
    QXRESULT thrown;  // 0: no exception
    unsigned long mask;
  };
  // In the unknown-right case 0x1 has already been collected when 0x3000 throws, so no partial
  // mask is returned. With -1 the result is 0xFFFFFFFF, and 0x800 with 0x1 gives 0x801.
  const Case cases[] = {
      {"open fails", QX_E_OUTOFMEMORY, 0, {0x1}, QX_E_OUTOFMEMORY, 0},
      {"get fails", 0, QX_E_ACCESSDENIED, {0x1}, QX_E_ACCESSDENIED, 0},
      {"unknown right granted", 0, 0, {0x1, 0x3000}, QXPERM_E_NOTARIGHT, 0},
      {"all rights granted", 0, 0, {0x1, -1}, 0, 0xFFFFFFFF},
      {"known rights", 0, 0, {0x800, 0x1}, 0, 0x801},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qx::Ref<ScriptedPermissions> set = qx::adopt(new ScriptedPermissions);
    set->openResult = c.openResult;
    set->getResult = c.getResult;
    set->rights = c.rights;
    if (c.thrown != 0) {
      try {
        PermissionsToMask(set.get());
        // Reached only when the call returns normally, which would otherwise pass unnoticed.
        ADD_FAILURE() << "no exception";
      } catch (const qx::ResultException& e) {
        EXPECT_EQ(e.getResult(), c.thrown);
      }
    } else {
      EXPECT_EQ(PermissionsToMask(set.get()), c.mask);
    }
    // An opened enumeration is closed on every path.
    EXPECT_EQ(set->closed, c.openResult < 0 ? 0 : 1);
  }
}

}  // namespace
