// Consistent overhead byte stuffing.
#include "stuffing.h"

namespace qxcsp {

namespace {
constexpr uint8_t kLongestRunCode = 0xFF;  // a run of 254 bytes with no zero after it
}

size_t stuffedLength(const uint8_t* data, size_t length) {
  size_t total = 1;  // the first code byte
  uint8_t code = 1;
  for (size_t i = 0; i < length; ++i) {
    if (data[i] == 0) {
      ++total;
      code = 1;
      continue;
    }
    ++total;
    if (++code == kLongestRunCode && i + 1 < length) {
      ++total;
      code = 1;
    }
  }
  return total;
}

std::optional<size_t> stuff(const uint8_t* data, size_t length, uint8_t* out, size_t room) {
  if (stuffedLength(data, length) > room) return std::nullopt;
  size_t codeAt = 0;  // where the code of the open run goes
  size_t pos = 1;
  uint8_t code = 1;
  bool open = true;  // a run is open whose code is still to be written
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != 0) {
      out[pos++] = data[i];
      ++code;
    }
    if (data[i] == 0 || code == kLongestRunCode) {
      out[codeAt] = code;
      code = 1;
      if (data[i] == 0 || i + 1 < length) {
        codeAt = pos++;
      } else {
        open = false;  // input ends with a full run: no further code byte
      }
    }
  }
  if (open) out[codeAt] = code;
  return pos;
}

std::optional<size_t> unstuff(const uint8_t* data, size_t length, uint8_t* out, size_t room) {
  size_t in = 0;
  size_t pos = 0;
  while (in < length) {
    uint8_t code = data[in++];
    if (code == 0) return std::nullopt;
    size_t run = static_cast<size_t>(code) - 1;
    if (run > length - in || run > room - pos) return std::nullopt;
    for (size_t k = 0; k < run; ++k) {
      if (data[in] == 0) return std::nullopt;
      out[pos++] = data[in++];
    }
    if (code != kLongestRunCode && in < length) {
      if (pos == room) return std::nullopt;
      out[pos++] = 0;
    }
  }
  return pos;
}

}  // namespace qxcsp
