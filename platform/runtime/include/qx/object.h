// Reference-counted objects.
//
//   qx::ComObject  the counter: starts at 1 for the creator, AddRef/Release change it atomically,
//                  the object deletes itself when it reaches 0.
//   qx::Object     the base of the runtime's classes: a ComObject that is also an IQXUnknown,
//                  with an interface map (getInterface) answering IID_IQXUnknown. A class that
//                  implements more interfaces overrides getInterface and chains to its base.
//                  QueryInterface: QX_E_POINTER for a null out; QX_E_NOINTERFACE (and *out
//                  null) for an interface the map does not answer; otherwise one new reference.
//   qx::Ref<T>     a holder of one counted reference, released when the holder goes.
//
// Creation: `new` gives an object holding one reference, owned by the creator; wrap it with
// qx::adopt() to hand that reference to a Ref. Thread-safety: counting is atomic; nothing else.
#ifndef QX_OBJECT_H_
#define QX_OBJECT_H_

#include <atomic>
#include <utility>

#include "qx/string.h"
#include "qx/unknown.h"

namespace qx {

class ComObject {
 public:
  ComObject() = default;
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  uint32_t addRefCount() { return ++m_refCount; }
  // Deletes the object when the count reaches zero. Returns the new count.
  uint32_t releaseCount();
  uint32_t refCount() const { return m_refCount.load(); }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<uint32_t> m_refCount{1};
};

class Object : public ComObject, public IQXUnknown {
 public:
  Object() = default;

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  uint32_t AddRef() override { return addRefCount(); }
  uint32_t Release() override { return releaseCount(); }

  virtual Object* clone() const;  // default: not cloneable, throws qx::Exception
  virtual int compareTo(const Object* other) const;
  virtual bool equals(const Object* other) const { return this == other; }
  virtual const char* getClass() const { return "qx::Object"; }
  virtual uint32_t hashCode() const;
  virtual String toString() const;
  virtual int CompareTo(const Object* other) const { return compareTo(other); }
  virtual uint32_t HashCode() const { return hashCode(); }

 protected:
  ~Object() override = default;
  // The interface map: the pointer to hand out for `iid`, or nullptr. The base answers
  // IID_IQXUnknown. The caller (QueryInterface) takes the reference.
  virtual void* getInterface(const _GUID& iid);
};

// A class deriving from Object and from interfaces of its own (each one an IQXUnknown) has one
// IQXUnknown per base; this gives all of them Object's three operations:
//   class Counter : public qx::Object, public ICounter {
//    public:
//     QX_UNKNOWN_IMPL()
//    protected:
//     void* getInterface(const _GUID& iid) override;  // answers IID_ICounter, then Object's
//   };
#define QX_UNKNOWN_IMPL()                                          \
  QXRESULT QueryInterface(const _GUID& iid, void** out) override { \
    return ::qx::Object::QueryInterface(iid, out);                 \
  }                                                                \
  uint32_t AddRef() override {                                     \
    return ::qx::Object::AddRef();                                 \
  }                                                                \
  uint32_t Release() override {                                    \
    return ::qx::Object::Release();                                \
  }

// Holds one counted reference to a T (any type with AddRef/Release).
template <typename T>
class Ref {
 public:
  Ref() = default;
  Ref(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit Ref(T* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  Ref(const Ref& other) : Ref(other.m_p) {}
  Ref(Ref&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
  template <typename U>
  Ref(Ref<U>&& other) noexcept : m_p(other.detach()) {}
  ~Ref() { reset(); }
  Ref& operator=(Ref other) noexcept {
    std::swap(m_p, other.m_p);
    return *this;
  }

  // Hands an already owned reference to a new holder (no AddRef).
  static Ref adopt(T* p) {
    Ref r;
    r.m_p = p;
    return r;
  }
  void reset() {
    if (T* p = std::exchange(m_p, nullptr)) p->Release();
  }
  // Gives up the reference without releasing it.
  T* detach() { return std::exchange(m_p, nullptr); }
  // For out parameters: releases what is held and returns the slot to fill.
  T** put() {
    reset();
    return &m_p;
  }
  void** putVoid() { return reinterpret_cast<void**>(put()); }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  T& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }

 private:
  T* m_p = nullptr;
};

template <typename T>
Ref<T> adopt(T* p) {
  return Ref<T>::adopt(p);
}

}  // namespace qx

#endif  // QX_OBJECT_H_
