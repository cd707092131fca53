// IniStore: the disk side of an IniFile. Reads an input whole, holds the file a run updates,
// and replaces that file with new bytes without ever leaving it torn or overwriting an edit made
// by another program since it was read.
//
// Reading takes a regular file, or any other input but a directory (a pipe, process substitution,
// /dev/null, a terminal) read to its end, at most kIniInputCapBytes of it.
//
// A file taken for update must be a regular file. Its path is resolved under the rule of
// qx/safeopen.h (no link, and no file of another user, planted in a directory others can write
// to, on the way or at the end); the file is locked (flock, exclusive) from before it is read
// until the store goes, so that two runs updating one file take turns; a run that finds it locked
// waits. Leftover temporary files of a run that was killed are removed once the lock is held.
//
// Replacing writes the bytes to a temporary file beside the file (".<name>.confmig-XXXXXX"),
// gives it the old file's owner, group and mode (as far as the process may), flushes it, checks
// that the file is still what was last read or written (the same file, size, modification time
// and a hash of its bytes: another program may have edited it, without the lock), and renames it
// over the file. The lock moves to the new file before it takes the name. A file that cannot be
// replaced by a rename (several hard links, a mount point of its own) is rewritten in place once
// the new content is flushed beside it (".<name>.confmig-copy-XXXXXX", removed when done, so that
// a crash leaves one whole copy). When the directory takes no new file but the file itself is
// writable, the bytes are written into the file in place, the room for them taken first.
//
// Errors are results (Status, Replace and errno values); nothing is thrown. Not thread-safe.
#ifndef CONFMIG_INISTORE_H_
#define CONFMIG_INISTORE_H_

#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <functional>
#include <string>
#include <string_view>

#include "qx/safeopen.h"

class IniStore {
 public:
  enum class Status { kOk, kCannotOpen, kNotRegular, kDirectory, kTooLarge, kUnsafeLink,
                      kUnsafeFile };
  enum class Replace { kDone, kChanged, kFailed };
  // Receives bytes; false stops.
  using Sink = std::function<bool(std::string_view)>;
  // Writes the new content into a sink; false when it stopped.
  using Render = std::function<bool(const Sink&)>;

  IniStore() = default;
  ~IniStore();
  IniStore(const IniStore&) = delete;
  IniStore& operator=(const IniStore&) = delete;

  // Reads `path` whole into `bytes`; `error` receives errno for kCannotOpen. `regular` tells
  // whether it was a regular file (one that can be read again).
  static Status read(const std::string& path, std::string& bytes, int* error, bool* regular);
  // Takes the regular file `path` for update (waiting while another run holds it) and reads it.
  Status lockAndRead(const std::string& path, std::string& bytes, int* error);
  // Whether lockAndRead succeeded (the file is held, locked unless its file system has no locks).
  bool holdsFile() const { return m_fd >= 0; }
  // Reads the file now at the held file's name, which is then the one held. False when it cannot.
  bool reread(std::string& bytes, int* error);

  // Replaces the held file with what `render` writes. kChanged: the file is no longer what was
  // last read or written, and nothing was written; kFailed: `error` says why, and the file is as
  // it was. The modification time of the new file goes to `modified`.
  Replace replace(const Render& render, int* error, time_t* modified);
  // Writes the file `path` (not the held one): replaced whole, or created, and flushed.
  bool writeFile(const std::string& path, const Render& render, int* error, time_t* modified);

  // The temporary files of a file named `base`: this prefix and six characters.
  static std::string tempPrefix(const std::string& base);
  // The flushed copy beside a file rewritten in place: this prefix and six characters.
  static std::string copyPrefix(const std::string& base);

 private:
  // What a file was when last read or written.
  struct Identity {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    struct timespec mtime = {};
    uint64_t hash = 0;
  };
  struct Written {
    off_t size = 0;
    uint64_t hash = 0;
  };

  bool unchanged();
  bool readHeld(std::string& bytes, int* error);
  // Writes `render` to a new file in `dir` named by `prefix`; its descriptor and name.
  int writeTemp(int dir, const std::string& prefix, const Render& render, Written& written,
                std::string& name, int* error);
  // Rewrites the file `fd` with the bytes of `source` (of `size` bytes) or of `render`;
  // `touched`: whether it got as far as changing the file.
  static bool rewriteInPlace(int fd, int source, const Render* render, off_t size, int* error,
                             bool* touched);
  // Writes into the held file in place, without a copy beside it.
  Replace replaceInPlace(const Render& render, int* error, time_t* modified);
  // Records `fd`, just written with `written`, as the file's state.
  void settleOn(int fd, const Written& written, time_t* modified);
  void removeLeftovers(int dir, const std::string& base, uid_t owner);

  int m_fd = -1;  // the held file as last read or written, holding the lock
  bool m_locked = false;
  qx::io::WritePlace m_place;
  Identity m_identity;
};

#endif  // CONFMIG_INISTORE_H_
