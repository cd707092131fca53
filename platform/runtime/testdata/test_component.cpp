// A small component module for the runtime's component tests: a counter object under whatever
// prog id it is created by.
#include <atomic>
#include <new>

#include "qx/component.h"
#include "qx/object.h"
#include "test_counter.h"

namespace {

// Shared by all counters of the module; atomic because objects may be created and released on
// different threads.
std::atomic<int32_t> g_liveObjects{0};

class Counter : public qx::Object, public IQXTestCounter {
 public:
  Counter() { ++g_liveObjects; }
  QX_UNKNOWN_IMPL()
  int32_t Increment() override { return ++m_value; }
  int32_t Value() override { return m_value; }
  int32_t LiveObjects() override { return g_liveObjects.load(); }
  const char* getClass() const override { return "QXTest.Counter"; }

 protected:
  ~Counter() override { --g_liveObjects; }
  // The cast matters: with two bases, the void pointer must hold the address of the IQXTestCounter
  // part. Other ids are left to the base class.
  void* getInterface(const _GUID& iid) override {
    if (iid == IID_IQXTestCounter) return static_cast<IQXTestCounter*>(this);
    return qx::Object::getInterface(iid);
  }

 private:
  int32_t m_value = 0;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) QXRESULT QXComModuleCreate(const wchar_t* progId,
                                                                             const _GUID& iid,
                                                                             void** out) {
  // nothrow turns a failed allocation into a result code, so it does not throw through the C entry
  // point.
  auto* counter = new (std::nothrow) Counter;
  if (counter == nullptr) return QX_E_OUTOFMEMORY;
  QXRESULT result = counter->QueryInterface(iid, out);
  // Drops the creation reference. After a successful query the caller's reference keeps the object
  // alive; after a failed one this destroys it.
  counter->Release();
  return result;
}
