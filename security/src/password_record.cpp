// Building and reading the stored password records.
#include "security/password_record.h"

#include <string.h>

#include <algorithm>

#include "qx/guarded.h"

namespace qx::security {
namespace {

// A plain password held in a fixed buffer, cleared when it goes.
template <size_t N>
struct PlainBuffer {
  // Zero-filled from the start, so a shorter text copied in is already terminated.
  char bytes[N] = {};
  // An ordinary memset just before the buffer's lifetime ends could be optimised away;
  // explicit_bzero is not.
  ~PlainBuffer() { explicit_bzero(bytes, N); }
};

bool holdsZero(std::string_view text) {
  return text.find('\0') != std::string_view::npos;
}

}  // namespace

QXRESULT makeTraditionalRecord(std::string_view plain, TraditionalRecord& record) {
  // A zero byte is refused because the reader measures the text with strnlen: "a\0b" would come
  // back as "a".
  if (plain.size() > kTraditionalPasswordMaxBytes || holdsZero(plain)) return QX_E_INVALIDARG;
  uint8_t name[kTraditionalNameBytes] = {};
  std::copy(plain.begin(), plain.end(), name);
  TraditionalEncodeOwner(name, record.data());
  explicit_bzero(name, sizeof name);
  return QX_S_OK;
}

QXRESULT readTraditionalRecord(const uint8_t* record, size_t length, std::string& plain) {
  // The length may be one more than the record, for a terminator. Decoding gets only the pointer,
  // so the extra byte plays no part.
  if (record == nullptr ||
      (length != kTraditionalRecordBytes && length != kTraditionalRecordBytes + 1))
    return QX_E_INVALIDARG;
  PlainBuffer<kTraditionalNameBytes + 1> name;
  TraditionalDecodeOwner(record, reinterpret_cast<uint8_t*>(name.bytes));
  return guarded([&]() -> QXRESULT {
    // A password that fills the name has no zero byte in it, so the length needs the bound.
    plain.assign(name.bytes, strnlen(name.bytes, kTraditionalNameBytes));
    return QX_S_OK;
  });
}

QXRESULT makeLongPasswordRecord(std::string_view plain, const qx::String& salt,
                                PasswordRecord& record) {
  return guarded([&]() -> QXRESULT {
    if (plain.size() > kLongPasswordMaxBytes || holdsZero(plain)) return QX_E_INVALIDARG;
    std::string saltBytes = salt.toBytes();
    // A longer salt is refused, not cut: the password would be encoded with the whole salt, but
    // the reader could only restore the stored part.
    if (saltBytes.size() > kPasswordSaltBytes) return QX_E_INVALIDARG;
    PlainBuffer<kLongPasswordBufferBytes> buffer;
    std::copy(plain.begin(), plain.end(), buffer.bytes);
    // The buffer is both input and output: plain text before the call, cipher text after it.
    QXRESULT result = encodeLongPassword(salt, buffer.bytes);
    if (QX_FAILED(result)) return result;

    // Assembled in a local copy so that a failure leaves the caller's record as it was. Bytes not
    // filled below stay zero.
    PasswordRecord made{};
    memcpy(made.data() + kPasswordCipherOffset, buffer.bytes, kPasswordCipherBytes);
    memcpy(made.data() + kPasswordSaltOffset, saltBytes.data(), saltBytes.size());
    // The reader applies the same function to get the salt back, so it must undo itself. Padding
    // bytes go through it too.
    for (size_t i = 0; i < kPasswordSaltBytes; ++i) hashSaltBits(&made[kPasswordSaltOffset + i]);
    record = made;
    return QX_S_OK;
  });
}

QXRESULT makeLongPasswordRecord(std::string_view plain, PasswordRecord& record) {
  return guarded([&]() -> QXRESULT {
    qx::String salt;
    QXRESULT result = generateSalt(salt);
    if (QX_FAILED(result)) return result;
    return makeLongPasswordRecord(plain, salt, record);
  });
}

QXRESULT readLongPasswordRecord(const uint8_t* record, size_t length, std::string& plain) {
  if (record == nullptr || length != kPasswordRecordBytes) return QX_E_INVALIDARG;
  return guarded([&]() -> QXRESULT {
    char saltBytes[kPasswordSaltBytes + 1] = {};
    for (size_t i = 0; i < kPasswordSaltBytes; ++i) {
      // Worked on as a copy, since the caller's record is const.
      uint8_t b = record[kPasswordSaltOffset + i];
      hashSaltBits(&b);
      saltBytes[i] = static_cast<char>(b);
    }
    // The salt is narrow text: it ends at its first zero byte, as it did when it was stored.
    qx::String salt(saltBytes, -1, nullptr);

    PlainBuffer<kLongPasswordBufferBytes> buffer;  // cipher text, terminated after 136 bytes
    memcpy(buffer.bytes, record + kPasswordCipherOffset, kPasswordCipherBytes);
    QXRESULT result = decodeLongPassword(salt, buffer.bytes);
    if (QX_FAILED(result)) return result;
    // Reached only after successful decoding, so a damaged record leaves the caller's string
    // unchanged.
    plain.assign(buffer.bytes, strnlen(buffer.bytes, kLongPasswordMaxBytes));
    return QX_S_OK;
  });
}

}  // namespace qx::security
