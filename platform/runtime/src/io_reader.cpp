// Character readers: incremental decoding and line reading.
#include <errno.h>
#include <iconv.h>

#include <string>

#include "qx/exception.h"
#include "qx/io.h"
#include "qx/text.h"

namespace qx::io {
namespace {

constexpr wchar_t kReplacementChar = 0xFFFD;
constexpr size_t kMinReadSize = 64;
// Characters decoded per call of iconv.
constexpr size_t kDecodeChunk = 256;

iconv_t handleOf(void* p) {
  return static_cast<iconv_t>(p);
}

}  // namespace

InputStreamReader::InputStreamReader(InputStream* stream, const char* encoding, int bufferSize)
    : m_stream(stream),
      m_encoding(encoding ? encoding : ""),
      m_bufferSize(bufferSize > 0 && static_cast<size_t>(bufferSize) > kMinReadSize
                       ? static_cast<size_t>(bufferSize)
                       : kMinReadSize) {
  if (!stream) throw Exception(String(L"no input stream"), QX_E_POINTER);
  const char* name = m_encoding.empty() ? defaultEncoding() : m_encoding.c_str();
  iconv_t cd = iconv_open("WCHAR_T", name);
  if (cd == reinterpret_cast<iconv_t>(-1))
    throw Exception(String(L"unknown character encoding: ") + String(name, -1, "UTF-8"),
                    QX_E_INVALIDARG);
  m_iconv = cd;
}

InputStreamReader::~InputStreamReader() {
  if (m_iconv) iconv_close(handleOf(m_iconv));
}

// Reads the next block and decodes what can be decoded. Bytes of a character that is not yet
// complete stay in m_bytes until the next block brings the rest. Returns false at end of input
// once every byte has been decoded.
bool InputStreamReader::fill() {
  if (m_eof && m_bytes.empty()) return false;
  if (!m_eof) {
    size_t old = m_bytes.size();
    m_bytes.resize(old + m_bufferSize);
    size_t n = m_stream->read(m_bytes.data() + old, m_bufferSize);
    m_bytes.resize(old + n);
    if (n == 0) m_eof = true;
  }

  m_chars.erase(0, m_pos);
  m_pos = 0;
  iconv_t cd = handleOf(m_iconv);
  char* in = m_bytes.data();
  size_t inLeft = m_bytes.size();
  wchar_t out[kDecodeChunk];
  while (inLeft > 0) {
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    size_t rc = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    int error = errno;
    m_chars.append(out,
                   static_cast<size_t>(outPtr - reinterpret_cast<char*>(out)) / sizeof(wchar_t));
    if (rc != static_cast<size_t>(-1)) break;
    if (error == E2BIG) continue;
    if (error == EILSEQ) {
      m_chars += kReplacementChar;
      ++in;
      --inLeft;
      continue;
    }
    if (error == EINVAL) {
      // An incomplete character: wait for more bytes, or at the end replace what is left.
      if (!m_eof) break;
      m_chars += kReplacementChar;
      inLeft = 0;
      break;
    }
    throw Exception(String(L"character decoding failed"), QX_E_FAIL);
  }
  m_bytes.erase(0, m_bytes.size() - inLeft);
  if (m_eof && m_bytes.empty()) {
    // Lets a stateful encoding emit what it still holds, and resets it.
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = sizeof out;
    if (iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1))
      m_chars.append(out,
                     static_cast<size_t>(outPtr - reinterpret_cast<char*>(out)) / sizeof(wchar_t));
  }
  return true;
}

bool InputStreamReader::read(wchar_t* ch) {
  while (m_pos >= m_chars.size()) {
    if (!fill()) return false;
  }
  *ch = m_chars[m_pos++];
  return true;
}

void InputStreamReader::close() {
  m_stream->close();
}

BufferedReader::BufferedReader(Reader* reader, int bufferSize) : m_reader(reader) {
  if (!reader) throw Exception(String(L"no reader"), QX_E_POINTER);
}

bool BufferedReader::readLine(String& line) {
  std::wstring text;
  wchar_t ch;
  bool any = false;
  while (m_reader->read(&ch)) {
    any = true;
    if (ch == L'\n') {
      if (!text.empty() && text.back() == L'\r') text.pop_back();
      line = String(text);
      return true;
    }
    text += ch;
  }
  line = String(text);
  return any;
}

}  // namespace qx::io
