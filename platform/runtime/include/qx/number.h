// Number texts: decimal text without leading zeros, and the one reading of a number text into
// an unsigned 32-bit number that every tool shares (parseUnsigned32).
#ifndef QX_NUMBER_H_
#define QX_NUMBER_H_

#include <stdint.h>

#include <optional>
#include <string_view>

#include "qx/string.h"

namespace qx {

class Integer32 {
 public:
  explicit Integer32(int32_t v) : m_value(v) {}
  String toString() const { return String::valueOf(static_cast<long long>(m_value)); }
  int32_t intValue() const { return m_value; }

 private:
  int32_t m_value;
};

class UInteger16 {
 public:
  explicit UInteger16(uint16_t v) : m_value(v) {}
  String toString() const { return String::valueOf(static_cast<unsigned long long>(m_value)); }

 private:
  uint16_t m_value;
};

class Double {
 public:
  explicit Double(double v) : m_value(v) {}
  // Shortest decimal text that reads back as the same double ("0.25", "3", "1e-07").
  String toString() const { return String::valueOf(m_value); }

 private:
  double m_value;
};

// The forms a number text may take beyond decimal digits; each caller allows what its users were
// told. Leading zeros are decimal everywhere, never octal ("010" is ten).
struct NumberForms {
  bool hex = false;            // "0x" or "0X" and hexadecimal digits
  bool negativeWraps = false;  // "-" and the decimal digits of 0 to 2^31: 2^32 less that number
};

// The unsigned 32-bit number `text` stands for: decimal digits, or one of the forms allowed, and
// nothing else (no plus sign, no blank before or after). Nothing when the text is empty, holds any
// other character or stands for a number beyond 32 bits. Never throws.
std::optional<uint32_t> parseUnsigned32(std::string_view text, NumberForms forms = {});
std::optional<uint32_t> parseUnsigned32(std::wstring_view text, NumberForms forms = {});

}  // namespace qx

#endif  // QX_NUMBER_H_
