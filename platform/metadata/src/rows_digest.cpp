// The digest of a table's rows (store.h): two 64-bit hashes of each row's values, summed over the
// rows so that their order does not count.
#include <cstring>

#include "qx/metadata/store.h"

namespace qx::metadata {
namespace {

constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ULL;
constexpr uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;
constexpr uint64_t kOtherPrime = 0xff51afd7ed558ccdULL;

// A 64-bit finaliser that spreads every input bit over the result.
uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

class RowHash {
 public:
  void feed(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
      m_fnv = (m_fnv ^ bytes[i]) * kFnvPrime;
      m_mixed = (m_mixed + bytes[i] + 1) * kOtherPrime;
    }
  }
  uint64_t fnv() const { return mix(m_fnv); }
  uint64_t mixed() const { return mix(m_mixed ^ kGolden); }

 private:
  uint64_t m_fnv = kFnvOffset;
  uint64_t m_mixed = kGolden;
};

}  // namespace

void RowsDigest::add(const Row& row) {
  RowHash hash;
  for (const Datum& d : row.cells) {
    const uint64_t size = d.bytes.size();
    hash.feed(&d.number, sizeof d.number);
    hash.feed(&size, sizeof size);
    hash.feed(d.bytes.data(), d.bytes.size());
  }
  ++rows;
  sum += hash.fnv();
  mixedSum += hash.mixed();
}

}  // namespace qx::metadata
