// key_index_bench: the key index of a table file being written (qx::metadata::HashSet) against
// std::unordered_set on the work a writer of many rows puts on it. Not part of the product: built
// only by bench/key_index_bench.sh (target key_index_bench, never part of `all` or the tests).
//
//   key_index_bench [ROWS [REPEAT]]    (default 200000 rows, best of 5 runs of each set)
//
// The keys are those of a large X$Field: a file identifier and a field name, hashed as the table
// file hashes a unique key (each value's bytes, a text with its length before it). For each set:
//   write   each row's key looked up, then added: what TableFile::insert does for a key while the
//           index is loaded (the look-up finds nothing, the key is new);
//   find    each stored key looked up again, then as many keys that are not stored;
//   heap    the bytes the allocator handed out for the full set (mallinfo2).
// Times are the thread's CPU time (a busy machine's other work does not count), the best of the
// runs; the two sets take turns, each first in every other round.
// It checks the answers too: every stored key is found, and the "maybe" answers for keys that are
// not stored are counted (HashSet keeps 32 bits of each hash; the standard set keeps all 64).
#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "qx/metadata/store.h"

namespace {

// The hash of the unique key (file, name) of one field, as the table file forms it: the number's
// 8 bytes, then the text's length in 4 bytes and its bytes.
uint64_t fieldKeyHash(int64_t file, const std::string& name) {
  std::string bytes;
  bytes.append(reinterpret_cast<const char*>(&file), sizeof file);
  const uint32_t size = static_cast<uint32_t>(name.size());
  bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
  bytes.append(name);
  return std::hash<std::string_view>()(bytes);
}

// `rows` keys of files of 20 fields each, field names repeating in every file; `fileBase` keeps
// two batches apart.
std::vector<uint64_t> keys(size_t rows, int64_t fileBase) {
  std::vector<uint64_t> out;
  out.reserve(rows);
  char name[16];
  for (size_t i = 0; i < rows; ++i) {
    std::snprintf(name, sizeof name, "COL_%03zu", i % 20);
    out.push_back(fieldKeyHash(fileBase + static_cast<int64_t>(i / 20), name));
  }
  return out;
}

size_t heapInUse() {
  return mallinfo2().uordblks;
}

// The calling thread's CPU time in milliseconds.
double cpuMs() {
  struct timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Figures {
  double writeMs = 1e300;
  double findMs = 1e300;
  size_t heapBytes = 0;
  size_t storedFound = 0;
  size_t absentMaybe = 0;
};

// The standard set, with the calls the key index has.
class StandardSet {
 public:
  bool contains(uint64_t hash) const { return m_set.count(hash) != 0; }
  void insert(uint64_t hash) { m_set.insert(hash); }

 private:
  std::unordered_set<uint64_t> m_set;
};

// One run of `Set` on the keys, its times folded into `best`.
template <typename Set>
void measure(const std::vector<uint64_t>& stored, const std::vector<uint64_t>& absent,
             Figures& best) {
  const size_t heapBefore = heapInUse();
  auto* set = new Set();
  size_t clashes = 0;  // a new key answered "maybe": the writer would look in the file
  double start = cpuMs();
  for (uint64_t hash : stored) {
    if (set->contains(hash)) ++clashes;
    set->insert(hash);
  }
  best.writeMs = std::min(best.writeMs, cpuMs() - start);
  best.heapBytes = heapInUse() - heapBefore;
  size_t found = 0, maybe = 0;
  start = cpuMs();
  for (uint64_t hash : stored) found += set->contains(hash) ? 1 : 0;
  for (uint64_t hash : absent) maybe += set->contains(hash) ? 1 : 0;
  best.findMs = std::min(best.findMs, cpuMs() - start);
  best.storedFound = found;
  best.absentMaybe = maybe + clashes;
  delete set;
}

void print(const char* name, const Figures& f, size_t rows) {
  std::printf("%-30s %10.1f %10.1f %12.1f %14zu %14zu\n", name, f.writeMs, f.findMs,
              static_cast<double>(f.heapBytes) / rows, f.storedFound, f.absentMaybe);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t rows = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200000;
  const int repeat = argc > 2 ? std::atoi(argv[2]) : 5;
  if (rows == 0 || repeat <= 0) {
    std::fprintf(stderr, "usage: key_index_bench [ROWS [REPEAT]]\n");
    return 2;
  }
  const std::vector<uint64_t> stored = keys(rows, 14);
  const std::vector<uint64_t> absent = keys(rows, 14 + static_cast<int64_t>(rows));
  std::printf("%zu row keys, best of %d runs\n", rows, repeat);
  std::printf("%-30s %10s %10s %12s %14s %14s\n", "set", "write ms", "find ms", "heap B/row",
              "stored found", "absent maybe");
  Figures own, standard;
  for (int run = 0; run < repeat; ++run) {
    if (run % 2 == 0) measure<qx::metadata::HashSet>(stored, absent, own);
    measure<StandardSet>(stored, absent, standard);
    if (run % 2 == 1) measure<qx::metadata::HashSet>(stored, absent, own);
  }
  print("key index (HashSet)", own, rows);
  print("std::unordered_set<uint64_t>", standard, rows);
  // A set that loses a stored key would let a duplicate key into the file.
  return own.storedFound == rows && standard.storedFound == rows ? 0 : 1;
}
