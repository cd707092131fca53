// Opening a table file once: what is checked, read, written and described (owner, mode) is the
// file that was opened, never a file put under its name afterwards.
//
// pinFile resolves the path under the rule for files a program relies on (qx/safeopen.h,
// LinkRule::kTrusted: a symbolic link in a directory that anyone but the running user and root
// may write is followed only when the running user or root owns it) and opens the file it leads
// to, read-only. The pin holds that file and the directory it lies in. SQLite reaches the file
// only through the pin (openPinnedConnection): the database is the pinned file itself (SQLite's
// open of its name is answered with the pinned descriptor), its journal lies beside it in the
// pinned directory, both under names in /proc/self/fd that stay short whatever the path's
// length.
//
// A name that exists is never reported as missing: a symbolic link that leads nowhere, a link the
// rule does not follow, a path longer than the system takes, a file this user may not read, a
// name that is not a regular file each have their own status (store.h).
//
// Errors are result codes; nothing here throws. Thread-safe.
#ifndef QX_METADATA_SRC_FILE_OPEN_H_
#define QX_METADATA_SRC_FILE_OPEN_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <utility>

#include "qx/types.h"

struct sqlite3;

namespace qx::io {
class WritePlace;
}

namespace qx::metadata {

// One file, opened once, and the directory that holds it. Move-only; closes both when it ends.
class PinnedFile {
 public:
  PinnedFile() = default;
  ~PinnedFile() { reset(); }
  PinnedFile(PinnedFile&& other) noexcept { *this = std::move(other); }
  PinnedFile& operator=(PinnedFile&& other) noexcept;
  PinnedFile(const PinnedFile&) = delete;
  PinnedFile& operator=(const PinnedFile&) = delete;

  bool pinned() const { return m_file >= 0; }
  // The file, open for reading (for reading and writing when it was made here).
  int fd() const { return m_file; }
  // The directory that holds it (O_PATH) and its name there.
  int dirFd() const { return m_dir; }
  const std::string& name() const { return m_name; }
  void reset();

 private:
  friend QXRESULT pinFile(const std::string& path, PinnedFile* out);
  friend QXRESULT createAndPin(const std::string& path, mode_t mode, PinnedFile* out);
  friend int openPinnedConnection(const PinnedFile& pin, int flags, sqlite3** db, int* error);
  // Holds the file open at `file` (taken over) and a copy of the place's directory.
  QXRESULT hold(const qx::io::WritePlace& place, int file);
  int m_dir = -1;
  int m_file = -1;
  std::string m_name;
};

// The status for `path`, whose resolution or open failed with `error` (an errno): QX_E_NOTFOUND
// only when no entry of that name exists; kStatusBrokenLink for a symbolic link that leads to no
// file; kStatusPathTooLong; QX_E_OUTOFMEMORY; QX_E_ACCESSDENIED for the rest.
QXRESULT statusOfPath(const std::string& path, int error);

// Pins the existing file `path` (above). QX_E_NOTFOUND when there is no entry of that name;
// kStatusUnsafeLink, kStatusBrokenLink, kStatusPathTooLong, QX_E_ACCESSDENIED, or kStatusBadFile
// for a name that is not a regular file.
QXRESULT pinFile(const std::string& path, PinnedFile* out);
// Makes the file `path`, which must not exist (kStatusBadFile when the name is taken), with the
// permission bits `mode`, and pins it.
QXRESULT createAndPin(const std::string& path, mode_t mode, PinnedFile* out);
// Removes the pinned file's name from its directory while the name still is the pinned file.
void unlinkPinned(const PinnedFile& pin);

// Opens the SQLite connection of the pinned file with `flags` (sqlite3_open_v2's). The SQLite
// result; on failure *db is closed and null, and *error holds the system's error number of the
// failed open (0 when none).
int openPinnedConnection(const PinnedFile& pin, int flags, sqlite3** db, int* error);

}  // namespace qx::metadata

#endif  // QX_METADATA_SRC_FILE_OPEN_H_
