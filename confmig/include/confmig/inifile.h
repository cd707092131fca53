// IniFile: an INI file kept in memory as named sets of key = value pairs.
//
// The file is read when the object is constructed, read again by checkAndUpdate() when it has
// changed on disk, and written back after every change (AddKey, DeleteKey, DeleteSet). Set and
// key names are matched without regard to letter case and keep the spelling with which they were
// first stored. Set names nest like paths: "A\B" is a subset of "A".
//
// Reading rules (load):
//   - only a regular file is read (a device, a FIFO or a directory is refused);
//   - a UTF-8 byte-order mark at the start of the file is not part of the first line;
//   - lines are read 510 bytes at a time; a longer line is handled as several lines;
//   - a line whose first byte is '#', ';' or ':' is a comment; a line that is empty or starts
//     with white space is skipped (even when it holds a key);
//   - "[name]" opens a set (the name runs to the last ']' and is not trimmed); a repeated header
//     replaces the set's content; key lines before the first header are ignored;
//   - "key=value" splits at the first '='; both sides are trimmed of " \t\r\n"; a repeated key
//     replaces the earlier value;
//   - reading stops at a key line without '=' or a header without ']', keeping what was read;
//   - text is decoded in the default encoding; a byte that is not part of a character is kept
//     as it is (see bytetext.h), so nothing is refused for its encoding.
// Writing is lossless: every line that a change does not concern stays byte for byte where it
// was (comments, indented and blank lines, the byte-order mark, lines after the end of the
// reading, repeated sets, long lines, bytes in any encoding). A changed key rewrites its own line
// as "key=value"; a new key goes among the keys of its set, a new set among the sets, in the
// sorted order of names, each as "[set]", "key=value" lines and an empty line (see
// inidocument.h). A file that holds only such lines in that order is therefore written exactly
// as a whole sorted rewrite would write it. A change whose place cannot be told safely, or whose
// names or value the file could not give back as they are (longer than 255 bytes for a set name
// or 254 for a key or value, a line break, a key that would not read as a key), is refused.
// The file is replaced whole and atomically (inistore.h); a change that did not reach the disk
// leaves file and memory as they were.
//
// An object opened for update (IniAccess::kUpdate) holds the file's lock from before it reads the
// file until it goes, so that two runs updating one file take turns. Replacements are made
// durable by commit() or at destruction, not one by one.
//
// Errors: the constructor throws IniFileException (codes 0, 3, 4) when the file cannot be read;
// the iterators throw IniFileException (codes 1 and 2). Not thread-safe.
#ifndef CONFMIG_INIFILE_H_
#define CONFMIG_INIFILE_H_

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string_view>
#include <vector>

#include "qx/exception.h"
#include "qx/string.h"
#include "qx/types.h"

class IniDocument;
struct IniEdit;
class IniStore;

// Bytes of the buffer a line is read into, and the most bytes read into it at a time.
inline constexpr int kIniLineBufferBytes = 512;
inline constexpr int kIniLineChunkBytes = 510;
// Narrow file names, including the terminator.
inline constexpr int kIniFileNameBytes = 256;
// Narrow set names, keys and values as written, including the terminator.
inline constexpr int kIniSetNameBytes = 256;
inline constexpr int kIniKeyBytes = 255;
inline constexpr int kIniValueBytes = 255;

// Codes of IniFileException.
inline constexpr int32_t kIniCannotOpen = 0;      // description: the file name
inline constexpr int32_t kIniNoMoreNames = 1;     // description: empty
inline constexpr int32_t kIniSetNotFound = 2;     // description: the set name
inline constexpr int32_t kIniNotRegularFile = 3;  // description: the file name
inline constexpr int32_t kIniUnsafeLink = 4;      // description: the file name (a symbolic link
                                                  // another user planted, qx/safeopen.h)

// How a file is opened: to be read, or to be updated under its lock.
enum class IniAccess { kRead, kUpdate };

class IniFileException : public qx::Exception {
 public:
  IniFileException(const qx::String& description, int32_t code)
      : qx::Exception(description), m_code(code) {}
  int32_t getCode() const { return m_code; }

 private:
  int32_t m_code;
};

// Orders names ignoring letter case.
struct LessInsensitiveCompare {
  bool operator()(const qx::String& a, const qx::String& b) const { return a.compare(b, true) < 0; }
};

// How far the reading rules took the last read of a file. Lines count from 1; 0 means none.
struct IniReading {
  size_t stopLine = 0;           // the line where the reading ended before the end of the file
  bool stoppedAtHeader = false;  // that line is a header without "]" (else a key line without "=")
  bool stoppedInPiece = false;   // ... and the piece that ended it is not the line's first
  size_t firstSplitLine = 0;     // the first line read longer than kIniLineChunkBytes, in pieces
};

class IniFile {
 public:
  using KeyMap = std::map<qx::String, qx::String, LessInsensitiveCompare>;
  using SetMap = std::map<qx::String, KeyMap, LessInsensitiveCompare>;

  // Reads the file (for kUpdate, under its lock, waiting while another holds it). A null name is
  // an empty name. Throws IniFileException: code 0 (the name) when the file cannot be opened,
  // code 3 when it is not a regular file, code 4 when, for kUpdate, it is a symbolic link that
  // is not followed.
  explicit IniFile(const wchar_t* fileName, IniAccess access = IniAccess::kRead);
  // An object read from `text` instead of a file, by the same rules; it has no file name, so
  // writing to its own file fails and checkAndUpdate() reports the failed file status.
  static std::unique_ptr<IniFile> fromText(std::string_view text);
  // Makes the writes durable (as commit()) and releases the lock.
  virtual ~IniFile();
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  // Replaces the content with the file's. 0, or -1 when the file cannot be read (the content is
  // then empty).
  int load();
  // Re-reads the file when its modification time is later than the one last seen. Returns that
  // time, or -1 when the file's status cannot be taken (nothing changes then).
  int32_t checkAndUpdate();
  // Writes the file's lines, with every change made so far, to `fileName` (null = the object's
  // own file). 0, or 1 when the file could not be written; the file is then as it was before.
  int WriteToFile(const wchar_t* fileName);
  // Flushes the own file's replacements to disk. 0, or QX_E_FAIL when they may not be on disk.
  QXRESULT commit();

  // Copies the value and its terminator into `out`, which holds `count` wide characters.
  // 0; QX_E_NOTFOUND when the set or key does not exist; QX_E_BUFFERTOOSMALL when the value and
  // its terminator do not fit (nothing is written then). `out` is untouched on failure.
  QXRESULT GetValue(const wchar_t* set, const wchar_t* key, wchar_t* out, size_t count) const;
  // The same into a string.
  QXRESULT GetValue(const wchar_t* set, const wchar_t* key, qx::String& out) const;
  // Stores the value, creating set and key as needed, and writes the file. 0, or -1 when the key
  // exists and `overwrite` is false. Whether the change was made is getLastWriteResult(): when
  // it was refused or could not be written, content and file are as they were.
  int AddKey(const wchar_t* set, const wchar_t* key, const wchar_t* value, bool overwrite);
  // The result of the last WriteToFile, own or called by AddKey, DeleteKey or DeleteSet (0 before
  // any), so that a caller can tell whether a change reached the disk.
  int getLastWriteResult() const { return m_lastWriteResult; }
  bool KeyExists(const wchar_t* set, const wchar_t* key) const;
  // Whether the set exists, or else whether any subset of it does.
  bool SetExists(const wchar_t* set) const;
  std::vector<qx::String> ListSets() const;
  std::vector<qx::String> ListKeys(const wchar_t* set) const;
  // Full names of the sets at any depth whose name starts with `set` and a backslash
  // (compared case-sensitively).
  std::vector<qx::String> ListSubsets(const wchar_t* set) const;
  // 0, or QX_E_NOTFOUND when the key does not exist. Re-reads a changed file first. Removes the
  // key's lines from the file.
  QXRESULT DeleteKey(const wchar_t* set, const wchar_t* key);
  // Removes the set and all its subsets, with their lines (each header and the lines below it
  // up to the next header). Re-reads a changed file first. Always 0.
  int DeleteSet(const wchar_t* set);

  const qx::String& getFileName() const { return m_fileName; }
  // How far the last read got: what the content leaves out of the file.
  IniReading reading() const;

 private:
  struct NoLoad {};
  explicit IniFile(NoLoad);
  // Reads the file into the content. False, with the IniFileException code, when it cannot.
  bool open(int32_t& failure);
  // The file name as narrow text; false when it does not fit kIniFileNameBytes.
  static bool narrowName(const qx::String& name, char (&out)[kIniFileNameBytes]);
  // Writes `bytes` to `fileName` (null = own file); 0 or 1.
  int writeBytes(const wchar_t* fileName, const std::string& bytes);
  // Applies a planned change to the lines and writes them; on failure takes it back. 0 or 1.
  int writeEdit(bool planned, IniEdit& edit);
  // Writes the line of `key` = `value` in `set` (which the content may not hold yet). 0 or 1.
  int storeKey(const qx::String& set, const qx::String& key, const qx::String& value);

  qx::String m_fileName;
  IniAccess m_access = IniAccess::kRead;
  SetMap m_sets;
  std::unique_ptr<IniDocument> m_document;
  std::unique_ptr<IniStore> m_store;
  int32_t m_lastModified = 0;
  int m_lastWriteResult = 0;

  friend class IniFileKeyIterator;
  friend class IniFileSetIterator;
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

// The key names of one set, in the set's order. Re-reads a changed file first. Throws
// IniFileException(code 2, the set name) when neither the set nor any subset of it exists; a set
// that exists only through its subsets has no keys.
class IniFileKeyIterator : public IniFileIteratorBase {
 public:
  IniFileKeyIterator(IniFile& file, const wchar_t* set);
  qx::String next() override;
  bool hasNext() const override { return m_cursor < m_names.size(); }

 private:
  std::vector<qx::String> m_names;
  size_t m_cursor = 0;
};

// The names of the child sets one level below a set, each once, in case-sensitive order.
class IniFileSetIterator : public IniFileIteratorBase {
 public:
  IniFileSetIterator(IniFile& file, const wchar_t* set);
  qx::String next() override;
  bool hasNext() const override { return m_cursor < m_names.size(); }

 private:
  std::vector<qx::String> m_names;
  size_t m_cursor = 0;
};

#endif  // CONFMIG_INIFILE_H_
