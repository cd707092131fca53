// Number texts: decimal text without leading zeros.
#ifndef QX_NUMBER_H_
#define QX_NUMBER_H_

#include <stdint.h>

#include "qx/string.h"

namespace qx {

class Integer32 {
 public:
  explicit Integer32(int32_t v) : m_value(v) {}
  String toString() const { return String::valueOf(static_cast<long long>(m_value)); }
  int32_t intValue() const { return m_value; }
  // Parses a decimal number (optional sign, surrounding blanks allowed). Throws qx::Exception when
  // the text is not a number or does not fit.
  static int32_t parse(const String& text);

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

}  // namespace qx

#endif  // QX_NUMBER_H_
