// Salted long passwords: the salt, its stored form and the password enciphered in place.
#include <string.h>
#include <time.h>

#include <cstdio>
#include <string>

#include "qx/guarded.h"
#include "security/credentials.h"

namespace qx::security {
namespace {

// The key's bytes in the default encoding, into a zeroed buffer of kKeyMaterialMaxBytes + 1.
// Returns their count; throws qx::Exception for a key that does not fit or cannot be converted.
uint32_t keyMaterial(const qx::String& key, uint8_t (&buffer)[kKeyMaterialMaxBytes + 1]) {
  std::string bytes = key.toBytes();
  if (bytes.size() > kKeyMaterialMaxBytes)
    throw qx::Exception(qx::String(L"key longer than 16 bytes"), QX_E_INVALIDARG);
  memcpy(buffer, bytes.data(), bytes.size());
  return static_cast<uint32_t>(bytes.size());
}

// Buffers that hold a password or its cipher text are cleared before they are left.
template <size_t N>
struct SecretArea {
  uint8_t bytes[N] = {};
  ~SecretArea() { explicit_bzero(bytes, N); }
};

}  // namespace

std::string formatSalt(int month0, int day, int year, int hour, int minute, int second) {
  char yearText[16];
  std::snprintf(yearText, sizeof yearText, "%04d", year);
  char text[64];
  int n = std::snprintf(text, sizeof text, "%02d%02d%.4s::%02d%02d%02d", month0, day, yearText,
                        hour, minute, second);
  // Out-of-range fields cannot widen the salt: it is always exactly kSaltChars characters.
  std::string salt(text, n > 0 ? static_cast<size_t>(n) : 0);
  salt.resize(kSaltChars, '0');
  return salt;
}

}  // namespace qx::security

using namespace qx::security;

namespace {

using BufferCipher = QXRESULT (*)(CSPBlob*, CSPBlob*, const uint8_t*, uint32_t);

// Replaces the zero-terminated text in `buffer` (at most inMax bytes) by its enciphered or
// deciphered form, zero-terminated: the provider gets outRoom bytes of room, and a result longer
// than outMax is refused. On failure the buffer is unchanged.
template <size_t inMax, size_t outRoom, size_t outMax>
QXRESULT transformInPlace(const qx::String& key, char* buffer, uint32_t mode, BufferCipher cipher) {
  return qx::guarded([&]() -> QXRESULT {
    if (buffer == nullptr) return QX_E_INVALIDARG;
    size_t length = strnlen(buffer, inMax + 1);
    if (length > inMax) return QX_E_INVALIDARG;
    static_assert(inMax <= kLongPasswordBufferBytes && outRoom <= kLongPasswordBufferBytes);
    SecretArea<kLongPasswordBufferBytes> input;
    memcpy(input.bytes, buffer, length);
    SecretArea<kLongPasswordBufferBytes> output;
    uint8_t material[kKeyMaterialMaxBytes + 1] = {};
    uint32_t materialLength = keyMaterial(key, material);

    CSPBlob in{static_cast<uint32_t>(length), mode, input.bytes};
    CSPBlob out{static_cast<uint32_t>(outRoom), 0, output.bytes};
    QXRESULT result = cipher(&in, &out, material, materialLength);
    if (QX_FAILED(result)) return result;
    // The stored record keeps outMax bytes: a longer result could not be read back, so it is
    // refused rather than cut.
    if (out.size > outMax) return QX_E_FAIL;
    memcpy(buffer, output.bytes, out.size);
    buffer[out.size] = '\0';
    return result;
  });
}

}  // namespace

extern "C" QXRESULT encodeLongPassword(const qx::String& key, char* password) {
  return transformInPlace<kLongPasswordMaxBytes, kLongPasswordBufferBytes,
                          kLongPasswordCipherMaxBytes>(key, password, QXCSP_MODE_PASSWORD_ENCRYPT,
                                                       encodeBuffer);
}

extern "C" QXRESULT decodeLongPassword(const qx::String& key, char* buffer) {
  return transformInPlace<kLongPasswordCipherMaxBytes, kLongPasswordMaxBytes,
                          kLongPasswordMaxBytes>(key, buffer, QXCSP_MODE_PASSWORD_DECRYPT,
                                                 decodeBuffer);
}

extern "C" QXRESULT generateSalt(qx::String& salt) {
  return qx::guarded([&]() -> QXRESULT {
    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) return QX_E_FAIL;
    std::string text = formatSalt(local.tm_mon, local.tm_mday, local.tm_year + 1900, local.tm_hour,
                                  local.tm_min, local.tm_sec);
    salt = qx::String(text.c_str(), static_cast<int>(text.size()), nullptr);
    return QX_S_OK;
  });
}

extern "C" int hashSaltBits(uint8_t* byte) {
  if (byte != nullptr) *byte = static_cast<uint8_t>((*byte << 4) | (*byte >> 4));
  return 0;
}
