// The provider's cipher core on Nettle: key derivation and the two stored formats (long password,
// owner name) described in qxcsp/provider.h. Inside the provider module only; nothing here
// throws except std::bad_alloc. A BlowfishCipher is immutable after construction and may be
// shared between threads.
#ifndef QXCSP_BLOWFISH_CIPHER_H_
#define QXCSP_BLOWFISH_CIPHER_H_

#include <nettle/blowfish.h>

#include <cstddef>
#include <cstdint>

#include "qx/types.h"
#include "qxcsp/provider.h"

namespace qxcsp {

// PBKDF2-HMAC-SHA256 of the material with the fixed label and iteration count, keyBytes long.
void deriveKey(const uint8_t* material, size_t materialLength, uint8_t* key, size_t keyBytes);

// The longest cipher text of `plainLength` bytes in a password or owner mode; 0 when the mode
// is not an enciphering mode or the input is too long for it.
size_t cipherLength(uint32_t mode, size_t plainLength);

class BlowfishCipher {
 public:
  // key: QXCSP_KEY_BYTES bytes.
  explicit BlowfishCipher(const uint8_t* key);
  ~BlowfishCipher();
  BlowfishCipher(const BlowfishCipher&) = delete;
  BlowfishCipher& operator=(const BlowfishCipher&) = delete;

  // `mode` is the input's mode word. On success *produced holds the output length; on failure
  // nothing counts as written. Results: 0, QX_E_INVALIDARG (mode, length or format),
  // QX_E_BUFFERTOOSMALL (room).
  QXRESULT encipher(uint32_t mode, const uint8_t* in, size_t length, uint8_t* out, size_t room,
                    size_t* produced) const;
  QXRESULT decipher(uint32_t mode, const uint8_t* in, size_t length, uint8_t* out, size_t room,
                    size_t* produced) const;

 private:
  QXRESULT encipherPassword(const uint8_t* in, size_t length, uint8_t* out, size_t room,
                            size_t* produced) const;
  QXRESULT decipherPassword(const uint8_t* in, size_t length, uint8_t* out, size_t room,
                            size_t* produced) const;
  QXRESULT encipherOwner(const uint8_t* in, size_t length, uint8_t* out, size_t room,
                         size_t* produced) const;
  QXRESULT decipherOwner(const uint8_t* in, size_t length, uint8_t* out, size_t room,
                         size_t* produced) const;

  // CBC over whole blocks, in place.
  void cbcEncrypt(uint8_t* data, size_t length) const;
  void cbcDecrypt(uint8_t* data, size_t length) const;
  // CBC with ciphertext stealing (last two blocks exchanged), in place; length >= one block.
  void stealEncrypt(uint8_t* data, size_t length) const;
  void stealDecrypt(uint8_t* data, size_t length) const;

  blowfish_ctx m_ctx;
  uint8_t m_iv[QXCSP_BLOCK_BYTES];
};

}  // namespace qxcsp

#endif  // QXCSP_BLOWFISH_CIPHER_H_
