/*
 * Checks the stored forms of owner names from the bottom up: the word transformations, the 9-byte
 * scramble, the cipher wrappers and the 27-byte enciphered record. Pinned records fix the bytes on
 * disk, and random round trips cover both arrangements and the different name lengths. Output
 * buffers are often larger than needed and filled with 0xEE, so a byte written too far, or written
 * by a refused call, shows up. Tests that reach the cipher use a fixture with its own home, where
 * one test switches the provider off.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qx/testsupport.h"
#include "security/credentials.h"

namespace qx::security {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes the characters without a terminator, so lengths passed on from the vector are exact.
Bytes bytesOf(const std::string& text) {
  return Bytes(text.begin(), text.end());
}

TEST(EncodeBitsTest, Transforms) {
  struct Case {
    unsigned short mode, amount, word, expected;
  };
  // The modes are written as plain numbers: 0 rotates right, 1 rotates left, 2 negates. Mode 7 is
  // unknown and must return the word unchanged.
  const Case cases[] = {
      {1, 3, 0x8001, 0x000C},  // top and bottom bits to bits 2 and 3
      {0, 3, 0x000C, 0x8001},  {2, 0, 0x0001, 0xFFFF}, {2, 9, 0x0000, 0x0000},
      {2, 0, 0x8000, 0x8000},  {7, 3, 0x1234, 0x1234}, {0, 0, 0x1234, 0x1234},
      {1, 16, 0x1234, 0x1234},  // amounts count modulo 16
      {1, 4, 0x1234, 0x2341},  {0, 4, 0x1234, 0x4123},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeBits(c.mode, c.amount, c.word), c.expected)
        << "mode " << c.mode << " amount " << c.amount << " word " << c.word;
  }
}

// Exchanging the halves twice restores the byte, so one function serves for storing a salt and for
// reading it back.
TEST(HashSaltBitsTest, ExchangesHalves) {
  uint8_t b = 0x3A;
  EXPECT_EQ(hashSaltBits(&b), 0);
  EXPECT_EQ(b, 0xA3);
  hashSaltBits(&b);
  EXPECT_EQ(b, 0x3A);
  EXPECT_EQ(hashSaltBits(nullptr), 0);
}

TEST(TraditionalOwnerTest, PinnedRecordAndCheckByte) {
  // The stored form is fixed: records written earlier must still decode.
  const Bytes plain = bytesOf("ABCDEFGH");
  uint8_t record[kTraditionalRecordBytes];
  TraditionalEncodeOwner(plain.data(), record);
  EXPECT_EQ(record[0], 0x24);  // even: first arrangement
  // After the check byte come the words for "EF", "AB", "GH" and "CD". "AB" is 0x4241, negated to
  // 0xBDBF and stored low byte first as BF BD; "GH" is 0x4847, rotated right by 5 to 0x3A42 and
  // stored as 42 3A.
  const Bytes expected = {0x24, 0x2A, 0x32, 0xBF, 0xBD, 0x42, 0x3A, 0x22, 0x1A};
  EXPECT_EQ(Bytes(record, record + sizeof record), expected);
  uint8_t back[kTraditionalNameBytes + 1];
  std::memset(back, 0xEE, sizeof back);
  TraditionalDecodeOwner(record, back);
  EXPECT_EQ(Bytes(back, back + 8), plain);
  EXPECT_EQ(back[8], 0xEE);  // no terminator written
}

TEST(TraditionalOwnerTest, RandomRoundTripsOfBothArrangements) {
  std::mt19937 rng(4242);
  int odd = 0;
  for (int trial = 0; trial < 2000; ++trial) {
    uint8_t plain[kTraditionalNameBytes];
    // Zero bytes are allowed here, because the scramble works on eight fixed bytes and not on
    // terminated text.
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    uint8_t record[kTraditionalRecordBytes];
    TraditionalEncodeOwner(plain, record);
    // Counts the records that use the second arrangement. About half of the 2000 sums should be
    // odd, so the wide bounds below only make sure that both arrangements were really tried.
    odd += record[0] & 1;
    uint8_t back[kTraditionalNameBytes];
    TraditionalDecodeOwner(record, back);
    ASSERT_EQ(std::memcmp(back, plain, sizeof plain), 0) << trial;
  }
  EXPECT_GT(odd, 500);
  EXPECT_LT(odd, 1500);
}

class OwnerNameTest : public ::testing::Test {
 protected:
  qx::test::ScopedHome home;
};

TEST_F(OwnerNameTest, EncodeStatuses) {
  const Bytes name = bytesOf("ABCDEFGH");
  const uint8_t salt[2] = {0x12, 0x34};
  struct Case {
    const char* name;
    uint32_t length;
    uint32_t room;
    uint8_t mode;
    int32_t expected;
  };
  // The first three rows differ only in mode and give the same status, because room is checked
  // first. A 25-byte name needs 28 bytes of room, so 27 is refused; with 40 it passes that check
  // and is refused by the cipher, which takes at most 24.
  const Case cases[] = {
      {"room 26, traditional", 8, 26, 0, kOwnerStatusNoRoom},
      {"room 26, enciphered", 8, 26, 1, kOwnerStatusNoRoom},
      {"room 26, unknown mode", 8, 26, 2, kOwnerStatusNoRoom},
      {"room below length + 3", 25, 27, 1, kOwnerStatusNoRoom},
      {"unknown mode", 8, 27, 2, kOwnerStatusFailed},
      {"traditional", 8, 27, 0, kOwnerStatusOk},
      {"enciphered", 8, 27, 1, kOwnerStatusOk},
      {"enciphered, 24 bytes", 24, 27, 1, kOwnerStatusOk},
      {"enciphered, 25 bytes", 25, 40, 1, kOwnerStatusFailed},
  };
  Bytes longName(40, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The eight bytes beyond the stated room are there to catch an overrun.
    Bytes out(c.room + 8, 0xEE);
    // Lengths above 8 need a longer source, or the call would read past the end of the short name.
    const uint8_t* source = c.length <= name.size() ? name.data() : longName.data();
    EXPECT_EQ(EncodeOwnerName(source, c.length, out.data(), c.room, c.mode, salt), c.expected);
    if (c.expected != kOwnerStatusOk) {
      // Nothing of a refused name reaches the record.
      EXPECT_EQ(out, Bytes(out.size(), 0xEE));
    }
    // Never a byte beyond the record.
    size_t used =
        c.mode == kOwnerModeTraditional ? kTraditionalRecordBytes : kEncipheredRecordBytes;
    for (size_t i = used; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
}

TEST_F(OwnerNameTest, PinnedEncipheredRecord) {
  const Bytes name = bytesOf("OWNERNAM");
  const uint8_t salt[2] = {0x12, 0x34};
  uint8_t record[kEncipheredRecordBytes];
  ASSERT_EQ(EncodeOwnerName(name.data(), 8, record, sizeof record, 1, salt), 0);
  // The first byte is the marker and the last two are the given salt, stored as passed in. The 24
  // bytes between are cipher text, although the name has only 8 bytes.
  const Bytes expected = {0x01, 0x25, 0x35, 0x13, 0xCE, 0xEF, 0x9A, 0xB2, 0x11,
                          0x12, 0x68, 0xFC, 0xC8, 0x34, 0xE0, 0x7A, 0xAC, 0x4B,
                          0x52, 0xB0, 0x72, 0x04, 0xFA, 0x6B, 0xAA, 0x12, 0x34};
  EXPECT_EQ(Bytes(record, record + sizeof record), expected);
}

TEST_F(OwnerNameTest, RandomEncipheredRoundTrips) {
  std::mt19937 rng(1234);
  for (int trial = 0; trial < 40; ++trial) {
    // Lengths run from 0 to 24, the full size of the cipher area.
    size_t length = rng() % (kOwnerCipherBytes + 1);
    Bytes name(length);
    // Names hold no zero byte, so the zeros after decoding can only be padding.
    for (auto& b : name) b = static_cast<uint8_t>(1 + rng() % 255);
    // Even trials pass a null salt and let EncodeOwnerName make one. Decoding still works because
    // the salt is read from the record.
    bool randomSalt = trial % 2 == 0;
    const uint8_t givenSalt[2] = {static_cast<uint8_t>(rng()), static_cast<uint8_t>(rng())};
    // One byte more than a record, so that length 28 can be decoded as well without reading
    // outside the array.
    uint8_t record[kEncipheredRecordBytes + 1] = {};
    ASSERT_EQ(EncodeOwnerName(name.data(), static_cast<uint32_t>(length), record,
                              kEncipheredRecordBytes, 1, randomSalt ? nullptr : givenSalt),
              0)
        << trial;
    EXPECT_EQ(record[0], 1);
    if (!randomSalt) {
      EXPECT_EQ(record[25], givenSalt[0]);
      EXPECT_EQ(record[26], givenSalt[1]);
    }
    for (uint32_t recordLength : {27u, 28u}) {
      uint8_t out[kOwnerCipherBytes];
      ASSERT_EQ(DecodeOwnerName(record, recordLength, out, sizeof out), 0) << trial;
      Bytes padded = name;
      // The decoder returns the whole 24-byte field, so the expected name is padded with zeros to
      // that size.
      padded.resize(kOwnerCipherBytes, 0);
      EXPECT_EQ(Bytes(out, out + sizeof out), padded) << trial;
    }
  }
}

TEST_F(OwnerNameTest, TraditionalThroughEncodeAndDecode) {
  struct Case {
    std::string name;
    std::string decoded;  // 8 bytes
  };
  const Case cases[] = {
      {"ABCDEFGH", "ABCDEFGH"},
      {"ABCDEFGHIJ", "ABCDEFGH"},  // the first 8 bytes
      {"ABC", std::string("ABC\0\0\0\0\0", 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only 9 bytes are used in the traditional form, but EncodeOwnerName asks for the minimum room
    // in both modes.
    uint8_t record[kEncodeOwnerMinRoom] = {};
    ASSERT_EQ(
        EncodeOwnerName(reinterpret_cast<const uint8_t*>(c.name.data()),
                        static_cast<uint32_t>(c.name.size()), record, sizeof record, 0, nullptr),
        0);
    for (uint32_t length : {9u, 10u}) {
      // The output has no place for a terminator and gets none, hence the explicit length of 8
      // when the string is built.
      uint8_t out[8];
      ASSERT_EQ(DecodeOwnerName(record, length, out, 8), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), c.decoded);
    }
  }
}

TEST_F(OwnerNameTest, DecodeStatusesAndDamagedRecords) {
  const uint8_t salt[2] = {0x55, 0x66};
  const Bytes name = bytesOf("someone");
  uint8_t good[kEncipheredRecordBytes];
  ASSERT_EQ(EncodeOwnerName(name.data(), 7, good, sizeof good, 1, salt), 0);
  Bytes zeroMarker(good, good + sizeof good);
  zeroMarker[0] = 0;
  // The traditional form has no marker, so nine equal bytes are enough for a record that decodes
  // with status OK.
  Bytes traditional(kTraditionalRecordBytes, 0x41);
  struct Case {
    const char* name;
    Bytes record;
    uint32_t length;
    uint32_t room;
    int32_t expected;
  };
  // The rows of length 11, 26 and 29 start with the byte 1, the same as the marker, and still
  // fail: the length decides the form. The row of length 0 holds one byte so that its data pointer
  // is not null.
  const Case cases[] = {
      {"enciphered, marker 0", zeroMarker, 27, 24, kOwnerStatusFailed},
      {"enciphered, room 23", Bytes(good, good + 27), 27, 23, kOwnerStatusNoRoom},
      {"traditional, room 8", traditional, 9, 8, kOwnerStatusOk},
      {"traditional, room 7", traditional, 9, 7, kOwnerStatusNoRoom},
      {"length 8", traditional, 8, 64, kOwnerStatusFailed},
      {"length 11", Bytes(11, 1), 11, 64, kOwnerStatusFailed},
      {"length 26", Bytes(26, 1), 26, 64, kOwnerStatusFailed},
      {"length 29", Bytes(29, 1), 29, 64, kOwnerStatusFailed},
      {"length 0", Bytes(1, 1), 0, 64, kOwnerStatusFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes out(c.room + 8, 0xEE);
    EXPECT_EQ(DecodeOwnerName(c.record.data(), c.length, out.data(), c.room), c.expected);
    for (size_t i = c.room; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;
  }
  // Damage in the cipher text or the salt is mostly caught by the name's zero padding; when it
  // is not, the name differs. Nothing is written beyond the 24 bytes.
  std::mt19937 rng(5);
  int refused = 0;
  for (int trial = 0; trial < 50; ++trial) {
    Bytes damaged(good, good + sizeof good);
    // Positions 1 to 26 cover the cipher text and the salt but leave out the marker, whose damage
    // has its own row above.
    size_t at = 1 + rng() % 26;
    // The XOR value is 1 to 255, so the chosen byte really changes.
    damaged[at] ^= static_cast<uint8_t>(1 + rng() % 255);
    Bytes out(32, 0xEE);
    int32_t status = DecodeOwnerName(damaged.data(), 27, out.data(), 24);
    if (status == kOwnerStatusFailed) {
      ++refused;
      // A refused record must leave the output untouched, including the 24 bytes that a good one
      // would fill.
      EXPECT_EQ(out, Bytes(32, 0xEE)) << at;
    } else {
      EXPECT_EQ(status, kOwnerStatusOk) << at;
      // Eight bytes are compared so that the zero after "someone" counts too; a name that merely
      // went on longer would be seen as different.
      EXPECT_NE(std::memcmp(out.data(), "someone", 8), 0) << at;
    }
    for (size_t i = 24; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE);
  }
  EXPECT_GT(refused, 25);
}

TEST_F(OwnerNameTest, CipherWrapperChecksComeFirst) {
  // The room and key checks come before the provider is created: with the provider switched
  // off they still give their own codes.
  qx::test::writeFile(home.file("components.conf"), "Corvane.QXCSP = off\n");
  uint8_t src[16] = {1};
  uint8_t dst[16];
  const uint8_t key[2] = {1, 2};
  // Room is one byte less than the input, which the wrapper refuses itself.
  EXPECT_EQ(BlowfishEncrypt(src, 16, dst, 15, key, 2, 0), QXSEC_E_NOROOM);
  EXPECT_EQ(BlowfishDecrypt(src, 16, dst, 15, key, 2, 0), QXSEC_E_NOROOM);
  EXPECT_EQ(BlowfishEncrypt(src, 8, dst, 16, nullptr, 2, 0), QX_E_INVALIDARG);
  EXPECT_EQ(BlowfishEncrypt(src, 8, dst, 16, key, 0, 0), QX_E_INVALIDARG);
  EXPECT_EQ(BlowfishDecrypt(src, 8, dst, 16, nullptr, 2, 0), QX_E_INVALIDARG);
  // With valid arguments the call gets as far as creating the provider, and its absence becomes
  // visible.
  EXPECT_EQ(BlowfishEncrypt(src, 8, dst, 16, key, 2, 0), QX_E_CLASSNOTREG);
  // An owner name then cannot be enciphered; the traditional form needs no provider.
  uint8_t record[kEncipheredRecordBytes];
  // EncodeOwnerName replaces the provider's code by its own failed status, so the cause cannot be
  // told from the result.
  EXPECT_EQ(EncodeOwnerName(src, 8, record, sizeof record, 1, key), kOwnerStatusFailed);
  EXPECT_EQ(EncodeOwnerName(src, 8, record, sizeof record, 0, nullptr), kOwnerStatusOk);
}

TEST_F(OwnerNameTest, CipherWrapperFlagChoosesTheFormat) {
  const uint8_t key[2] = {9, 9};
  const Bytes plain = bytesOf("flagged");
  uint8_t owner[32];
  uint8_t password[32];
  // The same name and key are enciphered in both formats, so the differences below come from the
  // flag alone.
  ASSERT_EQ(BlowfishEncrypt(plain.data(), 7, owner, sizeof owner, key, 2, 0), 0);
  ASSERT_EQ(BlowfishEncrypt(plain.data(), 7, password, sizeof password, key, 2, 1), 0);
  uint8_t back[32] = {};
  // Password format: 7 bytes plus one padding byte in one block, stuffed: 9 bytes.
  ASSERT_EQ(BlowfishDecrypt(password, 9, back, sizeof back, key, 2, 1), 0);
  EXPECT_EQ(std::memcmp(back, "flagged", 7), 0);
  // The owner format fills 24 bytes even for a 7-byte name, and the byte after the name decodes to
  // zero.
  ASSERT_EQ(BlowfishDecrypt(owner, 24, back, sizeof back, key, 2, 0), 0);
  EXPECT_EQ(std::memcmp(back, "flagged\0", 8), 0);
  // The owner cipher text is not readable as a password.
  EXPECT_LT(BlowfishDecrypt(owner, 24, back, sizeof back, key, 2, 1), 0);
}

}  // namespace
}  // namespace qx::security
