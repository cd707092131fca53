// IniStore: the disk side of an IniFile. Reads a file whole, holds the lock of a file a run
// updates, and replaces a file with new bytes without ever leaving it torn.
//
// Reading refuses anything but a regular file (a device, a FIFO, a directory), without waiting
// on it. A file taken for update is locked (flock, exclusive) from before it is read until the
// store goes, so that two runs updating one file take turns instead of writing over each other;
// a run that finds the file locked waits. Leftover temporary files of a run that was killed are
// removed once the lock is held.
//
// Replacing writes the bytes to a temporary file beside the file (".<name>.confmig-XXXXXX"),
// gives it the old file's owner, group and mode (as far as the process may), and renames it over
// the file, so a reader or a crash sees the old file or the new one, never a mix. The lock moves
// to the new file before it takes the name. The new file is not flushed to disk at each
// replacement: sync() flushes the last one and its directory, and the store does so when it goes.
// When no temporary file can be made there (a directory the process may not write) but the file
// itself is writable, the bytes are written into the file in place instead (and flushed at once).
// A symbolic link is followed only as qx/safeopen.h allows. Replacing breaks hard links: other
// names of the file keep the old content.
//
// Errors are results (Status, bool); nothing is thrown. Not thread-safe.
#ifndef CONFMIG_INISTORE_H_
#define CONFMIG_INISTORE_H_

#include <sys/types.h>
#include <time.h>

#include <string>
#include <string_view>

class IniStore {
 public:
  enum class Status { kOk, kCannotOpen, kNotRegular, kUnsafeLink };

  IniStore() = default;
  ~IniStore();
  IniStore(const IniStore&) = delete;
  IniStore& operator=(const IniStore&) = delete;

  // Reads the regular file `path` whole into `bytes`.
  static Status read(const std::string& path, std::string& bytes);
  // Locks the regular file `path` (waiting while another holds it) and reads it whole. The lock
  // is held until the store goes.
  Status lockAndRead(const std::string& path, std::string& bytes);
  // Whether lockAndRead succeeded (the file is held, locked unless its file system has no locks).
  bool holdsLock() const { return !m_lockedPath.empty(); }
  // Reads the held file again. False when there is none or it cannot be read.
  bool reread(std::string& bytes);

  // Replaces the file at `path` with `bytes`. `own`: the file the store stands for (it keeps the
  // lock and is flushed by sync); otherwise the new file is flushed at once. True, with the new
  // file's modification time in `modified`, when the file now holds `bytes`; false when it is
  // as it was.
  bool replace(const std::string& path, std::string_view bytes, bool own, time_t* modified);
  // Flushes the last replacement of the own file and its directory to disk. True when there was
  // none or it is on disk.
  bool sync();

  // The temporary files of a file named `base`: this prefix and six characters.
  static std::string tempPrefix(const std::string& base);

 private:
  bool writeInPlace(const std::string& path, std::string_view bytes, time_t* modified);
  void removeLeftovers(const std::string& path, uid_t owner);

  int m_fd = -1;             // the own file as last written or held
  bool m_locked = false;     // m_fd holds the lock
  std::string m_lockedPath;  // where the held file is
  std::string m_syncDir;    // the directory of a replacement not yet flushed
  bool m_dirty = false;
};

#endif  // CONFMIG_INISTORE_H_
