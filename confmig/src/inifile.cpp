#include "confmig/inifile.h"

#include <sys/stat.h>
#include <wchar.h>

#include <optional>
#include <set>
#include <string>

#include "bytetext.h"
#include "inidocument.h"
#include "inistore.h"
#include "qx/text.h"

namespace {

const wchar_t kPathSeparator = L'\\';
const wchar_t* const kTrimChars = L" \t\r\n";

bool startsWithSubsetPrefix(const qx::String& name, const qx::String& set) {
  const std::wstring& n = name.str();
  const std::wstring& s = set.str();
  return n.size() > s.size() && n.compare(0, s.size(), s) == 0 && n[s.size()] == kPathSeparator;
}

bool isTrimmed(const qx::String& text) {
  qx::String trimmed(text);
  return trimmed.trim(qx::String(kTrimChars), 3) == text;
}

// `text` as the file's bytes, when it fits `bytes` (terminator included) and holds no line break.
std::optional<std::string> fileText(const qx::String& text, int bytes) {
  if (text.indexOf(L'\n') >= 0) return std::nullopt;
  try {
    std::string narrow = encodeKeepingBytes(text.str());
    if (narrow.size() + 1 > static_cast<size_t>(bytes)) return std::nullopt;
    return narrow;
  } catch (const qx::Exception&) {
    return std::nullopt;  // a character the default encoding cannot represent
  }
}

// The line "key=value", when the reader reads it back as that key and value.
std::optional<std::string> keyLine(const qx::String& key, const qx::String& value) {
  if (!isTrimmed(key) || !isTrimmed(value) || key.indexOf(L'=') >= 0) return std::nullopt;
  // A first character that would make the line a comment, a skipped line or a header.
  if (!key.isEmpty() && wcschr(L"#;:[\v\f", key.getCharAt(0)) != nullptr) return std::nullopt;
  std::optional<std::string> k = fileText(key, kIniKeyBytes);
  std::optional<std::string> v = fileText(value, kIniValueBytes);
  if (!k || !v) return std::nullopt;
  return *k + "=" + *v;
}

std::optional<std::string> headerLine(const qx::String& set) {
  std::optional<std::string> name = fileText(set, kIniSetNameBytes);
  if (!name) return std::nullopt;
  return "[" + *name + "]";
}

}  // namespace

IniFile::IniFile(NoLoad)
    : m_document(std::make_unique<IniDocument>()), m_store(std::make_unique<IniStore>()) {}

IniFile::IniFile(const wchar_t* fileName, IniAccess access) : IniFile(NoLoad{}) {
  m_fileName = qx::String(fileName);
  m_access = access;
  int32_t failure;
  if (!open(failure)) throw IniFileException(m_fileName, failure);
}

std::unique_ptr<IniFile> IniFile::fromText(std::string_view text) {
  std::unique_ptr<IniFile> file(new IniFile(NoLoad{}));
  file->m_document->parse(text, file->m_sets);
  return file;
}

IniFile::~IniFile() = default;  // the store flushes and unlocks as it goes

IniReading IniFile::reading() const {
  return m_document->reading();
}

bool IniFile::narrowName(const qx::String& name, char (&out)[kIniFileNameBytes]) {
  // A name that does not fit would open a different file; it is refused instead of cut.
  return QXUnicodeToAnsi(name.getData(), out, kIniFileNameBytes) >= 0;
}

bool IniFile::open(int32_t& failure) {
  m_sets.clear();
  m_document->clear();
  failure = kIniCannotOpen;
  char path[kIniFileNameBytes];
  if (!narrowName(m_fileName, path)) return false;
  std::string bytes;
  IniStore::Status status;
  if (m_access == IniAccess::kRead)
    status = IniStore::read(path, bytes);
  else if (m_store->holdsLock())
    status = m_store->reread(bytes) ? IniStore::Status::kOk : IniStore::Status::kCannotOpen;
  else
    status = m_store->lockAndRead(path, bytes);
  switch (status) {
    case IniStore::Status::kOk:
      m_document->parse(bytes, m_sets);
      return true;
    case IniStore::Status::kNotRegular:
      failure = kIniNotRegularFile;
      return false;
    case IniStore::Status::kUnsafeLink:
      failure = kIniUnsafeLink;
      return false;
    default:
      return false;
  }
}

int IniFile::load() {
  int32_t failure;
  return open(failure) ? 0 : -1;
}

int32_t IniFile::checkAndUpdate() {
  char path[kIniFileNameBytes];
  if (!narrowName(m_fileName, path)) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  int32_t modified = static_cast<int32_t>(st.st_mtime);
  if (modified > m_lastModified) load();
  m_lastModified = modified;
  return modified;
}

int IniFile::writeBytes(const wchar_t* fileName, const std::string& bytes) {
  qx::String name = fileName != nullptr ? qx::String(fileName) : m_fileName;
  char narrow[kIniFileNameBytes];
  if (name.isEmpty() || !narrowName(name, narrow)) return 1;
  time_t modified = 0;
  const bool own = fileName == nullptr || name == m_fileName;
  if (!m_store->replace(narrow, bytes, own, &modified)) return 1;
  // Our own write is not a change on disk for checkAndUpdate().
  m_lastModified = static_cast<int32_t>(modified);
  return 0;
}

int IniFile::WriteToFile(const wchar_t* fileName) {
  m_lastWriteResult = writeBytes(fileName, m_document->render());
  return m_lastWriteResult;
}

QXRESULT IniFile::commit() {
  return m_store->sync() ? QX_S_OK : QX_E_FAIL;
}

int IniFile::writeEdit(bool planned, IniEdit& edit) {
  if (!planned) return 1;
  m_document->apply(edit);
  if (writeBytes(nullptr, m_document->render()) != 0) {
    m_document->undo(edit);
    return 1;
  }
  m_document->keep(edit);
  return 0;
}

QXRESULT IniFile::GetValue(const wchar_t* set, const wchar_t* key, wchar_t* out,
                           size_t count) const {
  qx::String value;
  QXRESULT r = GetValue(set, key, value);
  if (r < 0) return r;
  size_t length = static_cast<size_t>(value.getLength());
  if (out == nullptr || length + 1 > count) return QX_E_BUFFERTOOSMALL;
  wmemcpy(out, value.getData(), length + 1);
  return 0;
}

QXRESULT IniFile::GetValue(const wchar_t* set, const wchar_t* key, qx::String& out) const {
  auto s = m_sets.find(qx::String(set));
  if (s == m_sets.end()) return QX_E_NOTFOUND;
  auto k = s->second.find(qx::String(key));
  if (k == s->second.end()) return QX_E_NOTFOUND;
  out = k->second;
  return 0;
}

int IniFile::AddKey(const wchar_t* set, const wchar_t* key, const wchar_t* value, bool overwrite) {
  qx::String setName(set);
  qx::String keyName(key);
  auto s = m_sets.find(setName);
  if (s != m_sets.end() && s->second.count(keyName) != 0 && !overwrite) return -1;
  m_lastWriteResult = storeKey(setName, keyName, qx::String(value));
  return 0;
}

int IniFile::storeKey(const qx::String& set, const qx::String& key, const qx::String& value) {
  auto s = m_sets.find(set);
  const bool setExists = s != m_sets.end();
  auto k = setExists ? s->second.find(key) : IniFile::KeyMap::iterator();
  const bool keyExists = setExists && k != s->second.end();
  // Names as first stored.
  const qx::String& storedSet = setExists ? s->first : set;
  const qx::String& storedKey = keyExists ? k->first : key;

  std::optional<std::string> line = keyLine(storedKey, value);
  if (!line) return 1;
  IniEdit edit;
  bool planned;
  if (keyExists) {
    planned = m_document->planReplace(storedSet, storedKey, std::move(*line), edit);
  } else if (setExists) {
    planned = m_document->planInsertKey(storedSet, storedKey, std::move(*line), edit);
  } else {
    std::optional<std::string> header = headerLine(set);
    planned = header &&
              m_document->planInsertSet(set, key, std::move(*header), std::move(*line), edit);
  }
  if (writeEdit(planned, edit) != 0) return 1;
  if (keyExists)
    k->second = value;
  else
    m_sets[set].emplace(key, value);
  return 0;
}

bool IniFile::KeyExists(const wchar_t* set, const wchar_t* key) const {
  auto s = m_sets.find(qx::String(set));
  return s != m_sets.end() && s->second.count(qx::String(key)) != 0;
}

bool IniFile::SetExists(const wchar_t* set) const {
  return m_sets.count(qx::String(set)) != 0 || !ListSubsets(set).empty();
}

std::vector<qx::String> IniFile::ListSets() const {
  std::vector<qx::String> names;
  for (const auto& entry : m_sets) names.push_back(entry.first);
  return names;
}

std::vector<qx::String> IniFile::ListKeys(const wchar_t* set) const {
  std::vector<qx::String> names;
  auto s = m_sets.find(qx::String(set));
  if (s != m_sets.end())
    for (const auto& entry : s->second) names.push_back(entry.first);
  return names;
}

std::vector<qx::String> IniFile::ListSubsets(const wchar_t* set) const {
  qx::String prefix(set);
  std::vector<qx::String> names;
  for (const auto& entry : m_sets)
    if (startsWithSubsetPrefix(entry.first, prefix)) names.push_back(entry.first);
  return names;
}

QXRESULT IniFile::DeleteKey(const wchar_t* set, const wchar_t* key) {
  checkAndUpdate();
  if (!KeyExists(set, key)) return QX_E_NOTFOUND;
  IniEdit edit;
  bool planned = m_document->planRemoveKey(qx::String(set), qx::String(key), edit);
  m_lastWriteResult = writeEdit(planned, edit);
  // What is left is what the file now says.
  if (m_lastWriteResult == 0) m_document->parse(m_document->render(), m_sets);
  return 0;
}

int IniFile::DeleteSet(const wchar_t* set) {
  checkAndUpdate();
  std::vector<qx::String> sets = ListSubsets(set);
  sets.push_back(qx::String(set));
  IniEdit edit;
  bool planned = m_document->planRemoveSets(sets, edit);
  m_lastWriteResult = writeEdit(planned, edit);
  if (m_lastWriteResult == 0) m_document->parse(m_document->render(), m_sets);
  return 0;
}

IniFileKeyIterator::IniFileKeyIterator(IniFile& file, const wchar_t* set)
    : IniFileIteratorBase(qx::String(set)) {
  file.checkAndUpdate();
  auto s = file.m_sets.find(m_setName);
  if (s != file.m_sets.end()) {
    for (const auto& entry : s->second) m_names.push_back(entry.first);
  } else if (!file.SetExists(set)) {
    throw IniFileException(m_setName, kIniSetNotFound);
  }
}

qx::String IniFileKeyIterator::next() {
  if (m_cursor >= m_names.size()) throw IniFileException(qx::String(), kIniNoMoreNames);
  return m_names[m_cursor++];
}

IniFileSetIterator::IniFileSetIterator(IniFile& file, const wchar_t* set)
    : IniFileIteratorBase(qx::String(set)) {
  std::set<qx::String> children;
  int skip = m_setName.getLength() + 1;
  for (const auto& entry : file.m_sets) {
    if (!startsWithSubsetPrefix(entry.first, m_setName)) continue;
    int end = entry.first.indexOf(kPathSeparator, skip);
    children.insert(entry.first.substring(skip, end));
  }
  m_names.assign(children.begin(), children.end());
}

qx::String IniFileSetIterator::next() {
  if (m_cursor >= m_names.size()) throw IniFileException(qx::String(), kIniNoMoreNames);
  return m_names[m_cursor++];
}
