// Number texts: reading an unsigned 32-bit number in the forms a caller allows.
#include <optional>
#include <string_view>

#include "qx/number.h"

namespace qx {
namespace {

// The value of `c` as a digit of `base` (10 or 16), or -1.
template <typename Char>
int digitValue(Char c, int base) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (base == 16 && c >= 'a' && c <= 'f') return static_cast<int>(c - 'a') + 10;
  if (base == 16 && c >= 'A' && c <= 'F') return static_cast<int>(c - 'A') + 10;
  return -1;
}

template <typename Char>
std::optional<uint32_t> parse(std::basic_string_view<Char> text, NumberForms forms) {
  const bool negative = forms.negativeWraps && !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // A bare "0x" has no digit after the prefix, so it stays decimal and is refused at the "x". A
  // text with an accepted minus is never read as hexadecimal.
  if (forms.hex && !negative && text.size() > 2 && text[0] == '0' &&
      (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) return std::nullopt;
  // Bounds the magnitude: with a minus it may reach 2147483648, the size of the lowest int32_t.
  const uint64_t limit = negative ? uint64_t{1} << 31 : UINT32_MAX;
  uint64_t value = 0;
  for (Char c : text) {
    const int digit = digitValue(c, base);
    if (digit < 0) return std::nullopt;
    // The value is at most 2^32 - 1 before each step, so the result stays below 2^36 however many
    // digits follow.
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > limit) return std::nullopt;
  }
  // Wraps modulo 2^32: "-1" gives 4294967295, and "-0" gives 2^32, which the cast turns into 0.
  return static_cast<uint32_t>(negative ? (uint64_t{1} << 32) - value : value);
}

}  // namespace

std::optional<uint32_t> parseUnsigned32(std::string_view text, NumberForms forms) {
  return parse(text, forms);
}

std::optional<uint32_t> parseUnsigned32(std::wstring_view text, NumberForms forms) {
  return parse(text, forms);
}

}  // namespace qx
