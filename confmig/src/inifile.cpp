#include "confmig/inifile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "qx/text.h"

namespace {

const wchar_t kPathSeparator = L'\\';
const wchar_t* const kTrimChars = L" \t\r\n";

bool isBlankByte(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isCommentByte(unsigned char c) {
  return c == '#' || c == ';' || c == ':';
}

struct FileCloser {
  void operator()(FILE* f) const { fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool startsWithSubsetPrefix(const qx::String& name, const qx::String& set) {
  const std::wstring& n = name.str();
  const std::wstring& s = set.str();
  return n.size() > s.size() && n.compare(0, s.size(), s) == 0 && n[s.size()] == kPathSeparator;
}

// Appends `text` converted to narrow text in at most `count` bytes (terminator included). A text
// longer than that is cut by the runtime's conversion. False when it cannot be converted at all.
bool appendNarrow(std::string& out, const qx::String& text, int count) {
  std::string buffer(static_cast<size_t>(count), '\0');
  QXRESULT r = QXUnicodeToAnsi(text.getData(), buffer.data(), count);
  if (r < 0 && r != QX_E_BUFFERTOOSMALL) return false;
  out.append(buffer.c_str());
  return true;
}

bool writeAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

mode_t newFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

IniFile::IniFile(const wchar_t* fileName) : m_fileName(fileName) {
  if (load() == -1) throw IniFileException(m_fileName, kIniCannotOpen);
}

std::unique_ptr<IniFile> IniFile::fromText(std::string_view text) {
  std::unique_ptr<IniFile> file(new IniFile(NoLoad{}));
  if (text.empty()) return file;
  std::string copy(text);
  FilePtr stream(fmemopen(copy.data(), copy.size(), "r"));
  if (!stream) throw qx::ResultException(QX_E_OUTOFMEMORY);
  file->read(stream.get());
  return file;
}

IniFile::~IniFile() = default;

bool IniFile::narrowName(const qx::String& name, char (&out)[kIniFileNameBytes]) {
  // A name that does not fit would open a different file; it is refused instead of cut.
  return QXUnicodeToAnsi(name.getData(), out, kIniFileNameBytes) >= 0;
}

int IniFile::load() {
  m_sets.clear();
  char path[kIniFileNameBytes];
  if (!narrowName(m_fileName, path)) return -1;
  FilePtr stream(fopen(path, "r"));
  if (!stream) return -1;
  read(stream.get());
  return 0;
}

void IniFile::read(FILE* stream) {
  char line[kIniLineBufferBytes];
  bool setOpen = false;
  qx::String setName;
  KeyMap keys;

  auto storeOpenSet = [&]() {
    if (setOpen) m_sets.insert_or_assign(setName, std::move(keys));
    keys.clear();
  };

  while (fgets(line, kIniLineChunkBytes + 1, stream) != nullptr) {
    unsigned char first = static_cast<unsigned char>(line[0]);
    if (first == '\0' || isBlankByte(first) || isCommentByte(first)) continue;

    qx::String text(line, -1, nullptr);
    if (first == '[') {
      storeOpenSet();
      int close = text.lastIndexOf(L']');
      if (close < 0) {
        // A header without ']' ends the reading; the set before it is already stored.
        setOpen = false;
        break;
      }
      setName = text.substring(1, close);
      setOpen = true;
      continue;
    }

    if (text.getLength() > 0 && text.getCharAt(text.getLength() - 1) == L'\n')
      text = text.substring(0, text.getLength() - 1);
    int equals = text.indexOf(L'=');
    if (equals < 0) break;  // a key line without '=' ends the reading
    if (!setOpen) continue;
    qx::String key = text.substring(0, equals);
    qx::String value = text.substring(equals + 1);
    key.trim(qx::String(kTrimChars), 3);
    value.trim(qx::String(kTrimChars), 3);
    auto [it, inserted] = keys.try_emplace(key, value);
    if (!inserted) it->second = value;
  }

  if (setOpen && !setName.isEmpty()) m_sets.insert_or_assign(setName, std::move(keys));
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

bool IniFile::writeContent(int fd) const {
  std::string out;
  for (const auto& [set, keys] : m_sets) {
    out += '[';
    if (!appendNarrow(out, set, kIniSetNameBytes)) return false;
    out += "]\n";
    for (const auto& [key, value] : keys) {
      if (!appendNarrow(out, key, kIniKeyBytes)) return false;
      out += '=';
      if (!appendNarrow(out, value, kIniValueBytes)) return false;
      out += '\n';
    }
    out += '\n';
  }
  return writeAll(fd, out);
}

int IniFile::WriteToFile(const wchar_t* fileName) {
  m_lastWriteResult = writeTo(fileName);
  return m_lastWriteResult;
}

int IniFile::writeTo(const wchar_t* fileName) {
  qx::String name = fileName != nullptr ? qx::String(fileName) : m_fileName;
  char narrow[kIniFileNameBytes];
  if (name.isEmpty() || !narrowName(name, narrow)) return 1;

  // Replace the target of a symbolic link rather than the link itself.
  std::string path = narrow;
  struct stat st;
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char resolved[PATH_MAX];
    if (realpath(path.c_str(), resolved) != nullptr) path = resolved;
  }
  mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : newFileMode();

  // The new content goes to a temporary file beside the old one and is renamed over it only
  // when it is whole and on disk, so a failure at any point leaves the old file as it was.
  size_t slash = path.rfind('/');
  std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "/." + base + ".XXXXXX";
  int fd = mkstemp(temp.data());
  if (fd < 0) return 1;

  bool ok = writeContent(fd) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  struct stat written;
  ok = ok && fstat(fd, &written) == 0;
  ok = (close(fd) == 0) && ok;
  ok = ok && rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return 1;
  }
  int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  // Our own write is not a change on disk for checkAndUpdate().
  m_lastModified = static_cast<int32_t>(written.st_mtime);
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
  KeyMap& keys = m_sets[qx::String(set)];
  auto [it, inserted] = keys.try_emplace(qx::String(key), qx::String(value));
  if (!inserted) {
    if (!overwrite) return -1;
    it->second = qx::String(value);
  }
  WriteToFile(nullptr);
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
  auto s = m_sets.find(qx::String(set));
  if (s == m_sets.end()) return QX_E_NOTFOUND;
  auto k = s->second.find(qx::String(key));
  if (k == s->second.end()) return QX_E_NOTFOUND;
  s->second.erase(k);
  WriteToFile(nullptr);
  return 0;
}

int IniFile::DeleteSet(const wchar_t* set) {
  checkAndUpdate();
  internalDeleteSet(qx::String(set));
  WriteToFile(nullptr);
  return 0;
}

void IniFile::internalDeleteSet(const qx::String& set) {
  m_sets.erase(set);
  for (const qx::String& subset : ListSubsets(set.getData())) internalDeleteSet(subset);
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
