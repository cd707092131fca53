// The changes of an INI document: where each goes, taking them back, and writing the lines out.
#include <wchar.h>

#include <algorithm>
#include <optional>
#include <unordered_map>
#include <utility>

#include "bytetext.h"
#include "inidocument.h"
#include "qx/exception.h"

namespace {

const wchar_t* const kTrimChars = L" \t\r\n";

const wchar_t* const kCrOnly =
    L"the file's lines end in a carriage return alone, which other readers take as line breaks "
    L"that this reader does not see; it is not written into";
const wchar_t* const kContinued =
    L"has continuation lines that other readers take as part of its value; not changed";
const wchar_t* const kSharedLine =
    L"its line is longer than 510 bytes and holds more than this setting; not changed";
const wchar_t* const kInsidePieces =
    L"its place is inside a line longer than 510 bytes, which the reader reads in pieces";
const wchar_t* const kUnreadPlace =
    L"its place is where the reading of the file ended early (see above), which cannot be told";

void refuse(std::wstring* why, const std::wstring& text) {
  if (why != nullptr) *why = text;
}

bool isTrimmed(const qx::String& text) {
  qx::String trimmed(text);
  return trimmed.trim(qx::String(kTrimChars), 3) == text;
}

// `text` as the file's bytes, when it fits `bytes` (terminator included) and holds no line break.
std::optional<std::string> fileText(const qx::String& text, int bytes, const wchar_t* what,
                                    std::wstring* why) {
  if (text.indexOf(L'\n') >= 0 || text.indexOf(L'\r') >= 0) {
    refuse(why, std::wstring(what) + L" holds a line break");
    return std::nullopt;
  }
  std::string narrow;
  try {
    narrow = encodeKeepingBytes(text.str());
  } catch (const qx::Exception&) {
    refuse(why, std::wstring(what) + L" holds a character the default encoding cannot write");
    return std::nullopt;
  }
  if (narrow.size() + 1 > static_cast<size_t>(bytes)) {
    refuse(why, std::wstring(what) + L" is longer than " + std::to_wstring(bytes - 1) + L" bytes");
    return std::nullopt;
  }
  return narrow;
}

// The line "key=value", when the reader reads it back as that key and value.
std::optional<std::string> keyLine(const qx::String& key, const qx::String& value,
                                   std::wstring* why) {
  if (!isTrimmed(key) || !isTrimmed(value)) {
    refuse(why, L"its name or value begins or ends with a blank, which the reader would trim");
    return std::nullopt;
  }
  if (key.indexOf(L'=') >= 0) {
    refuse(why, L"its name holds \"=\"");
    return std::nullopt;
  }
  // A first character that would make the line a comment, a skipped line or a header.
  if (!key.isEmpty() && wcschr(L"#;:[\v\f", key.getCharAt(0)) != nullptr) {
    refuse(why, L"its name begins with a character that makes the line a comment or a header");
    return std::nullopt;
  }
  std::optional<std::string> k = fileText(key, kIniKeyBytes, L"its name", why);
  if (!k) return std::nullopt;
  std::optional<std::string> v = fileText(value, kIniValueBytes, L"its value", why);
  if (!v) return std::nullopt;
  return *k + "=" + *v;
}

std::optional<std::string> headerLine(const qx::String& set, std::wstring* why) {
  std::optional<std::string> name = fileText(set, kIniSetNameBytes, L"its section name", why);
  if (!name) return std::nullopt;
  return "[" + *name + "]";
}

bool isBlankLine(std::string_view bytes) {
  return bytes.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos;
}

}  // namespace

bool IniDocument::planKey(const Place& place, const std::wstring& key, KeyEdit& edit,
                          std::wstring* why) const {
  auto [lower, upper] = keyRange(place, key);
  if (lower != upper) {
    // A key the reader holds: the last line it read for it is replaced.
    const KeyRef& ref = place.keys[place.sorted[upper - 1]];
    std::string_view bytes = lineBytes(ref.line);
    if (ref.piece != 0 || bytes.size() - (bytes.back() == '\n') > kIniLineChunkBytes) {
      refuse(why, kSharedLine);
      return false;
    }
    if (entryEnd(ref.line) != ref.line) {
      refuse(why, kContinued);
      return false;
    }
    edit.inserted = false;
    edit.at = ref.line;
    return true;
  }
  // A new key: after the entry before the first key line, in file order, that sorts after it.
  const size_t successor =
      upper < place.sorted.size() ? place.leastFrom[upper] : place.keys.size();
  if (successor == place.keys.size() && place.instance == m_openAtStop) {
    refuse(why, kUnreadPlace);  // the set goes on where the reading stopped
    return false;
  }
  uint32_t previous = place.header;
  if (successor > 0) {
    const KeyRef& before = place.keys[successor - 1];
    if (successor < place.keys.size() && place.keys[successor].line == before.line) {
      refuse(why, kInsidePieces);
      return false;
    }
    previous = entryEnd(before.line);
  }
  const uint32_t at = previous + 1;
  if (stateAt(at) != place.instance) {
    refuse(why, kInsidePieces);
    return false;
  }
  edit.inserted = true;
  edit.at = at;
  return true;
}

bool IniDocument::planSet(const std::wstring& set, uint32_t& at, std::wstring* why) const {
  // The unread rest of the file may hold the set, or the sets it would go among.
  if (m_stoppedEarly) {
    refuse(why, kUnreadPlace);
    return false;
  }
  const size_t n = m_headers.size();
  if (m_headersSorted.size() != n) {
    m_headersSorted.resize(n);
    for (size_t i = 0; i < n; ++i) m_headersSorted[i] = static_cast<uint32_t>(i);
    std::stable_sort(m_headersSorted.begin(), m_headersSorted.end(), [&](uint32_t a, uint32_t b) {
      return m_headers[a].folded < m_headers[b].folded;
    });
    m_headersLeastFrom.resize(n);
    for (size_t i = n; i-- > 0;)
      m_headersLeastFrom[i] =
          i + 1 < n ? std::min(m_headersSorted[i], m_headersLeastFrom[i + 1]) : m_headersSorted[i];
  }
  auto after = std::partition_point(m_headersSorted.begin(), m_headersSorted.end(),
                                    [&](uint32_t i) { return !(set < m_headers[i].folded); });
  const size_t position = static_cast<size_t>(after - m_headersSorted.begin());
  at = static_cast<uint32_t>(m_lines.size());
  if (position == n) return true;  // at the end of the file
  at = m_headers[m_headersLeastFrom[position]].line;
  if (m_lines[at].kind != kHeader) {
    refuse(why, kInsidePieces);  // the header ends a line read in pieces
    return false;
  }
  // Above the comment lines that introduce the header; those at the top of the file are the
  // file's own.
  uint32_t above = at;
  while (above > 0 && isCommentLine(above - 1)) --above;
  if (above > 0) at = above;
  return true;
}

bool IniDocument::setKey(const qx::String& set, const qx::String& key, const qx::String& value,
                         std::wstring* why) {
  if (m_reading.crOnly) {
    refuse(why, kCrOnly);
    return false;
  }
  const std::wstring foldedSet = fold(set);
  const std::wstring foldedKey = fold(key);
  Undo undo{foldedSet, foldedKey, false, KeyEdit(), false};

  auto edits = m_edits.find(foldedSet);
  if (edits != m_edits.end()) {
    auto found = edits->second.keys.find(foldedKey);
    if (found != edits->second.keys.end()) {
      // Changed before: the same line, with the name as stored.
      std::optional<std::string> line = keyLine(found->second.key, value, why);
      if (!line) return false;
      undo.hadKey = true;
      undo.old = found->second;
      found->second.value = value;
      found->second.line = std::move(*line);
      m_undo.push_back(std::move(undo));
      return true;
    }
    if (edits->second.inserted) {
      // A key of a set this document adds.
      std::optional<std::string> line = keyLine(key, value, why);
      if (!line) return false;
      edits->second.keys.emplace(foldedKey, KeyEdit{key, value, std::move(*line), true, 0});
      m_undo.push_back(std::move(undo));
      return true;
    }
  }

  if (const Place* place = placeOf(foldedSet)) {
    KeyEdit edit;
    auto [lower, upper] = keyRange(*place, foldedKey);
    if (lower != upper) {
      // The name as first spelled in the set.
      std::string_view k, v;
      splitPiece(pieceBytes(place->keys[place->sorted[lower]]), k, v);
      edit.key = decode(k);
    } else {
      edit.key = key;
    }
    std::optional<std::string> line = keyLine(edit.key, value, why);
    if (!line || !planKey(*place, foldedKey, edit, why)) return false;
    edit.value = value;
    edit.line = std::move(*line);
    if (edits == m_edits.end()) {
      SetEdit setEdit;
      setEdit.name = place->name;
      edits = m_edits.emplace(foldedSet, std::move(setEdit)).first;
      undo.createdSet = true;
    }
    edits->second.keys.emplace(foldedKey, std::move(edit));
    m_undo.push_back(std::move(undo));
    return true;
  }

  // A set the file does not have.
  std::optional<std::string> header = headerLine(set, why);
  if (!header) return false;
  std::optional<std::string> line = keyLine(key, value, why);
  if (!line) return false;
  SetEdit setEdit;
  if (!planSet(foldedSet, setEdit.at, why)) return false;
  setEdit.name = set;
  setEdit.inserted = true;
  setEdit.header = std::move(*header);
  setEdit.keys.emplace(foldedKey, KeyEdit{key, value, std::move(*line), true, 0});
  m_edits.emplace(foldedSet, std::move(setEdit));
  undo.createdSet = true;
  m_undo.push_back(std::move(undo));
  return true;
}

void IniDocument::rollback(size_t mark) {
  while (m_undo.size() > mark) {
    Undo& undo = m_undo.back();
    auto edits = m_edits.find(undo.set);
    if (undo.createdSet) {
      m_edits.erase(edits);
    } else if (undo.hadKey) {
      edits->second.keys[undo.key] = std::move(undo.old);
    } else {
      edits->second.keys.erase(undo.key);
    }
    m_undo.pop_back();
  }
}

bool IniDocument::renderLines(const Sink& sink, const std::vector<bool>* dropped) const {
  // The changes by the base line they go before (or replace).
  struct Anchor {
    std::vector<const KeyEdit*> keys;
    std::vector<const SetEdit*> sets;
  };
  std::map<uint32_t, Anchor> anchors;
  std::unordered_map<uint32_t, const KeyEdit*> replaced;
  for (const auto& [folded, edits] : m_edits) {
    if (edits.inserted) {
      anchors[edits.at].sets.push_back(&edits);
      continue;
    }
    for (const auto& [key, edit] : edits.keys) {
      if (edit.inserted)
        anchors[edit.at].keys.push_back(&edit);
      else
        replaced.emplace(edit.at, &edit);
    }
  }

  // Where something other than the file's own lines goes; between those places the lines are
  // written as they are, in one piece each.
  std::vector<uint32_t> places;
  for (const auto& entry : anchors) places.push_back(entry.first);
  for (const auto& entry : replaced) places.push_back(entry.first);
  const uint32_t count = static_cast<uint32_t>(m_lines.size());
  for (uint32_t index = 0; dropped != nullptr && index < count; ++index)
    if ((*dropped)[index]) places.push_back(index);
  std::sort(places.begin(), places.end());
  places.erase(std::unique(places.begin(), places.end()), places.end());

  bool lastBlank = true;  // nothing before the first line: no empty line needed
  bool needEnd = false;   // the last line written lacks its line end
  auto line = [&](std::string_view bytes, std::string_view end) {
    if (needEnd && !sink(m_lineEnd)) return false;
    needEnd = false;
    return sink(bytes) && sink(end);
  };
  uint32_t next = 0;  // the first of the file's lines not yet written or passed
  // The file's lines from `next` up to `end`, as they are.
  auto lines = [&](uint32_t end) {
    if (end <= next) return true;
    const size_t to = end < count ? m_lines[end].start : m_bytes.size();
    if (!line(std::string_view(m_bytes).substr(m_lines[next].start, to - m_lines[next].start), ""))
      return false;
    const std::string_view last = lineBytes(end - 1);
    lastBlank = isBlankLine(last);
    needEnd = last.back() != '\n';
    next = end;
    return true;
  };
  if (m_byteOrderMark && !sink("\xEF\xBB\xBF")) return false;
  for (uint32_t place : places) {
    if (!lines(place)) return false;
    auto anchor = anchors.find(place);
    if (anchor != anchors.end()) {
      for (const KeyEdit* edit : anchor->second.keys) {
        if (!line(edit->line, m_lineEnd)) return false;
        lastBlank = false;
      }
      for (const SetEdit* set : anchor->second.sets) {
        if (!lastBlank && !line("", m_lineEnd)) return false;
        if (!line(set->header, m_lineEnd)) return false;
        for (const auto& [key, edit] : set->keys)
          if (!line(edit.line, m_lineEnd)) return false;
        if (!line("", m_lineEnd)) return false;
        lastBlank = true;
      }
    }
    if (place == count) break;
    if (dropped != nullptr && (*dropped)[place]) {
      next = place + 1;
      continue;
    }
    auto change = replaced.find(place);
    if (change == replaced.end()) continue;  // the line stays, written with those after it
    // A replaced line ends as it did; a last line without a line end gets the file's.
    std::string_view bytes = lineBytes(place);
    std::string_view end = m_lineEnd;
    if (bytes.back() == '\n')
      end = bytes.size() >= 2 && bytes[bytes.size() - 2] == '\r' ? "\r\n" : "\n";
    if (!line(change->second->line, end)) return false;
    lastBlank = false;
    next = place + 1;
  }
  return lines(count);
}

bool IniDocument::render(const Sink& sink) const {
  return renderLines(sink, nullptr);
}

std::string IniDocument::render() const {
  std::string out;
  out.reserve(m_bytes.size());
  render([&](std::string_view bytes) {
    out.append(bytes);
    return true;
  });
  return out;
}

bool IniDocument::renderWithout(const std::function<bool(const IniDocument&, std::vector<bool>&)>& mark,
                                std::string& out) const {
  // The lines to drop are found among the file's lines alone: changes are written in first.
  IniDocument flat;
  flat.parse(render());
  std::vector<bool> dropped(flat.m_lines.size(), false);
  if (!mark(flat, dropped)) return false;
  out.clear();
  return flat.renderLines(
      [&](std::string_view bytes) {
        out.append(bytes);
        return true;
      },
      &dropped);
}

bool IniDocument::renderWithoutKey(const qx::String& set, const qx::String& key,
                                   std::string& out) const {
  return renderWithout(
      [&](const IniDocument& flat, std::vector<bool>& dropped) {
        const Place* place = flat.placeOf(fold(set));
        if (place == nullptr) return false;
        auto [lower, upper] = flat.keyRange(*place, fold(key));
        if (lower == upper) return false;
        for (size_t i = lower; i < upper; ++i) {
          const KeyRef& ref = place->keys[place->sorted[i]];
          std::string_view bytes = flat.lineBytes(ref.line);
          if (ref.piece != 0 || bytes.size() - (bytes.back() == '\n') > kIniLineChunkBytes)
            return false;
          for (uint32_t line = ref.line, end = flat.entryEnd(ref.line); line <= end; ++line)
            dropped[line] = true;
        }
        return true;
      },
      out);
}

bool IniDocument::renderWithoutSets(const std::vector<qx::String>& sets, std::string& out) const {
  std::vector<std::wstring> names;
  for (const qx::String& set : sets) names.push_back(fold(set));
  return renderWithout(
      [&](const IniDocument& flat, std::vector<bool>& dropped) {
        const std::vector<Line>& lines = flat.m_lines;
        for (const Header& header : flat.m_headers) {
          if (std::find(names.begin(), names.end(), header.folded) == names.end()) continue;
          // The block: the header line and the lines below it that stay in its set.
          uint32_t line = header.line;
          const int32_t instance = header.instance;
          if (lines[line].kind != kHeader || lines[line].after != instance) return false;
          dropped[line] = true;
          for (++line; line < lines.size() && lines[line].before == instance &&
                       lines[line].after == instance;
               ++line)
            dropped[line] = true;
          // It must end where a line starts with another header or with the end of the reading.
          if (line < lines.size() && lines[line].kind != kHeader && lines[line].kind != kStop)
            return false;
        }
        return true;
      },
      out);
}
