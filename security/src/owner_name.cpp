// Owner names: the traditional 9-byte scramble, the cipher wrappers and the enciphered 27-byte
// record.
#include <string.h>
#include <time.h>

#include <algorithm>
#include <random>

#include "security/credentials.h"

using namespace qx::security;

namespace {

// One stored word: which plain word it comes from and how it is transformed.
struct WordStep {
  // Index 0 to 3 of a 16-bit word in the 8-byte name; the word starts at byte 2 * plainWord. Each
  // arrangement uses each index once, otherwise a word would be lost.
  int plainWord;
  unsigned short mode;
  // Number of bits to rotate; negation ignores it.
  unsigned short amount;
};

// The two arrangements, chosen by bit 0 of the check byte; entry i makes stored word i. Each
// has three rotations and one negation.
constexpr WordStep kArrangements[2][4] = {
    {{2, kBitsRotateLeft, 3},
     {0, kBitsNegate, 0},
     {3, kBitsRotateRight, 5},
     {1, kBitsRotateLeft, 11}},
    {{1, kBitsRotateRight, 7},
     {3, kBitsRotateLeft, 2},
     {2, kBitsNegate, 0},
     {0, kBitsRotateRight, 13}},
};
// Byte 0 of the record is the check byte, so the four stored words take bytes 1 to 8.
constexpr size_t kStoredWordOffset = 1;

unsigned short inverseMode(unsigned short mode) {
  if (mode == kBitsRotateLeft) return kBitsRotateRight;
  if (mode == kBitsRotateRight) return kBitsRotateLeft;
  return mode;  // negation is its own inverse
}

// Puts the low byte first whatever the byte order of the machine, and works at odd addresses,
// which the stored words have. The bytes 0x41 0x42 give 0x4241.
unsigned short readWord(const uint8_t* p) {
  return static_cast<unsigned short>(p[0] | (p[1] << 8));
}

void writeWord(uint8_t* p, unsigned short word) {
  p[0] = static_cast<uint8_t>(word & 0xFF);
  p[1] = static_cast<uint8_t>(word >> 8);
}

}  // namespace

// Rotations work in a wider unsigned type and the cast drops what passes bit 15: 0x8001 rotated
// left by 3 is 0x40008 | 0x4, cut to 0x000C. The second % 16 matters for shift 0, where both
// halves are then the word itself.
unsigned short EncodeBits(unsigned short mode, unsigned short amount, unsigned short word) {
  const unsigned shift = amount % 16u;
  const unsigned w = word;
  switch (mode) {
    case kBitsRotateRight:
      return static_cast<unsigned short>((w >> shift) | (w << ((16u - shift) % 16u)));
    case kBitsRotateLeft:
      return static_cast<unsigned short>((w << shift) | (w >> ((16u - shift) % 16u)));
    case kBitsNegate:
      // For word 0 the difference is 0x10000, which the cast turns back into 0; 0x8000 also maps
      // to itself.
      return static_cast<unsigned short>(0x10000u - w);
    default:
      return word;
  }
}

// Reads exactly 8 bytes, so a shorter name must be zero-padded by the caller. For "ABCDEFGH" the
// sum is 0x224 and the check byte 0x24, which is even. Stored word 0 is then plain word 2, "EF" or
// 0x4645, rotated left by 3 to 0x322A and written as 2A 32.
extern "C" void TraditionalEncodeOwner(const uint8_t* plain, uint8_t* record) {
  if (plain == nullptr || record == nullptr) return;
  uint8_t check = 0;
  for (size_t i = 0; i < kTraditionalNameBytes; ++i) check = static_cast<uint8_t>(check + plain[i]);
  // The check byte goes into the record, so the decoder can pick the same arrangement from its
  // lowest bit.
  const WordStep* steps = kArrangements[check & 1];
  uint8_t out[kTraditionalRecordBytes];
  out[0] = check;
  for (int i = 0; i < 4; ++i) {
    unsigned short word = readWord(plain + 2 * steps[i].plainWord);
    writeWord(out + kStoredWordOffset + 2 * i, EncodeBits(steps[i].mode, steps[i].amount, word));
  }
  memcpy(record, out, sizeof out);  // plain and record may overlap
}

// Reads 9 bytes and writes exactly 8, with no terminator. Each stored word gets the inverse
// transformation and returns to its plain position: 0x322A rotated right by 3 is 0x4645, which
// goes to bytes 4 and 5.
extern "C" void TraditionalDecodeOwner(const uint8_t* record, uint8_t* plain) {
  if (record == nullptr || plain == nullptr) return;
  const WordStep* steps = kArrangements[record[0] & 1];
  uint8_t out[kTraditionalNameBytes];
  for (int i = 0; i < 4; ++i) {
    unsigned short stored = readWord(record + kStoredWordOffset + 2 * i);
    writeWord(out + 2 * steps[i].plainWord,
              EncodeBits(inverseMode(steps[i].mode), steps[i].amount, stored));
  }
  memcpy(plain, out, sizeof out);
}

extern "C" QXRESULT BlowfishEncrypt(const uint8_t* source, uint32_t length, uint8_t* destination,
                                    uint32_t room, const uint8_t* key, uint32_t keyLength,
                                    uint16_t flag) {
  // This rules out only room smaller than the input. The password format needs more than that, 9
  // bytes for 7, and leaves the finer check to the cipher.
  if (room < length) return QXSEC_E_NOROOM;
  if (key == nullptr || keyLength == 0) return QX_E_INVALIDARG;
  // Flag 0 selects the owner format and other values the password format; decryption must be given
  // the same choice.
  CSPBlob in{length, flag == 0 ? QXCSP_MODE_OWNER_ENCRYPT : QXCSP_MODE_PASSWORD_ENCRYPT,
             const_cast<uint8_t*>(source)};
  CSPBlob out{room, 0, destination};
  return encodeBuffer(&in, &out, key, keyLength);
}

extern "C" QXRESULT BlowfishDecrypt(const uint8_t* source, uint32_t length, uint8_t* destination,
                                    uint32_t room, const uint8_t* key, uint32_t keyLength,
                                    uint16_t flag) {
  if (room < length) return QXSEC_E_NOROOM;
  if (key == nullptr) return QX_E_INVALIDARG;
  CSPBlob in{length, flag == 0 ? QXCSP_MODE_OWNER_DECRYPT : QXCSP_MODE_PASSWORD_DECRYPT,
             const_cast<uint8_t*>(source)};
  CSPBlob out{room, 0, destination};
  return decodeBuffer(&in, &out, key, keyLength);
}

// An enciphered record is the marker, 24 cipher bytes and the two salt bytes that serve as the
// key. The room is checked before the mode, so even the 9-byte traditional form needs the minimum
// room of 27.
extern "C" int32_t EncodeOwnerName(const uint8_t* name, uint32_t length, uint8_t* out,
                                   uint32_t room, uint8_t mode, const uint8_t* salt) {
  // The sum is taken in 64 bits because a length near the 32-bit limit would wrap to a small
  // number and pass. The 3 stands for the marker and the salt.
  if (room < kEncodeOwnerMinRoom || uint64_t{room} < uint64_t{length} + 3)
    return kOwnerStatusNoRoom;
  if (out == nullptr || (name == nullptr && length > 0)) return kOwnerStatusFailed;
  if (mode == kOwnerModeTraditional) {
    // The zeros pad a short name to the 8 bytes that TraditionalEncodeOwner reads; a longer name
    // is cut to its first 8.
    uint8_t plain[kTraditionalNameBytes] = {};
    if (length > 0) memcpy(plain, name, std::min<size_t>(length, kTraditionalNameBytes));
    TraditionalEncodeOwner(plain, out);
    return kOwnerStatusOk;
  }
  if (mode != kOwnerModeEnciphered) return kOwnerStatusFailed;

  uint8_t key[kOwnerSaltBytes];
  if (salt != nullptr) {
    memcpy(key, salt, sizeof key);
  } else {
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(time(nullptr)));
    for (auto& b : key) {
      b = static_cast<uint8_t>(random() % 255);
      hashSaltBits(&b);
    }
  }
  // An empty name may come as a null pointer, so the cipher is given a valid address instead, with
  // length 0.
  static const uint8_t kEmpty = 0;
  if (BlowfishEncrypt(name != nullptr ? name : &kEmpty, length, out + kOwnerCipherOffset, room - 1,
                      key, sizeof key, 0) != 0)
    return kOwnerStatusFailed;
  // The marker and salt are written only after the cipher succeeds. The salt must be stored
  // because DecodeOwnerName reads its key from there.
  out[kEncipheredMarkerOffset] = kEncipheredMarker;
  memcpy(out + kOwnerSaltOffset, key, sizeof key);
  return kOwnerStatusOk;
}

// The record length alone selects the form: 9 or 10 bytes for traditional, 27 or 28 for
// enciphered. The extra byte is accepted but not read. Room is checked before the pointers, and
// the output gets no terminator.
extern "C" int32_t DecodeOwnerName(const uint8_t* record, uint32_t length, uint8_t* out,
                                   uint32_t room) {
  if (length == kTraditionalRecordBytes || length == kTraditionalRecordBytes + 1) {
    if (room < kDecodeTraditionalMinRoom) return kOwnerStatusNoRoom;
    if (record == nullptr || out == nullptr) return kOwnerStatusFailed;
    TraditionalDecodeOwner(record, out);
    return kOwnerStatusOk;
  }
  if (length == kEncipheredRecordBytes || length == kEncipheredRecordBytes + 1) {
    if (room < kDecodeEncipheredMinRoom) return kOwnerStatusNoRoom;
    if (record == nullptr || out == nullptr) return kOwnerStatusFailed;
    if (record[kEncipheredMarkerOffset] != kEncipheredMarker) return kOwnerStatusFailed;
    if (BlowfishDecrypt(record + kOwnerCipherOffset, kOwnerCipherBytes, out, room,
                        record + kOwnerSaltOffset, kOwnerSaltBytes, 0) != 0)
      return kOwnerStatusFailed;
    return kOwnerStatusOk;
  }
  return kOwnerStatusFailed;
}
