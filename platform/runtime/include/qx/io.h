// Streams, writers and readers.
//
// Every class here is a counted qx::Object. A writer or reader holds one reference on what it
// wraps, so releasing the top of a chain releases the whole chain:
//
//   auto out = qx::adopt(new qx::io::StdioOutputStream());
//   auto enc = qx::adopt(new qx::io::OutputStreamWriter(out.get(), nullptr, 2048));
//   auto pw  = qx::adopt(new qx::io::PrintWriter(enc.get(), true));
//   pw->println(L"hello");
//
// Errors: opening a file that cannot be opened, a failed write, and text that cannot be encoded
// throw qx::Exception (result code from errno where there is one). Not thread-safe.
#ifndef QX_IO_H_
#define QX_IO_H_

#include <stdio.h>

#include <string>

#include "qx/object.h"
#include "qx/string.h"

namespace qx::io {

class OutputStream : public Object {
 public:
  virtual void write(const void* data, size_t size) = 0;
  virtual void flush() = 0;
  virtual void close() = 0;
};

class InputStream : public Object {
 public:
  // Reads up to `size` bytes; returns the count read, 0 at end of input.
  virtual size_t read(void* data, size_t size) = 0;
  virtual void close() = 0;
};

// Standard output (or standard error when asked). close() flushes but never closes the stream.
class StdioOutputStream : public OutputStream {
 public:
  explicit StdioOutputStream(FILE* stream = stdout) : m_stream(stream) {}
  void write(const void* data, size_t size) override;
  void flush() override;
  void close() override;

 private:
  FILE* m_stream;
};

// Standard input (or another stdio stream). read() returns at the end of a line, so an
// interactive reader gets each line as soon as it is typed.
class StdioInputStream : public InputStream {
 public:
  explicit StdioInputStream(FILE* stream = stdin) : m_stream(stream) {}
  size_t read(void* data, size_t size) override;
  void close() override {}

 private:
  FILE* m_stream;
};

// A file opened for writing: append true writes after the existing content, false starts the
// file empty. Throws qx::Exception (with the path as description) when it cannot be opened, and
// UnsafeLinkException when the path is a symbolic link planted by another user (qx/safeopen.h).
class FileOutputStream : public OutputStream {
 public:
  FileOutputStream(const String& path, bool append);
  ~FileOutputStream() override;
  void write(const void* data, size_t size) override;
  void flush() override;  // hands the bytes to the system (no fsync)
  void close() override;

 private:
  int m_fd = -1;
};

class Writer : public Object {
 public:
  virtual void write(const wchar_t* text, size_t length) = 0;
  void write(wchar_t ch) { write(&ch, 1); }
  void write(const String& s) { write(s.getData(), static_cast<size_t>(s.getLength())); }
  virtual void flush() = 0;
  virtual void close() = 0;
};

// Encodes characters into bytes (encoding nullptr = default) and keeps up to `bufferSize`
// characters before it writes to the stream. An unknown encoding throws at construction; text
// that cannot be encoded throws when it is written out and is dropped with the rest of the
// buffer, so a later flush does not fail again.
class OutputStreamWriter : public Writer {
 public:
  OutputStreamWriter(OutputStream* stream, const char* encoding, int bufferSize);
  ~OutputStreamWriter() override;
  void write(const wchar_t* text, size_t length) override;
  void flush() override;
  void close() override;
  using Writer::write;

 private:
  void drain();
  Ref<OutputStream> m_stream;
  std::string m_encoding;
  std::wstring m_buffer;
  size_t m_bufferSize;
  bool m_closed = false;
};

// Keeps up to `bufferSize` characters before it passes them on.
class BufferedWriter : public Writer {
 public:
  BufferedWriter(Writer* writer, int bufferSize);
  ~BufferedWriter() override;
  void write(const wchar_t* text, size_t length) override;
  void flush() override;
  void close() override;
  using Writer::write;

 private:
  Ref<Writer> m_writer;
  std::wstring m_buffer;
  size_t m_bufferSize;
  bool m_closed = false;
};

// Prints values as text. println ends the line with "\n" and, with auto-flush, flushes the chain.
// A null text prints "null"; float and double print the shortest text that reads back the same.
//
// For every writer: close() flushes and closes what it wraps, once; writing after close()
// throws, flushing after it does nothing; the destructor flushes and swallows any error.
class PrintWriter : public Writer {
 public:
  PrintWriter(Writer* writer, bool autoFlush);
  ~PrintWriter() override;
  void write(const wchar_t* text, size_t length) override;
  void flush() override;
  void close() override;
  using Writer::write;

  void print(bool v);
  void print(wchar_t v);
  void print(int v);
  void print(long v);
  void print(unsigned v);
  void print(unsigned long v);
  void print(float v);
  void print(double v);
  void print(const wchar_t* v);
  void print(const char* v);  // narrow text in the default encoding
  void print(const String& v);

  void println();
  template <typename T>
  void println(const T& v) {
    print(v);
    println();
  }
  void println(const wchar_t* v) {
    print(v);
    println();
  }
  void println(const char* v) {
    print(v);
    println();
  }

 private:
  Ref<Writer> m_writer;
  bool m_autoFlush;
  bool m_closed = false;
};

class Reader : public Object {
 public:
  // Reads one character into *ch; false at end of input.
  virtual bool read(wchar_t* ch) = 0;
  virtual void close() = 0;
};

// Decodes bytes (encoding nullptr = default); undecodable bytes become U+FFFD. A character split
// across two reads of the stream is decoded whole. An unknown encoding throws at construction.
class InputStreamReader : public Reader {
 public:
  InputStreamReader(InputStream* stream, const char* encoding, int bufferSize);
  ~InputStreamReader() override;
  bool read(wchar_t* ch) override;
  void close() override;

 private:
  bool fill();
  Ref<InputStream> m_stream;
  std::string m_encoding;
  std::string m_bytes;
  std::wstring m_chars;
  size_t m_pos = 0;
  size_t m_bufferSize;
  bool m_eof = false;
  void* m_iconv = nullptr;
};

class BufferedReader : public Reader {
 public:
  BufferedReader(Reader* reader, int bufferSize);
  bool read(wchar_t* ch) override { return m_reader->read(ch); }
  void close() override { m_reader->close(); }
  // Reads one line without its line end ("\n" or "\r\n"). Returns false at end of input when
  // nothing was read.
  bool readLine(String& line);

 private:
  Ref<Reader> m_reader;
};

}  // namespace qx::io

#endif  // QX_IO_H_
