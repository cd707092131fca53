/*
 * Keeps an INI file on disk and its parsed content in step: the store reads, locks and writes the
 * file, while the document holds the bytes and the changes made to them. A change goes into the
 * document first, which may refuse it, and is then queued in m_pending until a write takes the
 * whole queue to disk. When another program has changed a held file in the meantime, the write
 * reads it again, makes the queued changes on the new content and tries once more. Deletions
 * instead render the text without the unwanted lines, write that and parse it as the new content.
 */
#include "confmig/inifile.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <wchar.h>

#include <set>
#include <string>

#include "inidocument.h"
#include "inistore.h"
#include "qx/text.h"

namespace {

const wchar_t kPathSeparator = L'\\';
// How often a write may find the file changed by another program, be made again on the file as
// it then is, and find it changed again, before it gives up.
constexpr int kRewritesTolerated = 10;

// The name must be longer than the set and have the separator right after it, so for "net" the
// name "net\proxy" matches, while "network" and "net" itself do not.
bool startsWithSubsetPrefix(const qx::String& name, const qx::String& set) {
  const std::wstring& n = name.str();
  const std::wstring& s = set.str();
  return n.size() > s.size() && n.compare(0, s.size(), s) == 0 && n[s.size()] == kPathSeparator;
}

std::wstring systemReason(int error) {
  return qx::String(strerror(error), -1, nullptr).str();
}

}  // namespace

// Renders the document as it is when the store calls, not as it is now, so one Render serves every
// attempt of writeOwn even after the document was parsed anew.
IniStore::Render IniFile::renderDocument() const {
  return [this](const IniStore::Sink& sink) { return m_document->render(sink); };
}

// Holds a reference, so `bytes` must outlive the Render. The deletions rely on this: they pass a
// string that is still empty and is filled by their prepare step before the store renders.
IniStore::Render IniFile::renderBytes(const std::string& bytes) {
  return [&bytes](const IniStore::Sink& sink) { return sink(bytes); };
}

IniFile::IniFile(NoLoad)
    : m_document(std::make_unique<IniDocument>()), m_store(std::make_unique<IniStore>()) {}

// The access mode must be set before open(), which chooses by it between a plain read and taking
// the lock.
IniFile::IniFile(const wchar_t* fileName, IniAccess access) : IniFile(NoLoad{}) {
  m_fileName = qx::String(fileName);
  m_access = access;
  int32_t failure;
  qx::String reason;
  if (!open(failure, reason)) throw IniFileException(m_fileName, failure, reason);
}

// The result has no file name, so writeOwn() refuses to write it; WriteToFile() with a name can
// still save a copy.
std::unique_ptr<IniFile> IniFile::fromText(std::string_view text) {
  std::unique_ptr<IniFile> file(new IniFile(NoLoad{}));
  file->m_document->parse(std::string(text));
  return file;
}

IniFile::~IniFile() = default;  // the store lets go of the file and its lock

IniReading IniFile::reading() const {
  return m_document->reading();
}

bool IniFile::narrowName(const qx::String& name, char (&out)[kIniFileNameBytes]) {
  // A name that does not fit would open a different file; it is refused instead of cut.
  return QXUnicodeToAnsi(name.getData(), out, kIniFileNameBytes) >= 0;
}

// The old content and the pending changes are dropped before anything is read, so after a failure
// the document is empty rather than stale. `failure` starts as kIniCannotOpen and is replaced only
// where a more exact cause is known.
bool IniFile::open(int32_t& failure, qx::String& reason) {
  m_document->clear();
  m_pending.clear();
  failure = kIniCannotOpen;
  char path[kIniFileNameBytes];
  if (!narrowName(m_fileName, path)) return false;
  std::string bytes;
  int error = 0;
  IniStore::Status status;
  if (m_access == IniAccess::kRead)
    status = IniStore::read(path, bytes, &error, &m_regular);
  else if (m_store->holdsFile())
    status = m_store->reread(bytes, &error) ? IniStore::Status::kOk : IniStore::Status::kCannotOpen;
  else
    status = m_store->lockAndRead(path, bytes, &error);
  switch (status) {
    case IniStore::Status::kOk:
      m_document->parse(std::move(bytes));
      return true;
    case IniStore::Status::kNotRegular:
    case IniStore::Status::kDirectory:
      failure = kIniNotRegularFile;
      return false;
    case IniStore::Status::kUnsafeLink:
      failure = kIniUnsafeLink;
      return false;
    case IniStore::Status::kUnsafeFile:
      failure = kIniUnsafeFile;
      return false;
    case IniStore::Status::kTooLarge:
      // The shift by 20 turns bytes into MiB: 1048576 bytes give 1.
      reason = qx::String((L"it holds more than " + std::to_wstring(kIniInputCapBytes >> 20) +
                           L" MiB, the most read from an input that is not a regular file")
                              .c_str());
      return false;
    default:
      if (error != 0) reason = qx::String(systemReason(error).c_str());
      return false;
  }
}

int IniFile::load() {
  int32_t failure;
  qx::String reason;
  return open(failure, reason) ? 0 : -1;
}

// Returns the file's modification time in seconds, or -1 with the content left alone when the name
// does not fit or the file cannot be looked up. A reload goes through open() and so also drops the
// pending changes.
int32_t IniFile::checkAndUpdate() {
  char path[kIniFileNameBytes];
  if (!narrowName(m_fileName, path)) return -1;
  struct stat st;
  if (stat(path, &st) != 0) return -1;
  int32_t modified = static_cast<int32_t>(st.st_mtime);
  // A pipe or a device was read to its end: there is nothing to read again.
  if (modified > m_lastModified && (m_regular || m_access == IniAccess::kUpdate)) load();
  m_lastModified = modified;
  return modified;
}

// `prepare` runs before each attempt and must bring whatever `render` reads up to date with the
// document as last parsed. When it gives false, nothing is written and `why` may stay empty.
bool IniFile::writeOwn(const std::function<bool()>& prepare, const IniStore::Render& render,
                       std::wstring& why) {
  char path[kIniFileNameBytes];
  if (m_fileName.isEmpty() || !narrowName(m_fileName, path)) {
    why = L"the content has no file of its own";
    return false;
  }
  int error = 0;
  time_t modified = 0;
  // With no file held there is no comparing with another program's edits: the file is written by
  // name, in one attempt.
  if (!m_store->holdsFile()) {
    if (!prepare() || !m_store->writeFile(path, render, &error, &modified)) {
      if (error != 0) why = systemReason(error);
      return false;
    }
    m_lastModified = static_cast<int32_t>(modified);  // our own write is no change on disk
    return true;
  }
  // Counts from 0 up to and including the limit, so with 10 rewrites tolerated there are at most
  // 11 attempts.
  for (int rewrites = 0; rewrites <= kRewritesTolerated; ++rewrites) {
    if (!prepare()) return false;
    switch (m_store->replace(render, &error, &modified)) {
      case IniStore::Replace::kDone:
        m_lastModified = static_cast<int32_t>(modified);
        return true;
      case IniStore::Replace::kFailed:
        why = systemReason(error);
        return false;
      case IniStore::Replace::kChanged: {
        // Another program changed the file: its edit is kept, and this change made on it again.
        std::string now;
        if (!m_store->reread(now, &error)) {
          why = L"the file changed while being written and could not be read again: " +
                systemReason(error);
          return false;
        }
        // Parsing drops every change in the document, so the next round's prepare has to make them
        // again.
        m_document->parse(std::move(now));
        break;
      }
    }
  }
  why = L"the file kept being changed by another program while being written";
  return false;
}

// Gives one result per pending change, in the same order. The queue is emptied whether or not the
// write succeeds, so a failed change is not tried again by a later write.
bool IniFile::writePending(std::vector<IniChangeResult>& results) {
  results.assign(m_pending.size(), IniChangeResult());
  bool first = true;
  std::wstring why;
  // The pending changes, made again on the file as read again when it changed, each change
  // deciding again.
  auto prepare = [&]() {
    // On the first attempt the changes are already in the document, put there by AddKey. Only
    // after a re-read do they have to be made again.
    if (!first) {
      for (size_t i = 0; i < m_pending.size(); ++i) {
        // A change that was refused or found its key present in an earlier round stays out,
        // whatever the file holds now.
        if (results[i].kind != IniChangeResult::kWritten) continue;
        const Change& change = m_pending[i];
        std::wstring refused;
        // If another program has meanwhile added the key, a change that may not overwrite gives
        // way and the other value stays. The remaining changes still go in.
        if (!change.overwrite && m_document->value(change.set, change.key, nullptr) !=
                                     IniDocument::Lookup::kMissing) {
          results[i].kind = IniChangeResult::kExists;
        } else if (!m_document->setKey(change.set, change.key, change.value, &refused)) {
          results[i] = IniChangeResult{IniChangeResult::kFailed, refused};
        }
      }
    }
    first = false;
    return true;
  };
  const bool ok = writeOwn(prepare, renderDocument(), why);
  if (ok) {
    m_document->settle();
  } else {
    // Takes back everything since the last settle(), so the document does not show values that
    // never reached the file.
    m_document->rollback(0);
    // Changes that already had their own outcome keep it; only those still counted as written take
    // the reason of the failed write.
    for (IniChangeResult& result : results)
      if (result.kind == IniChangeResult::kWritten) result = {IniChangeResult::kFailed, why};
  }
  m_pending.clear();
  return ok;
}

// Without a name, or with the file's own, this writes the file itself and the pending changes with
// it. Another name gets a copy that includes those changes, but they stay pending for the own
// file. Returns 0 for success and 1 for failure.
int IniFile::WriteToFile(const wchar_t* fileName) {
  qx::String name = fileName != nullptr ? qx::String(fileName) : m_fileName;
  if (fileName == nullptr || name == m_fileName) {
    std::vector<IniChangeResult> results;
    std::wstring why;
    bool ok = m_pending.empty() ? writeOwn([] { return true; }, renderDocument(), why)
                                : writePending(results);
    m_lastWriteResult = ok ? 0 : 1;
    return m_lastWriteResult;
  }
  char narrow[kIniFileNameBytes];
  int error = 0;
  time_t modified = 0;
  m_lastWriteResult =
      !name.isEmpty() && narrowName(name, narrow) &&
              m_store->writeFile(narrow, renderDocument(), &error, &modified)
          ? 0
          : 1;
  return m_lastWriteResult;
}

// With nothing pending this succeeds without touching the file. QX_S_OK speaks for the write as a
// whole: single changes may still have been refused on a re-read, which only `results` tells.
QXRESULT IniFile::commit(std::vector<IniChangeResult>* results) {
  std::vector<IniChangeResult> own;
  bool ok = m_pending.empty() || writePending(own);
  if (results != nullptr) *results = std::move(own);
  return ok ? QX_S_OK : QX_E_FAIL;
}

// `count` is in characters and includes the terminator: "abc" needs 4. On failure nothing is
// written to `out`.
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
  switch (m_document->value(qx::String(set), qx::String(key), &out)) {
    case IniDocument::Lookup::kFound:
      return 0;
    case IniDocument::Lookup::kHoldsNul:
      return kIniValueHoldsNul;
    default:
      return QX_E_NOTFOUND;
  }
}

// Returns -1 only when the key exists and may not be overwritten. A refused change or a failed
// write also returns 0, so callers must look at m_lastWriteResult and m_lastRefusal.
int IniFile::AddKey(const wchar_t* set, const wchar_t* key, const wchar_t* value, bool overwrite) {
  const qx::String setName(set);
  const qx::String keyName(key);
  m_lastRefusal.clear();
  if (!overwrite &&
      m_document->value(setName, keyName, nullptr) != IniDocument::Lookup::kMissing)
    return -1;
  // Trying the change on the document before queuing it keeps refused changes out of m_pending.
  if (!m_document->setKey(setName, keyName, qx::String(value), &m_lastRefusal)) {
    m_lastWriteResult = 1;
    return 0;
  }
  m_pending.push_back(Change{setName, keyName, qx::String(value), overwrite});
  m_lastWriteResult = 0;
  // The change is already visible to look-ups here, but reaches the file only with a later commit
  // or write.
  if (m_deferred) return 0;
  std::vector<IniChangeResult> results;
  writePending(results);
  switch (results[0].kind) {
    case IniChangeResult::kWritten:
      return 0;
    case IniChangeResult::kExists:
      return -1;  // it appeared in the file meanwhile
    default:
      m_lastWriteResult = 1;
      m_lastRefusal = results[0].reason;
      return 0;
  }
}

// A key whose value holds a NUL byte counts as existing, although GetValue cannot return it.
bool IniFile::KeyExists(const wchar_t* set, const wchar_t* key) const {
  return m_document->value(qx::String(set), qx::String(key), nullptr) !=
         IniDocument::Lookup::kMissing;
}

// A set without a header of its own exists when a subset does: "[a\b]" alone makes "a" exist.
bool IniFile::SetExists(const wchar_t* set) const {
  return m_document->hasSet(qx::String(set)) || !ListSubsets(set).empty();
}

std::vector<qx::String> IniFile::ListSets() const {
  return m_document->setNames();
}

std::vector<qx::String> IniFile::ListKeys(const wchar_t* set) const {
  return m_document->keyNames(qx::String(set));
}

// Gives subsets of every depth, so "a" yields both "a\b" and "a\b\c".
std::vector<qx::String> IniFile::ListSubsets(const wchar_t* set) const {
  qx::String prefix(set);
  std::vector<qx::String> names;
  for (qx::String& name : m_document->setNames())
    if (startsWithSubsetPrefix(name, prefix)) names.push_back(std::move(name));
  return names;
}

QXRESULT IniFile::DeleteKey(const wchar_t* set, const wchar_t* key) {
  checkAndUpdate();
  if (!KeyExists(set, key)) return QX_E_NOTFOUND;
  // Pending changes go to disk first: the deletion may parse the file again, which would drop any
  // that were only in the document.
  if (!m_pending.empty() && WriteToFile(nullptr) != 0) return 0;
  std::wstring why;
  std::string written;
  bool ok = writeOwn(
      [&]() { return m_document->renderWithoutKey(qx::String(set), qx::String(key), written); },
      renderBytes(written), why);
  m_lastWriteResult = ok ? 0 : 1;
  // What is left is what the file now says.
  if (ok) m_document->parse(std::move(written));
  // A failed write also ends here with 0; only m_lastWriteResult tells it apart.
  return 0;
}

// Sets that are not in the file are passed over, so deleting a missing one still writes the file
// and counts as success.
int IniFile::DeleteSet(const wchar_t* set) {
  checkAndUpdate();
  if (!m_pending.empty() && WriteToFile(nullptr) != 0) return 0;
  std::vector<qx::String> sets = ListSubsets(set);
  // ListSubsets leaves out the set itself, so it is added here.
  sets.push_back(qx::String(set));
  std::wstring why;
  std::string written;
  bool ok = writeOwn([&]() { return m_document->renderWithoutSets(sets, written); },
                     renderBytes(written), why);
  m_lastWriteResult = ok ? 0 : 1;
  if (ok) m_document->parse(std::move(written));
  return 0;
}

// Running past the last name throws instead of giving an empty name.
qx::String IniFileNameWalk::next() {
  if (m_cursor >= m_names.size()) throw IniFileException(qx::String(), kIniNoMoreNames);
  return m_names[m_cursor++];
}

IniFileKeyIterator::IniFileKeyIterator(IniFile& file, const wchar_t* set)
    : IniFileNameWalk(qx::String(set)) {
  // Brings the content up to date before the names are copied; the walk then keeps to that copy. A
  // set that exists only through its subsets gives an empty walk, not an exception.
  file.checkAndUpdate();
  if (file.SetExists(set))
    m_names = file.ListKeys(set);
  else
    throw IniFileException(m_setName, kIniSetNotFound);
}

IniFileSetIterator::IniFileSetIterator(IniFile& file, const wchar_t* set)
    : IniFileNameWalk(qx::String(set)) {
  // A set, because one child can turn up several times: "a\b" and "a\b\c" both give "b".
  std::set<qx::String> children;
  // Skips the parent's name and the separator. For "net", skip is 4; in "net\proxy\auth" the next
  // separator is at 9, which leaves "proxy".
  int skip = m_setName.getLength() + 1;
  for (const qx::String& name : file.ListSubsets(set)) {
    int end = name.indexOf(kPathSeparator, skip);
    children.insert(name.substring(skip, end));
  }
  m_names.assign(children.begin(), children.end());
}
