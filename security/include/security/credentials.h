// Stored encodings of user passwords and file owner names.
//
//   - Salted long passwords: a password of up to 129 bytes enciphered by the crypto provider
//     "Corvane.QXCSP" with a 16-character salt as key material (encodeLongPassword,
//     decodeLongPassword, generateSalt, hashSaltBits).
//   - Owner names: the traditional 9-byte scramble of an 8-byte name (TraditionalEncodeOwner),
//     or a 27-byte enciphered record with a 2-byte salt (EncodeOwnerName, DecodeOwnerName).
//   - The provider seam: encodeBuffer / decodeBuffer create the provider by prog id, derive the
//     key and run the cipher; BlowfishEncrypt / BlowfishDecrypt wrap them with room checks.
//
// Errors: every function returns a result code (negative on failure) or a status; nothing
// throws. Exceptions raised inside become codes: a runtime exception its own code, an
// allocation failure QX_E_OUTOFMEMORY, anything else QX_E_FAIL. A function that fails leaves
// its caller's buffers unchanged unless stated otherwise.
//
// Buffers: the sizes below are the stored formats'. Pointer arguments without a length have the
// size stated at the function; records read from a dictionary are checked against their given
// length before any byte is read. Thread-safe (each call creates its own provider objects).
#ifndef SECURITY_CREDENTIALS_H_
#define SECURITY_CREDENTIALS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qx/string.h"
#include "qx/types.h"
#include "qxcsp/provider.h"  // CSPBlob and the mode words

namespace qx::security {

// Long passwords.
inline constexpr size_t kLongPasswordMaxBytes = 129;     // plain password, terminator excluded
inline constexpr size_t kLongPasswordBufferBytes = 137;  // caller's buffer for encodeLongPassword
inline constexpr size_t kLongPasswordCipherMaxBytes = 136;  // cipher text the stored record keeps
inline constexpr size_t kSaltChars = 16;                    // generateSalt's salt
inline constexpr size_t kKeyMaterialMaxBytes = 16;          // key of the long-password functions
inline constexpr size_t kKeyBufferBytes = 1024;             // the derived key's buffer
inline constexpr uint32_t kCipherKeyBits = 128;
inline constexpr uint32_t kCipherKeyBytes = kCipherKeyBits / 8;

// Owner names.
inline constexpr size_t kTraditionalNameBytes = 8;
inline constexpr size_t kTraditionalRecordBytes = 9;
inline constexpr size_t kEncipheredRecordBytes = 27;
inline constexpr size_t kEncipheredMarkerOffset = 0;
inline constexpr uint8_t kEncipheredMarker = 1;
inline constexpr size_t kOwnerCipherOffset = 1;
inline constexpr size_t kOwnerCipherBytes = 24;
inline constexpr size_t kOwnerSaltOffset = 25;
inline constexpr size_t kOwnerSaltBytes = 2;
inline constexpr uint32_t kEncodeOwnerMinRoom = 27;  // EncodeOwnerName: room of 26 or less: 22
inline constexpr uint32_t kDecodeTraditionalMinRoom = 8;
inline constexpr uint32_t kDecodeEncipheredMinRoom = 24;

// EncodeOwnerName modes.
inline constexpr uint8_t kOwnerModeTraditional = 0;
inline constexpr uint8_t kOwnerModeEnciphered = 1;

// Owner-name statuses.
inline constexpr int32_t kOwnerStatusOk = 0;
inline constexpr int32_t kOwnerStatusNoRoom = 22;  // output room too small
inline constexpr int32_t kOwnerStatusFailed = 51;  // unknown mode or length, bad marker, cipher

// EncodeBits modes.
inline constexpr unsigned short kBitsRotateRight = 0;
inline constexpr unsigned short kBitsRotateLeft = 1;
inline constexpr unsigned short kBitsNegate = 2;

}  // namespace qx::security

// Cipher wrapper with too little room.
#define QXSEC_E_NOROOM ((QXRESULT)0x80004009)

extern "C" {

/// Creates the provider, derives a 128-bit key from the key material and enciphers `in` (mode
/// word 1 or 5) into `out`, whose size becomes the bytes produced. Returns the cipher's result,
/// or the failing step's code (provider creation: QX_E_CLASSNOTREG when it is not installed).
QXRESULT encodeBuffer(CSPBlob* in, CSPBlob* out, const uint8_t* key, uint32_t keyLength);
/// As encodeBuffer, deciphering (mode word 2 or 6).
QXRESULT decodeBuffer(CSPBlob* in, CSPBlob* out, const uint8_t* key, uint32_t keyLength);

/// Replaces the zero-terminated password (at most 129 bytes) in `password` by its cipher text,
/// zero-terminated; the buffer must hold kLongPasswordBufferBytes. The key is at most 16 bytes in
/// the default encoding. QX_E_INVALIDARG for a null buffer, a longer password or key; on any
/// failure the buffer keeps the plain password.
QXRESULT encodeLongPassword(const qx::String& key, char* password);
/// Replaces the zero-terminated cipher text (at most 136 bytes) in `buffer` by the plain
/// password, zero-terminated. On failure the buffer is unchanged.
QXRESULT decodeLongPassword(const qx::String& key, char* buffer);

/// Sets `salt` to 16 characters from the local time: month from 00, day, year, "::", hour,
/// minute, second. 0 on success.
QXRESULT generateSalt(qx::String& salt);
/// Exchanges the two 4-bit halves of *byte. Always 0 (a null pointer is left alone).
int hashSaltBits(uint8_t* byte);

/// Traditional owner record of 8 plain bytes: 9 bytes into `record`.
void TraditionalEncodeOwner(const uint8_t* plain, uint8_t* record);
/// The 8 plain bytes of a 9-byte traditional record (no terminator written; the check byte is
/// not verified).
void TraditionalDecodeOwner(const uint8_t* record, uint8_t* plain);

/// Enciphers `length` bytes into `destination` (room bytes) with the key material: mode word 5
/// when flag is 0 (owner name), else 1 (password). QXSEC_E_NOROOM when room < length,
/// QX_E_INVALIDARG for a null key or a key length of 0, else encodeBuffer's result.
QXRESULT BlowfishEncrypt(const uint8_t* source, uint32_t length, uint8_t* destination,
                         uint32_t room, const uint8_t* key, uint32_t keyLength, uint16_t flag);
/// Deciphers likewise (mode word 6 when flag is 0, else 2). QXSEC_E_NOROOM when room < length,
/// QX_E_INVALIDARG for a null key.
QXRESULT BlowfishDecrypt(const uint8_t* source, uint32_t length, uint8_t* destination,
                         uint32_t room, const uint8_t* key, uint32_t keyLength, uint16_t flag);

/// Encodes an owner name into `out` (room bytes): mode 0 the traditional 9 bytes of its first 8
/// bytes (a shorter name is padded with zeros), mode 1 the 27-byte enciphered record (name of at
/// most 24 bytes) with `salt` (2 bytes; null: a random one). Status 22 when room <= 26 or room <
/// length + 3; 51 for another mode or a cipher failure; else 0.
int32_t EncodeOwnerName(const uint8_t* name, uint32_t length, uint8_t* out, uint32_t room,
                        uint8_t mode, const uint8_t* salt);
/// Decodes a record of `length` bytes: 9 or 10 (traditional; 8 bytes out, room >= 8), 27 or 28
/// (enciphered; 24 bytes out, room >= 24). Status 22 for too little room; 51 for another length,
/// a bad marker byte or a cipher failure; else 0.
int32_t DecodeOwnerName(const uint8_t* record, uint32_t length, uint8_t* out, uint32_t room);

}  // extern "C"

/// The word transformed on 16 bits: mode 0 rotates right by `amount` (taken modulo 16), mode 1
/// left, mode 2 negates (two's complement modulo 65536); any other mode returns it unchanged.
unsigned short EncodeBits(unsigned short mode, unsigned short amount, unsigned short word);

namespace qx::security {
/// The 16 salt characters for a broken-down local time (generateSalt without the clock).
std::string formatSalt(int month0, int day, int year, int hour, int minute, int second);
}  // namespace qx::security

#endif  // SECURITY_CREDENTIALS_H_
