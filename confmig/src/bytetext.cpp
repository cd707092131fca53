// Byte-keeping conversion between the default encoding and wide text, through iconv.
#include "bytetext.h"

#include <errno.h>
#include <iconv.h>

#include <string>

#include "qx/exception.h"
#include "qx/text.h"

namespace {

// The name by which iconv knows the platform's own wchar_t, in its native size and byte order.
constexpr const char* kWideEncoding = "WCHAR_T";
constexpr wchar_t kRawByteLast = kRawByteBase + 0xFF;

bool isRawByte(wchar_t ch) {
  return ch >= kRawByteBase && ch <= kRawByteLast;
}

// The calling thread's converters between the default encoding and wide text, opened once.
class Converters {
 public:
  // A converter carries shift state between calls, so threads cannot use one at the same time.
  // Each thread closes its own when it ends.
  static Converters& get() {
    thread_local Converters converters;
    return converters;
  }
  iconv_t toWide() { return open(m_toWide, kWideEncoding, qx::defaultEncoding()); }
  iconv_t toNarrow() { return open(m_toNarrow, qx::defaultEncoding(), kWideEncoding); }

 private:
  Converters() = default;
  ~Converters() {
    for (iconv_t cd : {m_toWide, m_toNarrow})
      if (cd != kNone) iconv_close(cd);
  }
  // Opens on first use and stores the result through the reference. The default encoding therefore
  // counts only at that moment; a later change does not reach converters that are already open. A
  // failed open leaves kNone behind, so the next call tries again.
  static iconv_t open(iconv_t& cd, const char* to, const char* from) {
    if (cd == kNone) {
      cd = iconv_open(to, from);
      if (cd == kNone)
        throw qx::Exception(qx::String(L"unknown character encoding"), QX_E_INVALIDARG);
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial shift state
    return cd;
  }
  // The value iconv_open returns on failure, used here for "not opened yet" as well.
  static inline const iconv_t kNone = reinterpret_cast<iconv_t>(-1);
  iconv_t m_toWide = kNone;
  iconv_t m_toNarrow = kNone;
};

// Encodes text that holds no raw bytes, appending to `out`.
void encodeRun(const wchar_t* text, size_t length, bool replaceUnencodable, std::string& out) {
  iconv_t cd = Converters::get().toNarrow();
  char* in = reinterpret_cast<char*>(const_cast<wchar_t*>(text));
  size_t inLeft = length * sizeof(wchar_t);
  char block[1024];
  while (inLeft > 0) {
    char* o = block;
    size_t oLeft = sizeof block;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    // Taken before the append below, which may allocate and change errno.
    int error = r == static_cast<size_t>(-1) ? errno : 0;
    out.append(block, static_cast<size_t>(o - block));
    // E2BIG only means that the block is full: iconv has moved `in` past what it converted, and
    // the next round goes on from there with an empty block.
    if (error == 0 || error == E2BIG) continue;
    if (!replaceUnencodable)
      throw qx::Exception(qx::String(L"text cannot be converted"), QX_E_INVALIDARG);
    // `in` now points at the character that failed. One wide character is skipped, so "a", U+D800,
    // "z" becomes "a?z".
    out += '?';
    in += sizeof(wchar_t);
    inLeft -= sizeof(wchar_t);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  // Back to the initial shift state, for stateful encodings.
  char* o = block;
  size_t oLeft = sizeof block;
  iconv(cd, nullptr, nullptr, &o, &oLeft);
  out.append(block, static_cast<size_t>(o - block));
}

}  // namespace

qx::String decodeKeepingBytes(std::string_view bytes) {
  iconv_t cd = Converters::get().toWide();
  std::wstring out;
  out.reserve(bytes.size());
  char* in = const_cast<char*>(bytes.data());
  size_t inLeft = bytes.size();
  wchar_t block[256];
  while (inLeft > 0) {
    char* o = reinterpret_cast<char*>(block);
    size_t oLeft = sizeof block;
    size_t r = iconv(cd, &in, &inLeft, &o, &oLeft);
    int error = r == static_cast<size_t>(-1) ? errno : 0;
    out.append(block, static_cast<size_t>(o - reinterpret_cast<char*>(block)) / sizeof(wchar_t));
    if (error == 0 || error == E2BIG) continue;
    // A byte that starts no character here (or a character cut off at the end): keep the byte.
    out += static_cast<wchar_t>(kRawByteBase + static_cast<unsigned char>(*in));
    // Going on by a single byte gives the following bytes their own chance to start a character.
    // For "x" E2 82 at the end of the input, E2 becomes U+DCE2, and then 82 fails alone and
    // becomes U+DC82.
    ++in;
    --inLeft;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  return qx::String(out);
}

// Splits the text at raw-byte characters and encodes the runs between them. "caf", U+DCE9, "!" is
// written as the run 0 to 3, the byte E9 and the run 4 to 5. The loop goes one step past the end
// to write the last run.
std::string encodeKeepingBytes(std::wstring_view text, bool replaceUnencodable) {
  std::string out;
  out.reserve(text.size());
  size_t start = 0;
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && !isRawByte(text[i])) continue;
    if (i > start) encodeRun(text.data() + start, i - start, replaceUnencodable, out);
    if (i < text.size()) out += static_cast<char>(text[i] - kRawByteBase);
    start = i + 1;
  }
  return out;
}

bool isPlainText(std::wstring_view text) {
  for (wchar_t ch : text) {
    // Unsigned, so that a negative wchar_t counts as too large instead of passing the range check.
    uint32_t c = static_cast<uint32_t>(ch);
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
  }
  return true;
}

// A size of zero or less means no buffering: each write is drained at once.
ByteKeepingWriter::ByteKeepingWriter(qx::io::OutputStream* stream, int bufferSize)
    : m_stream(stream), m_bufferSize(bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0) {
  if (!stream) throw qx::Exception(qx::String(L"no output stream"), QX_E_POINTER);
  Converters::get().toNarrow();  // an encoding that does not exist is reported now
}

// Flushes what is left but does not close the stream; only close() does that.
ByteKeepingWriter::~ByteKeepingWriter() {
  if (m_closed) return;
  try {
    flush();
  } catch (...) {
    // A destructor cannot report; callers who care flush or close first.
  }
}

// The buffer is emptied before anything is written, so text whose write failed is not sent again
// by a later flush or by the destructor.
void ByteKeepingWriter::drain() {
  if (m_buffer.empty()) return;
  std::wstring pending;
  pending.swap(m_buffer);
  std::string bytes = encodeKeepingBytes(pending, true);
  m_stream->write(bytes.data(), bytes.size());
}

void ByteKeepingWriter::write(const wchar_t* text, size_t length) {
  if (m_closed) throw qx::Exception(qx::String(L"write to a closed writer"), QX_E_FAIL);
  m_buffer.append(text, length);
  // Checked after appending, so the buffer may grow past the limit and then goes out whole.
  if (m_buffer.size() >= m_bufferSize) drain();
}

void ByteKeepingWriter::flush() {
  if (m_closed) return;
  drain();
  m_stream->flush();
}

// A failed drain still closes the stream before the error is passed on. The flag is set first, so
// a second close or the destructor does nothing more.
void ByteKeepingWriter::close() {
  if (m_closed) return;
  try {
    drain();
  } catch (...) {
    m_closed = true;
    m_stream->close();
    throw;
  }
  m_closed = true;
  m_stream->close();
}
