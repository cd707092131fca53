// encodeBuffer / decodeBuffer: the one place that talks to the crypto provider. Each call creates
// the provider by prog id, derives the key and runs the cipher, releasing every object it
// obtained on every path; exceptions end here as result codes.
#include <string.h>

#include <vector>

#include "qx/guarded.h"
#include "qx/component.h"
#include "qx/exception.h"
#include "qx/object.h"
#include "security/credentials.h"

namespace qx::security {
namespace {

QXRESULT runCipher(bool encipher, CSPBlob* in, CSPBlob* out, const uint8_t* key,
                   uint32_t keyLength) {
  return guarded([&]() -> QXRESULT {
    qx::Ref<IQXCSPProvider> provider;
    qx::Ref<IQXCSPKeyDerivation> derivation;
    qx::Ref<IQXCSPCipher> cipher;
    std::vector<uint8_t> keyBuffer(kKeyBufferBytes, 0);
    struct Wipe {
      std::vector<uint8_t>& bytes;
      ~Wipe() { explicit_bzero(bytes.data(), bytes.size()); }
    } wipe{keyBuffer};

    qx::ResultCheck check;
    check =
        QXComCreateObjectByProgID(QXCSP_PROGID, nullptr, IID_IQXCSPProvider, provider.putVoid());
    check = provider->GetKeyDerivation(derivation.put());
    CSPBlob keyBlob{static_cast<uint32_t>(keyBuffer.size()), 0, keyBuffer.data()};
    check = derivation->DeriveKey(kCipherKeyBits, &keyBlob, key, keyLength);
    check = provider->CreateCipher(0, keyBuffer.data(), kCipherKeyBytes, cipher.put());
    return encipher ? cipher->Encrypt(in, out) : cipher->Decrypt(in, out);
  });
}

}  // namespace
}  // namespace qx::security

extern "C" QXRESULT encodeBuffer(CSPBlob* in, CSPBlob* out, const uint8_t* key,
                                 uint32_t keyLength) {
  return qx::security::runCipher(true, in, out, key, keyLength);
}

extern "C" QXRESULT decodeBuffer(CSPBlob* in, CSPBlob* out, const uint8_t* key,
                                 uint32_t keyLength) {
  return qx::security::runCipher(false, in, out, key, keyLength);
}
