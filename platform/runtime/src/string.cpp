// qx::String: the operations on 32-bit character text.
#include "qx/string.h"

#include <string.h>
#include <wctype.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cwchar>

#include "qx/exception.h"
#include "qx/text.h"

namespace qx {

namespace {

[[noreturn]] void throwRange(const char* operation) {
  std::wstring text = L"invalid range for String::";
  for (const char* p = operation; *p; ++p) text += static_cast<wchar_t>(*p);
  throw Exception(String(text), QX_E_INVALIDARG);
}

// Letter case follows the runtime's locale, which the first use of the default encoding sets up.
// Callers run this once per operation, then fold characters with fold().
void prepareCaseFolding() {
  defaultEncoding();
}

wchar_t fold(wchar_t ch) {
  return static_cast<wchar_t>(towlower(static_cast<wint_t>(ch)));
}

bool sameChar(wchar_t a, wchar_t b, bool ignoreCase) {
  return a == b || (ignoreCase && fold(a) == fold(b));
}

int sign(long long v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

}  // namespace

String::String(const wchar_t* text, int length) {
  setTo(text, length);
}

String::String(const char* text, int length, const char* encoding) {
  if (text == nullptr) return;
  if (length < -1) throwRange("String");
  size_t n = length == -1 ? std::strlen(text) : static_cast<size_t>(length);
  m_text = decode(text, n, encoding);
}

String::String(wchar_t ch, int count) {
  if (count < 0) throwRange("String");
  m_text.assign(static_cast<size_t>(count), ch);
}

String::~String() = default;

void String::wipe() {
  m_text.resize(m_text.capacity());
  explicit_bzero(m_text.data(), m_text.size() * sizeof(wchar_t));
  m_text.clear();
  for (auto& [encoding, bytes] : m_bytes) {
    bytes.resize(bytes.capacity());
    explicit_bzero(bytes.data(), bytes.size());
  }
  m_bytes.clear();
}

String& String::operator=(const String& other) {
  if (this != &other) {
    m_text = other.m_text;
    invalidate();
  }
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    m_text = std::move(other.m_text);
    invalidate();
    other.invalidate();
  }
  return *this;
}

String& String::operator=(const wchar_t* text) {
  return setTo(text);
}

String& String::operator+=(const wchar_t* text) {
  if (text != nullptr) {
    m_text += text;
    invalidate();
  }
  return *this;
}

String& String::setTo(const wchar_t* text, int length) {
  if (length < -1) throwRange("setTo");
  if (text == nullptr) {
    m_text.clear();
  } else if (length == -1) {
    m_text.assign(text);
  } else {
    m_text.assign(text, static_cast<size_t>(length));
  }
  invalidate();
  return *this;
}

wchar_t String::getCharAt(int index) const {
  if (index < 0 || index >= getLength()) throwRange("getCharAt");
  return m_text[static_cast<size_t>(index)];
}

int String::indexOf(wchar_t ch, int from) const {
  return indexOf(String(&ch, 1), from);
}

int String::indexOf(const String& text, int from) const {
  if (from < 0) from = 0;
  if (from > getLength()) return -1;
  size_t pos = m_text.find(text.m_text, static_cast<size_t>(from));
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int String::lastIndexOf(wchar_t ch, int from) const {
  return lastIndexOf(String(&ch, 1), from);
}

int String::lastIndexOf(const String& text, int from) const {
  size_t start = from < 0 ? std::wstring::npos : static_cast<size_t>(from);
  size_t pos = m_text.rfind(text.m_text, start);
  return pos == std::wstring::npos ? -1 : static_cast<int>(pos);
}

int String::findFirstOfCase(const String& text, int from, bool ignoreCase) const {
  if (from < 0) from = 0;
  int last = getLength() - text.getLength();
  if (ignoreCase) prepareCaseFolding();
  for (int i = from; i <= last; ++i) {
    int j = 0;
    while (j < text.getLength() && sameChar(m_text[i + j], text.m_text[j], ignoreCase)) ++j;
    if (j == text.getLength()) return i;
  }
  return -1;
}

String String::substring(int begin, int end) const {
  if (end == -1) end = getLength();
  if (begin < 0 || end < begin || end > getLength()) throwRange("substring");
  return String(m_text.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

String& String::replace(int start, int count, const String& with) {
  if (start == -1) start = getLength();
  if (start < 0 || start > getLength()) throwRange("replace");
  if (count == -1) count = getLength() - start;
  if (count < 0 || count > getLength() - start) throwRange("replace");
  // `with` may be this string: take a copy first.
  std::wstring insert = with.m_text;
  m_text.replace(static_cast<size_t>(start), static_cast<size_t>(count), insert);
  invalidate();
  return *this;
}

String& String::resize(int length, wchar_t fill) {
  if (length < 0) throwRange("resize");
  m_text.resize(static_cast<size_t>(length), fill);
  invalidate();
  return *this;
}

String& String::trim(const String& chars, int mode) {
  if (mode < 1 || mode > 3) throwRange("trim");
  std::wstring set = chars.m_text;  // chars may be this string
  size_t begin = 0;
  size_t end = m_text.size();
  if (mode & 1) {
    while (begin < end && set.find(m_text[begin]) != std::wstring::npos) ++begin;
  }
  if (mode & 2) {
    while (end > begin && set.find(m_text[end - 1]) != std::wstring::npos) --end;
  }
  m_text = m_text.substr(begin, end - begin);
  invalidate();
  return *this;
}

String& String::translate(wchar_t from, wchar_t to) {
  std::replace(m_text.begin(), m_text.end(), from, to);
  invalidate();
  return *this;
}

String& String::toUpperCase() {
  prepareCaseFolding();
  for (wchar_t& ch : m_text) ch = static_cast<wchar_t>(towupper(static_cast<wint_t>(ch)));
  invalidate();
  return *this;
}

String& String::toLowerCase() {
  prepareCaseFolding();
  for (wchar_t& ch : m_text) ch = fold(ch);
  invalidate();
  return *this;
}

int String::compare(const String& other, bool ignoreCase) const {
  int length = std::max(getLength(), other.getLength());
  return regionCompare(0, other, 0, length, ignoreCase);
}

int String::regionCompare(int offset, const String& other, int otherOffset, int length,
                          bool ignoreCase) const {
  if (offset < 0 || otherOffset < 0 || length < -1) throwRange("regionCompare");
  int available = std::max(getLength() - offset, 0);
  int otherAvailable = std::max(other.getLength() - otherOffset, 0);
  if (length == -1) length = std::max(available, otherAvailable);
  int n = std::min({length, available, otherAvailable});
  if (ignoreCase) prepareCaseFolding();
  for (int i = 0; i < n; ++i) {
    wchar_t a = m_text[static_cast<size_t>(offset + i)];
    wchar_t b = other.m_text[static_cast<size_t>(otherOffset + i)];
    if (ignoreCase) {
      a = fold(a);
      b = fold(b);
    }
    if (a != b) return sign(static_cast<long long>(a) - static_cast<long long>(b));
  }
  // One region ended early: the shorter one is smaller.
  return sign(static_cast<long long>(std::min(length, available)) -
              static_cast<long long>(std::min(length, otherAvailable)));
}

String& String::format(const String& pattern, std::initializer_list<String> args) {
  return format(pattern, std::vector<String>(args));
}

String& String::format(const String& pattern, const std::vector<String>& args) {
  static constexpr int kMaxArgument = 6;
  const std::wstring& p = pattern.m_text;
  std::wstring out;
  out.reserve(p.size());
  size_t i = 0;
  while (i < p.size()) {
    if (p[i] == L'{' && i + 2 < p.size() && p[i + 2] == L'}' && p[i + 1] >= L'0' &&
        p[i + 1] <= L'0' + kMaxArgument) {
      size_t index = static_cast<size_t>(p[i + 1] - L'0');
      if (index < args.size()) {
        out += (args.begin() + index)->m_text;
        i += 3;
        continue;
      }
    }
    out += p[i++];
  }
  m_text = std::move(out);
  invalidate();
  return *this;
}

String String::valueOf(long long number) {
  wchar_t buf[32];
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%lld", number);
  return String(buf);
}

String String::valueOf(unsigned long long number) {
  wchar_t buf[32];
  std::swprintf(buf, sizeof buf / sizeof buf[0], L"%llu", number);
  return String(buf);
}

String String::valueOf(double number) {
  char buf[64];
  auto result = std::to_chars(buf, buf + sizeof buf, number);
  std::wstring text(buf, result.ptr);  // to_chars writes ASCII only
  return String(text);
}

const char* String::getBytes(const char* encoding) const {
  std::string name = encoding != nullptr ? encoding : defaultEncoding();
  for (const auto& entry : m_bytes) {
    if (entry.first == name) return entry.second.c_str();
  }
  std::string bytes = encode(m_text.data(), m_text.size(), name.c_str());
  m_bytes.emplace_back(std::move(name), std::move(bytes));
  return m_bytes.back().second.c_str();
}

std::string String::toBytes(const char* encoding) const {
  return encode(m_text.data(), m_text.size(), encoding);
}

}  // namespace qx
