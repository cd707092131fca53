// IniDocument: an INI file's bytes exactly as read, the places where the reading rules found its
// sets and keys, and the changes made since, kept apart from the bytes. Rendering writes the
// bytes with the changes put in, so every line a change does not concern stays where it was,
// byte for byte.
//
// Memory: the bytes once, and per line a small record (its start, the set the reader had open
// before and after it, what its first piece was to the reader), per key line a reference; names
// and values are decoded when asked for. Changes cost time in their own number, not in the size
// of the file; each set's keys are put in order once, when the set is first looked into.
//
// The reading rules are IniFile's (inifile.h): lines in 510-byte pieces, comments, skipped lines,
// headers, key lines, the early end; a NUL byte is a byte like any other, but a section name, key
// or value holding one is not part of the content (a value holding one is refused when asked
// for, see value()).
//
// Where a change goes:
//   - a key the reader holds: its line (the last one it read for the key) is replaced;
//   - a new key in a set of the file: after the last line of the entry before it, indented
//     continuation lines included, where the entry before it is the key line before the first
//     key line of the set, in file order, that sorts after the new key (or the header);
//   - a new set: before the first header, in file order, whose name sorts after it (and before
//     the comment lines directly above that header, unless they open the file), else at the end
//     of the file, set off by an empty line when the line before it is not empty; as "[set]",
//     its keys in order and an empty line.
// New keys and sets that go to the same place are kept in order among themselves. New lines end
// as the file's lines do (CR LF in a file whose first line ends so).
// A change is refused (setKey gives false and why) when it cannot be made safely: the key's line
// has continuation lines that other readers take as part of its value, holds more than the key,
// the place is inside a line read in pieces or where the reading ended early, the file's lines
// end in CR alone, or the names or value could not be given back as they are.
//
// Not thread-safe.
#ifndef CONFMIG_INIDOCUMENT_H_
#define CONFMIG_INIDOCUMENT_H_

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "confmig/iniformat.h"
#include "qx/string.h"

class IniDocument {
 public:
  enum class Lookup { kFound, kMissing, kHoldsNul };
  // Receives rendered bytes; false stops the rendering.
  using Sink = std::function<bool(std::string_view)>;

  IniDocument();

  // A name as the reader compares it (letter case folded).
  static std::wstring fold(const qx::String& name);

  // Reads `bytes` by the reading rules, dropping every change.
  void parse(std::string bytes);
  void clear() { parse(std::string()); }
  // How far the last parse got.
  const IniReading& reading() const { return m_reading; }

  // The content, with the changes. Names match ignoring case.
  bool hasSet(const qx::String& set) const;
  // kHoldsNul: the key is there but its value holds a NUL byte (`out` untouched).
  Lookup value(const qx::String& set, const qx::String& key, qx::String* out) const;
  // Set names as first spelled, ordered ignoring case.
  std::vector<qx::String> setNames() const;
  // Key names of a set as first spelled, ordered ignoring case; empty for a missing set.
  std::vector<qx::String> keyNames(const qx::String& set) const;

  // Sets `key` in `set` (either may be new) to `value`. False, with `why` (how the file would
  // be hurt), when the change is refused; the document is then as it was.
  bool setKey(const qx::String& set, const qx::String& key, const qx::String& value,
              std::wstring* why);
  // Changes since a mark can be taken back, latest first.
  size_t mark() const { return m_undo.size(); }
  void rollback(size_t mark);
  // Keeps the changes made so far for good (no longer taken back by rollback).
  void settle() { m_undo.clear(); }

  // Bytes without the lines of `key` in `set` (and their continuation lines), or without the
  // sets named and the lines below their headers: false when the reader cannot tell which lines
  // those are. Changes are rendered in.
  bool renderWithoutKey(const qx::String& set, const qx::String& key, std::string& out) const;
  bool renderWithoutSets(const std::vector<qx::String>& sets, std::string& out) const;

  // The file's bytes with the changes; false when the sink stopped.
  bool render(const Sink& sink) const;
  std::string render() const;

 private:
  // What a line's first piece is to the reader.
  static constexpr uint8_t kSkipped = 0;  // comment, blank, indented or empty
  static constexpr uint8_t kHeader = 1;
  static constexpr uint8_t kKey = 2;
  static constexpr uint8_t kStop = 3;    // the reading ended here
  static constexpr uint8_t kUnread = 4;  // after the end of the reading
  // Set instances besides the headers' own numbers.
  static constexpr int32_t kNoSet = -1;
  static constexpr int32_t kPastEnd = -2;

  struct Line {
    size_t start;    // in m_bytes
    int32_t before;  // the set instance the reader had open when it came to the line
    int32_t after;   // ... and when it left it
    uint8_t kind;    // its first piece's
  };
  // A key line of a set: the line, and which of its pieces.
  struct KeyRef {
    uint32_t line;
    uint32_t piece;
    bool nul;  // the key or value holds a NUL byte
  };
  // A set whose content the reader kept (the last header of its name).
  struct Place {
    qx::String name;  // as first spelled
    int32_t instance = kNoSet;
    uint32_t header = 0;
    bool nul = false;           // the name holds a NUL byte: not part of the content
    std::vector<KeyRef> keys;   // in file order
    // Made when first needed: key indexes sorted by folded key (file order among equals), and
    // for each position the least key index from there on.
    mutable std::vector<uint32_t> sorted;
    mutable std::vector<uint32_t> leastFrom;
  };
  struct Header {
    std::wstring folded;
    uint32_t line;
    int32_t instance;
  };
  struct KeyEdit {
    qx::String key;    // as first spelled
    qx::String value;
    std::string line;  // "key=value", without line end
    bool inserted = false;
    uint32_t at = 0;   // the base line replaced, or the base line an insertion goes before
  };
  struct SetEdit {
    qx::String name;
    bool inserted = false;  // a set the file does not have
    uint32_t at = 0;        // where it goes (inserted)
    std::string header;     // "[name]" (inserted)
    std::map<std::wstring, KeyEdit> keys;
  };
  struct Undo {
    std::wstring set, key;
    bool hadKey;
    KeyEdit old;
    bool createdSet;
  };

  // Parsing.
  void readLines();
  void readLine(uint32_t index, bool& setOpen, int32_t& instance, Place& place);
  void storePlace(Place& place);
  std::string_view lineBytes(uint32_t index) const;
  std::string_view pieceBytes(const KeyRef& ref) const;
  // Key and value bytes of a key line piece, trimmed.
  void splitPiece(std::string_view piece, std::string_view& key, std::string_view& value) const;
  qx::String decode(std::string_view bytes) const;
  void foldBytes(std::string_view bytes, std::wstring& out) const;

  // Look-ups.
  const Place* placeOf(const std::wstring& folded) const;
  void sortKeys(const Place& place) const;
  // The range of sorted positions of `folded` in the place.
  std::pair<size_t, size_t> keyRange(const Place& place, const std::wstring& folded) const;
  int32_t stateAt(uint32_t line) const;
  // The last line of the entry whose key line is `line` (its continuation lines included).
  uint32_t entryEnd(uint32_t line) const;
  bool isCommentLine(uint32_t line) const;

  // Changes.
  bool planKey(const Place& place, const std::wstring& key, KeyEdit& edit,
               std::wstring* why) const;
  bool planSet(const std::wstring& set, uint32_t& at, std::wstring* why) const;

  bool renderLines(const Sink& sink, const std::vector<bool>* dropped) const;
  // The bytes without the lines `mark` sets in `dropped`, found on a copy whose changes are
  // written in; false when `mark` does.
  bool renderWithout(const std::function<bool(const IniDocument&, std::vector<bool>&)>& mark,
                     std::string& out) const;

  std::string m_bytes;
  bool m_byteOrderMark = false;
  std::string_view m_lineEnd = "\n";  // of the file's lines
  std::vector<Line> m_lines;
  bool m_stoppedEarly = false;
  int32_t m_openAtStop = kNoSet;
  IniReading m_reading;
  int32_t m_nextInstance = 0;
  std::map<std::wstring, Place> m_places;  // by folded name
  std::vector<Header> m_headers;           // every header read, in file order
  mutable std::vector<uint32_t> m_headersSorted, m_headersLeastFrom;
  std::map<std::wstring, SetEdit> m_edits;  // by folded set name
  std::vector<Undo> m_undo;
  // Letter case of ASCII bytes as the reader folds them; empty when the default encoding does
  // not read ASCII bytes as themselves.
  std::array<wchar_t, 128> m_asciiFold{};
  bool m_asciiFast = false;
};

#endif  // CONFMIG_INIDOCUMENT_H_
