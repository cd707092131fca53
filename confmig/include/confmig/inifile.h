// IniFile: an INI file kept in memory as named sets of key = value pairs.
//
// The file is read when the object is constructed, read again by checkAndUpdate() when it has
// changed on disk, and written back after every change (AddKey, DeleteKey, DeleteSet), or, once
// deferWrites() is called, by commit(). Set and key names are matched without regard to letter
// case and keep the spelling with which they were first stored. Set names nest like paths: "A\B"
// is a subset of "A".
//
// Reading rules (load):
//   - a file to be updated must be a regular file; a file only read may be any input but a
//     directory (a pipe, /dev/null), read to its end, at most kIniInputCapBytes when it is not a
//     regular file;
//   - a UTF-8 byte-order mark at the start of the file is not part of the first line;
//   - lines are read 510 bytes at a time; a longer line is handled as several lines;
//   - a line whose first byte is '#', ';' or ':' is a comment; a line that is empty or starts
//     with white space is skipped (even when it holds a key);
//   - "[name]" opens a set (the name runs to the last ']' and is not trimmed); a repeated header
//     replaces the set's content; key lines before the first header are ignored;
//   - "key=value" splits at the first '='; both sides are trimmed of " \t\r\n"; a repeated key
//     replaces the earlier value;
//   - reading stops at a key line without '=' or a header without ']', keeping what was read;
//   - a NUL byte is a byte like any other; a set or key whose name holds one is not part of the
//     content, and a value holding one is refused when asked for (kIniValueHoldsNul);
//   - text is decoded in the default encoding; a byte that is not part of a character is kept
//     as it is (see bytetext.h), so nothing is refused for its encoding.
// What the reading left out or could not use is reading() (iniformat.h).
// Writing is lossless: every line that a change does not concern stays byte for byte where it
// was (comments, indented and blank lines, the byte-order mark, lines after the end of the
// reading, repeated sets, long lines, bytes in any encoding). A changed key rewrites its own line
// as "key=value"; a new key goes after the entry before it (continuation lines included), a new
// set among the sets, in the sorted order of names (see src/inidocument.h). A file that holds only
// such lines in that order is therefore written exactly as a whole sorted rewrite would write it.
// A change that other readers would read differently, whose place cannot be told safely, or
// whose names or value the file could not give back as they are, is refused, and
// lastRefusal() says why. A file whose lines end in CR alone is not written into.
// The file is replaced whole and atomically, and never over an edit another program made since
// it was read (src/inistore.h): the changes are then made again on the file as it now is. A change
// that did not reach the disk leaves file and memory as they were.
//
// An object opened for update (IniAccess::kUpdate) holds the file's lock from before it reads the
// file until it goes, so that two runs updating one file take turns.
//
// Errors: the constructor throws IniFileException (codes 0, 3, 4, 5) when the file cannot be
// read; the iterators throw IniFileException (codes 1 and 2). Not thread-safe.
#ifndef CONFMIG_INIFILE_H_
#define CONFMIG_INIFILE_H_

#include <stddef.h>
#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "confmig/iniformat.h"
#include "qx/exception.h"
#include "qx/string.h"
#include "qx/types.h"

class IniDocument;
class IniStore;

// Codes of IniFileException.
inline constexpr int32_t kIniCannotOpen = 0;      // description: the file name
inline constexpr int32_t kIniNoMoreNames = 1;     // description: empty
inline constexpr int32_t kIniSetNotFound = 2;     // description: the set name
inline constexpr int32_t kIniNotRegularFile = 3;  // description: the file name
inline constexpr int32_t kIniUnsafeLink = 4;      // description: the file name (a symbolic link
                                                  // another user planted, qx/safeopen.h)
inline constexpr int32_t kIniUnsafeFile = 5;      // description: the file name (a file another
                                                  // user owns in a directory others write to)

// GetValue of a value that holds a NUL byte.
inline constexpr QXRESULT kIniValueHoldsNul = static_cast<QXRESULT>(0x80070459);

// How a file is opened: to be read, or to be updated under its lock.
enum class IniAccess { kRead, kUpdate };

class IniFileException : public qx::Exception {
 public:
  IniFileException(const qx::String& description, int32_t code,
                   const qx::String& reason = qx::String())
      : qx::Exception(description), m_code(code), m_reason(reason) {}
  int32_t getCode() const { return m_code; }
  // Why, in words, when known (the system's reason a file cannot be opened); else empty.
  const qx::String& getReason() const { return m_reason; }

 private:
  int32_t m_code;
  qx::String m_reason;
};

// A change of a file whose writes are deferred, as commit() found it.
struct IniChangeResult {
  enum Kind { kWritten, kExists, kFailed } kind = kWritten;
  // kExists: the file had the key by then and the change was not to overwrite it.
  std::wstring reason;  // kFailed: why
};

class IniFile {
 public:
  // Reads the file (for kUpdate, under its lock, waiting while another holds it). A null name is
  // an empty name. Throws IniFileException: code 0 (the name, and the reason) when the file
  // cannot be read, code 3 when it is a directory or, for kUpdate, not a regular file, code 4 or
  // 5 when, for kUpdate, it is a symbolic link that is not followed or a file that is not opened.
  explicit IniFile(const wchar_t* fileName, IniAccess access = IniAccess::kRead);
  // An object read from `text` instead of a file, by the same rules; it has no file name, so
  // writing to its own file fails and checkAndUpdate() reports the failed file status.
  static std::unique_ptr<IniFile> fromText(std::string_view text);
  // Releases the lock. Deferred changes not committed are not written.
  virtual ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Replaces the content with the file's. 0, or -1 when the file cannot be read (the content is
  // then empty).
  int load();
  // Re-reads the file when its modification time is later than the one last seen (a file that is
  // not a regular file, such as a pipe, is not read again). Returns that time, or -1 when the
  // file's status cannot be taken (nothing changes then).
  int32_t checkAndUpdate();
  // Writes the file's lines, with every change made so far, to `fileName` (null = the object's
  // own file). 0, or 1 when the file could not be written; the file is then as it was before.
  int WriteToFile(const wchar_t* fileName);

  // From now on AddKey changes the content only; commit() writes every change since the last
  // commit to the own file in one replacement.
  void deferWrites() { m_deferred = true; }
  // Writes the deferred changes (if any) and makes them durable. When the file changed on disk
  // since it was read or written, it is read again and the changes are made on it anew, each
  // deciding again whether a key it was not to overwrite is there by then. `results`, when
  // given, receives what became of each change since the last commit, in the order made. 0, or
  // QX_E_FAIL when the changes were not written (content and file are then as they were).
  QXRESULT commit(std::vector<IniChangeResult>* results = nullptr);

  // Copies the value and its terminator into `out`, which holds `count` wide characters.
  // 0; QX_E_NOTFOUND when the set or key does not exist; QX_E_BUFFERTOOSMALL when the value and
  // its terminator do not fit (nothing is written then); kIniValueHoldsNul when the value holds
  // a NUL byte. `out` is untouched on failure.
  QXRESULT GetValue(const wchar_t* set, const wchar_t* key, wchar_t* out, size_t count) const;
  // The same into a string.
  QXRESULT GetValue(const wchar_t* set, const wchar_t* key, qx::String& out) const;
  // Stores the value, creating set and key as needed, and writes the file (unless deferred). 0,
  // or -1 when the key exists and `overwrite` is false. Whether the change was made is
  // getLastWriteResult(): when it was refused (why: lastRefusal()) or could not be written,
  // content and file are as they were.
  int AddKey(const wchar_t* set, const wchar_t* key, const wchar_t* value, bool overwrite);
  // The result of the last WriteToFile, own or called by AddKey, DeleteKey or DeleteSet (0 before
  // any), so that a caller can tell whether a change reached the disk.
  int getLastWriteResult() const { return m_lastWriteResult; }
  // Why the last AddKey was refused or not written; empty when it was not.
  const std::wstring& lastRefusal() const { return m_lastRefusal; }
  bool KeyExists(const wchar_t* set, const wchar_t* key) const;
  // Whether the set exists, or else whether any subset of it does.
  bool SetExists(const wchar_t* set) const;
  std::vector<qx::String> ListSets() const;
  std::vector<qx::String> ListKeys(const wchar_t* set) const;
  // Full names of the sets at any depth whose name starts with `set` and a backslash
  // (compared case-sensitively).
  std::vector<qx::String> ListSubsets(const wchar_t* set) const;
  // 0, or QX_E_NOTFOUND when the key does not exist. Re-reads a changed file first. Removes the
  // key's lines (with their continuation lines) from the file.
  QXRESULT DeleteKey(const wchar_t* set, const wchar_t* key);
  // Removes the set and all its subsets, with their lines (each header and the lines below it
  // up to the next header). Re-reads a changed file first. Always 0.
  int DeleteSet(const wchar_t* set);

  const qx::String& getFileName() const { return m_fileName; }
  // How far the last read got: what the content leaves out of the file.
  IniReading reading() const;

 private:
  struct NoLoad {};
  struct Change {
    qx::String set, key, value;
    bool overwrite;
  };
  explicit IniFile(NoLoad);
  // Reads the file into the content. False, with the IniFileException code and reason, when it
  // cannot.
  bool open(int32_t& failure, qx::String& reason);
  // The file name as narrow text; false when it does not fit kIniFileNameBytes.
  static bool narrowName(const qx::String& name, char (&out)[kIniFileNameBytes]);
  // Writes the pending changes to the own file; what became of each goes to `results`.
  bool writePending(std::vector<IniChangeResult>& results);
  // Writes what `render` gives to the own file, `prepare` run before each try (the file may have
  // been read again since the last). False, with `why`, when it was not written.
  using Sink = std::function<bool(std::string_view)>;
  using Render = std::function<bool(const Sink&)>;
  bool writeOwn(const std::function<bool()>& prepare, const Render& render, std::wstring& why);
  Render renderDocument() const;
  static Render renderBytes(const std::string& bytes);

  qx::String m_fileName;
  IniAccess m_access = IniAccess::kRead;
  std::unique_ptr<IniDocument> m_document;
  std::unique_ptr<IniStore> m_store;
  int32_t m_lastModified = 0;
  int m_lastWriteResult = 0;
  std::wstring m_lastRefusal;
  bool m_deferred = false;
  bool m_regular = false;  // read from a regular file (not a pipe or a device)
  std::vector<Change> m_pending;
};

// Walks a list of names taken when the iterator was made.
class IniFileIteratorBase {
 public:
  explicit IniFileIteratorBase(const qx::String& setName) : m_setName(setName) {}
  virtual ~IniFileIteratorBase() = default;
  virtual qx::String getSetName() const { return m_setName; }
  // The next name. Throws IniFileException(code 1, empty) when none remains.
  virtual qx::String next() = 0;
  virtual bool hasNext() const = 0;

 protected:
  qx::String m_setName;
};

// The walk over the names both iterators below take when they are made.
class IniFileNameWalk : public IniFileIteratorBase {
 public:
  qx::String next() override;
  bool hasNext() const override { return m_cursor < m_names.size(); }

 protected:
  using IniFileIteratorBase::IniFileIteratorBase;
  std::vector<qx::String> m_names;

 private:
  size_t m_cursor = 0;
};

// The key names of one set, in the set's order. Re-reads a changed file first. Throws
// IniFileException(code 2, the set name) when neither the set nor any subset of it exists; a set
// that exists only through its subsets has no keys.
class IniFileKeyIterator : public IniFileNameWalk {
 public:
  IniFileKeyIterator(IniFile& file, const wchar_t* set);
};

// The names of the child sets one level below a set, each once, in case-sensitive order.
class IniFileSetIterator : public IniFileNameWalk {
 public:
  IniFileSetIterator(IniFile& file, const wchar_t* set);
};

#endif  // CONFMIG_INIFILE_H_
