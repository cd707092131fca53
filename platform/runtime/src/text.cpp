// C text functions, character encodings through iconv, and the local time.
#include "qx/text.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <wchar.h>
#include <wctype.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "qx/exception.h"
#include "qx/string.h"

namespace {

// The iconv name of wchar_t text (UTF-32 in the machine's byte order).
constexpr const char* kWideEncoding = "WCHAR_T";

// Lets the functions below treat a null source as an empty text.
const char* orEmpty(const char* s) {
  return s != nullptr ? s : "";
}
const wchar_t* orEmpty(const wchar_t* s) {
  return s != nullptr ? s : L"";
}

// Copies at most count - 1 characters of `src` into `dst` and ends them there: what fits of it,
// always terminated (nothing when count is 0).
template <typename Char>
Char* copyAtMost(Char* dst, const Char* src, size_t count) {
  if (dst == nullptr || count == 0) return dst;
  const Char* from = orEmpty(src);
  // With count 4 and "abcdef", n stops at 3 and the terminator goes to index 3. Unlike strncpy,
  // the rest of dst is not filled with zeros.
  size_t n = 0;
  while (n < count - 1 && from[n] != Char()) ++n;
  std::char_traits<Char>::copy(dst, from, n);
  dst[n] = Char();
  return dst;
}

// Widens byte by byte without iconv, so it can build the message for a conversion that has just
// failed. The step through unsigned char keeps bytes from 0x80 up from turning negative.
qx::String narrowToString(const char* text) {
  std::wstring wide;
  for (const char* p = text; *p; ++p) wide += static_cast<wchar_t>(static_cast<unsigned char>(*p));
  return qx::String(wide);
}

// The message names the encoding but carries none of the text.
[[noreturn]] void throwConversion(const char* what, const char* encoding) {
  std::string text = std::string(what) + " (" + encoding + ")";
  throw qx::Exception(narrowToString(text.c_str()), QX_E_INVALIDARG);
}

// One iconv conversion descriptor, closed when it goes.
class Converter {
 public:
  Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
  ~Converter() {
    if (valid()) iconv_close(m_cd);
  }
  // A copy would close the same descriptor a second time.
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  // iconv_open reports failure as -1 cast to iconv_t, not as null.
  bool valid() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

  // One iconv step; `in` null flushes the shift state. Returns 0, or the errno of the failure.
  int step(char** in, size_t* inLeft, char** out, size_t* outLeft) {
    // iconv moves the pointers and the remaining counts past what it managed to convert, even when
    // it fails, which lets convertAll resume after E2BIG.
    if (iconv(m_cd, in, inLeft, out, outLeft) == static_cast<size_t>(-1)) return errno;
    return 0;
  }

 private:
  iconv_t m_cd;
};

// Converts all of `in` into a byte string, growing the output as needed.
std::string convertAll(const char* to, const char* from, const char* in, size_t inLength,
                       const char* encodingName) {
  // `encodingName` serves only the error messages: one of `to` and `from` is the internal wide
  // encoding, and the caller's own name is the useful one to report.
  Converter converter(to, from);
  if (!converter.valid()) throwConversion("unknown character encoding", encodingName);
  // A first guess that doubles when too small. Decoding 20 ASCII bytes into four-byte characters
  // starts with 36 bytes, room for 9 characters; 72 bytes hold 18, and 144 hold all 20.
  std::string out(inLength + 16, '\0');
  size_t used = 0;
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = inLength;
  bool flushed = false;
  while (!flushed) {
    // Worked out anew in each round, because growing the buffer moves it.
    char* outPtr = out.data() + used;
    size_t outLeft = out.size() - used;
    // Convert the input, then flush the shift state once it is all consumed.
    bool flushing = inLeft == 0;
    int error = flushing ? converter.step(nullptr, nullptr, &outPtr, &outLeft)
                         : converter.step(&inPtr, &inLeft, &outPtr, &outLeft);
    // Must come before the error is looked at: the bytes written ahead of E2BIG are valid and are
    // carried over into the bigger buffer.
    used = static_cast<size_t>(outPtr - out.data());
    switch (error) {
      case 0:
        // Success on the input leaves inLeft at 0, so one more round flushes. Only a successful
        // flush ends the loop; one that meets E2BIG is repeated with more room.
        flushed = flushing;
        break;
      case E2BIG: {
        // The text may be a secret: the smaller buffer is wiped, not left to the heap.
        std::string bigger(out.size() * 2, '\0');
        memcpy(bigger.data(), out.data(), used);
        // Unlike memset, this call is not dropped by the optimiser although the buffer is about to
        // be freed.
        explicit_bzero(out.data(), out.size());
        out.swap(bigger);
        break;
      }
      case EILSEQ:
        throwConversion("text cannot be converted", encodingName);
      case EINVAL:
        throwConversion("incomplete character at the end of the text", encodingName);
      default:
        throwConversion("character conversion failed", encodingName);
    }
  }
  out.resize(used);
  return out;
}

// Converts a terminated text into dst, never writing more than `outBytes` bytes, and reports
// how many bytes were written. The caller terminates.
QXRESULT convertBounded(const char* to, const char* from, const char* in, size_t inLength,
                        char* dst, size_t outBytes, size_t* written) {
  *written = 0;
  Converter converter(to, from);
  if (!converter.valid()) return QX_E_INVALIDARG;
  char* inPtr = const_cast<char*>(in);
  size_t inLeft = inLength;
  char* outPtr = dst;
  size_t outLeft = outBytes;
  // One pass with no growing: when the room runs out, the output ends after the last whole
  // character that fitted, and E2BIG is reported.
  int error = converter.step(&inPtr, &inLeft, &outPtr, &outLeft);
  if (error == 0) error = converter.step(nullptr, nullptr, &outPtr, &outLeft);
  *written = static_cast<size_t>(outPtr - dst);
  // `written` is set on failure too, so the caller can terminate whatever was converted.
  if (error == 0) return QX_S_OK;
  return error == E2BIG ? QX_E_BUFFERTOOSMALL : QX_E_INVALIDARG;
}

}  // namespace

namespace qx {

const char* defaultEncoding() {
  // Worked out once, on the first call, and kept; the returned pointer therefore stays valid for
  // later callers.
  static const std::string name = [] {
    // Without this the program is in the "C" locale, and nl_langinfo would not report the user's
    // character set. The letter case functions below depend on the same call.
    setlocale(LC_CTYPE, "");
    std::string codeset = orEmpty(nl_langinfo(CODESET));
    // Plain ASCII is widened to UTF-8, which encodes ASCII text identically but can also carry
    // everything else.
    if (codeset.empty() || codeset == "ANSI_X3.4-1968" || codeset == "ASCII" ||
        codeset == "US-ASCII")
      return std::string("UTF-8");
    return codeset;
  }();
  return name.c_str();
}

std::wstring decode(const char* bytes, size_t length, const char* encoding) {
  // An empty text needs no conversion, so its encoding name is not looked up.
  if (length == 0) return std::wstring();
  const char* name = encoding != nullptr ? encoding : defaultEncoding();
  std::string raw = convertAll(kWideEncoding, name, bytes, length, name);
  std::wstring text(raw.size() / sizeof(wchar_t), L'\0');
  memcpy(text.data(), raw.data(), text.size() * sizeof(wchar_t));
  // The intermediate bytes hold the same text, which may be a secret, so they are wiped before the
  // buffer is released.
  explicit_bzero(raw.data(), raw.size());
  return text;
}

std::string encode(const wchar_t* text, size_t length, const char* encoding) {
  if (length == 0) return std::string();
  const char* name = encoding != nullptr ? encoding : defaultEncoding();
  // iconv counts bytes, so the length in characters is multiplied by the size of wchar_t.
  return convertAll(name, kWideEncoding, reinterpret_cast<const char*>(text),
                    length * sizeof(wchar_t), name);
}

namespace {

// Appends the escape of one control character.
template <typename Text>
void appendEscape(Text& out, uint32_t c) {
  static const char kHex[] = "0123456789abcdef";
  const char* named = c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : nullptr;
  if (named != nullptr) {
    for (const char* p = named; *p; ++p) out += static_cast<typename Text::value_type>(*p);
    return;
  }
  // Two hex digits are enough, as callers pass control characters up to 0x9F or single bytes. 0x1B
  // gives 1 and b, hence \x1b.
  const char escaped[] = {'\\', 'x', kHex[(c >> 4) & 0xF], kHex[c & 0xF]};
  for (char ch : escaped) out += static_cast<typename Text::value_type>(ch);
}

// Besides the range below 0x20 and DEL, this takes in 0x80 to 0x9F, which some terminals also act
// on: 0x9B, for one, can open a control sequence.
bool isControl(uint32_t c) {
  return c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
}

}  // namespace

// Meant for display, not for reading back: a backslash in the text is left alone, so a typed \n
// and an escaped line feed look the same.
std::wstring escapeControls(std::wstring_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (wchar_t ch : text) {
    const uint32_t c = static_cast<uint32_t>(ch);
    if (isControl(c))
      appendEscape(out, c);
    else
      out += ch;
  }
  return out;
}

std::string escapeControls(std::string_view bytes) {
  try {
    // Control characters are judged after decoding, because in UTF-8 the bytes 0x80 to 0x9F also
    // occur inside ordinary letters.
    const std::wstring shown = escapeControls(decode(bytes.data(), bytes.size(), nullptr));
    return encode(shown.data(), shown.size(), nullptr);
  } catch (const Exception&) {
    // Not text in the default encoding: only printable ASCII is shown as it is.
    std::string out;
    for (unsigned char c : bytes) {
      if (c >= 0x20 && c < 0x7F)
        out += static_cast<char>(c);
      else
        appendEscape(out, c);
    }
    return out;
  }
}

}  // namespace qx

extern "C" {

size_t QXStrLenA(const char* s) {
  return strlen(orEmpty(s));
}
size_t QXStrLenW(const wchar_t* s) {
  return wcslen(orEmpty(s));
}

// Nothing bounds the copy: dst must have room for the source and its terminator.
char* QXStrCpyA(char* dst, const char* src) {
  return dst != nullptr ? strcpy(dst, orEmpty(src)) : dst;
}

wchar_t* QXStrCpyW(wchar_t* dst, const wchar_t* src) {
  return dst != nullptr ? wcscpy(dst, orEmpty(src)) : dst;
}

char* QXStrNCpyA(char* dst, const char* src, size_t count) {
  return copyAtMost(dst, src, count);
}

wchar_t* QXStrNCpyW(wchar_t* dst, const wchar_t* src, size_t count) {
  return copyAtMost(dst, src, count);
}

char* QXStrCatA(char* dst, const char* src) {
  return dst != nullptr ? strcat(dst, orEmpty(src)) : dst;
}

wchar_t* QXStrCatW(wchar_t* dst, const wchar_t* src) {
  return dst != nullptr ? wcscat(dst, orEmpty(src)) : dst;
}

// `count` is the size of the whole buffer, terminator included, not the number of characters to
// add as in wcsncat. With count 6, "abc" and "defg", two characters fit and the result is "abcde".
wchar_t* QXStrNCatW(wchar_t* dst, const wchar_t* src, size_t count) {
  if (dst == nullptr || count == 0) return dst;
  size_t used = wcsnlen(dst, count);
  if (used >= count) return dst;  // dst is not terminated within count: nothing fits
  size_t n = wcsnlen(orEmpty(src), count - 1 - used);
  wmemcpy(dst + used, orEmpty(src), n);
  dst[used + n] = L'\0';
  return dst;
}

int QXStrCmpA(const char* a, const char* b) {
  return strcmp(orEmpty(a), orEmpty(b));
}
int QXStrCmpW(const wchar_t* a, const wchar_t* b) {
  return wcscmp(orEmpty(a), orEmpty(b));
}

int QXStrICmpW(const wchar_t* a, const wchar_t* b) {
  qx::defaultEncoding();  // letter case follows the runtime's locale
  a = orEmpty(a);
  b = orEmpty(b);
  for (;; ++a, ++b) {
    wint_t ca = towlower(static_cast<wint_t>(*a));
    wint_t cb = towlower(static_cast<wint_t>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    // Both characters are equal here, so a zero means that both texts ended together.
    if (ca == 0) return 0;
  }
}

// A null needle counts as empty, for which wcsstr returns the haystack itself.
const wchar_t* QXStrStrW(const wchar_t* haystack, const wchar_t* needle) {
  if (haystack == nullptr) return nullptr;
  return wcsstr(haystack, orEmpty(needle));
}

char* QXStrToUpperA(char* s) {
  if (s == nullptr) return s;
  qx::defaultEncoding();
  // toupper is undefined for negative values other than EOF, hence the cast to unsigned char.
  for (char* p = s; *p; ++p) *p = static_cast<char>(toupper(static_cast<unsigned char>(*p)));
  return s;
}

unsigned long QXStrToULW(const wchar_t* s, wchar_t** end, int base) {
  return wcstoul(orEmpty(s), end, base);
}

wchar_t* QXLToStrW(long value, wchar_t* buf, int base) {
  if (buf == nullptr) return buf;
  // Set first, so that an unsupported base leaves an empty text behind.
  buf[0] = L'\0';
  if (base < 2 || base > 36) return buf;
  // Only base 10 shows a sign. In other bases a negative value appears as its unsigned bit
  // pattern, so -1 in base 16 is all f digits.
  bool negative = base == 10 && value < 0;
  unsigned long magnitude = static_cast<unsigned long>(value);
  // Negating in unsigned arithmetic also works for the smallest long, whose positive counterpart
  // does not fit a long.
  if (negative) magnitude = 0UL - magnitude;
  wchar_t digits[QX_LTOSTRW_SIZE];
  size_t n = 0;
  // Digits come out lowest first and are reversed below: 26 in base 16 gives a, then 1, and is
  // written as 1a. The loop runs at least once, so that 0 yields "0".
  do {
    unsigned long digit = magnitude % static_cast<unsigned long>(base);
    digits[n++] = static_cast<wchar_t>(digit < 10 ? L'0' + digit : L'a' + digit - 10);
    magnitude /= static_cast<unsigned long>(base);
  } while (magnitude != 0);
  size_t out = 0;
  if (negative) buf[out++] = L'-';
  while (n > 0) buf[out++] = digits[--n];
  buf[out] = L'\0';
  return buf;
}

QXRESULT QXAnsiToUnicode(const char* src, wchar_t* dst, int count) {
  if (src == nullptr || dst == nullptr || count <= 0) return QX_E_INVALIDARG;
  try {
    size_t written = 0;
    // `count` is in characters and includes the terminator, for which one place is held back.
    size_t room = static_cast<size_t>(count - 1);
    if (room > SIZE_MAX / sizeof(wchar_t)) room = SIZE_MAX / sizeof(wchar_t);
    QXRESULT result =
        convertBounded(kWideEncoding, qx::defaultEncoding(), src, strlen(src),
                       reinterpret_cast<char*>(dst), room * sizeof(wchar_t), &written);
    size_t chars = written / sizeof(wchar_t);
    dst[chars] = L'\0';
    // On success the number of characters without the terminator is returned. A text that does not
    // fit leaves its converted beginning, terminated, together with the error.
    return result < 0 ? result : static_cast<QXRESULT>(chars);
  } catch (...) {
    dst[0] = L'\0';
    return QX_E_OUTOFMEMORY;
  }
}

QXRESULT QXUnicodeToAnsi(const wchar_t* src, char* dst, int count) {
  if (src == nullptr || dst == nullptr || count <= 0) return QX_E_INVALIDARG;
  try {
    size_t written = 0;
    QXRESULT result = convertBounded(
        qx::defaultEncoding(), kWideEncoding, reinterpret_cast<const char*>(src),
        wcslen(src) * sizeof(wchar_t), dst, static_cast<size_t>(count - 1), &written);
    dst[written] = '\0';
    return result < 0 ? result : static_cast<QXRESULT>(written);
  } catch (...) {
    dst[0] = '\0';
    return QX_E_OUTOFMEMORY;
  }
}

QXRESULT QXGetDefaultCharEncoding(wchar_t* buf, int count) {
  if (buf == nullptr || count <= 0) return QX_E_INVALIDARG;
  try {
    const char* name = qx::defaultEncoding();
    size_t length = strlen(name);
    // The terminator counts as well: "UTF-8" needs a count of 6.
    if (length + 1 > static_cast<size_t>(count)) {
      buf[0] = L'\0';
      return QX_E_BUFFERTOOSMALL;
    }
    // Runs up to and including `length`, so the terminator is copied too.
    for (size_t i = 0; i <= length; ++i)
      buf[i] = static_cast<wchar_t>(static_cast<unsigned char>(name[i]));
    return QX_S_OK;
  } catch (...) {
    buf[0] = L'\0';
    return QX_E_OUTOFMEMORY;
  }
}

QXRESULT QXTimeGetLocal(QXTIME* time) {
  if (time == nullptr) return QX_E_POINTER;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return QX_E_FAIL;
  struct tm local;
  // localtime_r fills the caller's own struct, so threads do not share a result.
  if (localtime_r(&now.tv_sec, &local) == nullptr) return QX_E_FAIL;
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 become 2000 and 1. tm_wday is stored
  // unchanged, with Sunday as 0.
  time->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  time->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  time->wDay = static_cast<uint16_t>(local.tm_mday);
  time->wHour = static_cast<uint16_t>(local.tm_hour);
  time->wMinute = static_cast<uint16_t>(local.tm_min);
  time->wSecond = static_cast<uint16_t>(local.tm_sec);
  // Cuts off rather than rounds, so the result never exceeds 999.
  time->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
  return QX_S_OK;
}

}  // extern "C"
