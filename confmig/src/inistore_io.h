// The file primitives the INI store stands on: reads and writes that go on after an interrupted
// call, a hash of a file's bytes, a sink that writes rendered bytes in blocks, and the steps of
// replacing a file (its directory flushed, its owner kept, the mode of a new file). Failures are
// errno values handed to the caller through `error` (may be null); nothing is thrown.
#ifndef CONFMIG_INISTORE_IO_H_
#define CONFMIG_INISTORE_IO_H_

#include <stdint.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

namespace fileio {

inline constexpr size_t kBlockBytes = 65536;

// A hash of a file's bytes, to tell whether another program changed them: 64 bits, eight bytes
// at a time, the same whatever pieces the bytes come in. Not a defence against a forger: an edit
// that keeps file, size and time and collides by chance is what it guards against.
class ContentHash {
 public:
  void add(std::string_view bytes) {
    m_length += bytes.size();
    for (; !bytes.empty() && m_partial != 0; bytes.remove_prefix(1)) take(bytes[0]);
    for (; bytes.size() >= sizeof(uint64_t); bytes.remove_prefix(sizeof(uint64_t))) {
      uint64_t word;
      memcpy(&word, bytes.data(), sizeof word);
      mix(word);
    }
    for (char c : bytes) take(c);
  }
  uint64_t value() const {
    uint64_t h = (m_hash ^ m_word ^ (m_length * 0x9E3779B97F4A7C15ull)) * kMultiplier;
    return h ^ (h >> 31);
  }

 private:
  static constexpr uint64_t kMultiplier = 0xff51afd7ed558ccdull;
  void take(char c) {
    m_word |= static_cast<uint64_t>(static_cast<unsigned char>(c)) << (8 * m_partial);
    if (++m_partial < sizeof(uint64_t)) return;
    mix(m_word);
    m_word = 0;
    m_partial = 0;
  }
  void mix(uint64_t word) {
    m_hash = (m_hash ^ (word * 0xc4ceb9fe1a85ec53ull)) * kMultiplier;
    m_hash ^= m_hash >> 29;
  }
  uint64_t m_hash = 0xcbf29ce484222325ull;
  uint64_t m_word = 0;  // the bytes of a word not yet whole
  unsigned m_partial = 0;
  uint64_t m_length = 0;
};

inline uint64_t hashOf(std::string_view bytes) {
  ContentHash hash;
  hash.add(bytes);
  return hash.value();
}

// openat, again while a signal interrupts it.
int retryOpenAt(int dir, const char* name, int flags, mode_t mode = 0);

// Stores `value` in *error (when given); false, for the caller to return.
bool setError(int* error, int value);

// Reads `fd` to its end from where it stands, appending to `bytes`; at most `cap` bytes in all
// (EFBIG and `tooLarge` beyond).
bool readTo(int fd, std::string& bytes, size_t cap, bool& tooLarge, int* error);

// Writes all of `bytes` at `offset`, which moves past them.
bool writeAll(int fd, std::string_view bytes, off_t& offset, int* error);

// Collects rendered bytes into blocks and writes them to a file from offset 0, hashing them.
class FileSink {
 public:
  FileSink(int fd, int* error) : m_fd(fd), m_error(error) { m_buffer.reserve(kBlockBytes); }
  bool add(std::string_view bytes) {
    if (m_buffer.size() + bytes.size() > kBlockBytes && !drain()) return false;
    if (bytes.size() >= kBlockBytes) return pass(bytes);
    m_buffer.append(bytes);
    return true;
  }
  bool finish() { return drain(); }
  off_t size() const { return m_offset; }
  uint64_t hash() const { return m_hash.value(); }

 private:
  bool drain() {
    bool ok = pass(m_buffer);
    m_buffer.clear();
    return ok;
  }
  bool pass(std::string_view bytes) {
    m_hash.add(bytes);
    return writeAll(m_fd, bytes, m_offset, m_error);
  }
  int m_fd;
  int* m_error;
  std::string m_buffer;
  off_t m_offset = 0;
  ContentHash m_hash;
};

// Flushes the directory `dir` (a rename in it reaches the disk).
bool syncDirectory(int dir);

// The mode of a new file under the process's umask.
mode_t newFileMode();

// Gives the new file the old one's owner and group, or at least its group, when the process may.
void keepOwner(int fd, const struct stat& old);

// Whether two statuses are of one file.
inline bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace fileio

#endif  // CONFMIG_INISTORE_IO_H_
