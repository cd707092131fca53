/*
 * Tests key derivation and both stored formats directly on BlowfishCipher, without the component
 * layer. Each cipher test derives its key with keyFrom, then sends byte vectors through encipher
 * and decipher, which both end in transform, where the output buffer gets exactly the room the
 * test asks for. The random tests use fixed seeds, so a failing length or trial comes back on the
 * next run.
 */
#include "blowfish_cipher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qxcsp {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes keyFrom(const std::string& material) {
  Bytes key(QXCSP_KEY_BYTES);
  deriveKey(reinterpret_cast<const uint8_t*>(material.data()), material.size(), key.data(),
            key.size());
  return key;
}

struct Outcome {
  QXRESULT result;
  Bytes bytes;
};

// BlowfishCipher::encipher or BlowfishCipher::decipher.
using Direction = QXRESULT (BlowfishCipher::*)(uint32_t, const uint8_t*, size_t, uint8_t*, size_t,
                                               size_t*) const;

// Runs one direction of the cipher on `in` with `room` bytes of output.
Outcome transform(Direction direction, const BlowfishCipher& c, uint32_t mode, const Bytes& in,
                  size_t room) {
  Bytes out(room);
  size_t produced = 0;
  QXRESULT r = (c.*direction)(mode, in.data(), in.size(), out.data(), out.size(), &produced);
  out.resize(r == 0 ? produced : 0);
  return {r, out};
}

Outcome encipher(const BlowfishCipher& c, uint32_t mode, const Bytes& in, size_t room) {
  return transform(&BlowfishCipher::encipher, c, mode, in, room);
}

Outcome decipher(const BlowfishCipher& c, uint32_t mode, const Bytes& in, size_t room) {
  return transform(&BlowfishCipher::decipher, c, mode, in, room);
}

TEST(KeyDerivationTest, DeterministicAndMaterialSensitive) {
  EXPECT_EQ(keyFrom("0611202412::0930"), keyFrom("0611202412::0930"));
  EXPECT_NE(keyFrom("0611202412::0930"), keyFrom("0611202412::0931"));
  EXPECT_NE(keyFrom(""), keyFrom("a"));
}

// The lengths cross each change of shape in the format: 0 to 7 bytes fill one padded block, 8
// bytes make 9 raw bytes and start the stealing with a tail of 1, 15 bytes make 16 with a full
// tail of 8, and from 254 bytes on the raw text is longer than 254.
TEST(BlowfishCipherTest, PasswordRoundTripsForEveryLength) {
  std::mt19937 rng(7);
  // The key vector is a temporary that dies at the end of this statement, which is enough because
  // the constructor expands the key into its own context.
  BlowfishCipher cipher(keyFrom("0611202412::0930").data());
  for (size_t length = 0; length <= 300; ++length) {
    Bytes plain(length);
    for (auto& b : plain) b = static_cast<uint8_t>(rng());
    Outcome enc = encipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, plain, 400);
    ASSERT_EQ(enc.result, 0) << length;
    // Up to 254 raw bytes the stuffed length is exact; beyond, it depends on the bytes.
    if (length < 254)
      ASSERT_EQ(enc.bytes.size(), cipherLength(QXCSP_MODE_PASSWORD_ENCRYPT, length)) << length;
    else
      ASSERT_LE(enc.bytes.size(), cipherLength(QXCSP_MODE_PASSWORD_ENCRYPT, length)) << length;
    ASSERT_EQ(std::count(enc.bytes.begin(), enc.bytes.end(), 0), 0) << length;
    // The room equals the text length, which shows that marker and padding need no space in the
    // caller's buffer. At length 0 decipherPassword skips its copy, as the output pointer may be
    // null.
    Outcome dec = decipher(cipher, QXCSP_MODE_PASSWORD_DECRYPT, enc.bytes, length);
    ASSERT_EQ(dec.result, 0) << length;
    ASSERT_EQ(dec.bytes, plain) << length;
  }
  EXPECT_EQ(cipherLength(QXCSP_MODE_PASSWORD_ENCRYPT, 129), 131u);
}

TEST(BlowfishCipherTest, ChainingSpreadsChanges) {
  // A change in the first byte changes every cipher block; equal blocks give unequal cipher.
  BlowfishCipher cipher(keyFrom("k").data());
  // 40 bytes and the marker make 41 raw bytes, or 42 stuffed ones, so the loop below compares five
  // groups of 8 and leaves the last two bytes out.
  Bytes a(40, 'x');
  Bytes b = a;
  b[0] = 'y';
  Outcome ea = encipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, a, 64);
  Outcome eb = encipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, b, 64);
  ASSERT_EQ(ea.bytes.size(), eb.bytes.size());
  for (size_t block = 0; block + 8 <= ea.bytes.size(); block += 8) {
    EXPECT_FALSE(std::equal(ea.bytes.begin() + block, ea.bytes.begin() + block + 8,
                            eb.bytes.begin() + block))
        << block;
  }
}

TEST(BlowfishCipherTest, PasswordFailures) {
  BlowfishCipher cipher(keyFrom("key").data());
  BlowfishCipher other(keyFrom("other key").data());
  Bytes plain(20, 'p');
  Outcome enc = encipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, plain, 64);
  ASSERT_EQ(enc.result, 0);

  // 20 bytes give 21 raw and 22 stuffed bytes, so a room of 21 is one short; on the way back 19 is
  // one short of the text.
  EXPECT_EQ(encipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, plain, enc.bytes.size() - 1).result,
            QX_E_BUFFERTOOSMALL);
  EXPECT_EQ(decipher(cipher, QXCSP_MODE_PASSWORD_DECRYPT, enc.bytes, 19).result,
            QX_E_BUFFERTOOSMALL);
  // Mode words of the other direction or of no format.
  EXPECT_EQ(encipher(cipher, QXCSP_MODE_PASSWORD_DECRYPT, plain, 64).result, QX_E_INVALIDARG);
  EXPECT_EQ(decipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, enc.bytes, 64).result, QX_E_INVALIDARG);
  EXPECT_EQ(encipher(cipher, 3, plain, 64).result, QX_E_INVALIDARG);
  // Cipher text too short to hold a block, or not stuffed.
  EXPECT_EQ(decipher(cipher, QXCSP_MODE_PASSWORD_DECRYPT, Bytes{0x03, 0x41, 0x42}, 64).result,
            QX_E_INVALIDARG);
  EXPECT_EQ(decipher(cipher, QXCSP_MODE_PASSWORD_DECRYPT, Bytes{}, 64).result, QX_E_INVALIDARG);
  // Another key never gives the plain text back.
  Outcome wrong = decipher(other, QXCSP_MODE_PASSWORD_DECRYPT, enc.bytes, 64);
  // Either outcome is allowed because a wrong key is noticed only by the marker byte, which can
  // match by chance.
  EXPECT_TRUE(wrong.result != 0 || wrong.bytes != plain);
}

TEST(BlowfishCipherTest, DamagedPasswordCipherNeverOverrunsOrReturnsThePlainText) {
  std::mt19937 rng(99);
  BlowfishCipher cipher(keyFrom("0102200301::0203").data());
  Bytes plain(33, 's');
  Outcome enc = encipher(cipher, QXCSP_MODE_PASSWORD_ENCRYPT, plain, 64);
  ASSERT_EQ(enc.result, 0);
  for (int trial = 0; trial < 500; ++trial) {
    Bytes damaged = enc.bytes;
    // The XOR value lies between 1 and 255, never 0, so the chosen byte really changes.
    damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
    // The remainder is below the present size, so every fifth trial also shortens the text by at
    // least one byte, possibly to nothing.
    if (trial % 5 == 0) damaged.resize(rng() % damaged.size());
    Outcome dec = decipher(cipher, QXCSP_MODE_PASSWORD_DECRYPT, damaged, 40);
    // Success is possible because the marker is the only content check. The 33 bytes put it in the
    // last of five blocks, so damage confined to the first block garbles the start of the text but
    // leaves the marker intact.
    if (dec.result == 0) {
      EXPECT_NE(dec.bytes, plain);
    } else {
      EXPECT_TRUE(dec.result == QX_E_INVALIDARG || dec.result == QX_E_BUFFERTOOSMALL);
    }
  }
}

TEST(BlowfishCipherTest, OwnerFormat) {
  BlowfishCipher cipher(keyFrom("\x12\x34").data());
  // 24 is the edge where the name fills the field and no zero byte remains; isZeroPadded then
  // finds an empty padding and accepts it.
  for (size_t length : {0u, 1u, 8u, 23u, 24u}) {
    Bytes name(length, 'N');
    Outcome enc = encipher(cipher, QXCSP_MODE_OWNER_ENCRYPT, name, 24);
    ASSERT_EQ(enc.result, 0) << length;
    ASSERT_EQ(enc.bytes.size(), 24u);
    Outcome dec = decipher(cipher, QXCSP_MODE_OWNER_DECRYPT, enc.bytes, 24);
    ASSERT_EQ(dec.result, 0);
    Bytes padded = name;
    padded.resize(24, 0);
    EXPECT_EQ(dec.bytes, padded) << length;
  }
  // Each row breaks one rule of the owner format. 32 bytes are whole blocks and still refused,
  // since exactly 24 are required.
  struct Case {
    const char* name;
    bool encrypt;
    Bytes in;
    size_t room;
    QXRESULT expected;
  };
  const Case cases[] = {
      {"name longer than the record", true, Bytes(25, 'x'), 64, QX_E_INVALIDARG},
      {"name with a byte after a zero", true, Bytes{'a', 0, 'b'}, 64, QX_E_INVALIDARG},
      {"encipher room 23", true, Bytes(10, 'x'), 23, QX_E_BUFFERTOOSMALL},
      {"decipher 23 bytes", false, Bytes(23, 'x'), 64, QX_E_INVALIDARG},
      {"decipher 32 bytes", false, Bytes(32, 'x'), 64, QX_E_INVALIDARG},
      {"decipher room 23", false, Bytes(24, 'x'), 23, QX_E_BUFFERTOOSMALL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome o = c.encrypt ? encipher(cipher, QXCSP_MODE_OWNER_ENCRYPT, c.in, c.room)
                          : decipher(cipher, QXCSP_MODE_OWNER_DECRYPT, c.in, c.room);
    EXPECT_EQ(o.result, c.expected);
  }
  // A zero-terminated name is a name. Damage to the last block of a short name leaves non-zero
  // padding and is refused; another key gives anything but the name back.
  Outcome terminated = encipher(cipher, QXCSP_MODE_OWNER_ENCRYPT, Bytes{'a', 'b', 0, 0}, 24);
  ASSERT_EQ(terminated.result, 0);
  Bytes damaged = terminated.bytes;
  // Byte 20 lies in the third block, which held only padding. Under one key two different cipher
  // blocks never decrypt to the same block, so the changed one can't come out as zeros again.
  damaged[20] ^= 1;
  EXPECT_EQ(decipher(cipher, QXCSP_MODE_OWNER_DECRYPT, damaged, 24).result, QX_E_INVALIDARG);
  BlowfishCipher other(keyFrom("\x12\x35").data());
  Outcome foreign = decipher(other, QXCSP_MODE_OWNER_DECRYPT, terminated.bytes, 24);
  EXPECT_TRUE(foreign.result == QX_E_INVALIDARG ||
              (foreign.result == 0 && foreign.bytes[0] != 'a'));
  EXPECT_EQ(cipherLength(QXCSP_MODE_OWNER_ENCRYPT, 24), 24u);
  EXPECT_EQ(cipherLength(QXCSP_MODE_OWNER_ENCRYPT, 25), 0u);
}

}  // namespace
}  // namespace qxcsp
