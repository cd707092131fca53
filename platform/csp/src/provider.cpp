// The component objects of "Corvane.QXCSP" and the module's creation entry. Every operation
// checks its buffers, runs the cipher core and turns any exception into a result code here, at
// the component boundary.
#include "qxcsp/provider.h"

#include <cwchar>
#include <new>

#include "blowfish_cipher.h"
#include "qx/exception.h"
#include "qx/guarded.h"
#include "qx/object.h"

namespace qxcsp {

namespace {

using qx::guarded;

// A reference-counted object answering one interface besides IQXUnknown.
template <typename Interface, const _GUID& kIid>
class Component : public qx::Object, public Interface {
 public:
  QX_UNKNOWN_IMPL()

 protected:
  // The cast selects the Interface part of the object, whose address may differ from the object's
  // own because there are two base classes; any other id goes to qx::Object.
  void* getInterface(const _GUID& iid) override {
    if (iid == kIid) return static_cast<Interface*>(this);
    return qx::Object::getInterface(iid);
  }
};

// Hands out one of the provider's fixed numbers.
QXRESULT handOut(uint32_t* out, uint32_t value) {
  if (out == nullptr) return QX_E_POINTER;
  *out = value;
  return QX_S_OK;
}

// A null data pointer is allowed only with size 0, an empty blob; null data with size 8 is
// refused.
bool validBlob(const CSPBlob* blob) {
  return blob != nullptr && (blob->data != nullptr || blob->size == 0);
}

class KeyDerivation final : public Component<IQXCSPKeyDerivation, IID_IQXCSPKeyDerivation> {
 public:
  QXRESULT GetIterationCount(uint32_t* count) override {
    return handOut(count, QXCSP_KDF_ITERATIONS);
  }
  QXRESULT GetMaxKeyBits(uint32_t* bits) override { return handOut(bits, QXCSP_MAX_KEY_BITS); }
  QXRESULT DeriveKey(uint32_t keyBits, CSPBlob* out, const uint8_t* material,
                     uint32_t materialLength) override {
    return guarded([&]() -> QXRESULT {
      if (out == nullptr) return QX_E_POINTER;
      // The length must be whole bytes within the limit: 128 gives 16 bytes, while 127 leaves a
      // remainder of 7.
      if (keyBits == 0 || keyBits % 8 != 0 || keyBits > QXCSP_MAX_KEY_BITS) return QX_E_INVALIDARG;
      if (out->data == nullptr || out->size < keyBits / 8) return QX_E_INVALIDARG;
      if (material == nullptr && materialLength != 0) return QX_E_INVALIDARG;
      deriveKey(material, materialLength, out->data, keyBits / 8);
      // The size now tells the key length, no longer the room, so a caller that reuses the blob
      // for a longer key must set it again.
      out->size = keyBits / 8;
      return QX_S_OK;
    });
  }

 private:
  ~KeyDerivation() override = default;
};

class Cipher final : public Component<IQXCSPCipher, IID_IQXCSPCipher> {
 public:
  explicit Cipher(const uint8_t* key) : m_cipher(key) {}

  QXRESULT Encrypt(CSPBlob* in, CSPBlob* out) override {
    return run(in, out, [&](size_t* produced) {
      return m_cipher.encipher(in->flags, in->data, in->size, out->data, out->size, produced);
    });
  }
  QXRESULT Decrypt(CSPBlob* in, CSPBlob* out) override {
    return run(in, out, [&](size_t* produced) {
      return m_cipher.decipher(in->flags, in->data, in->size, out->data, out->size, produced);
    });
  }

 private:
  ~Cipher() override = default;

  // Shared frame of both directions. The blobs are checked before step runs, because the lambdas
  // read through them; out->size goes in as the room and comes back as the output length.
  template <typename Step>
  QXRESULT run(CSPBlob* in, CSPBlob* out, Step&& step) {
    return guarded([&]() -> QXRESULT {
      if (!validBlob(in) || !validBlob(out)) return QX_E_POINTER;
      size_t produced = 0;
      QXRESULT result = step(&produced);
      // Written only on success, so a failed call leaves the caller's room figure as it was. The
      // output never exceeds that room, so the cast loses nothing.
      if (QX_SUCCEEDED(result)) out->size = static_cast<uint32_t>(produced);
      return result;
    });
  }

  BlowfishCipher m_cipher;
};

class Provider final : public Component<IQXCSPProvider, IID_IQXCSPProvider> {
 public:
  QXRESULT GetFormatVersion(uint32_t* version) override {
    return handOut(version, QXCSP_FORMAT_VERSION);
  }
  QXRESULT GetKeyBits(uint32_t* bits) override { return handOut(bits, QXCSP_KEY_BITS); }
  QXRESULT GetCipherLength(uint32_t mode, uint32_t inputLength, uint32_t* length) override {
    if (length == nullptr) return QX_E_POINTER;
    size_t n = cipherLength(mode, inputLength);
    // A result of 0 covers modes that don't encipher and owner names beyond 24 bytes. The upper
    // limit protects the cast below, since padding and stuffing can push a length near UINT32_MAX
    // past 32 bits.
    if (n == 0 || n > UINT32_MAX) return QX_E_INVALIDARG;
    *length = static_cast<uint32_t>(n);
    return QX_S_OK;
  }
  QXRESULT GetKeyDerivation(IQXCSPKeyDerivation** out) override {
    return guarded([&]() -> QXRESULT {
      if (out == nullptr) return QX_E_POINTER;
      *out = new KeyDerivation;
      return QX_S_OK;
    });
  }
  QXRESULT CreateCipher(uint32_t flags, const uint8_t* key, uint32_t keyLength,
                        IQXCSPCipher** out) override {
    return guarded([&]() -> QXRESULT {
      if (out == nullptr) return QX_E_POINTER;
      *out = nullptr;
      // *out is already null here, so a refused call leaves no stale pointer. The key length must
      // match exactly, as the cipher's constructor reads QXCSP_KEY_BYTES without being told a
      // length.
      if (flags != 0 || key == nullptr || keyLength != QXCSP_KEY_BYTES) return QX_E_INVALIDARG;
      *out = new Cipher(key);
      return QX_S_OK;
    });
  }

 private:
  ~Provider() override = default;
};

}  // namespace

}  // namespace qxcsp

extern "C" __attribute__((visibility("default"))) QXRESULT QXComModuleCreate(const wchar_t* progId,
                                                                             const _GUID& iid,
                                                                             void** out) {
  if (out == nullptr) return QX_E_POINTER;
  *out = nullptr;
  return qx::guarded([&]() -> QXRESULT {
    if (progId == nullptr || std::wcscmp(progId, QXCSP_PROGID) != 0) return QX_E_CLASSNOTREG;
    // The local reference keeps the provider alive during QueryInterface, which gives the caller a
    // reference of its own. If the interface is not supported, the local one is the last and the
    // provider goes with it.
    qx::Ref<qxcsp::Provider> provider = qx::adopt(new qxcsp::Provider);
    return provider->QueryInterface(iid, out);
  });
}
