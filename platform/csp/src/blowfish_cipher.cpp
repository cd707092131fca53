// Blowfish-128 in CBC with a fixed IV, the password format (padding, ciphertext stealing, byte
// stuffing) and the owner format (24 zero-padded bytes).
#include "blowfish_cipher.h"

#include <nettle/memxor.h>
#include <nettle/pbkdf2.h>
#include <string.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "stuffing.h"

namespace qxcsp {

namespace {

constexpr size_t kBlock = QXCSP_BLOCK_BYTES;
constexpr uint8_t kPadMarker = 0x80;  // first padding byte of the password format

// A temporary buffer that forgets its bytes when it goes.
class ScratchBuffer {
 public:
  explicit ScratchBuffer(size_t length) : m_bytes(length, 0) {}
  ~ScratchBuffer() {
    if (!m_bytes.empty()) explicit_bzero(m_bytes.data(), m_bytes.size());
  }
  uint8_t* data() { return m_bytes.data(); }

 private:
  std::vector<uint8_t> m_bytes;
};

size_t passwordBlockLength(size_t plainLength) {
  return std::max(plainLength + 1, kBlock);
}

// An owner field is a name followed by zero bytes only.
bool isZeroPadded(const uint8_t* field, size_t length) {
  const uint8_t* end = field + length;
  const uint8_t* zero = std::find(field, end, 0);
  return std::all_of(zero, end, [](uint8_t b) { return b == 0; });
}

}  // namespace

void deriveKey(const uint8_t* material, size_t materialLength, uint8_t* key, size_t keyBytes) {
  static const uint8_t kNoMaterial = 0;
  pbkdf2_hmac_sha256(materialLength, material != nullptr ? material : &kNoMaterial,
                     QXCSP_KDF_ITERATIONS, sizeof QXCSP_KDF_LABEL - 1,
                     reinterpret_cast<const uint8_t*>(QXCSP_KDF_LABEL), keyBytes, key);
}

size_t cipherLength(uint32_t mode, size_t plainLength) {
  switch (mode) {
    case QXCSP_MODE_PASSWORD_ENCRYPT:
      return maxStuffedLength(passwordBlockLength(plainLength));
    case QXCSP_MODE_OWNER_ENCRYPT:
      return plainLength <= QXCSP_OWNER_CIPHER_BYTES ? QXCSP_OWNER_CIPHER_BYTES : 0;
    default:
      return 0;
  }
}

BlowfishCipher::BlowfishCipher(const uint8_t* key) {
  // Nettle reports keys with repeated S-box entries as weak but sets them up all the same. A
  // derived key cannot be chosen again (it is fixed by the stored salt), so it is used as it is.
  blowfish_set_key(&m_ctx, QXCSP_KEY_BYTES, key);
  uint8_t zero[kBlock] = {};
  blowfish_encrypt(&m_ctx, kBlock, m_iv, zero);
}

BlowfishCipher::~BlowfishCipher() {
  explicit_bzero(&m_ctx, sizeof m_ctx);
  explicit_bzero(m_iv, sizeof m_iv);
}

QXRESULT BlowfishCipher::encipher(uint32_t mode, const uint8_t* in, size_t length, uint8_t* out,
                                  size_t room, size_t* produced) const {
  switch (mode) {
    case QXCSP_MODE_PASSWORD_ENCRYPT:
      return encipherPassword(in, length, out, room, produced);
    case QXCSP_MODE_OWNER_ENCRYPT:
      return encipherOwner(in, length, out, room, produced);
    default:
      return QX_E_INVALIDARG;
  }
}

QXRESULT BlowfishCipher::decipher(uint32_t mode, const uint8_t* in, size_t length, uint8_t* out,
                                  size_t room, size_t* produced) const {
  switch (mode) {
    case QXCSP_MODE_PASSWORD_DECRYPT:
      return decipherPassword(in, length, out, room, produced);
    case QXCSP_MODE_OWNER_DECRYPT:
      return decipherOwner(in, length, out, room, produced);
    default:
      return QX_E_INVALIDARG;
  }
}

QXRESULT BlowfishCipher::encipherPassword(const uint8_t* in, size_t length, uint8_t* out,
                                          size_t room, size_t* produced) const {
  const size_t n = passwordBlockLength(length);
  ScratchBuffer raw(n);
  if (length > 0) std::memcpy(raw.data(), in, length);
  raw.data()[length] = kPadMarker;
  stealEncrypt(raw.data(), n);
  auto written = stuff(raw.data(), n, out, room);
  if (!written) return QX_E_BUFFERTOOSMALL;
  *produced = *written;
  return QX_S_OK;
}

QXRESULT BlowfishCipher::decipherPassword(const uint8_t* in, size_t length, uint8_t* out,
                                          size_t room, size_t* produced) const {
  ScratchBuffer raw(length);
  auto n = unstuff(in, length, raw.data(), length);
  if (!n || *n < kBlock) return QX_E_INVALIDARG;
  stealDecrypt(raw.data(), *n);
  // The padding is one marker byte, followed by zeros only when the text fills a single block.
  size_t marker = *n - 1;
  if (*n == kBlock) {
    while (marker > 0 && raw.data()[marker] == 0) --marker;
  }
  if (raw.data()[marker] != kPadMarker) return QX_E_INVALIDARG;
  if (marker > room) return QX_E_BUFFERTOOSMALL;
  if (marker > 0) std::memcpy(out, raw.data(), marker);
  *produced = marker;
  return QX_S_OK;
}

QXRESULT BlowfishCipher::encipherOwner(const uint8_t* in, size_t length, uint8_t* out, size_t room,
                                       size_t* produced) const {
  if (length > QXCSP_OWNER_CIPHER_BYTES) return QX_E_INVALIDARG;
  if (length > 0 && !isZeroPadded(in, length)) return QX_E_INVALIDARG;
  if (room < QXCSP_OWNER_CIPHER_BYTES) return QX_E_BUFFERTOOSMALL;
  uint8_t block[QXCSP_OWNER_CIPHER_BYTES] = {};
  if (length > 0) std::memcpy(block, in, length);
  cbcEncrypt(block, sizeof block);
  std::memcpy(out, block, sizeof block);
  explicit_bzero(block, sizeof block);
  *produced = QXCSP_OWNER_CIPHER_BYTES;
  return QX_S_OK;
}

QXRESULT BlowfishCipher::decipherOwner(const uint8_t* in, size_t length, uint8_t* out, size_t room,
                                       size_t* produced) const {
  if (length != QXCSP_OWNER_CIPHER_BYTES) return QX_E_INVALIDARG;
  if (room < QXCSP_OWNER_CIPHER_BYTES) return QX_E_BUFFERTOOSMALL;
  uint8_t block[QXCSP_OWNER_CIPHER_BYTES];
  std::memcpy(block, in, sizeof block);
  cbcDecrypt(block, sizeof block);
  // Damaged cipher text, or another key, almost surely leaves non-zero bytes in the padding.
  const bool padded = isZeroPadded(block, sizeof block);
  if (padded) std::memcpy(out, block, sizeof block);
  explicit_bzero(block, sizeof block);
  if (!padded) return QX_E_INVALIDARG;
  *produced = QXCSP_OWNER_CIPHER_BYTES;
  return QX_S_OK;
}

void BlowfishCipher::cbcEncrypt(uint8_t* data, size_t length) const {
  const uint8_t* prev = m_iv;
  for (size_t at = 0; at + kBlock <= length; at += kBlock) {
    memxor(data + at, prev, kBlock);
    blowfish_encrypt(&m_ctx, kBlock, data + at, data + at);
    prev = data + at;
  }
}

void BlowfishCipher::cbcDecrypt(uint8_t* data, size_t length) const {
  // Backwards, so that each block's predecessor is still cipher text when it is needed.
  for (size_t blocks = length / kBlock; blocks > 0; --blocks) {
    uint8_t* block = data + (blocks - 1) * kBlock;
    blowfish_decrypt(&m_ctx, kBlock, block, block);
    memxor(block, blocks > 1 ? block - kBlock : m_iv, kBlock);
  }
}

void BlowfishCipher::stealEncrypt(uint8_t* data, size_t length) const {
  const size_t blocks = (length + kBlock - 1) / kBlock;
  if (blocks == 1) {
    cbcEncrypt(data, kBlock);
    return;
  }
  const size_t tail = length - (blocks - 1) * kBlock;  // 1 to 8 bytes in the last block
  uint8_t* penultimate = data + (blocks - 2) * kBlock;
  uint8_t* last = data + (blocks - 1) * kBlock;
  cbcEncrypt(data, (blocks - 1) * kBlock);
  uint8_t stolen[kBlock] = {};
  std::memcpy(stolen, last, tail);
  memxor(stolen, penultimate, kBlock);
  blowfish_encrypt(&m_ctx, kBlock, stolen, stolen);
  // The last whole cipher block is cut to the tail's length and moves behind the stolen one.
  std::memcpy(last, penultimate, tail);
  std::memcpy(penultimate, stolen, kBlock);
}

void BlowfishCipher::stealDecrypt(uint8_t* data, size_t length) const {
  const size_t blocks = (length + kBlock - 1) / kBlock;
  if (blocks == 1) {
    cbcDecrypt(data, kBlock);
    return;
  }
  const size_t tail = length - (blocks - 1) * kBlock;
  uint8_t* penultimate = data + (blocks - 2) * kBlock;
  uint8_t* last = data + (blocks - 1) * kBlock;
  uint8_t mixed[kBlock];  // last plain block (zero-padded) XOR the cut cipher block
  blowfish_decrypt(&m_ctx, kBlock, mixed, penultimate);
  uint8_t cut[kBlock];  // the whole cipher block that was cut
  std::memcpy(cut, last, tail);
  std::memcpy(cut + tail, mixed + tail, kBlock - tail);
  uint8_t lastPlain[kBlock];
  for (size_t i = 0; i < tail; ++i) lastPlain[i] = mixed[i] ^ last[i];
  uint8_t penultimatePlain[kBlock];
  blowfish_decrypt(&m_ctx, kBlock, penultimatePlain, cut);
  memxor(penultimatePlain, blocks > 2 ? penultimate - kBlock : m_iv, kBlock);
  cbcDecrypt(data, (blocks - 2) * kBlock);
  std::memcpy(penultimate, penultimatePlain, kBlock);
  std::memcpy(last, lastPlain, tail);
  explicit_bzero(mixed, sizeof mixed);
  explicit_bzero(lastPlain, sizeof lastPlain);
  explicit_bzero(penultimatePlain, sizeof penultimatePlain);
}

}  // namespace qxcsp
