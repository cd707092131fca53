/*
 * Checks the salt text and the in-place enciphering of long passwords, from the layout of the salt
 * to the failures of the provider. The salt tests need no provider; the others run under a fixture
 * whose home directory holds the components.conf that two of them write to make the provider
 * unavailable. Round trips show that encoding and decoding agree, while pinned bytes hold both to
 * the stored format. The failure tests compare the buffer before and after, since callers rely on
 * a refused call leaving it as it was.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "qx/component.h"
#include "qx/testsupport.h"
#include "security/credentials.h"

namespace qx::security {
namespace {

// GoogleTest builds a new fixture object for each test, so a components.conf written through one
// test's home is not written through another's.
class LongPasswordTest : public ::testing::Test {
 protected:
  qx::test::ScopedHome home;
};

// The sixteen characters are two for the month, two for the day, four for the year, the two colons
// and six for the time.
TEST(SaltTest, Fields) {
  struct Case {
    int month0, day, year, hour, minute, second;
    const char* expected;
  };
  // The year is first printed with at least four digits and then cut to four, so 12345 becomes
  // 1234 and 999 becomes 0999.
  const Case cases[] = {
      {0, 15, 2024, 13, 0, 59, "00152024::130059"},   // January counts from 00
      {11, 31, 1999, 23, 59, 0, "11311999::235900"},  // December is 11
      {5, 1, 2003, 9, 5, 7, "05012003::090507"},      // five past nine in the morning
      {3, 4, 12345, 0, 0, 0, "03041234::000000"},     // the year's first four digits
      {3, 4, 999, 0, 0, 0, "03040999::000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatSalt(c.month0, c.day, c.year, c.hour, c.minute, c.second), c.expected)
        << c.expected;
  }
}

TEST(SaltTest, GenerateSaltHasTheShapeOfNow) {
  qx::String salt;
  ASSERT_EQ(generateSalt(salt), 0);
  std::string text = salt.toBytes();
  ASSERT_EQ(text.size(), kSaltChars);
  EXPECT_EQ(text.substr(8, 2), "::");
  // Indices 8 and 9 are left out because the colons stand there.
  for (size_t i : {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14, 15})
    EXPECT_TRUE(text[i] >= '0' && text[i] <= '9') << text;
  // stoi reads base 10 in spite of a leading zero, so "08" gives 8, which is September when
  // January counts as 0.
  int month0 = std::stoi(text.substr(0, 2));
  EXPECT_GE(month0, 0);
  EXPECT_LE(month0, 11);
}

// A password of random non-zero bytes.
std::string randomPassword(std::mt19937& rng, size_t length) {
  std::string text(length, ' ');
  // The values run from 1 to 255. A zero byte would end the password early, because its length is
  // measured up to the first zero.
  for (auto& ch : text) ch = static_cast<char>(1 + rng() % 255);
  return text;
}

// Lengths run from the empty password to the longest one allowed, 129 bytes, each with a different
// random salt; the fixed seed makes a failure repeatable.
TEST_F(LongPasswordTest, RoundTripsOfEveryLength) {
  std::mt19937 rng(129);
  for (size_t length = 0; length <= kLongPasswordMaxBytes; ++length) {
    std::string password = randomPassword(rng, length);
    qx::String key(formatSalt(rng() % 12, 1 + rng() % 28, 2000 + rng() % 50, rng() % 24, rng() % 60,
                              rng() % 60)
                       .c_str(),
                   -1, nullptr);
    // Eight bytes beyond the documented buffer size act as a guard: they keep the fill value 0x5A
    // unless the encoder writes too far.
    char buffer[kLongPasswordBufferBytes + 8];
    std::memset(buffer, 0x5A, sizeof buffer);
    // The extra byte copies the terminator. Without it the 0x5A filling would be measured as part
    // of the password.
    std::memcpy(buffer, password.c_str(), length + 1);
    ASSERT_EQ(encodeLongPassword(key, buffer), 0) << length;
    size_t cipherLength = strnlen(buffer, sizeof buffer);
    ASSERT_LE(cipherLength, kLongPasswordCipherMaxBytes) << length;
    // The comparison is strict, so even the empty password must give a cipher text that is not
    // empty.
    ASSERT_GT(cipherLength, length) << length;  // no zero byte cut the cipher text short
    for (size_t i = kLongPasswordBufferBytes; i < sizeof buffer; ++i) ASSERT_EQ(buffer[i], 0x5A);
    ASSERT_EQ(decodeLongPassword(key, buffer), 0) << length;
    ASSERT_EQ(std::string(buffer), password) << length;
  }
}

TEST_F(LongPasswordTest, PinnedVectors) {
  // Stored passwords must stay readable: the provider's output for a salt and a password is part
  // of the stored format. (Checked once against an independent PBKDF2/Blowfish implementation.)
  struct Case {
    const char* password;
    std::string cipher;
  };
  const Case cases[] = {
      {"Secret#129", "\x0C\x74\x7D\x9E\xA9\x31\x23\x31\xC6\x10\x8E\x9E"},
      {"a rather longer password, 29.",
       "\x1F\x65\xC1\xB8\x07\xB5\x25\xBE\x2C\x69\x2C\x64\xBE\x99\x4F\xCC\xDE\x71\x60"
       "\xB5\x6B\xFC\x62\xC9\x49\xC4\x4E\x03\x67\x61\x86"},
  };
  // In the layout of formatSalt this is 11 July 2024, 09:30:00, since month 06 counts from January
  // as 00.
  const qx::String key(L"06112024::093000");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.password);
    char buffer[kLongPasswordBufferBytes] = {};
    std::strcpy(buffer, c.password);
    ASSERT_EQ(encodeLongPassword(key, buffer), 0);
    EXPECT_EQ(std::string(buffer), c.cipher);
    char stored[kLongPasswordBufferBytes] = {};
    // The zeroed buffer supplies the terminator that decodeLongPassword needs to find the end of
    // the cipher text.
    std::memcpy(stored, c.cipher.data(), c.cipher.size());
    // Decoding starts from the pinned bytes, not from the encoder's output, so a change made alike
    // in both directions would still fail here.
    ASSERT_EQ(decodeLongPassword(key, stored), 0);
    EXPECT_STREQ(stored, c.password);
  }
}

TEST_F(LongPasswordTest, RefusedInputsLeaveTheBufferAlone) {
  struct Case {
    const char* name;
    std::wstring key;
    size_t passwordLength;
    QXRESULT expected;
  };
  // The first row is one byte over the password limit and the second one byte over the key limit.
  // The key error is thrown as an exception and reaches the caller as a result code.
  const Case cases[] = {
      {"password of 130 bytes", L"06112024::093000", 130, QX_E_INVALIDARG},
      {"key of 17 characters", L"06112024::0930001", 10, QX_E_INVALIDARG},
      {"key of 16 characters", L"06112024::093000", 10, QX_S_OK},
      {"empty key", L"", 10, QX_S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[200];
    std::memset(buffer, 'p', c.passwordLength);
    buffer[c.passwordLength] = '\0';
    std::string before(buffer);
    EXPECT_EQ(encodeLongPassword(qx::String(c.key), buffer), c.expected);
    // After a success the buffer holds cipher text, so only the refused rows can be compared with
    // the earlier content.
    if (c.expected != QX_S_OK) {
      EXPECT_EQ(std::string(buffer), before);
    }
  }
  EXPECT_EQ(encodeLongPassword(qx::String(L"k"), nullptr), QX_E_INVALIDARG);
  EXPECT_EQ(decodeLongPassword(qx::String(L"k"), nullptr), QX_E_INVALIDARG);
}

TEST_F(LongPasswordTest, DamagedOrForeignCipherText) {
  qx::String key(L"06112024::093000");
  char good[kLongPasswordBufferBytes] = "a password";
  ASSERT_EQ(encodeLongPassword(key, good), 0);
  std::string cipher(good);

  // One byte over the limit of 136 is refused by the length check, before the provider is called.
  std::string tooLong(kLongPasswordCipherMaxBytes + 1, 'x');
  std::string notStuffed = cipher;
  // 0x7F is 127, while ten plain bytes encipher to only 12. In the pinned vectors the first byte
  // equals the length of the text: 0x0C for 12 bytes, 0x1F for 31.
  notStuffed[0] = '\x7F';  // a run that passes the end
  struct Case {
    const char* name;
    std::string text;
    qx::String key;
  };
  const Case cases[] = {
      {"cipher text longer than the record keeps", tooLong, key},
      {"empty", "", key},
      {"cut short", cipher.substr(0, 4), key},
      {"not stuffed", notStuffed, key},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[kLongPasswordBufferBytes + 1] = {};
    std::memcpy(buffer, c.text.data(), c.text.size());
    // Only the sign is checked, because the rows fail at different places: the long text in the
    // length check, the empty one in the provider.
    EXPECT_LT(decodeLongPassword(c.key, buffer), 0);
    EXPECT_EQ(std::string(buffer), c.text);
  }
  // Another salt never yields the password.
  char other[kLongPasswordBufferBytes] = {};
  std::memcpy(other, cipher.data(), cipher.size());
  QXRESULT r = decodeLongPassword(qx::String(L"06112024::093001"), other);
  // A wrong key need not be noticed by the provider, so either an error or a different text is
  // accepted.
  EXPECT_TRUE(r < 0 || std::string(other) != "a password");
}

TEST_F(LongPasswordTest, ProviderNotInstalled) {
  qx::test::writeFile(home.file("components.conf"), "# no crypto here\nCorvane.QXCSP = off\n");
  char buffer[kLongPasswordBufferBytes] = "plain password";
  // The key and password are valid, so the call gets past the argument checks and fails only when
  // the provider is to be created.
  EXPECT_EQ(encodeLongPassword(qx::String(L"06112024::093000"), buffer), QX_E_CLASSNOTREG);
  EXPECT_STREQ(buffer, "plain password");
  EXPECT_EQ(decodeLongPassword(qx::String(L"06112024::093000"), buffer), QX_E_CLASSNOTREG);
  EXPECT_STREQ(buffer, "plain password");
  uint8_t out[32];
  CSPBlob in{4, QXCSP_MODE_PASSWORD_ENCRYPT, reinterpret_cast<uint8_t*>(buffer)};
  CSPBlob outBlob{sizeof out, 0, out};
  EXPECT_EQ(encodeBuffer(&in, &outBlob, reinterpret_cast<const uint8_t*>("k"), 1),
            QX_E_CLASSNOTREG);
  // The size field still gives the room offered, so a failed call does not pass for a result of
  // some length.
  EXPECT_EQ(outBlob.size, sizeof out);
}

TEST_F(LongPasswordTest, ProviderFromAnUnloadableModule) {
  qx::test::writeFile(home.file("components.conf"),
                      "Corvane.QXCSP = " + home.file("missing.so") + "\n");
  char buffer[kLongPasswordBufferBytes] = "plain";
  EXPECT_LT(encodeLongPassword(qx::String(L"k"), buffer), 0);
  EXPECT_STREQ(buffer, "plain");
}

TEST_F(LongPasswordTest, BufferCodecPassesCipherResults) {
  // encodeBuffer hands the cipher's result back: too little output room.
  uint8_t plain[10] = {'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x', 'x'};
  // Ten plain bytes need 12 bytes of cipher text, so 11 is one too few.
  uint8_t out[11];
  CSPBlob in{10, QXCSP_MODE_PASSWORD_ENCRYPT, plain};
  CSPBlob outBlob{sizeof out, 0, out};
  EXPECT_EQ(encodeBuffer(&in, &outBlob, plain, 2), QX_E_BUFFERTOOSMALL);
  // The size field is the room on the way in and the length of the result on the way out, so it
  // must be set before each call.
  outBlob.size = 12;
  uint8_t room[12];
  outBlob.data = room;
  ASSERT_EQ(encodeBuffer(&in, &outBlob, plain, 2), 0);
  EXPECT_EQ(outBlob.size, 12u);
  uint8_t back[10];
  CSPBlob cin{12, QXCSP_MODE_PASSWORD_DECRYPT, room};
  CSPBlob bout{sizeof back, 0, back};
  ASSERT_EQ(decodeBuffer(&cin, &bout, plain, 2), 0);
  EXPECT_EQ(std::memcmp(back, plain, 10), 0);
  // A null blob is the provider's to refuse; the code comes back unchanged.
  EXPECT_EQ(encodeBuffer(nullptr, &outBlob, plain, 2), QX_E_POINTER);
}

}  // namespace
}  // namespace qx::security
