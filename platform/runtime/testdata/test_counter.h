// The interface of the test component "QXTest.Counter", built as a module for the runtime's
// component tests.
#ifndef QX_TESTDATA_TEST_COUNTER_H_
#define QX_TESTDATA_TEST_COUNTER_H_

#include "qx/unknown.h"

// {5B0F3C1E-8A77-4D2B-9E61-3F04A2C9D118}
inline constexpr _GUID IID_IQXTestCounter = {
    0x5B0F3C1E, 0x8A77, 0x4D2B, {0x9E, 0x61, 0x3F, 0x04, 0xA2, 0xC9, 0xD1, 0x18}};

class IQXTestCounter : public IQXUnknown {
 public:
  // Adds one and returns the new value.
  virtual int32_t Increment() = 0;
  virtual int32_t Value() = 0;
  // Objects of the module alive now (all counters).
  virtual int32_t LiveObjects() = 0;

 protected:
  ~IQXTestCounter() = default;
};

#endif  // QX_TESTDATA_TEST_COUNTER_H_
