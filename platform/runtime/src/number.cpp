// Number texts: parsing decimal text.
#include "qx/number.h"

#include <limits>

#include "qx/exception.h"

namespace qx {

int32_t Integer32::parse(const String& text) {
  String trimmed(text);
  trimmed.trim(String(L" \t\r\n"), 3);
  const std::wstring& s = trimmed.str();
  size_t i = 0;
  bool negative = false;
  // The sign is stepped over here, so a lone "-" leaves i at the end and is refused next, just
  // like blank text.
  if (i < s.size() && (s[i] == L'+' || s[i] == L'-')) negative = s[i++] == L'-';
  if (i == s.size())
    throw Exception(String(L"not a number: \"") + text + String(L"\""), QX_E_INVALIDARG);
  // Accumulate as a negative number so that the most negative value fits.
  int64_t value = 0;
  // The loop builds the magnitude without its sign. 2147483648 passes here so that "-2147483648"
  // can be read; the same digits without a minus are refused after the loop. Checking after each
  // digit also keeps the int64_t from overflowing on long texts.
  constexpr int64_t kLimit = -static_cast<int64_t>(std::numeric_limits<int32_t>::min());
  for (; i < s.size(); ++i) {
    if (s[i] < L'0' || s[i] > L'9')
      throw Exception(String(L"not a number: \"") + text + String(L"\""), QX_E_INVALIDARG);
    value = value * 10 + (s[i] - L'0');
    if (value > kLimit)
      throw Exception(String(L"number out of range: \"") + text + String(L"\""), QX_E_INVALIDARG);
  }
  if (!negative && value > std::numeric_limits<int32_t>::max())
    throw Exception(String(L"number out of range: \"") + text + String(L"\""), QX_E_INVALIDARG);
  return static_cast<int32_t>(negative ? -value : value);
}

}  // namespace qx
