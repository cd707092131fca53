// DecodeOwnerName and decodeLongPassword on arbitrary records. The first byte chooses the
// function and the output room; the crypto provider is the real component, loaded by prog id.
//
//   byte 0, bit 0 clear: DecodeOwnerName(record = the rest, its length, out, room), room the
//                        byte's upper bits (0 to 127) into a buffer of exactly that size
//   byte 0, bit 0 set:   decodeLongPassword(key, buffer): the key is the next (byte 0 >> 1) % 17
//                        bytes, the buffer the rest, cut to the 136 bytes the function takes,
//                        in a buffer of 137 bytes with its terminator
// A failed call must leave the caller's buffer as it was.
#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>

#include "fuzz_support.h"
#include "qx/exception.h"
#include "security/credentials.h"

namespace {

using qx::security::kLongPasswordBufferBytes;
using qx::security::kLongPasswordCipherMaxBytes;

void ownerName(const uint8_t* record, size_t length, uint32_t room) {
  // Exactly `room` bytes, so that the sanitizer sees a write past it.
  std::unique_ptr<uint8_t[]> out(new uint8_t[room ? room : 1]);
  memset(out.get(), 0xA5, room ? room : 1);
  std::unique_ptr<uint8_t[]> copy(new uint8_t[length ? length : 1]);
  if (length) memcpy(copy.get(), record, length);
  int32_t status = DecodeOwnerName(copy.get(), static_cast<uint32_t>(length), out.get(), room);
  if (status != 0 && status != 22 && status != 51) qxfuzz::fuzzFail("unknown owner-name status");
  if (status != 0)
    for (uint32_t i = 0; i < room; ++i)
      if (out[i] != 0xA5) qxfuzz::fuzzFail("a failed decode changed the output");
}

void longPassword(const uint8_t* data, size_t size, size_t keyLength) {
  if (keyLength > size) keyLength = size;
  std::string keyBytes(reinterpret_cast<const char*>(data), keyLength);
  qx::String key;
  try {
    key = qx::String(keyBytes.c_str(), static_cast<int>(strlen(keyBytes.c_str())), nullptr);
  } catch (const qx::Exception&) {
    return;  // not text: no key can be made of it
  }
  size_t textLength = size - keyLength;
  if (textLength > kLongPasswordCipherMaxBytes) textLength = kLongPasswordCipherMaxBytes;
  char buffer[kLongPasswordBufferBytes];
  memset(buffer, 0, sizeof buffer);
  memcpy(buffer, data + keyLength, textLength);
  char before[kLongPasswordBufferBytes];
  memcpy(before, buffer, sizeof buffer);
  QXRESULT r = decodeLongPassword(key, buffer);
  if (r < 0 && memcmp(before, buffer, sizeof buffer) != 0)
    qxfuzz::fuzzFail("a failed decode changed the buffer");
  if (r >= 0 && memchr(buffer, 0, sizeof buffer) == nullptr)
    qxfuzz::fuzzFail("a decoded password is not terminated");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0];
  if ((selector & 1) == 0)
    ownerName(data + 1, size - 1, selector >> 1);
  else
    longPassword(data + 1, size - 1, (selector >> 1) % (qx::security::kKeyMaterialMaxBytes + 1));
  return 0;
}
