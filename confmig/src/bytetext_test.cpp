/*
 * Checks that bytes survive the way into wide text and back, whether or not they are text in the
 * default encoding. A table covers decoding, encoding and the plain text test together, a second
 * test takes characters that cannot be encoded, and the last one sends mixed text through the
 * buffered writer into a stream that records what reaches it.
 */
#include "bytetext.h"

#include <gtest/gtest.h>

#include <string>

#include "qx/exception.h"

namespace {

std::wstring raw(unsigned char byte) {
  return std::wstring(1, static_cast<wchar_t>(kRawByteBase + byte));
}

// The tests run in the C locale, whose default encoding is UTF-8.
TEST(ByteText, EveryByteComesBack) {
  // The literal "a\x80" "b" is split because the b would otherwise be read as another hex digit.
  // The NUL case passes its length, since a plain literal would end at the NUL.
  struct Case {
    const char* name;
    std::string bytes;
    std::wstring text;
    bool plain;  // text throughout
  } cases[] = {
      {"ASCII", "plain text", L"plain text", true},
      {"UTF-8", "\xc3\xa9t\xc3\xa9 \xe2\x82\xac", L"\u00e9t\u00e9 \u20ac", true},
      {"a Latin-1 byte", "caf\xe9!", L"caf" + raw(0xe9) + L"!", false},
      {"a stray continuation byte", "a\x80" "b", L"a" + raw(0x80) + L"b", false},
      {"a character cut off at the end", "x\xe2\x82", L"x" + raw(0xe2) + raw(0x82), false},
      {"a character cut off at the start", "\xa9z", raw(0xa9) + L"z", false},
      {"bytes that are never UTF-8", "\xff\xfe", raw(0xff) + raw(0xfe), false},
      {"a NUL byte", std::string("a\0b", 3), std::wstring(L"a\0b", 3), true},
      {"nothing", "", L"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    qx::String text = decodeKeepingBytes(c.bytes);
    EXPECT_EQ(text.str(), c.text);
    EXPECT_EQ(encodeKeepingBytes(text.str()), c.bytes);
    EXPECT_EQ(isPlainText(text.str()), c.plain);
  }
}

TEST(ByteText, CharactersTheEncodingCannotHold) {
  const std::wstring lone = L"a\xD800z";  // a surrogate that stands for no byte
  EXPECT_FALSE(isPlainText(lone));
  // The first value after the last Unicode code point, U+10FFFF.
  EXPECT_FALSE(isPlainText(std::wstring(1, static_cast<wchar_t>(0x110000))));
  EXPECT_THROW(encodeKeepingBytes(lone), qx::Exception);
  EXPECT_EQ(encodeKeepingBytes(lone, true), "a?z");
}

// Records bytes, flushes and closing, so a test can tell drained text from a real flush.
class StringStream : public qx::io::OutputStream {
 public:
  void write(const void* data, size_t size) override {
    bytes.append(static_cast<const char*>(data), size);
  }
  void flush() override { ++flushes; }
  void close() override { closed = true; }
  std::string bytes;
  int flushes = 0;
  bool closed = false;
};

TEST(ByteText, TheReportWriterWritesBytesAsTheyWereRead) {
  auto stream = qx::adopt(new StringStream());
  {
    // With a limit of 8, the 5 characters of "short" stay in the buffer. The next write adds 8
    // more, and all 13 go out together.
    auto writer = qx::adopt(new ByteKeepingWriter(stream.get(), 8));
    writer->write(qx::String(L"short"));
    EXPECT_EQ(stream->bytes, "");  // kept until the buffer fills or a flush
    writer->write(decodeKeepingBytes("; caf\xe9 \xc3\xa9"));
    EXPECT_EQ(stream->bytes, "short; caf\xe9 \xc3\xa9");
    writer->write(std::wstring(L"?\xD800").c_str(), 2);
    writer->flush();
    EXPECT_EQ(stream->bytes, "short; caf\xe9 \xc3\xa9??");
    // The earlier drain of the full buffer wrote to the stream without flushing it.
    EXPECT_EQ(stream->flushes, 1);
    writer->close();
    EXPECT_TRUE(stream->closed);
    EXPECT_THROW(writer->write(L'x'), qx::Exception);
  }
}

}  // namespace
