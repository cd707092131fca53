// The stored password records of a user row, built and read in one place:
//
//   traditional record, 9 bytes: the traditional owner encoding of the password, zero-padded
//     to 8 bytes (a password has at most 8 bytes in this form);
//   long-password record, 155 bytes:
//     0..135   the cipher text of encodeLongPassword, zero-padded (not terminated when it fills
//              all 136 bytes)
//     136..151 the 16 salt bytes, each with its 4-bit halves exchanged (hashSaltBits)
//     152..154 zero
//
// Every function returns a result code (0 on success) and leaves its outputs unchanged on
// failure; records are checked against their given length before anything is read, so a
// damaged record gives QX_E_INVALIDARG (or the provider's code), never an overrun. Plain
// passwords never hold a zero byte. Thread-safe.
#ifndef SECURITY_PASSWORD_RECORD_H_
#define SECURITY_PASSWORD_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "qx/string.h"
#include "qx/types.h"
#include "security/credentials.h"

namespace qx::security {

inline constexpr size_t kPasswordRecordBytes = 155;
inline constexpr size_t kPasswordCipherOffset = 0;
inline constexpr size_t kPasswordCipherBytes = 136;
inline constexpr size_t kPasswordSaltOffset = 136;
inline constexpr size_t kPasswordSaltBytes = 16;
inline constexpr size_t kTraditionalPasswordMaxBytes = kTraditionalNameBytes;

using TraditionalRecord = std::array<uint8_t, kTraditionalRecordBytes>;
using PasswordRecord = std::array<uint8_t, kPasswordRecordBytes>;

/// The traditional record of a password of at most 8 bytes without zero bytes.
QXRESULT makeTraditionalRecord(std::string_view plain, TraditionalRecord& record);
/// The password of a traditional record of `length` 9 or 10 bytes (the 8 decoded bytes up to
/// the first zero).
QXRESULT readTraditionalRecord(const uint8_t* record, size_t length, std::string& plain);

/// The long-password record of a password of at most 129 bytes without zero bytes, enciphered
/// with `salt` (at most 16 characters; the stored salt bytes after its last are zero).
QXRESULT makeLongPasswordRecord(std::string_view plain, const qx::String& salt,
                                PasswordRecord& record);
/// The same with a fresh salt from generateSalt.
QXRESULT makeLongPasswordRecord(std::string_view plain, PasswordRecord& record);
/// The password of a long-password record of `length` 155 bytes.
QXRESULT readLongPasswordRecord(const uint8_t* record, size_t length, std::string& plain);

}  // namespace qx::security

#endif  // SECURITY_PASSWORD_RECORD_H_
