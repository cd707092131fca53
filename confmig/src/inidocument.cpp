// The lines of an INI file and the places of its sets and keys: reading and looking up.
#include "inidocument.h"

#include <string.h>

#include <algorithm>
#include <utility>

#include "bytetext.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// Holds '\r', so the CR of a CRLF line end disappears when a key or value is trimmed.
constexpr std::string_view kTrimBytes = " \t\r\n";

bool isBlankByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isCommentByte(unsigned char c) {
  return c == '#' || c == ';' || c == ':';
}

bool endsLine(std::string_view bytes) {
  return !bytes.empty() && bytes.back() == '\n';
}

// The bytes of a line without its line end.
size_t contentLength(std::string_view bytes) {
  return bytes.size() - (endsLine(bytes) ? 1 : 0);
}

// The result is a view into the given bytes and lives no longer than they do.
std::string_view trimmed(std::string_view bytes) {
  size_t first = bytes.find_first_not_of(kTrimBytes);
  if (first == std::string_view::npos) return bytes.substr(0, 0);
  size_t last = bytes.find_last_not_of(kTrimBytes);
  return bytes.substr(first, last - first + 1);
}

}  // namespace

IniDocument::IniDocument() {
  // Bytes below 0x80 are folded by a table when the default encoding reads them as themselves,
  // which saves a conversion per key for the common case.
  std::string ascii;
  // Starts at 1, so byte c is found at index c - 1 of the decoded text. NUL has no table entry;
  // foldBytes sends it the slow way.
  for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
  qx::String decoded = decodeKeepingBytes(ascii);
  // The length is checked first because the loops below index all 127 characters.
  m_asciiFast = decoded.getLength() == 127;
  for (int c = 1; m_asciiFast && c < 128; ++c)
    m_asciiFast = decoded.getCharAt(c - 1) == static_cast<wchar_t>(c);
  qx::String folded(decoded);
  folded.toLowerCase();
  for (int c = 1; m_asciiFast && c < 128; ++c) m_asciiFold[c] = folded.getCharAt(c - 1);
}

// Works on a copy, because toLowerCase changes the string it is called on.
std::wstring IniDocument::fold(const qx::String& name) {
  qx::String folded(name);
  return folded.toLowerCase().str();
}

qx::String IniDocument::decode(std::string_view bytes) const {
  return decodeKeepingBytes(bytes);
}

// Must give the same result as fold(decode(bytes)), since keys folded here are compared with names
// folded by fold. A single NUL or byte from 0x80 up sends the whole name through the conversion.
void IniDocument::foldBytes(std::string_view bytes, std::wstring& out) const {
  out.clear();
  bool ascii = m_asciiFast;
  for (size_t i = 0; ascii && i < bytes.size(); ++i)
    ascii = static_cast<unsigned char>(bytes[i]) < 0x80 && bytes[i] != '\0';
  if (!ascii) {
    out = fold(decode(bytes));
    return;
  }
  out.resize(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) out[i] = m_asciiFold[static_cast<unsigned char>(bytes[i])];
}

// Lines are stored as start offsets only, so a line runs to the start of the next one, its '\n'
// included. The view points into m_bytes and is void after the next parse.
std::string_view IniDocument::lineBytes(uint32_t index) const {
  size_t start = m_lines[index].start;
  size_t end = index + 1 < m_lines.size() ? m_lines[index + 1].start : m_bytes.size();
  return std::string_view(m_bytes).substr(start, end - start);
}

std::string_view IniDocument::pieceBytes(const KeyRef& ref) const {
  std::string_view line = lineBytes(ref.line);
  return line.substr(static_cast<size_t>(ref.piece) * kIniLineChunkBytes, kIniLineChunkBytes);
}

// Splits at the first '=', so "a = b=c" gives "a" and "b=c". The piece must contain one, which
// readLine ensures for the pieces it records.
void IniDocument::splitPiece(std::string_view piece, std::string_view& key,
                             std::string_view& value) const {
  if (endsLine(piece)) piece.remove_suffix(1);
  size_t equals = piece.find('=');
  key = trimmed(piece.substr(0, equals));
  value = trimmed(piece.substr(equals + 1));
}

// Resets everything an earlier parse or edit left behind, since line numbers and places refer to
// the old bytes.
void IniDocument::parse(std::string bytes) {
  m_bytes = std::move(bytes);
  m_byteOrderMark = false;
  m_lineEnd = "\n";
  m_lines.clear();
  m_stoppedEarly = false;
  m_openAtStop = kNoSet;
  m_reading = IniReading();
  m_nextInstance = 0;
  m_places.clear();
  m_headers.clear();
  m_headersSorted.clear();
  m_headersLeastFrom.clear();
  m_edits.clear();
  m_undo.clear();
  readLines();
}

void IniDocument::readLines() {
  // A UTF-8 byte-order mark is not part of the first line; it is kept for writing.
  size_t start = 0;
  if (std::string_view(m_bytes).substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    m_byteOrderMark = true;
    start = kByteOrderMark.size();
  }
  const size_t firstBreak = m_bytes.find('\n', start);
  // Without any '\n' the whole file is a single line, however many CRs it has; the flag lets that
  // be told apart.
  m_reading.crOnly = firstBreak == std::string::npos && m_bytes.find('\r', start) != std::string::npos;
  // The first line break alone decides: "a\r\nb\n" gives "\r\n". The comparison with start avoids
  // looking before the first line.
  if (firstBreak != std::string::npos && firstBreak > start && m_bytes[firstBreak - 1] == '\r')
    m_lineEnd = "\r\n";

  // Counts first so that the list is allocated once. A final '\n' starts no further line: "a\n" is
  // one line, "a\nb" two.
  size_t count = 0;
  for (const char* p = m_bytes.data() + start, *end = m_bytes.data() + m_bytes.size(); p < end;
       ++count) {
    const void* newline = memchr(p, '\n', static_cast<size_t>(end - p));
    p = newline ? static_cast<const char*>(newline) + 1 : end;
  }
  m_lines.reserve(count);
  for (size_t at = start; at < m_bytes.size();) {
    m_lines.push_back(Line{at, kNoSet, kNoSet, kSkipped});
    size_t newline = m_bytes.find('\n', at);
    at = newline == std::string::npos ? m_bytes.size() : newline + 1;
  }

  bool setOpen = false;
  int32_t instance = kNoSet;
  Place place;
  for (uint32_t index = 0; index < m_lines.size(); ++index) readLine(index, setOpen, instance, place);
  // The last set has no following header to store it. A stop at a key line leaves setOpen true, so
  // the keys read before the stop are stored here too; a stop at a header has already stored its
  // set.
  if (setOpen && !place.name.isEmpty()) storePlace(place);
}

// Reads one line and carries the open set on to the next through the reference parameters. A long
// line is taken in pieces, and each piece is judged by its own first byte, so a later piece can be
// a key or even a header.
void IniDocument::readLine(uint32_t index, bool& setOpen, int32_t& instance, Place& place) {
  Line& line = m_lines[index];
  if (m_stoppedEarly) {
    line.before = line.after = kPastEnd;
    line.kind = kUnread;
    return;
  }
  const size_t number = static_cast<size_t>(index) + 1;
  // `before` and `after` hold the set instance open on either side of the line. They differ where
  // a header stands.
  line.before = setOpen ? instance : kNoSet;
  const std::string_view all = lineBytes(index);
  const bool oneLine = contentLength(all) <= static_cast<size_t>(kIniLineChunkBytes);
  if (!oneLine && m_reading.firstSplitLine == 0) m_reading.firstSplitLine = number;
  bool nul = false;
  // The line in the pieces the reader takes at a time.
  for (size_t offset = 0, piece = 0; offset < all.size() && !m_stoppedEarly;
       offset += kIniLineChunkBytes, ++piece) {
    std::string_view raw = all.substr(offset, kIniLineChunkBytes);
    uint8_t kind = kSkipped;
    const unsigned char first = static_cast<unsigned char>(raw[0]);
    if (!isBlankByte(first) && !isCommentByte(first)) {
      if (first == '[') {
        if (setOpen) storePlace(place);
        qx::String text = decode(raw);
        // Takes the last ']' of the piece: "[a]b] x" names the set "a]b", and what follows is
        // ignored.
        int close = text.lastIndexOf(L']');
        if (close < 0) {
          // A header without ']' ends the reading; the set before it is already stored.
          setOpen = false;
          m_stoppedEarly = true;
          m_reading.stopLine = number;
          m_reading.stoppedAtHeader = true;
          m_reading.stoppedInPiece = piece > 0;
          kind = kStop;
        } else {
          setOpen = true;
          // Each header gets a new number, so two headers of the same name can still be told
          // apart.
          instance = m_nextInstance++;
          place = Place();
          place.name = text.substring(1, close);
          place.instance = instance;
          place.header = index;
          place.nul = place.name.indexOf(L'\0') >= 0;
          nul = nul || place.nul;
          // Lists every accepted header, including repeated ones, while m_places keeps one entry
          // per folded name.
          m_headers.push_back(Header{fold(place.name), index, instance});
          kind = kHeader;
        }
      } else {
        std::string_view text = raw;
        if (endsLine(text)) text.remove_suffix(1);
        if (text.find('=') == std::string_view::npos) {
          // A key line without '=' ends the reading.
          m_stoppedEarly = true;
          m_reading.stopLine = number;
          m_reading.stoppedInPiece = piece > 0;
          m_openAtStop = setOpen ? instance : kNoSet;
          kind = kStop;
        } else {
          kind = kKey;
          // A key before the first header is marked as a key line but belongs to no set, so no
          // lookup finds it.
          if (setOpen) {
            const bool holdsNul = text.find('\0') != std::string_view::npos;
            nul = nul || holdsNul;
            place.keys.push_back(KeyRef{index, static_cast<uint32_t>(piece), holdsNul});
          }
        }
      }
    }
    // Only the first piece decides the kind of the line. A header in a later piece shows only in
    // `before` and `after`.
    if (piece == 0) line.kind = kind;
  }
  line.after = m_stoppedEarly ? kPastEnd : (setOpen ? instance : kNoSet);
  if (nul) {
    // Counts lines, not pieces: a line with NULs in several pieces adds one.
    if (m_reading.firstNulLine == 0) m_reading.firstNulLine = number;
    ++m_reading.nulLines;
  }
}

void IniDocument::storePlace(Place& place) {
  // A set read again replaces the content; its name keeps the first spelling.
  std::wstring folded = fold(place.name);
  auto it = m_places.find(folded);
  if (it == m_places.end()) {
    m_places.emplace(std::move(folded), std::move(place));
  } else {
    // After "[Net]" and a later "[NET]", the keys, header line and instance are those of the
    // second, and the name stays "Net".
    qx::String first = it->second.name;
    it->second = std::move(place);
    it->second.name = std::move(first);
  }
  place = Place();
}

// A set whose name holds a NUL is treated as missing, though it stays in m_places.
const IniDocument::Place* IniDocument::placeOf(const std::wstring& folded) const {
  auto it = m_places.find(folded);
  return it == m_places.end() || it->second.nul ? nullptr : &it->second;
}

// Builds the lookup order on first use; an order as long as the key list counts as done. This
// writes to the place even from const lookups, so threads sharing a document need a lock.
void IniDocument::sortKeys(const Place& place) const {
  const size_t n = place.keys.size();
  if (place.sorted.size() == n) return;
  std::vector<std::wstring> folded(n);
  for (size_t i = 0; i < n; ++i) {
    std::string_view key, value;
    splitPiece(pieceBytes(place.keys[i]), key, value);
    foldBytes(key, folded[i]);
  }
  place.sorted.resize(n);
  for (size_t i = 0; i < n; ++i) place.sorted[i] = static_cast<uint32_t>(i);
  // Stable, so equal keys stay in file order. value() relies on this to find the last line of a
  // key, keyNames() to find the first.
  std::stable_sort(place.sorted.begin(), place.sorted.end(),
                   [&](uint32_t a, uint32_t b) { return folded[a] < folded[b]; });
  place.leastFrom.resize(n);
  // leastFrom[i] is the smallest file position among sorted[i] and everything after it, filled
  // from the back: sorted {2, 0, 1} gives {0, 0, 1}.
  for (size_t i = n; i-- > 0;)
    place.leastFrom[i] = i + 1 < n ? std::min(place.sorted[i], place.leastFrom[i + 1]) : place.sorted[i];
}

// Returns the half-open range of `sorted` that holds the key, empty when there is none. For the
// keys b, a, B the order is {1, 0, 2}, and "b" gives 1 to 3.
std::pair<size_t, size_t> IniDocument::keyRange(const Place& place,
                                                const std::wstring& folded) const {
  sortKeys(place);
  std::wstring probe;
  // Returns a reference to the shared `probe`, so a result is valid only until the next call. Each
  // comparison below uses just one.
  auto keyOf = [&](uint32_t index) -> const std::wstring& {
    std::string_view key, value;
    splitPiece(pieceBytes(place.keys[index]), key, value);
    foldBytes(key, probe);
    return probe;
  };
  auto lower = std::partition_point(place.sorted.begin(), place.sorted.end(),
                                    [&](uint32_t i) { return keyOf(i) < folded; });
  auto upper = std::partition_point(lower, place.sorted.end(),
                                    [&](uint32_t i) { return !(folded < keyOf(i)); });
  return {static_cast<size_t>(lower - place.sorted.begin()),
          static_cast<size_t>(upper - place.sorted.begin())};
}

// A line number past the end asks for the state after the last line.
int32_t IniDocument::stateAt(uint32_t line) const {
  if (line < m_lines.size()) return m_lines[line].before;
  return m_lines.empty() ? kNoSet : m_lines.back().after;
}

uint32_t IniDocument::entryEnd(uint32_t line) const {
  // Readers that know continuation lines take every indented line that follows a key, up to the
  // next line that starts at its first column, as part of its value; empty lines and comments
  // between them do not end it.
  uint32_t end = line;
  const int32_t instance = m_lines[line].after;
  for (uint32_t next = line + 1; next < m_lines.size(); ++next) {
    const Line& info = m_lines[next];
    // The instances are compared as well because a long line that starts with a blank can hold a
    // header in a later piece.
    if (info.kind != kSkipped || info.before != instance || info.after != instance) break;
    std::string_view bytes = lineBytes(next);
    size_t first = bytes.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string_view::npos) continue;              // an empty line
    if (bytes[first] == '#' || bytes[first] == ';') continue;  // a comment, indented or not
    if (first == 0) break;                                      // starts at the first column
    end = next;
  }
  return end;
}

// The length limit matters: a longer line could start as a comment and still hold a key in a later
// piece. Reading bytes[0] is valid because a line has at least one byte.
bool IniDocument::isCommentLine(uint32_t line) const {
  const Line& info = m_lines[line];
  std::string_view bytes = lineBytes(line);
  return info.kind == kSkipped && info.before == info.after &&
         isCommentByte(static_cast<unsigned char>(bytes[0])) &&
         contentLength(bytes) <= static_cast<size_t>(kIniLineChunkBytes);
}

bool IniDocument::hasSet(const qx::String& set) const {
  const std::wstring folded = fold(set);
  return m_edits.count(folded) != 0 || placeOf(folded) != nullptr;
}

// Pending edits win over the file. `out` may be null when only the state is wanted, and it is
// written only for kFound.
IniDocument::Lookup IniDocument::value(const qx::String& set, const qx::String& key,
                                       qx::String* out) const {
  const std::wstring foldedSet = fold(set);
  const std::wstring foldedKey = fold(key);
  auto edits = m_edits.find(foldedSet);
  if (edits != m_edits.end()) {
    auto edit = edits->second.keys.find(foldedKey);
    if (edit != edits->second.keys.end()) {
      if (out) *out = edit->second.value;
      return Lookup::kFound;
    }
    // An inserted set consists of its edits alone, so a set of that name in the file must not show
    // through.
    if (edits->second.inserted) return Lookup::kMissing;
  }
  const Place* place = placeOf(foldedSet);
  if (place == nullptr) return Lookup::kMissing;
  auto [lower, upper] = keyRange(*place, foldedKey);
  if (lower == upper) return Lookup::kMissing;
  // The reader keeps the value of the last line it read for the key.
  uint32_t last = place->sorted[upper - 1];
  const KeyRef& ref = place->keys[last];
  // Only the last line of the key counts here; a NUL in an earlier duplicate does not matter.
  if (ref.nul) return Lookup::kHoldsNul;
  if (out) {
    std::string_view k, v;
    splitPiece(pieceBytes(ref), k, v);
    *out = decode(v);
  }
  return Lookup::kFound;
}

// The names come out in the order of their folded form, not in file order. emplace keeps an
// existing entry, so the spelling in the file wins over that of an edit.
std::vector<qx::String> IniDocument::setNames() const {
  std::map<std::wstring, qx::String> names;
  for (const auto& [folded, place] : m_places)
    if (!place.nul) names.emplace(folded, place.name);
  for (const auto& [folded, edit] : m_edits) names.emplace(folded, edit.name);
  std::vector<qx::String> out;
  out.reserve(names.size());
  for (auto& entry : names) out.push_back(std::move(entry.second));
  return out;
}

// Here the edits are entered first, so their spelling of a key wins over the one in the file.
// Names are again ordered by folded form.
std::vector<qx::String> IniDocument::keyNames(const qx::String& set) const {
  const std::wstring foldedSet = fold(set);
  std::map<std::wstring, qx::String> names;
  auto edits = m_edits.find(foldedSet);
  if (edits != m_edits.end())
    for (const auto& [folded, edit] : edits->second.keys) names.emplace(folded, edit.key);
  const Place* place = edits != m_edits.end() && edits->second.inserted ? nullptr
                                                                        : placeOf(foldedSet);
  if (place != nullptr) {
    // The first spelling of each key: its first line in file order (sorted keeps file order among
    // equals).
    sortKeys(*place);
    std::wstring folded;
    for (uint32_t index : place->sorted) {
      std::string_view key, value;
      splitPiece(pieceBytes(place->keys[index]), key, value);
      // Leaves out only keys with a NUL in the name. A key whose value holds one is still listed,
      // although value() may answer kHoldsNul for it.
      if (key.find('\0') != std::string_view::npos) continue;
      foldBytes(key, folded);
      if (names.count(folded) == 0) names.emplace(folded, decode(key));
    }
  }
  std::vector<qx::String> out;
  out.reserve(names.size());
  for (auto& entry : names) out.push_back(std::move(entry.second));
  return out;
}
