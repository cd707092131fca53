// C text functions on narrow (A) and 32-bit wide (W) text, and the character encodings.
//
// The plain functions have the C library's meaning; a null text reads as empty, and a null
// destination is returned unchanged. The bounded ones never write more than `count` characters,
// terminator included, and always terminate when count > 0 (unlike strncpy). Letter case (ICmp,
// ToUpper) follows the runtime's locale (the one QXGetDefaultCharEncoding reads).
// Thread-safe; the first use of the default encoding sets the process's LC_CTYPE from the
// environment (setlocale(LC_CTYPE, "")), once.
#ifndef QX_TEXT_H_
#define QX_TEXT_H_

#include <stddef.h>

#include "qx/types.h"

#ifdef __cplusplus
extern "C" {
#endif

size_t QXStrLenA(const char* s);
size_t QXStrLenW(const wchar_t* s);
char* QXStrCpyA(char* dst, const char* src);
wchar_t* QXStrCpyW(wchar_t* dst, const wchar_t* src);
// Copies at most count-1 characters and terminates.
char* QXStrNCpyA(char* dst, const char* src, size_t count);
wchar_t* QXStrNCpyW(wchar_t* dst, const wchar_t* src, size_t count);
char* QXStrCatA(char* dst, const char* src);
wchar_t* QXStrCatW(wchar_t* dst, const wchar_t* src);
// Appends so that the whole of dst stays within `count` characters, terminator included.
wchar_t* QXStrNCatW(wchar_t* dst, const wchar_t* src, size_t count);
int QXStrCmpA(const char* a, const char* b);
int QXStrCmpW(const wchar_t* a, const wchar_t* b);
int QXStrICmpW(const wchar_t* a, const wchar_t* b);
const wchar_t* QXStrStrW(const wchar_t* haystack, const wchar_t* needle);
// In place; returns s.
char* QXStrToUpperA(char* s);
// strtoul on wide text.
unsigned long QXStrToULW(const wchar_t* s, wchar_t** end, int base);
// Size in characters a buffer for QXLToStrW needs for any value and base: every bit as a
// digit, a sign and the terminator.
#define QX_LTOSTRW_SIZE (sizeof(long) * 8 + 2)
// Text of value in base 2..36 into buf (at least QX_LTOSTRW_SIZE characters); returns buf.
// Base 10 writes a sign for a negative value; other bases write the value's bits unsigned. An
// invalid base gives an empty text.
wchar_t* QXLToStrW(long value, wchar_t* buf, int base);

// Converts between the default narrow encoding and wide text, writing at most `count`
// characters (bytes for QXUnicodeToAnsi) including the terminator. Returns the number of
// characters written without the terminator, or a negative code: QX_E_INVALIDARG for a bad
// argument or text that cannot be converted, QX_E_BUFFERTOOSMALL when the result does not fit
// (the buffer then holds the part that fits, terminated).
QXRESULT QXAnsiToUnicode(const char* src, wchar_t* dst, int count);
QXRESULT QXUnicodeToAnsi(const wchar_t* src, char* dst, int count);

// The default narrow encoding's name: the locale's codeset, or "UTF-8" when the locale is plain
// C/POSIX (ASCII). Writes at most `count` wide characters, terminator included, and returns 0;
// QX_E_BUFFERTOOSMALL when it does not fit, QX_E_INVALIDARG for a null buffer or count <= 0.
QXRESULT QXGetDefaultCharEncoding(wchar_t* buf, int count);

// The local time now, to the millisecond. QX_E_POINTER for a null record.
QXRESULT QXTimeGetLocal(QXTIME* time);

#ifdef __cplusplus
}  // extern "C"

#include <string>
#include <string_view>
namespace qx {
// The default encoding's name, as narrow text (cached after the first call).
const char* defaultEncoding();
// Converts between narrow bytes in `encoding` and wide text with iconv. Throws qx::Exception
// (QX_E_INVALIDARG) for an unknown encoding, a byte sequence or character the other side cannot
// represent, or a character cut off at the end of the input.
std::wstring decode(const char* bytes, size_t length, const char* encoding /* null = default */);
std::string encode(const wchar_t* text, size_t length, const char* encoding /* null = default */);

// Text for showing a name, path or value that came from a file, a store or the command line, on
// a screen or in a log, so that it cannot start a line of its own or steer the terminal: every
// control character (below U+0020, U+007F, and the C1 controls U+0080 to U+009F) becomes an
// escape, "\n", "\r", "\t", or "\x" and two hexadecimal digits for the others ("\x1b" for
// ESC, "\x9b" for CSI). Everything else is kept as it is, backslashes included: the result is
// for reading, not for parsing back. The narrow form takes bytes in the default encoding; when
// they are not text there, every byte outside printable ASCII is shown as "\x" and its two
// digits. Throws only std::bad_alloc.
std::wstring escapeControls(std::wstring_view text);
std::string escapeControls(std::string_view bytes);
}  // namespace qx
#endif

#endif  // QX_TEXT_H_
