// ReportStream: where the migration report goes, standard output or a log file. The log is
// opened for appending under the rule of qx/safeopen.h (no planted link or file, no waiting on a
// FIFO), and checked with a write of no bytes before anything else happens, so that a log that
// takes no bytes at all (a file of /proc) is known at once. Before a group of report lines is
// written, room for them can be taken in a log file (fallocate, the file's size unchanged), so
// that a full disk or a size limit stops the run before the settings they report are stored.
//
// Errors: opening throws qx::Exception (qx::io::PathException with the system's reason, or the
// rule's UnsafeLinkException / UnsafeFileException); a failed write throws PathException.
// Not thread-safe.
#ifndef CONFMIG_REPORTSTREAM_H_
#define CONFMIG_REPORTSTREAM_H_

#include <stddef.h>

#include <string>

#include "qx/io.h"
#include "qx/string.h"

class ReportStream : public qx::io::OutputStream {
 public:
  // Standard output.
  ReportStream();
  // The log file `path` (narrow bytes), created when missing.
  explicit ReportStream(const std::string& path);
  ~ReportStream() override;

  void write(const void* data, size_t size) override;
  void flush() override {}
  void close() override;

  // Takes room for `bytes` more bytes where the destination is a file that can say so. 0, or the
  // system's error number (ENOSPC, EFBIG) when the room is not there.
  int reserve(size_t bytes);
  // "standard output", or the log's path.
  const std::string& name() const { return m_name; }

 private:
  void check();
  int m_fd;
  bool m_own;
  std::string m_name;
};

#endif  // CONFMIG_REPORTSTREAM_H_
