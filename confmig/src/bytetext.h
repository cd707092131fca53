// Text that keeps every byte, for INI files whose lines hold bytes that are not text in the
// default encoding (a Latin-1 byte in a UTF-8 locale, a character cut in two by a line piece).
//
// A byte that is not part of a character of the default encoding is carried in wide text as the
// character kRawByteBase + byte (U+DC00..U+DCFF: lone surrogates, which no encoding produces and
// which are not text), and is written back as that byte. A name or value read from one INI file
// is thus written to another byte for byte, and whoever needs real text (the platform registry)
// can tell and refuse it.
//
//   qx::String text = decodeKeepingBytes(bytes);          // never fails
//   std::string back = encodeKeepingBytes(text.str());     // == bytes
//
// Errors: encodeKeepingBytes throws qx::Exception (QX_E_INVALIDARG) for a character the default
// encoding cannot represent, unless asked to write '?' for it. Thread-safe (each thread keeps its
// own converters).
#ifndef CONFMIG_BYTETEXT_H_
#define CONFMIG_BYTETEXT_H_

#include <stddef.h>

#include <string>
#include <string_view>

#include "qx/io.h"
#include "qx/object.h"
#include "qx/string.h"

inline constexpr wchar_t kRawByteBase = 0xDC00;

// Bytes in the default encoding as wide text, undecodable bytes carried as raw-byte characters.
qx::String decodeKeepingBytes(std::string_view bytes);
// Wide text in the default encoding, raw-byte characters written as their bytes. A character
// the encoding cannot represent throws, or becomes '?' when `replaceUnencodable` is set.
std::string encodeKeepingBytes(std::wstring_view text, bool replaceUnencodable = false);
// Whether every character is a Unicode scalar value (no raw bytes, no other surrogates).
bool isPlainText(std::wstring_view text);

// A writer that encodes like encodeKeepingBytes (unencodable characters as '?') into a byte
// stream, keeping up to `bufferSize` characters first. Used for the report, so that a name or
// value holding raw bytes is shown as those bytes rather than stopping the report.
class ByteKeepingWriter : public qx::io::Writer {
 public:
  ByteKeepingWriter(qx::io::OutputStream* stream, int bufferSize);
  ~ByteKeepingWriter() override;
  void write(const wchar_t* text, size_t length) override;
  void flush() override;
  void close() override;
  using qx::io::Writer::write;

 private:
  void drain();
  qx::Ref<qx::io::OutputStream> m_stream;
  std::wstring m_buffer;
  size_t m_bufferSize;
  bool m_closed = false;
};

#endif  // CONFMIG_BYTETEXT_H_
