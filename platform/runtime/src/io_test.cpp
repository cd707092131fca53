/*
 * Checks the byte streams and the character writers and readers stacked on them, using real files,
 * pipes and two in-memory streams. Text goes down a chain such as PrintWriter, BufferedWriter,
 * OutputStreamWriter and an output stream, and a flush or close on the top travels the same way.
 * The links are reference counted and keep what is below them alive, so some tests drop their own
 * references and release just the top. Writers hold text back, so the result is complete only
 * after a flush, a close or the release of the chain.
 */
#include "qx/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "qx/exception.h"
#include "qx/testsupport.h"

namespace qx::io {
namespace {

using qx::test::readFile;
using qx::test::TempDir;
using qx::test::writeFile;

String path(const std::string& p) {
  return String(p.c_str(), -1, nullptr);
}

// An output stream that records what reaches it.
class RecordingStream : public OutputStream {
 public:
  explicit RecordingStream(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
  ~RecordingStream() override {
    // The flag lives outside the stream, so a test can still read it once the object is gone; it
    // must outlive the stream.
    if (m_destroyed) *m_destroyed = true;
  }
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  void flush() override { ++flushes; }
  void close() override { ++closes; }

  std::string bytes;
  int flushes = 0;
  int closes = 0;

 private:
  bool* m_destroyed;
};

// An input stream that hands out its bytes in chunks of a fixed size, so that characters are
// split across reads.
class ChunkedStream : public InputStream {
 public:
  ChunkedStream(std::string bytes, size_t chunk) : m_bytes(std::move(bytes)), m_chunk(chunk) {}
  size_t read(void* data, size_t size) override {
    // Takes the smallest of the request, the chunk and what is left: 3 bytes in chunks of 2 come
    // as 2, 1 and then 0, which marks the end.
    size_t n = std::min({size, m_chunk, m_bytes.size() - m_pos});
    memcpy(data, m_bytes.data() + m_pos, n);
    m_pos += n;
    return n;
  }
  void close() override {}

 private:
  std::string m_bytes;
  size_t m_chunk;
  size_t m_pos = 0;
};

TEST(StdioOutputStreamTest, WritesThroughTheStdioStreamAndNeverClosesIt) {
  int fds[2];
  // The few bytes written below fit in the pipe, so one thread can write everything before it
  // reads.
  ASSERT_EQ(pipe(fds), 0);
  FILE* out = fdopen(fds[1], "w");
  ASSERT_NE(out, nullptr);
  {
    auto stream = adopt(new StdioOutputStream(out));
    auto enc = adopt(new OutputStreamWriter(stream.get(), "UTF-8", 2048));
    auto pw = adopt(new PrintWriter(enc.get(), true));
    pw->println(L"gr\u00fc\u00df");
    pw->close();
  }
  // The stream is still open after close().
  ASSERT_GE(fputs("after close\n", out), 0);
  // Closes the last write end of the pipe; without this the read loop below would wait for more
  // bytes forever.
  fclose(out);
  std::string got;
  char block[64];
  ssize_t n;
  while ((n = ::read(fds[0], block, sizeof block)) > 0) got.append(block, static_cast<size_t>(n));
  ::close(fds[0]);
  EXPECT_EQ(got, "gr\xc3\xbc\xc3\x9f\nafter close\n");
}

TEST(FileOutputStreamTest, AppendFlagKeepsOrReplacesContent) {
  TempDir dir;
  std::string file = dir.file("out.txt");
  writeFile(file, "old\n");
  {
    auto s = adopt(new FileOutputStream(path(file), true));
    s->write("new\n", 4);
  }
  EXPECT_EQ(readFile(file), "old\nnew\n");
  {
    auto s = adopt(new FileOutputStream(path(file), false));
    s->write("fresh", 5);
    s->close();
    s->close();  // a second close does nothing
    EXPECT_THROW(s->write("x", 1), Exception);
  }
  EXPECT_EQ(readFile(file), "fresh");
}

TEST(FileOutputStreamTest, FileThatCannotBeOpenedThrowsWithPath) {
  TempDir dir;
  std::string file = dir.file("missing/out.txt");
  try {
    FileOutputStream s(path(file), false);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.getDescription(), path(file));
    EXPECT_EQ(e.getResult(), QX_E_NOTFOUND);
  }
  // A directory cannot be opened as a file either.
  EXPECT_THROW(FileOutputStream(path(dir.path()), true), Exception);
}

TEST(OutputStreamWriterTest, EncodesInTheNamedEncoding) {
  struct Case {
    const char* encoding;
    const wchar_t* text;
    std::string bytes;
  };
  // Some literals are split before "e" because a hex escape takes in every hex digit that follows
  // it, and "e" is one.
  const Case cases[] = {
      {"UTF-8", L"Gr\u00fc\u00dfe \u20ac",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},
      {"ISO-8859-1", L"Gr\u00fc\u00dfe",
       "Gr\xfc\xdf"
       "e"},
      {"UTF-8", L"\U0001F600", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.encoding);
    TempDir dir;
    std::string file = dir.file("enc.txt");
    {
      auto out = adopt(new FileOutputStream(path(file), false));
      auto writer = adopt(new OutputStreamWriter(out.get(), c.encoding, 2048));
      writer->write(String(c.text));
      writer->close();
    }
    EXPECT_EQ(readFile(file), c.bytes);
  }
}

TEST(OutputStreamWriterTest, UnencodableTextThrowsAndIsDropped) {
  auto out = adopt(new RecordingStream());
  auto writer = adopt(new OutputStreamWriter(out.get(), "ISO-8859-1", 2048));
  writer->write(String(L"\u20ac"));
  // write() only stored the euro sign; encoding happens in flush(), and ISO-8859-1 has no such
  // character.
  EXPECT_THROW(writer->flush(), Exception);
  writer->write(String(L"ok"));
  // The failed flush had already taken the euro sign out of the buffer, so only "ok" is encoded
  // now.
  writer->flush();
  EXPECT_EQ(out->bytes, "ok");
}

TEST(OutputStreamWriterTest, UnknownEncodingThrowsAtConstruction) {
  auto out = adopt(new RecordingStream());
  // The constructor opens a converter for the name as a trial, so the error comes before any text
  // is written.
  EXPECT_THROW(OutputStreamWriter(out.get(), "NO-SUCH-ENCODING", 16), Exception);
}

TEST(OutputStreamWriterTest, KeepsUpToBufferSizeCharacters) {
  auto out = adopt(new RecordingStream());
  auto writer = adopt(new OutputStreamWriter(out.get(), "UTF-8", 4));
  writer->write(String(L"abc"));
  EXPECT_EQ(out->bytes, "");
  // The fourth character brings the buffer to its size of 4, which sends it on at once, not at the
  // next write.
  writer->write(L'd');
  EXPECT_EQ(out->bytes, "abcd");
  writer->write(String(L"e"));
  writer->flush();
  EXPECT_EQ(out->bytes, "abcde");
  // A full buffer is written without flushing the stream, so only the explicit flush() is counted.
  EXPECT_EQ(out->flushes, 1);
}

TEST(BufferedWriterTest, PassesTextOnWhenFullOrFlushed) {
  auto out = adopt(new RecordingStream());
  // With a size of 1 this writer passes on each non-empty write immediately, so the recorded bytes
  // show just what the BufferedWriter holds back.
  auto enc = adopt(new OutputStreamWriter(out.get(), "UTF-8", 1));
  auto buffered = adopt(new BufferedWriter(enc.get(), 5));
  buffered->write(String(L"1234"));
  EXPECT_EQ(out->bytes, "");
  // 4 + 2 = 6 characters reach the limit of 5, and the whole buffer goes out, not just the first
  // five.
  buffered->write(String(L"56"));
  EXPECT_EQ(out->bytes, "123456");
  buffered->write(String(L"7"));
  buffered->flush();
  EXPECT_EQ(out->bytes, "1234567");
}

TEST(PrintWriterTest, PrintsEveryType) {
  auto out = adopt(new RecordingStream());
  auto enc = adopt(new OutputStreamWriter(out.get(), "UTF-8", 2048));
  auto pw = adopt(new PrintWriter(enc.get(), false));
  pw->print(true);
  pw->print(L' ');
  pw->print(false);
  pw->print(L'|');
  pw->print(-42);
  pw->print(L'|');
  pw->print(1234567890123L);
  pw->print(L'|');
  pw->print(4000000000u);
  pw->print(L'|');
  pw->print(0.1f);
  pw->print(L'|');
  pw->print(0.25);
  pw->print(L'|');
  pw->print("narrow");
  pw->print(L'|');
  pw->print(L"wide \u00e9");
  pw->print(L'|');
  pw->println(String(L"string"));
  pw->println(7);
  pw->println();
  pw->flush();
  EXPECT_EQ(out->bytes,
            "true false|-42|1234567890123|4000000000|0.1|0.25|narrow|wide \xc3\xa9|string\n7\n\n");
}

TEST(PrintWriterTest, AutoFlushFlushesEachLine) {
  for (bool autoFlush : {true, false}) {
    SCOPED_TRACE(autoFlush);
    TempDir dir;
    std::string file = dir.file("log.txt");
    auto out = adopt(new FileOutputStream(path(file), false));
    auto enc = adopt(new OutputStreamWriter(out.get(), nullptr, 2048));
    auto buffered = adopt(new BufferedWriter(enc.get(), 2048));
    auto pw = adopt(new PrintWriter(buffered.get(), autoFlush));
    // From here on only the chain itself holds these three objects. If the test kept its
    // references, pw.reset() would destroy the PrintWriter alone.
    out.reset();
    enc.reset();
    buffered.reset();
    pw->println(L"line one");
    // Without auto-flush the line, far shorter than 2048 characters, is still waiting in the
    // BufferedWriter.
    EXPECT_EQ(readFile(file), autoFlush ? "line one\n" : "");
    // print() does not flush even with auto-flush on; only println() does, so "tail" waits for the
    // release below.
    pw->print(L"tail");
    // Releasing the top of the chain flushes and releases the whole chain.
    pw.reset();
    EXPECT_EQ(readFile(file), "line one\ntail");
  }
}

TEST(PrintWriterTest, CloseClosesTheChainOnce) {
  bool destroyed = false;
  auto out = adopt(new RecordingStream(&destroyed));
  // Stays valid after out.reset() because the writers above hold the stream, but must not be used
  // after pw.reset().
  RecordingStream* raw = out.get();
  auto enc = adopt(new OutputStreamWriter(out.get(), "UTF-8", 2048));
  auto pw = adopt(new PrintWriter(enc.get(), false));
  out.reset();
  enc.reset();
  pw->print(L"x");
  pw->close();
  pw->close();
  EXPECT_EQ(raw->bytes, "x");
  EXPECT_EQ(raw->closes, 1);
  EXPECT_THROW(pw->print(L"y"), Exception);
  EXPECT_FALSE(destroyed);
  pw.reset();
  EXPECT_TRUE(destroyed);
}

// Collects lines until readLine() returns false; a last line without a line end is included, and
// empty input gives no lines.
std::vector<std::wstring> readLines(InputStream* stream, const char* encoding) {
  auto reader = adopt(new InputStreamReader(stream, encoding, 64));
  auto buffered = adopt(new BufferedReader(reader.get(), 64));
  std::vector<std::wstring> lines;
  String line;
  while (buffered->readLine(line)) lines.push_back(line.str());
  return lines;
}

TEST(BufferedReaderTest, ReadsLines) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* encoding;
    std::vector<std::wstring> lines;
  };
  // Sequences of two, three and four bytes, so that the small chunks below cut each kind in the
  // middle.
  const std::string multi = "\xc3\xa4\xe2\x82\xac\xf0\x9f\x98\x80";  // ä € 😀
  // In "\xc3(" the lead byte lacks its second byte: it becomes one U+FFFD and "(" is kept. The two
  // bytes cut off at the end of the input give one U+FFFD together.
  const Case cases[] = {
      {"crlf and last line without end", "one\r\ntwo\nthree", "UTF-8", {L"one", L"two", L"three"}},
      {"empty lines", "\n\r\n\n", "UTF-8", {L"", L"", L""}},
      {"empty input", "", "UTF-8", {}},
      {"lone carriage return kept", "a\rb\n", "UTF-8", {L"a\rb"}},
      {"multi-byte",
       multi + "\n" + multi,
       "UTF-8",
       {L"\u00e4\u20ac\U0001F600", L"\u00e4\u20ac\U0001F600"}},
      {"invalid bytes",
       "a\xff"
       "b\n\xc3(\n",
       "UTF-8",
       {L"a\ufffdb", L"\ufffd("}},
      {"truncated at end", "ok\n\xe2\x82", "UTF-8", {L"ok", L"\ufffd"}},
      {"latin-1", "gr\xfc\xdf\n", "ISO-8859-1", {L"gr\u00fc\u00df"}},
  };
  for (const Case& c : cases) {
    // Chunks of 1, 2, 3 and 64 bytes split the characters at every possible place.
    for (size_t chunk : {1, 2, 3, 64}) {
      SCOPED_TRACE(std::string(c.name) + ", chunk " + std::to_string(chunk));
      auto stream = adopt(new ChunkedStream(c.bytes, chunk));
      EXPECT_EQ(readLines(stream.get(), c.encoding), c.lines);
    }
  }
}

TEST(BufferedReaderTest, ReadsStandardInputFromAPipe) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const std::string text = "first\r\nzw\xc3\xb6lf\nlast";
  // The text fits in the pipe, so this does not block; the write end is closed before reading so
  // that the reader meets the end of input.
  ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  FILE* in = fdopen(fds[0], "r");
  ASSERT_NE(in, nullptr);
  {
    auto stream = adopt(new StdioInputStream(in));
    EXPECT_EQ(readLines(stream.get(), "UTF-8"),
              (std::vector<std::wstring>{L"first", L"zw\u00f6lf", L"last"}));
  }
  fclose(in);
}

}  // namespace
}  // namespace qx::io
