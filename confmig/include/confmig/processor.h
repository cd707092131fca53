// The migration processor: copies the settings named by a migration list from a source registry
// to a target registry, and reports what it wrote.
//
// The migration list is an INI file. Its section "Registry Migration" is used when the source is
// the platform registry ("QX_REGISTRY"), "INI Migration" otherwise. Keys "REPLACE" (overwrite
// existing target settings when "YES") and "ROOT" (a prefix) are reserved; every other key is an
// entry "source = target[,type[,ignored]]", where each side is
// [\][root-key-name\]key\path\valueName. "$from" and "$to" are replaced by the versions.
//
// Every report line ends in a bare line feed. Errors of a migration are reported through the
// printer and never thrown; migrateFromINIFile returns 0. An entry whose text would not fit its
// buffer is reported with "Entry too long, skipped: <key>" and skipped. An entry that cannot be
// written as it is (a number setting whose source text is not a decimal number of 32 bits, text
// that the target cannot hold faithfully) is reported as failed, and the run goes on. A name or
// value holding bytes that are not text is reported with those bytes.
//
// The target's writes are committed (made durable) every quarter of a second or thousand
// writes, whichever comes first (later when a commit takes long, so that commits cost at most a
// fifth of the run), and at the end of the run; the report of a write is printed once its commit is done, as created when it was stored,
// as failed otherwise. Before a commit, room for its reports is taken in a log file: when there is
// none, or when the report cannot be written, the run stops before the next setting is stored,
// so that no setting is written that is not reported.
//
// Standard error (never the report) names what the report does not: the reason of every
// failure, every entry skipped and why, entries that name one target setting twice, entries
// refused before their settings are read (an unknown root name, a NUL byte), what the reading
// left out of a file; and, at the end of every migrateFromINIFile, one line that sums up what
// became of the entries: "confmig: 3 written, 1 skipped (source missing), 2 skipped (target
// exists, REPLACE off), 0 failed", with "; the migration stopped early (see the report)" added
// when an error ended it. Single-threaded.
#ifndef CONFMIG_PROCESSOR_H_
#define CONFMIG_PROCESSOR_H_

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "qx/io.h"
#include "qx/object.h"
#include "qx/registry.h"
#include "qx/string.h"

// Buffer sizes of one migration, in wide characters including the terminator unless bytes.
inline constexpr size_t kRootPrefixChars = 255;
inline constexpr size_t kEntryValueChars = 1000;
inline constexpr size_t kComposedSideChars = 255;
inline constexpr uint32_t kSourceDataBytes = 4000;
inline constexpr uint32_t kProbeDataBytes = 4000;
// Width the "Name:" and "Value:" labels are padded to.
inline constexpr int kReportLabelWidth = 7;
// How long the target's writes may wait for a commit.
inline constexpr std::chrono::milliseconds kCommitInterval{250};

class Registry;

// A print writer whose every line ends in a single line feed, flushed at once with auto-flush.
class CQXMSPrintWriter : public qx::io::PrintWriter {
 public:
  CQXMSPrintWriter(qx::io::Writer* writer, bool autoFlush)
      : qx::io::PrintWriter(writer, autoFlush), m_autoFlush(autoFlush) {}

  void newLine();
  void println() { newLine(); }
  void println(bool v) { printLine(v); }
  void println(wchar_t v) { printLine(v); }
  void println(int v) { printLine(v); }
  void println(long v) { printLine(v); }
  void println(float v) { printLine(v); }
  void println(double v) { printLine(v); }
  void println(const wchar_t* v) { printLine(v); }
  void println(const char* v) { printLine(v); }
  void println(const qx::String& v) { printLine(v); }

 private:
  template <typename T>
  void printLine(const T& v) {
    print(v);
    newLine();
  }
  bool m_autoFlush;
};

// Thrown by the processor's constructor after it has told standard output that the report
// writer cannot be built; the program then ends with exit code 1.
class OutputStreamUnavailable : public std::exception {
 public:
  const char* what() const noexcept override { return "Unable to create output stream"; }
};

// What one migration did with the entries of its list (the reserved keys are no entries).
struct MigrationTally {
  int written = 0;        // reported as created
  int sourceMissing = 0;  // skipped without a report: the source has no such setting
  int targetExists = 0;   // skipped without a report: the target has it and REPLACE is off
  // Reported as failed or as too long, or skipped without a report because the list's value or
  // the source setting is there but cannot be read.
  int failed = 0;
  bool stopped = false;  // an error ended the migration before the end of its list
};

// The summary of a migration, as its line on standard error shows it (without "confmig: ").
qx::String migrationSummary(const MigrationTally& tally);


class ReportStream;

class CRegistryProcessor {
 public:
  // Reports go to standard output for an empty name or "&", to the file `logFileName`
  // otherwise (appended). When the writer cannot be built or the log takes no bytes, prints
  // "Unable to create output stream" and an empty line to standard output, the reason to
  // standard error, and throws OutputStreamUnavailable.
  explicit CRegistryProcessor(const qx::String& logFileName);
  // Flushes the report.
  virtual ~CRegistryProcessor();
  CRegistryProcessor(const CRegistryProcessor&) = delete;
  CRegistryProcessor& operator=(const CRegistryProcessor&) = delete;

  // The report writer, with one reference taken for the caller.
  virtual qx::Ref<CQXMSPrintWriter> getPrinter();
  // Copies the settings the list `ini` names from registry `source` to registry `target`, with
  // "$from"/"$to" replaced by `from`/`to`. Reports every write and every error, then writes
  // the summary line to standard error; returns 0.
  virtual int migrateFromINIFile(const qx::String& ini, const qx::String& from,
                                 const qx::String& to, const qx::String& source,
                                 const qx::String& target);
  // What the last migrateFromINIFile did.
  const MigrationTally& tally() const { return m_tally; }

  // Replaces "$from" by `from`, then "$to" by `to`, in the terminated text in `buffer` of
  // `count` wide characters. 0, or QX_E_BUFFERTOOSMALL when a result would not fit (the buffer
  // then holds the text as it was before that replacement).
  static QXRESULT substituteFromTo(wchar_t* buffer, int count, const qx::String& from,
                                   const qx::String& to);
  // Replaces every occurrence of `pattern` (case-sensitive) by `replacement`. Does nothing for a
  // null buffer, a count below 1 or an empty pattern. QX_E_BUFFERTOOSMALL, with the buffer
  // unchanged, when the result and its terminator would not fit in `count` characters.
  static QXRESULT substituteString(wchar_t* buffer, int count, const qx::String& pattern,
                                   const qx::String& replacement);
  // Reports one written setting: created (1) or failed (0), its name and its value by type.
  // `data` holds `size` bytes.
  void printValue(uint16_t created, ENUM_QX_REG_TYPE type, const wchar_t* name, uint32_t size,
                  const void* data);

 private:
  struct Run;
  // The report of one entry, printed in its turn once the writes before it are committed.
  struct PendingReport {
    enum Kind { kWrite, kFailed, kTooLong } kind = kWrite;
    qx::String name;     // as the report shows it: key path and value name run together, or
                         // the entry's key for kTooLong
    qx::String setting;  // key path, backslash and value name, for standard error
    qx::String entry;    // the list's key
    std::wstring identity;  // the target setting, as the target registry tells settings apart
    std::wstring reason;    // kFailed: why
    ENUM_QX_REG_TYPE type = QX_REG_STRING;
    uint32_t size = 0;          // bytes of the value
    std::vector<wchar_t> data;  // the value, in whole characters
  };

  void migrate(const qx::String& ini, const qx::String& from, const qx::String& to,
               const qx::String& source, const qx::String& target);
  // One entry of the list, from its key to the target's write.
  void migrateEntry(Run& run, const qx::String& key);
  // Commits the target's writes and prints their reports; false when the report could not be
  // written and the run must stop.
  bool commitAndReport(Registry& target);
  bool commitDue() const;
  // The report's lines of one setting.
  static std::wstring reportText(bool created, ENUM_QX_REG_TYPE type, const wchar_t* name,
                                 uint32_t size, const void* data);
  // Prints a report; false when the report could not be written (the run stops).
  bool print(const std::wstring& text);
  // Names on standard error, once, a report that could not be written, and what was stored.
  void tellBrokenReport();
  void skipped(int MigrationTally::*counter, const qx::String& entry, const qx::String& setting);
  // The lines on standard error that name the skipped entries, at the end of a run.
  void tellSkipped() const;

  qx::Ref<ReportStream> m_stream;
  qx::Ref<CQXMSPrintWriter> m_printer;
  bool m_reportBroken = false;  // a report could not be written: nothing more is printed
  bool m_toldBroken = false;
  qx::String m_reportFailure;   // why
  qx::String m_lastReported;    // the setting of the last report printed
  std::vector<PendingReport> m_pending;
  std::chrono::steady_clock::time_point m_lastCommit;
  std::chrono::steady_clock::duration m_commitTook{};
  MigrationTally m_tally;
  // Entries skipped, by reason: their list keys and settings.
  std::vector<std::pair<qx::String, qx::String>> m_sourceMissing, m_targetExists;
};

// Whether a side of an entry begins with a root-key name that is none of the known ones
// ("QX_HKEY_..." in any case that is not exactly "QX_HKEY_CONFIG", "QX_HKEY_CONFIG_32" or
// "QX_HKEY_CONFIG_64"); `name` receives it.
bool namesUnknownRoot(const qx::String& text, qx::String& name);

// Splits a source side into root key (from its root-key name, else by the source version: 1
// for "9", "8", "7", 4 otherwise), key path and value name. Key path and value name are left as
// they were when the side holds no key path.
void parseLHS(const qx::String& text, ENUM_QX_HKEY& rootKey, qx::String& keyPath,
              qx::String& valueName, const qx::String& from);
// Splits a target side "side[,type[,ignored]]" into root key (4 without a root-key name), key
// path, value name and type ("uint" in any case gives 1, anything else 0).
void parseRHS(const qx::String& text, ENUM_QX_HKEY& rootKey, qx::String& keyPath,
              qx::String& valueName, ENUM_QX_REG_TYPE& type);

#endif  // CONFMIG_PROCESSOR_H_
