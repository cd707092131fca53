// IniDocument: the lines of an INI file exactly as they are on disk, together with the places
// where the reading rules found its sets and keys, so that a change rewrites or inserts only its
// own lines and every other byte of the file stays where it was.
//
// parse() reads the bytes by IniFile's reading rules (lines in 510-byte pieces, comments, skipped
// lines, headers, key lines, the early end) and fills the content; it also notes, for every
// physical line, which set the reader had open before and after it. A change is planned first
// (plan*), then applied to the lines (apply), rendered and written by the caller, and then either
// kept (keep) or taken back (undo), so a failed write leaves the document as it was.
//
// Where a change goes:
//   - a key the reader holds: its line (the last one it read for the key) is replaced;
//   - a new key: before the first key line of its set, in file order, whose key sorts after it,
//     else after the set's last key line (or its header);
//   - a new set: before the first header, in file order, whose name sorts after it (and before the
//     comment lines directly above that header, unless they open the file), else at the end of
//     the file.
// A plan is refused (false) when the reader cannot tell safely where the change belongs: the
// key's line also holds other pieces the reader read, the place is inside a line split into
// pieces, or the reading ended early where the change would go.
//
// Not thread-safe.
#ifndef CONFMIG_INIDOCUMENT_H_
#define CONFMIG_INIDOCUMENT_H_

#include <stddef.h>

#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "confmig/inifile.h"

// One physical line of the file.
struct IniLine {
  std::string bytes;  // with its line end ("\n"); only the last line of a file may lack one
  int before;         // the set instance the reader had open when it came to the line
  int after;          // ... and when it left it
  int firstPiece;     // what the line's first piece was to the reader (IniDocument::k*)
};

// A change planned against a document.
struct IniEdit {
  using LinePos = std::list<IniLine>::iterator;
  enum Kind { kReplace, kInsertKey, kInsertSet, kRemove } kind = kReplace;
  LinePos at;        // the line replaced, or the line the insertion goes before
  std::string text;  // the new bytes
  std::wstring set;  // kInsert*: the set's name, folded
  std::wstring key;  // kInsert*: the key, folded
  size_t index = 0;  // kInsertKey: its place among the set's key lines; kInsertSet: among the
                     // headers
  std::vector<LinePos> removed;  // kRemove: the lines taken out, in file order
  // Filled by apply, for keep and undo.
  std::string oldBytes;
  bool terminated = false;  // a line end was added to the last line
  std::vector<LinePos> inserted;
  std::list<IniLine> taken;
  std::vector<LinePos> takenNext;
};

class IniDocument {
 public:
  using Line = IniLine;
  using Edit = IniEdit;
  using LinePos = IniEdit::LinePos;

  // A name as the reader compares it (letter case folded).
  static std::wstring fold(const qx::String& name);

  // Reads `bytes` by the reading rules; `sets` receives the content.
  void parse(std::string_view bytes, IniFile::SetMap& sets);
  void clear();
  // How far the last parse got.
  const IniReading& reading() const { return m_reading; }
  // The file's bytes as the lines now stand.
  std::string render() const;

  // Plans replacing the line of `key` in `set` (names as stored) by `line`.
  bool planReplace(const qx::String& set, const qx::String& key, std::string line,
                   Edit& edit);
  // Plans adding `line` for the new key `key` to the existing set `set`.
  bool planInsertKey(const qx::String& set, const qx::String& key, std::string line,
                     Edit& edit);
  // Plans adding the set `set` with `header` and one key line `line` for `key`.
  bool planInsertSet(const qx::String& set, const qx::String& key, std::string header,
                     std::string line, Edit& edit);
  // Plans removing the lines of `key` in `set`.
  bool planRemoveKey(const qx::String& set, const qx::String& key, Edit& edit);
  // Plans removing every block (header and the lines below it up to the next header) of each
  // set in `sets`.
  bool planRemoveSets(const std::vector<qx::String>& sets, Edit& edit);

  // Changes the lines as planned (render() then shows the change).
  void apply(Edit& edit);
  // The change reached the disk: the places follow it. After a removal the caller parses the
  // document's bytes again instead.
  void keep(Edit& edit);
  // The change did not reach the disk: the lines are as before apply.
  void undo(Edit& edit);

  // What a line's first piece was to the reader.
  static constexpr int kSkipped = 0;  // comment, blank, indented or empty
  static constexpr int kHeader = 1;
  static constexpr int kKey = 2;
  static constexpr int kStop = 3;     // the reading ended here
  static constexpr int kUnread = 4;   // after the end of the reading
  // Set instances in Line::before/after besides the headers' own numbers.
  static constexpr int kNoSet = -1;
  static constexpr int kPastEnd = -2;

 private:
  struct KeyLine {
    std::wstring folded;
    LinePos line;
    bool whole;  // the line holds this key line alone (read in one piece)
  };
  struct Place {
    int instance;
    LinePos header;
    std::vector<KeyLine> keys;  // in file order
  };
  struct Header {
    std::wstring folded;
    LinePos line;
    int instance;
  };

  const Place* placeOf(const qx::String& set) const;
  // The set instance open at the start of `pos` (at the end of the file for end()).
  int stateAt(LinePos pos) const;
  // A comment line that a new set may be put above, together with the header below it.
  bool isCommentLine(const Line& line) const;
  void insertLines(Edit& edit, const std::string& text);

  std::list<Line> m_lines;
  bool m_byteOrderMark = false;
  bool m_stoppedEarly = false;
  int m_openAtStop = kNoSet;  // the set instance open when the reading ended early
  IniReading m_reading;
  int m_nextInstance = 0;
  std::map<std::wstring, Place> m_places;  // by folded name: the set whose content was kept
  std::vector<Header> m_headers;           // every header read, in file order
};

#endif  // CONFMIG_INIDOCUMENT_H_
