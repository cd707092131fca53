// The checks of a table file before SQLite reads it (its header bytes), the state that tells a
// file changed, and the cache of the files known sound in this process.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "store_sqlite.h"

namespace qx::metadata {

QXRESULT checkFileHeader(const PinnedFile& pin, const TableLayout& layout) {
  struct stat st;
  if (::fstat(pin.fd(), &st) != 0) return QX_E_ACCESSDENIED;
  if (!S_ISREG(st.st_mode)) return kStatusBadFile;
  if (st.st_size < static_cast<off_t>(kFileHeaderSize)) return kStatusBadFile;
  unsigned char h[kFileHeaderSize];
  if (::pread(pin.fd(), h, sizeof h, 0) != static_cast<ssize_t>(sizeof h)) return kStatusBadFile;
  if (std::memcmp(h, kSqliteMagic, sizeof kSqliteMagic) != 0) return kStatusBadFile;
  uint32_t pageSize = (uint32_t(h[16]) << 8) | h[17];
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return kStatusBadFile;
  if (h[18] != 1 || h[19] != 1) return kStatusBadFile;  // WAL or unknown journal format
  if (st.st_size % pageSize != 0) return kStatusBadFile;
  uint32_t pages = be32(h + 28);
  if (be32(h + 24) == be32(h + 92) && pages != 0 &&
      static_cast<uint64_t>(pages) * pageSize != static_cast<uint64_t>(st.st_size))
    return kStatusBadFile;  // truncated or padded
  if (be32(h + 68) != kApplicationId) return kStatusBadFile;
  if (static_cast<int32_t>(be32(h + 60)) != userVersion(layout)) return kStatusBadFile;
  return QX_S_OK;
}

bool stateOf(const PinnedFile& pin, FileState* out) {
  struct stat st;
  unsigned char counter[4];
  if (::fstat(pin.fd(), &st) != 0 || ::pread(pin.fd(), counter, sizeof counter, 24) != 4)
    return false;
  out->device = st.st_dev;
  out->inode = st.st_ino;
  out->size = st.st_size;
  out->modified = st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
  out->changed = st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec;
  out->counter = be32(counter);
  return true;
}

// Process-wide on purpose: a run reaches the component through several component objects (one
// reads the source's security flag, one converts, one opens the target's key tables), and a file
// one of them checked or built is not checked again by the next. Keyed by the file's state.
CheckedFiles& checkedFiles() {
  static CheckedFiles files;
  return files;
}

}  // namespace qx::metadata
