// The crypto provider "Corvane.QXCSP": key derivation and the Blowfish cipher behind the stored
// password and owner-name encodings. This header is the whole contract; the component lives in
// the loadable module Corvane.QXCSP.so and is created by prog id through the runtime:
//
//   IQXCSPProvider* provider = nullptr;
//   QXComCreateObjectByProgID(QXCSP_PROGID, nullptr, IID_IQXCSPProvider, (void**)&provider);
//
// Buffers cross the boundary as CSPBlob records: `size` is the byte count of an input or the room
// of an output (set to the bytes produced on success), `flags` the mode word of an input (0 on
// outputs), `data` the bytes. The provider never writes beyond an output's room and never reads
// beyond an input's size. Every operation returns a result code; nothing is thrown across it.
// Objects are reference counted (IQXUnknown); each may be used by one thread at a time.
//
// Key derivation: PBKDF2 with HMAC-SHA256 over the key material (in this system a salt stored
// beside the cipher text), with the fixed label QXCSP_KDF_LABEL as the PBKDF2 salt and
// QXCSP_KDF_ITERATIONS iterations. Same material, same key, so deciphering inverts enciphering.
//
// Cipher: Blowfish with a 128-bit key, CBC chaining with a fixed IV that is the encryption of a
// zero block under the key. The mode word of the input chooses the stored format:
//
//   1 / 2  long password, encipher / decipher. The plain text P (L bytes) gets the byte 0x80
//          appended, then zero bytes up to one whole block when shorter than 8 bytes: n =
//          max(L + 1, 8) bytes. These n bytes are enciphered in CBC with ciphertext stealing (the
//          last two blocks exchanged, the last one cut to the length of the last plain block), so
//          the raw cipher text is n bytes too. The raw bytes are then written in consistent
//          overhead byte stuffing (a code byte before each run of non-zero bytes; runs of up to
//          254), which holds no zero byte and is n + 1 bytes long for n <= 254. A password of
//          129 bytes gives 131 bytes; the decoder reads stored cipher text up to its first zero.
//   5 / 6  owner name, encipher / decipher. A name of at most QXCSP_OWNER_CIPHER_BYTES (24)
//          bytes with no non-zero byte after a zero byte, zero-padded to 24 and enciphered in
//          plain CBC: always 24 bytes of cipher text, which may hold zero bytes (the owner record
//          has a fixed length). Deciphering takes exactly 24 bytes and gives the 24 padded bytes
//          back; padding that is not all zero (damage, another key) is refused.
//
// Security: this encoding guards against casual reading only. The key material is stored beside
// the cipher text (the stored formats require it), so anyone who can read a record can decipher
// it. The fixed label and iteration count are part of the stored format: changing either makes
// every stored password unreadable.
#ifndef QXCSP_PROVIDER_H_
#define QXCSP_PROVIDER_H_

#include <stdint.h>

#include "qx/types.h"
#include "qx/unknown.h"

extern "C" {

// The buffer record exchanged with the provider.
typedef struct CSPBlob {
  uint32_t size;   // input: bytes in data; output: room in data, then bytes produced
  uint32_t flags;  // mode word on inputs (QXCSP_MODE_*), 0 on outputs
  uint8_t* data;
} CSPBlob;

}  // extern "C"

#define QXCSP_PROGID L"Corvane.QXCSP"

// Mode words.
#define QXCSP_MODE_PASSWORD_ENCRYPT 1u
#define QXCSP_MODE_PASSWORD_DECRYPT 2u
#define QXCSP_MODE_OWNER_ENCRYPT 5u
#define QXCSP_MODE_OWNER_DECRYPT 6u

inline constexpr uint32_t QXCSP_FORMAT_VERSION = 1;
inline constexpr uint32_t QXCSP_KEY_BITS = 128;
inline constexpr uint32_t QXCSP_KEY_BYTES = QXCSP_KEY_BITS / 8;
inline constexpr uint32_t QXCSP_MAX_KEY_BITS = 448;  // Blowfish's longest key
inline constexpr uint32_t QXCSP_BLOCK_BYTES = 8;
inline constexpr uint32_t QXCSP_OWNER_CIPHER_BYTES = 24;
inline constexpr uint32_t QXCSP_KDF_ITERATIONS = 4096;
inline constexpr char QXCSP_KDF_LABEL[] = "QXCSP blowfish-128 key v1";

// {895E056C-B0C7-43EF-8C9F-A9B5AACB482B}
inline constexpr _GUID IID_IQXCSPKeyDerivation = {
    0x895E056C, 0xB0C7, 0x43EF, {0x8C, 0x9F, 0xA9, 0xB5, 0xAA, 0xCB, 0x48, 0x2B}};
// {79620C29-C2D4-4B4C-903B-9F2244171662}
inline constexpr _GUID IID_IQXCSPCipher = {
    0x79620C29, 0xC2D4, 0x4B4C, {0x90, 0x3B, 0x9F, 0x22, 0x44, 0x17, 0x16, 0x62}};
// {5F66B419-3FFA-4A62-AB77-CE705B0983B6}
inline constexpr _GUID IID_IQXCSPProvider = {
    0x5F66B419, 0x3FFA, 0x4A62, {0xAB, 0x77, 0xCE, 0x70, 0x5B, 0x09, 0x83, 0xB6}};

// Derives cipher keys from key material.
class IQXCSPKeyDerivation : public IQXUnknown {
 public:
  /// The PBKDF2 iteration count (QXCSP_KDF_ITERATIONS).
  virtual QXRESULT GetIterationCount(uint32_t* count) = 0;
  /// The longest key it derives, in bits (QXCSP_MAX_KEY_BITS).
  virtual QXRESULT GetMaxKeyBits(uint32_t* bits) = 0;
  /// Derives a key of keyBits (a multiple of 8, 8 to QXCSP_MAX_KEY_BITS) from the material into
  /// out->data and sets out->size to keyBits / 8. QX_E_INVALIDARG for a bad size, a null
  /// material with a non-zero length or an output with too little room; QX_E_POINTER for a
  /// null output.
  virtual QXRESULT DeriveKey(uint32_t keyBits, CSPBlob* out, const uint8_t* material,
                             uint32_t materialLength) = 0;

 protected:
  ~IQXCSPKeyDerivation() = default;
};

// A Blowfish cipher bound to one key.
class IQXCSPCipher : public IQXUnknown {
 public:
  /// Enciphers `in` (mode word 1 or 5) into `out`. QX_E_INVALIDARG for another mode word or an
  /// owner name that is too long or has bytes after a zero byte, QX_E_BUFFERTOOSMALL when the
  /// cipher text does not fit (nothing then counts as written), QX_E_POINTER for a null blob or
  /// data.
  virtual QXRESULT Encrypt(CSPBlob* in, CSPBlob* out) = 0;
  /// Deciphers `in` (mode word 2 or 6) into `out`. QX_E_INVALIDARG as above and for cipher text
  /// that is not of the mode's format (damaged, or deciphered with another key);
  /// QX_E_BUFFERTOOSMALL when the plain text does not fit.
  virtual QXRESULT Decrypt(CSPBlob* in, CSPBlob* out) = 0;

 protected:
  ~IQXCSPCipher() = default;
};

// The provider, created from QXCSP_PROGID.
class IQXCSPProvider : public IQXUnknown {
 public:
  /// The stored-format version (QXCSP_FORMAT_VERSION).
  virtual QXRESULT GetFormatVersion(uint32_t* version) = 0;
  /// The cipher key size in bits (QXCSP_KEY_BITS).
  virtual QXRESULT GetKeyBits(uint32_t* bits) = 0;
  /// The number of bytes enciphering `inputLength` bytes with the mode word 1 or 5 produces.
  /// QX_E_INVALIDARG for another mode word or an owner name longer than 24 bytes.
  virtual QXRESULT GetCipherLength(uint32_t mode, uint32_t inputLength, uint32_t* length) = 0;
  /// A new key-derivation object (one reference, owned by the caller).
  virtual QXRESULT GetKeyDerivation(IQXCSPKeyDerivation** out) = 0;
  /// A new cipher for `key` (QXCSP_KEY_BYTES bytes); flags must be 0. QX_E_INVALIDARG otherwise.
  virtual QXRESULT CreateCipher(uint32_t flags, const uint8_t* key, uint32_t keyLength,
                                IQXCSPCipher** out) = 0;

 protected:
  ~IQXCSPProvider() = default;
};

#endif  // QXCSP_PROVIDER_H_
