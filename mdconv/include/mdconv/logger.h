// CLogger: the single message sink of krmdconv.
//
// One logger per process, created on the first getLogfileInstance. When a log file name was set
// before that (SetLogFilename), every message goes to that file as "<time stamp> | <text>", the
// file started afresh; when the file cannot be opened, or no name was set, messages go to
// standard output as bare lines (flushed at once without a file name; buffered, and flushed at
// process end, when the file failed). A log file name that is a symbolic link planted by another
// user in a directory others can write to is not followed (qx/safeopen.h); standard error says so.
// A log file that stops taking lines (a full disk) is named on standard error, and the message
// that failed and every one after it go to standard output instead, as for a file that failed to
// open. Names on standard error are shown with their control characters escaped.
//
// Callers: getLogfileInstance, logError with a copy of the text, drop the reference.
// Writes are serialised by a process-local mutex; the creation of the logger is not locked.
// Errors: a failing mutex or write throws a member of the qx::Exception family.
#ifndef MDCONV_LOGGER_H_
#define MDCONV_LOGGER_H_

#include "qx/io.h"
#include "qx/object.h"
#include "qx/string.h"
#include "qx/sync.h"
#include "qx/types.h"

class CLogger : public qx::Object {
 public:
  // A logger on standard output only.
  CLogger();
  // A logger on the file `fileName` (always the stored log file name).
  explicit CLogger(qx::String& fileName);

  QXRESULT QueryInterface(const _GUID& iid, void** out) override;
  uint32_t AddRef() override;
  uint32_t Release() override;

  // Stores the log file name for the logger created later; an existing logger is not changed.
  static void SetLogFilename(const qx::String& name);
  // The one logger, created on first use; the caller holds the returned reference.
  static qx::Ref<CLogger> getLogfileInstance();
  // Drops the process's reference to the logger, so that the next getLogfileInstance builds a
  // new one from the stored file name (tests of the run sequence in one process).
  static void releaseInstance();

  // Writes one message.
  void logError(qx::String text);
  // Whether messages go to the log file (it opened and has taken every line so far).
  bool writesToFile() const { return static_cast<bool>(m_pFileWriter); }
  // Sets `out` to the time stamp of now.
  void getTimestamp(qx::String& out);
  // The time stamp of `time`: "5-JAN-2012 9:3:7.45" (no leading zeros).
  static void formatTimestamp(const QXTIME& time, qx::String& out);

 protected:
  ~CLogger() override;

 private:
  static qx::Ref<qx::io::PrintWriter> makeConsoleWriter(bool autoFlush);

  qx::Ref<qx::io::PrintWriter> m_pFileWriter;
  qx::Ref<qx::io::PrintWriter> m_pConsoleWriter;
  qx::sync::Mutex m_mutex;

  static qx::Ref<CLogger> m_pLogger_file;
  static qx::String m_strLogFilename;
};

#endif  // MDCONV_LOGGER_H_
