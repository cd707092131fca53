// qx::String: the runtime's string of 32-bit characters (wchar_t). Names, paths and messages pass
// through it; narrow texts are converted with a named encoding or the default one
// (QXGetDefaultCharEncoding).
//
// Conventions of every operation:
//   - positions are character indexes; "not found" is -1;
//   - an end or a length of -1 means "to the end";
//   - getData() is terminated and stays valid until the string is next changed;
//   - getBytes() returns terminated narrow bytes that stay valid while the string lives and is
//     not changed (each encoding's result is kept in the string until it changes).
// Failures (an invalid range, a text that cannot be converted) throw qx::Exception.
// Not thread-safe: one thread at a time per string.
#ifndef QX_STRING_H_
#define QX_STRING_H_

#include <initializer_list>
#include <list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qx {

class String {
 public:
  String() = default;
  // Wide text; length -1 means up to the terminator. A null pointer gives an empty string.
  // Throws for a length below -1.
  String(const wchar_t* text, int length = -1);
  // Narrow text in the named encoding (nullptr = default encoding); length -1 = to the terminator.
  // Throws for bytes that are not text in that encoding or an unknown encoding.
  String(const char* text, int length, const char* encoding);
  // One character repeated; throws for a negative count.
  String(wchar_t ch, int count);
  explicit String(const std::wstring& text) : m_text(text) {}
  String(const String& other) : m_text(other.m_text) {}
  String(String&& other) noexcept : m_text(std::move(other.m_text)) { other.invalidate(); }
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  String& operator=(const wchar_t* text);
  ~String();

  String& setTo(const wchar_t* text, int length = -1);
  // Overwrites the characters and every narrow form getBytes kept with zeros, then empties the
  // string: for a password, whose copies must not stay behind in freed memory.
  void wipe();
  String& setTo(const String& other) { return *this = other; }

  const wchar_t* getData() const { return m_text.c_str(); }
  const wchar_t* GetData() const { return m_text.c_str(); }
  int getLength() const { return static_cast<int>(m_text.size()); }
  bool isEmpty() const { return m_text.empty(); }
  // Throws qx::Exception for an index outside [0, length).
  wchar_t getCharAt(int index) const;
  const std::wstring& str() const { return m_text; }

  // Searches; -1 when not found. `from` is clamped to the string.
  int indexOf(wchar_t ch, int from = 0) const;
  int indexOf(const String& text, int from = 0) const;
  // Backward searches: the last match starting at or before `from`; -1 (any negative) means
  // from the end.
  int lastIndexOf(wchar_t ch, int from = -1) const;
  int lastIndexOf(const String& text, int from = -1) const;
  // First position at or after `from` where `text` occurs, ignoring letter case when asked.
  int findFirstOfCase(const String& text, int from = 0, bool ignoreCase = true) const;

  // Characters [begin, end); end -1 = to the end. Throws for begin/end outside the string or
  // end < begin.
  String substring(int begin, int end = -1) const;

  // Replaces `count` characters at `start` by `with`. start -1 = at the end, count -1 = to the
  // end; so replace(0, -1, s) assigns and replace(-1, 0, s) appends. Throws (and leaves the
  // string unchanged) for a start outside [0, length] or a count past the end.
  String& replace(int start, int count, const String& with);
  // Truncates or pads with `fill` to `length` characters; throws for a negative length.
  String& resize(int length, wchar_t fill = L' ');
  // Strips any of `chars`: mode 1 at the start, 2 at the end, 3 at both ends; throws for another
  // mode.
  String& trim(const String& chars = String(L" \t\r\n"), int mode = 3);
  // Replaces every `from` by `to`.
  String& translate(wchar_t from, wchar_t to);
  String& toUpperCase();
  String& toLowerCase();

  // -1, 0, 1 by character values. compare(other, true) ignores letter case (as the runtime's
  // locale defines it; see text.h).
  int compare(const String& other, bool ignoreCase = false) const;
  // Compares `length` characters (-1 = to the end of the longer region) of this string at
  // `offset` with `other` at `otherOffset`; characters beyond either end compare as missing
  // (shorter < longer). Throws for a negative offset.
  int regionCompare(int offset, const String& other, int otherOffset, int length,
                    bool ignoreCase = false) const;
  bool equals(const String& other) const { return m_text == other.m_text; }
  bool equalsIgnoreCase(const String& other) const { return compare(other, true) == 0; }

  // Sets this string to `pattern` with "{0}" ... "{6}" replaced by the matching argument. A
  // placeholder without an argument stays as written; arguments are not scanned again.
  String& format(const String& pattern, std::initializer_list<String> args);
  String& format(const String& pattern, const std::vector<String>& args);

  // Decimal text; a double as the shortest text that reads back the same ("0.25", "3",
  // "1e-07").
  static String valueOf(long long number);
  static String valueOf(unsigned long long number);
  static String valueOf(int number) { return valueOf(static_cast<long long>(number)); }
  static String valueOf(long number) { return valueOf(static_cast<long long>(number)); }
  static String valueOf(unsigned number) {
    return valueOf(static_cast<unsigned long long>(number));
  }
  static String valueOf(unsigned long number) {
    return valueOf(static_cast<unsigned long long>(number));
  }
  static String valueOf(double number);

  // Terminated narrow bytes in `encoding` (nullptr = default). Valid while the string lives and
  // is unchanged. Throws qx::Exception when the text cannot be represented.
  const char* getBytes(const char* encoding = nullptr) const;
  // Same, as an owned copy (no lifetime rule).
  std::string toBytes(const char* encoding = nullptr) const;

  String& operator+=(const String& other) {
    m_text += other.m_text;
    invalidate();
    return *this;
  }
  String& operator+=(const wchar_t* text);
  String& operator+=(wchar_t ch) {
    m_text += ch;
    invalidate();
    return *this;
  }
  friend String operator+(const String& a, const String& b) {
    String r(a);
    r += b;
    return r;
  }
  friend bool operator==(const String& a, const String& b) { return a.m_text == b.m_text; }
  friend bool operator!=(const String& a, const String& b) { return a.m_text != b.m_text; }
  friend bool operator<(const String& a, const String& b) { return a.m_text < b.m_text; }

 private:
  void invalidate() { m_bytes.clear(); }

  std::wstring m_text;
  // Results of getBytes(), one per encoding name asked for; a list so that earlier results keep
  // their address when another encoding is added.
  mutable std::list<std::pair<std::string, std::string>> m_bytes;
};

}  // namespace qx

#endif  // QX_STRING_H_
