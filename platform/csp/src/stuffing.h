// Consistent overhead byte stuffing: writes bytes that may hold zeros as bytes that hold none.
// Each run of up to 254 non-zero bytes is preceded by a code byte (run length + 1); a code below
// 0xFF stands for a zero byte after its run, except at the end. n input bytes give at most
// n + ceil(n / 254) output bytes (1 for no input). Pure functions, thread-safe.
#ifndef QXCSP_STUFFING_H_
#define QXCSP_STUFFING_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace qxcsp {

// The stuffed length of `length` bytes (exact).
size_t stuffedLength(const uint8_t* data, size_t length);
// The longest stuffed length of any `length` bytes.
constexpr size_t maxStuffedLength(size_t length) {
  return length == 0 ? 1 : length + (length + 253) / 254;
}

// Writes the stuffed form of data into out; nullopt (nothing counts as written) when it needs
// more than `room` bytes.
std::optional<size_t> stuff(const uint8_t* data, size_t length, uint8_t* out, size_t room);
// Reverses stuff(). nullopt for input that no stuff() call produces (a zero byte, a run that
// passes the end) or output that needs more than `room` bytes.
std::optional<size_t> unstuff(const uint8_t* data, size_t length, uint8_t* out, size_t room);

}  // namespace qxcsp

#endif  // QXCSP_STUFFING_H_
