/*
 * Checks reference counting, interface lookup and the default behaviour of Object through a small
 * class with one extra interface. A new object starts with one reference, which adopt() hands to a
 * Ref; copies and successful queries add more, and the last release destroys the object. Its
 * destructor counts into an int owned by the test, so destruction can be checked after the object
 * is gone.
 */
#include "qx/object.h"

#include <gtest/gtest.h>

#include "qx/exception.h"

namespace qx {
namespace {

// {A1B2C3D4-0001-0002-0003-000000000004}
constexpr _GUID IID_ITestThing = {
    0xA1B2C3D4, 0x0001, 0x0002, {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}};
constexpr _GUID IID_IOther = {
    0xA1B2C3D4, 0x0001, 0x0002, {0x00, 0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05}};

class ITestThing : public IQXUnknown {
 public:
  virtual int Answer() = 0;

 protected:
  // Protected and not virtual, so nobody can delete an object through this interface; its life
  // ends through Release() alone.
  ~ITestThing() = default;
};

class Thing : public Object, public ITestThing {
 public:
  explicit Thing(int* destroyed) : m_destroyed(destroyed) {}
  QX_UNKNOWN_IMPL()
  int Answer() override { return 42; }

 protected:
  ~Thing() override { ++*m_destroyed; }
  void* getInterface(const _GUID& iid) override {
    // The cast must come before the pointer becomes void*: ITestThing is a second base and may sit
    // at another address than the object, and callers cast the void* straight back to ITestThing*.
    if (iid == IID_ITestThing) return static_cast<ITestThing*>(this);
    return Object::getInterface(iid);
  }

 private:
  int* m_destroyed;
};

TEST(ObjectTest, CountingDeletesAtZero) {
  int destroyed = 0;
  Thing* thing = new Thing(&destroyed);
  EXPECT_EQ(thing->refCount(), 1u);
  EXPECT_EQ(thing->AddRef(), 2u);
  EXPECT_EQ(thing->Release(), 1u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(thing->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectTest, QueryInterface) {
  int destroyed = 0;
  Ref<Thing> thing = adopt(new Thing(&destroyed));

  void* out = nullptr;
  ASSERT_EQ(thing->QueryInterface(IID_ITestThing, &out), QX_S_OK);
  EXPECT_EQ(thing->refCount(), 2u);
  auto* itf = static_cast<ITestThing*>(out);
  EXPECT_EQ(itf->Answer(), 42);
  itf->Release();

  ASSERT_EQ(thing->QueryInterface(IID_IQXUnknown, &out), QX_S_OK);
  EXPECT_EQ(thing->refCount(), 2u);
  static_cast<IQXUnknown*>(out)->Release();

  // Starts out non-null, so the null check below proves that the failed query cleared it.
  out = &destroyed;
  EXPECT_EQ(thing->QueryInterface(IID_IOther, &out), QX_E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(thing->QueryInterface(IID_ITestThing, nullptr), QX_E_POINTER);
  EXPECT_EQ(thing->refCount(), 1u);

  thing.reset();
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectTest, RefHoldsOneReference) {
  int destroyed = 0;
  {
    Ref<Thing> a = adopt(new Thing(&destroyed));
    Ref<Thing> b(a);
    EXPECT_EQ(a->refCount(), 2u);
    Ref<ITestThing> itf;
    ASSERT_EQ(a->QueryInterface(IID_ITestThing, itf.putVoid()), QX_S_OK);
    // putVoid() takes over the reference that QueryInterface added and adds none itself: a, b and
    // itf make 3.
    EXPECT_EQ(a->refCount(), 3u);
    b.reset();
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ObjectTest, BaseBehaviour) {
  int destroyed = 0;
  Ref<Thing> a = adopt(new Thing(&destroyed));
  Ref<Thing> b = adopt(new Thing(&destroyed));
  EXPECT_THROW(a->clone(), Exception);
  EXPECT_TRUE(a->equals(a.get()));
  EXPECT_FALSE(a->equals(b.get()));
  EXPECT_EQ(a->compareTo(a.get()), 0);
  EXPECT_EQ(a->compareTo(b.get()), -b->compareTo(a.get()));
  EXPECT_NE(a->compareTo(b.get()), 0);
  // Index 0 means that the text begins with the class name.
  EXPECT_EQ(a->toString().indexOf(String(L"qx::Object@")), 0);
}

}  // namespace
}  // namespace qx
