// The lines of an INI file and the places of its sets and keys: reading, planning, changing.
#include "inidocument.h"

#include <iterator>
#include <utility>

#include "bytetext.h"

namespace {

const wchar_t* const kTrimChars = L" \t\r\n";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlankByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isCommentByte(unsigned char c) {
  return c == '#' || c == ';' || c == ':';
}

bool endsLine(const std::string& bytes) {
  return !bytes.empty() && bytes.back() == '\n';
}

// The bytes of a line without its line end.
size_t contentLength(const std::string& bytes) {
  return bytes.size() - (endsLine(bytes) ? 1 : 0);
}

}  // namespace

std::wstring IniDocument::fold(const qx::String& name) {
  qx::String folded(name);
  return folded.toLowerCase().str();
}

void IniDocument::clear() {
  m_lines.clear();
  m_byteOrderMark = false;
  m_stoppedEarly = false;
  m_openAtStop = kNoSet;
  m_reading = IniReading();
  m_nextInstance = 0;
  m_places.clear();
  m_headers.clear();
}

void IniDocument::parse(std::string_view bytes, IniFile::SetMap& sets) {
  clear();
  sets.clear();
  // A UTF-8 byte-order mark is not part of the first line; it is kept for writing.
  if (bytes.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    m_byteOrderMark = true;
    bytes.remove_prefix(kByteOrderMark.size());
  }
  for (size_t start = 0; start < bytes.size();) {
    size_t newline = bytes.find('\n', start);
    size_t end = newline == std::string_view::npos ? bytes.size() : newline + 1;
    m_lines.push_back(Line{std::string(bytes.substr(start, end - start)), kNoSet, kNoSet, kSkipped});
    start = end;
  }

  bool setOpen = false;
  int instance = kNoSet;
  qx::String setName;
  IniFile::KeyMap keys;
  Place place{kNoSet, m_lines.end(), {}};
  auto storeOpenSet = [&]() {
    if (setOpen) {
      sets.insert_or_assign(setName, std::move(keys));
      m_places.insert_or_assign(fold(setName), std::move(place));
    }
    keys.clear();
    place = Place{kNoSet, m_lines.end(), {}};
  };

  size_t number = 0;
  for (LinePos pos = m_lines.begin(); pos != m_lines.end(); ++pos) {
    Line& line = *pos;
    ++number;
    if (m_stoppedEarly) {
      line.before = line.after = kPastEnd;
      line.firstPiece = kUnread;
      continue;
    }
    line.before = setOpen ? instance : kNoSet;
    const bool oneLine = contentLength(line.bytes) <= static_cast<size_t>(kIniLineChunkBytes);
    if (!oneLine && m_reading.firstSplitLine == 0) m_reading.firstSplitLine = number;
    std::string_view all = line.bytes;
    // The line in the pieces the reader takes at a time; it sees a piece up to a NUL byte.
    for (size_t offset = 0, piece = 0; offset < all.size() && !m_stoppedEarly;
         offset += kIniLineChunkBytes, ++piece) {
      std::string_view raw = all.substr(offset, kIniLineChunkBytes);
      raw = raw.substr(0, raw.find('\0'));
      int kind = kSkipped;
      unsigned char first = raw.empty() ? 0 : static_cast<unsigned char>(raw[0]);
      if (first != 0 && !isBlankByte(first) && !isCommentByte(first)) {
        qx::String text = decodeKeepingBytes(raw);
        if (first == '[') {
          storeOpenSet();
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
            setName = text.substring(1, close);
            setOpen = true;
            instance = m_nextInstance++;
            place = Place{instance, pos, {}};
            m_headers.push_back(Header{fold(setName), pos, instance});
            kind = kHeader;
          }
        } else {
          if (text.getLength() > 0 && text.getCharAt(text.getLength() - 1) == L'\n')
            text = text.substring(0, text.getLength() - 1);
          int equals = text.indexOf(L'=');
          if (equals < 0) {
            // A key line without '=' ends the reading.
            m_stoppedEarly = true;
            m_reading.stopLine = number;
            m_reading.stoppedInPiece = piece > 0;
            m_openAtStop = setOpen ? instance : kNoSet;
            kind = kStop;
          } else {
            kind = kKey;
            if (setOpen) {
              qx::String key = text.substring(0, equals);
              qx::String value = text.substring(equals + 1);
              key.trim(qx::String(kTrimChars), 3);
              value.trim(qx::String(kTrimChars), 3);
              place.keys.push_back(KeyLine{fold(key), pos, piece == 0 && oneLine});
              auto [it, inserted] = keys.try_emplace(key, value);
              if (!inserted) it->second = value;
            }
          }
        }
      }
      if (piece == 0) line.firstPiece = kind;
    }
    line.after = m_stoppedEarly ? kPastEnd : (setOpen ? instance : kNoSet);
  }
  if (setOpen && !setName.isEmpty()) storeOpenSet();
}

std::string IniDocument::render() const {
  size_t size = m_byteOrderMark ? kByteOrderMark.size() : 0;
  for (const Line& line : m_lines) size += line.bytes.size();
  std::string out;
  out.reserve(size);
  if (m_byteOrderMark) out += kByteOrderMark;
  for (const Line& line : m_lines) out += line.bytes;
  return out;
}

const IniDocument::Place* IniDocument::placeOf(const qx::String& set) const {
  auto it = m_places.find(fold(set));
  return it == m_places.end() ? nullptr : &it->second;
}

int IniDocument::stateAt(LinePos pos) const {
  if (pos != m_lines.end()) return pos->before;
  return m_lines.empty() ? kNoSet : m_lines.back().after;
}

bool IniDocument::isCommentLine(const Line& line) const {
  return line.firstPiece == kSkipped && line.before == line.after && !line.bytes.empty() &&
         isCommentByte(static_cast<unsigned char>(line.bytes[0])) &&
         contentLength(line.bytes) <= static_cast<size_t>(kIniLineChunkBytes);
}

bool IniDocument::planReplace(const qx::String& set, const qx::String& key, std::string line,
                              Edit& edit) {
  const Place* place = placeOf(set);
  if (place == nullptr) return false;
  std::wstring folded = fold(key);
  // The reader keeps the value of the last line it read for the key.
  for (auto it = place->keys.rbegin(); it != place->keys.rend(); ++it) {
    if (it->folded != folded) continue;
    if (!it->whole) return false;  // the line holds more than this key
    const std::string& old = it->line->bytes;
    bool crlf = old.size() >= 2 && old.compare(old.size() - 2, 2, "\r\n") == 0;
    edit.kind = Edit::kReplace;
    edit.at = it->line;
    edit.text = std::move(line) + (crlf ? "\r\n" : "\n");
    return true;
  }
  return false;
}

bool IniDocument::planInsertKey(const qx::String& set, const qx::String& key, std::string line,
                                Edit& edit) {
  const Place* place = placeOf(set);
  if (place == nullptr) return false;
  std::wstring folded = fold(key);
  size_t index = 0;
  while (index < place->keys.size() && place->keys[index].folded <= folded) ++index;
  LinePos at;
  if (index < place->keys.size()) {
    at = place->keys[index].line;
  } else {
    // After the set's last line; unknown when the reading ended inside the set.
    if (place->instance == m_openAtStop) return false;
    at = std::next(place->keys.empty() ? place->header : place->keys.back().line);
  }
  if (stateAt(at) != place->instance) return false;  // inside a line read in pieces
  edit.kind = Edit::kInsertKey;
  edit.at = at;
  edit.text = std::move(line) + "\n";
  edit.set = fold(set);
  edit.key = std::move(folded);
  edit.index = index;
  return true;
}

bool IniDocument::planInsertSet(const qx::String& set, const qx::String& key, std::string header,
                                std::string line, Edit& edit) {
  // The unread rest of the file may hold the set, or the sets it would go among.
  if (m_stoppedEarly) return false;
  std::wstring folded = fold(set);
  size_t index = 0;
  while (index < m_headers.size() && m_headers[index].folded <= folded) ++index;
  LinePos at = m_lines.end();
  if (index < m_headers.size()) {
    at = m_headers[index].line;
    if (at->firstPiece != kHeader) return false;  // the header ends a line read in pieces
    // Above the comment lines that introduce the header; those at the top of the file are the
    // file's own.
    LinePos above = at;
    while (above != m_lines.begin() && isCommentLine(*std::prev(above))) --above;
    if (above != m_lines.begin()) at = above;
  }
  edit.kind = Edit::kInsertSet;
  edit.at = at;
  edit.text = std::move(header) + "\n" + std::move(line) + "\n\n";
  edit.set = std::move(folded);
  edit.key = fold(key);
  edit.index = index;
  return true;
}

bool IniDocument::planRemoveKey(const qx::String& set, const qx::String& key, Edit& edit) {
  const Place* place = placeOf(set);
  if (place == nullptr) return false;
  std::wstring folded = fold(key);
  std::vector<LinePos> removed;
  for (const KeyLine& keyLine : place->keys) {
    if (keyLine.folded != folded) continue;
    if (!keyLine.whole) return false;
    removed.push_back(keyLine.line);
  }
  if (removed.empty()) return false;
  edit.kind = Edit::kRemove;
  edit.removed = std::move(removed);
  return true;
}

bool IniDocument::planRemoveSets(const std::vector<qx::String>& sets, Edit& edit) {
  std::vector<std::wstring> names;
  for (const qx::String& set : sets) names.push_back(fold(set));
  std::vector<LinePos> removed;
  for (const Header& header : m_headers) {
    bool named = false;
    for (const std::wstring& name : names) named = named || name == header.folded;
    if (!named) continue;
    // The block: the header line and the lines below it that stay in its set.
    LinePos pos = header.line;
    if (pos->firstPiece != kHeader || pos->after != header.instance) return false;
    removed.push_back(pos);
    for (++pos; pos != m_lines.end() && pos->before == header.instance &&
                pos->after == header.instance;
         ++pos)
      removed.push_back(pos);
    // It must end where a line starts with another header or with the end of the reading.
    if (pos != m_lines.end() && pos->firstPiece != kHeader && pos->firstPiece != kStop)
      return false;
  }
  edit.kind = Edit::kRemove;
  edit.removed = std::move(removed);
  return true;
}

void IniDocument::insertLines(Edit& edit, const std::string& text) {
  if (edit.at == m_lines.end() && !m_lines.empty() && !endsLine(m_lines.back().bytes)) {
    m_lines.back().bytes += '\n';
    edit.terminated = true;
  }
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    edit.inserted.push_back(
        m_lines.insert(edit.at, Line{text.substr(start, end - start), kNoSet, kNoSet, kSkipped}));
    start = end;
  }
}

void IniDocument::apply(Edit& edit) {
  switch (edit.kind) {
    case Edit::kReplace:
      edit.oldBytes = std::exchange(edit.at->bytes, edit.text);
      break;
    case Edit::kInsertKey:
    case Edit::kInsertSet:
      insertLines(edit, edit.text);
      break;
    case Edit::kRemove:
      for (LinePos pos : edit.removed) {
        edit.takenNext.push_back(std::next(pos));
        edit.taken.splice(edit.taken.end(), m_lines, pos);
      }
      break;
  }
}

void IniDocument::undo(Edit& edit) {
  switch (edit.kind) {
    case Edit::kReplace:
      edit.at->bytes = std::move(edit.oldBytes);
      break;
    case Edit::kInsertKey:
    case Edit::kInsertSet:
      for (LinePos pos : edit.inserted) m_lines.erase(pos);
      if (edit.terminated) m_lines.back().bytes.pop_back();
      break;
    case Edit::kRemove:
      for (size_t i = edit.removed.size(); i-- > 0;)
        m_lines.splice(edit.takenNext[i], edit.taken, edit.removed[i]);
      break;
  }
  edit.inserted.clear();
  edit.terminated = false;
}

void IniDocument::keep(Edit& edit) {
  if (edit.kind == Edit::kInsertKey) {
    Place& place = m_places.at(edit.set);
    LinePos line = edit.inserted.front();
    line->before = line->after = place.instance;
    line->firstPiece = kKey;
    place.keys.insert(place.keys.begin() + static_cast<std::ptrdiff_t>(edit.index),
                      KeyLine{edit.key, line, true});
  } else if (edit.kind == Edit::kInsertSet) {
    const int instance = m_nextInstance++;
    LinePos header = edit.inserted[0];
    header->before = header == m_lines.begin() ? kNoSet : std::prev(header)->after;
    header->firstPiece = kHeader;
    for (size_t i = 1; i < edit.inserted.size(); ++i)
      edit.inserted[i]->before = edit.inserted[i]->after = instance;
    header->after = instance;
    edit.inserted[1]->firstPiece = kKey;
    // The comment lines it went above now follow it, up to the next header.
    for (LinePos pos = edit.at; pos != m_lines.end(); ++pos) {
      pos->before = instance;
      if (pos->firstPiece == kHeader) break;
      pos->after = instance;
    }
    m_headers.insert(m_headers.begin() + static_cast<std::ptrdiff_t>(edit.index),
                     Header{edit.set, header, instance});
    m_places.insert_or_assign(edit.set,
                              Place{instance, header, {KeyLine{edit.key, edit.inserted[1], true}}});
  }
}
