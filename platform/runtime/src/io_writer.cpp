// Character writers: encoding, buffering and printing.
#include <iconv.h>

#include <charconv>
#include <string>

#include "qx/exception.h"
#include "qx/io.h"
#include "qx/text.h"

namespace qx::io {
namespace {

// Room for the longest float text std::to_chars gives ("-1.17549435e-38" and the like).
constexpr size_t kFloatTextSize = 64;

size_t bufferSizeOf(int bufferSize) {
  return bufferSize > 0 ? static_cast<size_t>(bufferSize) : 0;
}

[[noreturn]] void throwClosed() {
  throw Exception(String(L"write to a closed writer"), QX_E_FAIL);
}

// Closes a writer that wraps `inner`: flushes what the writer holds, then closes `inner`, once.
// When the flush throws, `inner` is still closed and the flush's exception is passed on.
template <typename Inner, typename Flush>
void closeWrapped(bool& closed, Inner& inner, Flush flush) {
  if (closed) return;
  try {
    flush();
  } catch (...) {
    closed = true;
    try {
      inner->close();
    } catch (...) {
    }
    throw;
  }
  closed = true;
  inner->close();
}

// Hands what `buffer` holds to `writer` and empties the buffer (also when the write throws).
void passOn(std::wstring& buffer, Writer* writer) {
  std::wstring pending;
  pending.swap(buffer);
  writer->write(pending.data(), pending.size());
}

}  // namespace

// ---- OutputStreamWriter ----

OutputStreamWriter::OutputStreamWriter(OutputStream* stream, const char* encoding, int bufferSize)
    : m_stream(stream),
      m_encoding(encoding ? encoding : ""),
      m_bufferSize(bufferSizeOf(bufferSize)) {
  if (!stream) throw Exception(String(L"no output stream"), QX_E_POINTER);
  // An encoding that does not exist is reported now rather than at the first flush.
  const char* name = m_encoding.empty() ? defaultEncoding() : m_encoding.c_str();
  iconv_t cd = iconv_open(name, "WCHAR_T");
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw Exception(String(L"unknown character encoding: ") + String(name, -1, "UTF-8"),
                    QX_E_INVALIDARG);
  iconv_close(cd);
}

OutputStreamWriter::~OutputStreamWriter() {
  if (m_closed) return;
  try {
    flush();
  } catch (...) {
    // A destructor cannot report; the caller who cares calls flush() or close() first.
  }
}

void OutputStreamWriter::drain() {
  if (m_buffer.empty()) return;
  std::wstring pending;
  pending.swap(m_buffer);  // text that cannot be encoded is dropped, not retried at every flush
  std::string bytes =
      encode(pending.data(), pending.size(), m_encoding.empty() ? nullptr : m_encoding.c_str());
  m_stream->write(bytes.data(), bytes.size());
}

void OutputStreamWriter::write(const wchar_t* text, size_t length) {
  if (m_closed) throwClosed();
  if (length == 0) return;
  m_buffer.append(text, length);
  if (m_buffer.size() >= m_bufferSize) drain();
}

void OutputStreamWriter::flush() {
  if (m_closed) return;
  drain();
  m_stream->flush();
}

void OutputStreamWriter::close() {
  closeWrapped(m_closed, m_stream, [this] { flush(); });
}

// ---- BufferedWriter ----

BufferedWriter::BufferedWriter(Writer* writer, int bufferSize)
    : m_writer(writer), m_bufferSize(bufferSizeOf(bufferSize)) {
  if (!writer) throw Exception(String(L"no writer"), QX_E_POINTER);
}

BufferedWriter::~BufferedWriter() {
  if (m_closed) return;
  try {
    flush();
  } catch (...) {
  }
}

void BufferedWriter::write(const wchar_t* text, size_t length) {
  if (m_closed) throwClosed();
  if (length == 0) return;
  m_buffer.append(text, length);
  if (m_buffer.size() >= m_bufferSize) passOn(m_buffer, m_writer.get());
}

void BufferedWriter::flush() {
  if (m_closed) return;
  if (!m_buffer.empty()) passOn(m_buffer, m_writer.get());
  m_writer->flush();
}

void BufferedWriter::close() {
  closeWrapped(m_closed, m_writer, [this] { flush(); });
}

// ---- PrintWriter ----

PrintWriter::PrintWriter(Writer* writer, bool autoFlush)
    : m_writer(writer), m_autoFlush(autoFlush) {
  if (!writer) throw Exception(String(L"no writer"), QX_E_POINTER);
}

PrintWriter::~PrintWriter() {
  if (m_closed) return;
  try {
    m_writer->flush();
  } catch (...) {
  }
}

void PrintWriter::write(const wchar_t* text, size_t length) {
  if (m_closed) throwClosed();
  if (length == 0) return;
  m_writer->write(text, length);
}

void PrintWriter::flush() {
  if (m_closed) return;
  m_writer->flush();
}

void PrintWriter::close() {
  if (m_closed) return;
  m_closed = true;
  m_writer->close();
}

void PrintWriter::print(bool v) {
  Writer::write(String(v ? L"true" : L"false"));
}
void PrintWriter::print(wchar_t v) {
  Writer::write(v);
}
void PrintWriter::print(int v) {
  Writer::write(String::valueOf(v));
}
void PrintWriter::print(long v) {
  Writer::write(String::valueOf(v));
}
void PrintWriter::print(unsigned v) {
  Writer::write(String::valueOf(v));
}
void PrintWriter::print(unsigned long v) {
  Writer::write(String::valueOf(v));
}

void PrintWriter::print(float v) {
  // The shortest text that reads back as the same float; widening to double first would show
  // the float's binary error ("0.1" would print as "0.10000000149011612").
  char text[kFloatTextSize];
  auto result = std::to_chars(text, text + sizeof text, v);
  std::wstring wide(text, result.ptr);
  write(wide.data(), wide.size());
}

void PrintWriter::print(double v) {
  Writer::write(String::valueOf(v));
}

void PrintWriter::print(const wchar_t* v) {
  if (!v) v = L"null";
  write(v, wcslen(v));
}

void PrintWriter::print(const char* v) {
  if (!v) v = "null";
  Writer::write(String(v, -1, nullptr));
}

void PrintWriter::print(const String& v) {
  Writer::write(v);
}

void PrintWriter::println() {
  Writer::write(L'\n');
  if (m_autoFlush) flush();
}

}  // namespace qx::io
