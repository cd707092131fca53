/*
 * Takes passwords through the traditional and the long record form and back, and checks that
 * refused input leaves the output untouched. The long form is also compared byte by byte with what
 * encodeLongPassword and hashSaltBits give, and then damaged at random places to show which bytes
 * the reader depends on. The last two tests join the forms as a conversion does, first with the
 * crypto provider available and then with it switched off.
 */
#include "security/password_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "qx/testsupport.h"

namespace qx::security {
namespace {

// GoogleTest builds a new fixture object for each test, so home is set up afresh before each body
// runs. The tests of the long form use it; the traditional round trip does without.
class PasswordRecordTest : public ::testing::Test {
 protected:
  qx::test::ScopedHome home;
};

TEST(TraditionalRecordTest, RoundTripsAndLimits) {
  // Lengths 0, 1, 6 and 8. The last is the longest allowed and leaves no zero byte to end the
  // name.
  for (std::string plain : {"", "a", "secret", "8bytes!!"}) {
    SCOPED_TRACE(plain);
    TraditionalRecord record{};
    ASSERT_EQ(makeTraditionalRecord(plain, record), 0);
    // Starts non-empty so that the empty password proves the string is replaced, not just left
    // alone.
    std::string back = "junk";
    ASSERT_EQ(readTraditionalRecord(record.data(), record.size(), back), 0);
    EXPECT_EQ(back, plain);
    // With a terminator behind the record, as some stored columns have it.
    uint8_t withTerminator[kTraditionalRecordBytes + 1] = {};
    std::copy(record.begin(), record.end(), withTerminator);
    ASSERT_EQ(readTraditionalRecord(withTerminator, sizeof withTerminator, back), 0);
    EXPECT_EQ(back, plain);
  }
  TraditionalRecord record{};
  record.fill(0xEE);
  EXPECT_EQ(makeTraditionalRecord("9 bytes!!", record), QX_E_INVALIDARG);
  // The explicit length keeps the embedded zero; built from the literal alone, the string would
  // stop at "a".
  EXPECT_EQ(makeTraditionalRecord(std::string("a\0b", 3), record), QX_E_INVALIDARG);
  EXPECT_EQ(record[0], 0xEE);
  std::string out = "unchanged";
  // Lengths on either side of the accepted ones, and 155, the size of a long record, which must
  // not be taken for a traditional one.
  for (size_t length : {0u, 8u, 11u, 155u}) {
    EXPECT_EQ(readTraditionalRecord(record.data(), length, out), QX_E_INVALIDARG) << length;
  }
  EXPECT_EQ(readTraditionalRecord(nullptr, 9, out), QX_E_INVALIDARG);
  EXPECT_EQ(out, "unchanged");
}

// The 155 bytes are 136 of cipher text, 16 of salt and 3 that stay zero, so the salt begins at 136
// and the tail at 152.
TEST_F(PasswordRecordTest, LayoutOfTheLongRecord) {
  PasswordRecord record{};
  ASSERT_EQ(makeLongPasswordRecord("Secret#129", qx::String(L"06112024::093000"), record), 0);
  const std::string salt = "06112024::093000";
  for (size_t i = 0; i < kPasswordSaltBytes; ++i) {
    uint8_t b = static_cast<uint8_t>(salt[i]);
    hashSaltBits(&b);
    EXPECT_EQ(record[kPasswordSaltOffset + i], b) << i;
  }
  EXPECT_EQ(record[152], 0);
  EXPECT_EQ(record[153], 0);
  EXPECT_EQ(record[154], 0);
  // The cipher text is what encodeLongPassword gives, zero-padded.
  char buffer[kLongPasswordBufferBytes] = "Secret#129";
  ASSERT_EQ(encodeLongPassword(qx::String(L"06112024::093000"), buffer), 0);
  size_t n = std::strlen(buffer);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()), n), std::string(buffer));
  // The maker copies all 136 bytes from a zero-filled buffer, so nothing but zeros may follow the
  // cipher text.
  for (size_t i = n; i < kPasswordCipherBytes; ++i) EXPECT_EQ(record[i], 0) << i;
}

TEST_F(PasswordRecordTest, RandomRoundTripsWithFreshAndGivenSalts) {
  // A fixed seed gives the same passwords on every run, so a failure can be repeated.
  std::mt19937 rng(77);
  // 129 is the longest password accepted; 130 is refused further down.
  for (size_t length : {0u, 1u, 8u, 64u, 128u, 129u}) {
    std::string plain(length, ' ');
    // Gives values from 1 to 255: a zero byte would make the password invalid.
    for (auto& ch : plain) ch = static_cast<char>(1 + rng() % 255);
    PasswordRecord record{};
    ASSERT_EQ(makeLongPasswordRecord(plain, record), 0) << length;
    std::string back;
    ASSERT_EQ(readLongPasswordRecord(record.data(), record.size(), back), 0) << length;
    EXPECT_EQ(back, plain);
    // A short salt leaves zero salt bytes behind it and still reads back.
    ASSERT_EQ(makeLongPasswordRecord(plain, qx::String(L"0611"), record), 0);
    // The four characters fill salt bytes 0 to 3. Byte 4 is padding, and hashSaltBits has to leave
    // a zero as zero for this to hold.
    EXPECT_EQ(record[kPasswordSaltOffset + 4], 0);
    ASSERT_EQ(readLongPasswordRecord(record.data(), record.size(), back), 0);
    EXPECT_EQ(back, plain);
  }
  PasswordRecord record{};
  record.fill(0xEE);
  EXPECT_EQ(makeLongPasswordRecord(std::string(130, 'x'), record), QX_E_INVALIDARG);
  // Seventeen characters, one more than the salt field holds.
  EXPECT_EQ(makeLongPasswordRecord("x", qx::String(L"06112024::0930001"), record), QX_E_INVALIDARG);
  EXPECT_EQ(record[0], 0xEE);
}

TEST_F(PasswordRecordTest, DamagedLongRecords) {
  PasswordRecord good{};
  ASSERT_EQ(makeLongPasswordRecord("hunter22", qx::String(L"06112024::093000"), good), 0);
  std::string out = "unchanged";
  EXPECT_EQ(readLongPasswordRecord(good.data(), 154, out), QX_E_INVALIDARG);
  EXPECT_EQ(readLongPasswordRecord(good.data(), 156, out), QX_E_INVALIDARG);
  EXPECT_EQ(readLongPasswordRecord(nullptr, 155, out), QX_E_INVALIDARG);

  PasswordRecord full = good;  // 136 bytes of cipher text, no terminator in the record
  // With no zero among the 136 bytes, only the reader's longer buffer ends the text. Decoding must
  // then fail and leave out alone.
  std::fill(full.begin(), full.begin() + kPasswordCipherBytes, 0x41);
  EXPECT_LT(readLongPasswordRecord(full.data(), full.size(), out), 0);
  EXPECT_EQ(out, "unchanged");

  const size_t cipherLength = strnlen(reinterpret_cast<const char*>(good.data()), 136);
  ASSERT_EQ(cipherLength, 10u);  // 8 bytes, padding, stuffing
  std::mt19937 rng(3);
  for (int trial = 0; trial < 80; ++trial) {
    PasswordRecord damaged = good;
    // Any position from 0 to 154, so the salt and the tail are hit as well as the cipher text.
    size_t at = rng() % kPasswordRecordBytes;
    // XOR with 1 to 255 always changes the byte; XOR with 0 would leave the record intact and
    // spoil the check below.
    damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    std::string back = "unchanged";
    QXRESULT r = readLongPasswordRecord(damaged.data(), damaged.size(), back);
    // Index 10 is the terminator, and a non-zero value there lengthens the cipher text, hence <=
    // and not <. The salt covers 136 to 151, which leaves 11 to 135 and 152 to 154 as bytes
    // without effect.
    bool read = at <= cipherLength || (at >= kPasswordSaltOffset && at < 152);
    if (read) {
      // Cipher text, its terminator or the salt: an error, or (rarely) another password.
      EXPECT_TRUE((r < 0 && back == "unchanged") || (r == 0 && back != "hunter22")) << at;
    } else {
      // Bytes behind the terminator and the three trailing bytes are not read.
      EXPECT_EQ(r, 0) << at;
      EXPECT_EQ(back, "hunter22");
    }
  }
}

// A password moved between the two generations' forms, as the conversion does it: read from one
// record, made into the other; a password longer than 8 bytes has no traditional form.
TEST_F(PasswordRecordTest, ConversionBetweenGenerations) {
  TraditionalRecord traditional{};
  ASSERT_EQ(makeTraditionalRecord("tiger", traditional), 0);
  std::string plain;
  ASSERT_EQ(readTraditionalRecord(traditional.data(), traditional.size(), plain), 0);
  PasswordRecord record{};
  ASSERT_EQ(makeLongPasswordRecord(plain, record), 0);
  plain.clear();
  ASSERT_EQ(readLongPasswordRecord(record.data(), record.size(), plain), 0);
  EXPECT_EQ(plain, "tiger");
  TraditionalRecord back{};
  ASSERT_EQ(makeTraditionalRecord(plain, back), 0);
  // The traditional form takes no salt, so the same password must give the same bytes again. Two
  // long records made with fresh salts could not be compared this way.
  EXPECT_EQ(back, traditional);

  PasswordRecord longer{};
  ASSERT_EQ(makeLongPasswordRecord("more than eight", longer), 0);
  ASSERT_EQ(readLongPasswordRecord(longer.data(), longer.size(), plain), 0);
  // The text read back has 15 bytes, over the limit of 8, so it is refused and not shortened.
  EXPECT_EQ(makeTraditionalRecord(plain, back), QX_E_INVALIDARG);
  EXPECT_EQ(readTraditionalRecord(traditional.data(), 8, plain), QX_E_INVALIDARG);
}

TEST_F(PasswordRecordTest, ConversionWithoutTheProviderWritesNothing) {
  qx::test::writeFile(home.file("components.conf"), "Corvane.QXCSP = off\n");
  PasswordRecord record{};
  record.fill(0xEE);
  // The maker assigns the record as its last step, so the provider's failure is returned before
  // any of the 0xEE bytes can change.
  EXPECT_EQ(makeLongPasswordRecord("tiger", record), QX_E_CLASSNOTREG);
  PasswordRecord untouched;
  untouched.fill(0xEE);
  EXPECT_EQ(record, untouched);
}

}  // namespace
}  // namespace qx::security
