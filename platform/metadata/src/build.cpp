// Building a dictionary in a private directory and putting it in place whole. Every errno is
// turned into a result code and words here.
#include "qx/metadata/build.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <thread>

#include "fault_point.h"
#include "qx/exception.h"
#include "qx/interrupt.h"
#include "qx/metadata/store.h"

namespace qx::metadata {
namespace {

constexpr const char* kJournalSuffix = "-journal";
constexpr const char* kSideSuffixes[] = {"-journal", "-wal", "-shm"};
constexpr auto kLockPollInterval = std::chrono::milliseconds(100);
// No table file of a new dictionary may be written by group or others; the users' table, which
// holds the password records, is not read by others either.
constexpr mode_t kTableMask = 0644;
constexpr mode_t kPasswordTableMask = 0640;
// Without a model, the users' table is its owner's alone.
constexpr mode_t kPasswordTableOwnMask = 0600;

// Records the failed step in the report and gives its code. A full file system is named in the
// runtime's words (it may have run out of inodes, which the system's own words do not say); other
// causes in the system's.
QXRESULT failed(BuildReport* report, const std::string& what, int error) {
  const QXRESULT code = qx::resultFromErrno(error);
  if (report) {
    const char* words = code == QX_E_DISKFULL ? qx::resultWords(code) : nullptr;
    report->failure = what + ": " + (words ? words : std::strerror(error));
  }
  return code;
}

std::string tableFileName(Table t, int generation) {
  return std::string(fileNameOf(t, generation));
}

// The tables in the order they are put in place: the key table (X$File) last.
std::vector<Table> publishOrder() {
  std::vector<Table> order;
  for (int t = 0; t < kTableCount; ++t)
    if (static_cast<Table>(t) != Table::File) order.push_back(static_cast<Table>(t));
  order.push_back(Table::File);
  return order;
}

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The names of the entries of the directory open at `fd` (the descriptor stays open).
bool listEntries(int fd, std::vector<std::string>* names) {
  int copy = ::dup(fd);
  if (copy < 0) return false;
  DIR* d = ::fdopendir(copy);
  if (!d) {
    ::close(copy);
    return false;
  }
  ::rewinddir(d);
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names->push_back(std::move(name));
  }
  ::closedir(d);
  return true;
}

// Removes the table files (and their journals) of `generation` from the build directory open at
// `fd`, the key table last, then the directory itself from `parentFd`.
void removeBuildDir(int parentFd, const std::string& name, int fd, int generation) {
  for (Table t : publishOrder()) {
    const std::string file = tableFileName(t, generation);
    ::unlinkat(fd, (file + kJournalSuffix).c_str(), 0);
    ::unlinkat(fd, file.c_str(), 0);
  }
  ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR);
}

// Clears the build directory `name` of a killed build (see build.h), or says why it stays.
void clearLeftover(int dirFd, const std::string& name, int generation, BuildReport* report) {
  auto leave = [&](const std::string& why) { report->leftAlone.push_back(name + ": " + why); };
  struct stat st;
  if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) return leave("not a directory");
  if (st.st_uid != ::geteuid()) return leave("owned by another user");
  int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return leave(std::strerror(errno));
  std::set<std::string> known;
  for (int t = 0; t < kTableCount; ++t) {
    known.insert(tableFileName(static_cast<Table>(t), generation));
    known.insert(tableFileName(static_cast<Table>(t), generation) + kJournalSuffix);
  }
  std::vector<std::string> entries;
  if (!listEntries(fd, &entries)) {
    ::close(fd);
    return leave(std::strerror(errno));
  }
  for (const std::string& entry : entries) {
    struct stat es;
    if (!known.count(entry) || ::fstatat(fd, entry.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(es.st_mode)) {
      ::close(fd);
      return leave("holds " + entry + ", which a dictionary build does not make");
    }
  }
  // The key table linked into the dictionary directory means the build was put in place whole.
  const std::string key = tableFileName(Table::File, generation);
  struct stat built, placed;
  const bool whole = ::fstatat(fd, key.c_str(), &built, AT_SYMLINK_NOFOLLOW) == 0 &&
                     ::fstatat(dirFd, key.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
                     sameFile(built, placed);
  if (!whole) {
    for (int t = 0; t < kTableCount; ++t) {
      const std::string file = tableFileName(static_cast<Table>(t), generation);
      if (::fstatat(fd, file.c_str(), &built, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::fstatat(dirFd, file.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(built, placed))
        ::unlinkat(dirFd, file.c_str(), 0);
    }
  }
  removeBuildDir(dirFd, name, fd, generation);
  ::close(fd);
  report->cleared.push_back(name);
}

void clearLeftovers(int dirFd, BuildReport* report) {
  std::vector<std::string> entries;
  if (!listEntries(dirFd, &entries)) return;
  for (const std::string& name : entries)
    if (int g = buildDirectoryGeneration(name)) clearLeftover(dirFd, name, g, report);
}

constexpr int kLockOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The build lock's permission bits in the directory `dir`: read and write for exactly those whom
// the directory lets write.
mode_t lockFileMode(const struct stat& dir) {
  mode_t mode = 0600;
  if ((dir.st_mode & S_IWGRP) != 0) mode |= 0060;
  if ((dir.st_mode & S_IWOTH) != 0) mode |= 0006;
  return mode;
}

// Gives a lock file just made the directory's group (and, made by root, its owner) and its mode;
// a group that cannot be given gets no permission.
void settleLockFile(int fd, const struct stat& dir) {
  (void)::fchown(fd, ::geteuid() == 0 ? dir.st_uid : static_cast<uid_t>(-1), dir.st_gid);
  mode_t mode = lockFileMode(dir);
  struct stat now;
  if (::fstat(fd, &now) != 0 || now.st_gid != dir.st_gid) mode &= ~static_cast<mode_t>(070);
  (void)::fchmod(fd, mode);
}

// Whether the lock file `lock` lets anyone open it whom the directory `dir` does not let write
// (a lock made before the directory's mode or group changed, or by hand): such a one could hold
// every build up.
bool lockFileTooOpen(const struct stat& lock, const struct stat& dir) {
  const mode_t granted = lock.st_mode & 0066;
  return (granted & ~lockFileMode(dir)) != 0 || ((granted & 0060) != 0 && lock.st_gid != dir.st_gid);
}

// The process that holds a flock on the file `st` describes, as /proc/locks tells it
// ("1: FLOCK  ADVISORY  WRITE 5950 fe:00:10953228 0 EOF"; a waiter's line has "->" after the
// number); 0 when it cannot be told.
long lockHolder(const struct stat& st) {
  std::FILE* locks = std::fopen("/proc/locks", "re");
  if (!locks) return 0;
  char line[256];
  long holder = 0;
  while (holder == 0 && std::fgets(line, sizeof line, locks)) {
    char kind[16];
    long pid = 0;
    unsigned devMajor = 0, devMinor = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &devMajor, &devMinor,
                    &inode) == 5 &&
        std::strcmp(kind, "FLOCK") == 0 && devMajor == major(st.st_dev) &&
        devMinor == minor(st.st_dev) && inode == st.st_ino && pid > 0)
      holder = pid;
  }
  std::fclose(locks);
  return holder;
}

std::string holderWords(long holder) {
  return holder > 0 ? "another conversion or dictionary load (process " + std::to_string(holder) + ")"
                    : "another conversion or dictionary load";
}

// Takes the build lock of the directory open at `dirFd` (see build.h) into *lockFd, waiting for
// another build as the options allow: QX_S_OK (with *lockFd -1 when this user may not write the
// directory), kStatusBuildLocked, qx::kStatusInterrupted when the run is interrupted while it
// waits, or the failure of a step.
QXRESULT lockDirectory(int dirFd, const std::string& directory, const BuildOptions& options,
                       int* lockFd, BuildReport* report) {
  using Clock = std::chrono::steady_clock;
  *lockFd = -1;
  const std::string path = directory + "/" + kBuildLockName;
  struct stat dir;
  if (::fstat(dirFd, &dir) != 0) return failed(report, directory, errno);
  const auto start = Clock::now();
  const auto notice = start + std::chrono::milliseconds(kLockWaitNoticeMs);
  const auto deadline = start + std::chrono::seconds(options.waitSeconds);
  bool told = false;
  for (;;) {
    int fd = ::openat(dirFd, kBuildLockName, kLockOpenFlags);
    if (fd < 0 && errno == ENOENT) {
      fd = ::openat(dirFd, kBuildLockName, kLockOpenFlags | O_CREAT | O_EXCL, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      // A user who may not write the directory builds nothing in it; the first step that writes
      // says so.
      if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) return QX_S_OK;
      if (fd >= 0) settleLockFile(fd, dir);
    }
    if (fd < 0) return failed(report, path, errno);
    struct stat held;
    if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
      ::close(fd);
      report->failure = path + ": not a regular file; only a build lock may have this name";
      return QX_E_ACCESSDENIED;
    }
    if (lockFileTooOpen(held, dir)) {
      // Whoever opened it may hold it: another name is made, and that one's lock holds nothing.
      struct stat named;
      const bool removed = ::fstatat(dirFd, kBuildLockName, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                           !sameFile(named, held) || ::unlinkat(dirFd, kBuildLockName, 0) == 0;
      ::close(fd);
      if (removed) continue;
      report->failure = path + ": users who may not write the directory may open it, and it "
                               "cannot be removed";
      return QX_E_ACCESSDENIED;
    }
    bool locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    while (!locked && Clock::now() < deadline && !qx::interrupted()) {
      if (!told && Clock::now() >= notice) {
        told = true;
        if (options.onWait) options.onWait(lockHolder(held));
      }
      std::this_thread::sleep_for(kLockPollInterval);
      locked = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    }
    if (!locked && qx::interrupted()) {
      ::close(fd);
      return qx::kStatusInterrupted;
    }
    if (!locked) {
      report->lockHolder = lockHolder(held);
      ::close(fd);
      report->failure = "could not get the build lock of " + directory + ": " +
                        holderWords(report->lockHolder) + " held it for " +
                        std::to_string(options.waitSeconds) + " seconds";
      return kStatusBuildLocked;
    }
    // A build that ended meanwhile removed the name: the lock of the file it named is no lock.
    struct stat named;
    if (::fstatat(dirFd, kBuildLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        sameFile(named, held)) {
      *lockFd = fd;
      return QX_S_OK;
    }
    ::close(fd);
    if (Clock::now() >= deadline) {
      report->failure = "could not get the build lock of " + directory + ": " + path +
                        " kept being replaced";
      return kStatusBuildLocked;
    }
  }
}

// Removes the build lock held at `lockFd` from the directory (while the name is still its own)
// and lets go of it.
void unlockDirectory(int dirFd, int lockFd) {
  struct stat held, named;
  if (::fstat(lockFd, &held) == 0 &&
      ::fstatat(dirFd, kBuildLockName, &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(held, named))
    ::unlinkat(dirFd, kBuildLockName, 0);
  ::close(lockFd);
}

mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Gives the new table file open at `fd` the permissions of its model (see setModel), never
// wider than the model's and never writable by group or others.
void applyPermissions(int fd, Table table, const FileModel* model) {
  mode_t mode = 0666 & ~currentUmask();
  if (model) {
    mode = model->mode & 0666;
    struct stat now;
    if (::fstat(fd, &now) == 0 && (now.st_uid != model->owner || now.st_gid != model->group)) {
      if (::fchown(fd, model->owner, model->group) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), model->group);
      if (::fstat(fd, &now) != 0 || now.st_gid != model->group) mode &= ~static_cast<mode_t>(070);
    }
  }
  mode &= table != Table::User ? kTableMask : (model ? kPasswordTableMask : kPasswordTableOwnMask);
  (void)::fchmod(fd, mode);
}

// The table files of `generation` (and journals beside them) in the directory open at `dirFd`.
std::vector<std::string> filesOfGeneration(int dirFd, int generation) {
  std::vector<std::string> found;
  for (int t = 0; t < kTableCount; ++t) {
    const std::string file = tableFileName(static_cast<Table>(t), generation);
    struct stat st;
    if (::fstatat(dirFd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) found.push_back(file);
    for (const char* side : kSideSuffixes)
      if (::fstatat(dirFd, (file + side).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        found.push_back(file + side);
  }
  return found;
}

}  // namespace

std::vector<std::string> filesOfGeneration(const std::string& directory, int generation) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::vector<std::string> found = filesOfGeneration(fd, generation);
  ::close(fd);
  return found;
}

QXRESULT DictionaryBuild::begin(const std::string& directory, int generation,
                                const BuildOptions& options,
                                std::unique_ptr<DictionaryBuild>* out, BuildReport* report) {
  BuildReport scratch;
  if (!report) report = &scratch;
  if (!validGeneration(generation)) return QX_E_INVALIDARG;
  std::unique_ptr<DictionaryBuild> build(new (std::nothrow) DictionaryBuild());
  if (!build) return QX_E_OUTOFMEMORY;
  build->m_directory = directory;
  build->m_generation = generation;
  build->m_options = options;
  build->m_dirFd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (build->m_dirFd < 0) return failed(report, directory, errno);
  if (QXRESULT r = lockDirectory(build->m_dirFd, directory, options, &build->m_lockFd, report);
      r < 0)
    return r;
  clearLeftovers(build->m_dirFd, report);

  report->existing = filesOfGeneration(build->m_dirFd, generation);
  if (!report->existing.empty()) {
    std::shared_ptr<TableFile> key;
    const TableLayout& layout = layoutOf(Table::File, generation);
    QXRESULT r = TableFile::open(directory, layout, false, &key, nullptr);
    if (r < 0 && r != QX_E_NOTFOUND)
      report->damagedKey = std::string(layout.fileName) + ": " + statusWords(r);
    return kStatusTargetExists;
  }

  std::string path = directory + "/" + kBuildDirPrefix + std::to_string(generation) + "-XXXXXX";
  if (!::mkdtemp(path.data())) return failed(report, directory, errno);
  build->m_stagingPath = path;
  build->m_stagingName = path.substr(directory.size() + 1);
  build->m_stagingFd = ::openat(build->m_dirFd, build->m_stagingName.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (build->m_stagingFd < 0) {
    const int error = errno;
    ::unlinkat(build->m_dirFd, build->m_stagingName.c_str(), AT_REMOVEDIR);
    build->m_stagingPath.clear();
    return failed(report, path, error);
  }
  *out = std::move(build);
  return QX_S_OK;
}

DictionaryBuild::~DictionaryBuild() {
  if (!m_published) removeStaging();
  if (m_stagingFd >= 0) ::close(m_stagingFd);
  if (m_lockFd >= 0) unlockDirectory(m_dirFd, m_lockFd);
  if (m_dirFd >= 0) ::close(m_dirFd);
}

void DictionaryBuild::removeStaging() {
  if (m_stagingFd < 0 || m_dirFd < 0) return;
  removeBuildDir(m_dirFd, m_stagingName, m_stagingFd, m_generation);
}

QXRESULT DictionaryBuild::publish(BuildReport* report) {
  BuildReport scratch;
  if (!report) report = &scratch;
  if (m_published || m_stagingFd < 0) return QX_E_FAIL;

  // Permissions and a flush to disk for each table file that was written.
  std::vector<std::string> files;
  for (Table t : publishOrder()) {
    const std::string file = tableFileName(t, m_generation);
    int fd = ::openat(m_stagingFd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;
      return failed(report, file, errno);
    }
    auto model = m_models.find(t);
    if (model == m_models.end()) model = m_models.find(Table::File);
    applyPermissions(fd, t, model == m_models.end() ? nullptr : &model->second);
    const bool synced = ::fsync(fd) == 0;
    const int error = errno;
    ::close(fd);
    if (!synced) return failed(report, file, error);
    files.push_back(file);
  }
  if (files.empty() || files.back() != tableFileName(Table::File, m_generation)) {
    report->failure = tableFileName(Table::File, m_generation) + ": the key table was not written";
    return QX_E_FAIL;
  }

  // An interrupted run puts nothing in place; once linking begins, it runs to its end.
  if (qx::interrupted()) {
    report->failure = m_directory + ": the run was interrupted";
    return qx::kStatusInterrupted;
  }
  // Linked in, the key table last; a name that exists stops it and takes back what was linked.
  std::vector<std::string> linked;
  auto takeBack = [&]() {
    for (const std::string& done : linked) {
      struct stat built, placed;
      if (::fstatat(m_stagingFd, done.c_str(), &built, AT_SYMLINK_NOFOLLOW) == 0 &&
          ::fstatat(m_dirFd, done.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 &&
          sameFile(built, placed))
        ::unlinkat(m_dirFd, done.c_str(), 0);
    }
  };
  for (const std::string& file : files) {
    faultPointBeforePublish();
    if (::linkat(m_stagingFd, file.c_str(), m_dirFd, file.c_str(), 0) != 0) {
      const int error = errno;
      takeBack();
      if (error == EEXIST) {
        report->existing.push_back(file);
        report->failure = file + ": a file of that name appeared in " + m_directory;
        return kStatusTargetExists;
      }
      return failed(report, m_directory + "/" + file, error);
    }
    linked.push_back(file);
  }
  if (::fsync(m_dirFd) != 0) {
    const int error = errno;
    takeBack();
    return failed(report, m_directory, error);
  }
  m_published = true;
  removeStaging();
  return QX_S_OK;
}

int buildDirectoryGeneration(const std::string& name) {
  const std::string prefix = kBuildDirPrefix;
  if (name.size() != prefix.size() + 8 || name.compare(0, prefix.size(), prefix) != 0) return 0;
  const char g = name[prefix.size()];
  if ((g != '1' && g != '2') || name[prefix.size() + 1] != '-') return 0;
  return g - '0';
}

int dictionaryFileGeneration(const std::string& name) {
  for (int generation : {kGenerationOne, kGenerationTwo}) {
    for (int t = 0; t < kTableCount; ++t) {
      const std::string file = tableFileName(static_cast<Table>(t), generation);
      if (name.size() < file.size() || ::strncasecmp(name.c_str(), file.c_str(), file.size()) != 0)
        continue;
      const std::string side = name.substr(file.size());
      if (side.empty()) return generation;
      for (const char* suffix : kSideSuffixes)
        if (::strcasecmp(side.c_str(), suffix) == 0) return generation;
    }
  }
  return 0;
}

std::string statusWords(QXRESULT status) {
  // The component's own codes, and the runtime's where the component means more by them; the
  // rest in the runtime's words.
  static constexpr struct {
    QXRESULT status;
    const char* words;
  } kOwnWords[] = {
      {QX_E_NOTFOUND, "file not found"},
      {kStatusBadFile, "damaged or not a dictionary file"},
      {kStatusBrokenLink, "a symbolic link that leads to no file"},
      {kStatusUnsafeLink,
       "a symbolic link owned by another user in a directory others may write, which is not "
       "followed"},
      {kStatusPathTooLong, "its path is longer than the system takes"},
      {kStatusBadValue, "a value does not fit its column"},
      {kStatusTableFull,
       "the table is full: every identifier its column can number is taken (a generation-1 "
       "table numbers its rows with 16 bits and holds at most 65,535)"},
      {QX_E_DAMAGED, "the stored record is damaged"},
      {kStatusBusy, "the file is in use by another program"},
      {kStatusBuildLocked,
       "another conversion or dictionary load held the directory's build lock too long"},
      {qx::kStatusInterrupted, "the run was interrupted"},
      {kStatusUnfinishedWrite,
       "a write to it was cut short and its journal lies beside it; only a program that may "
       "write the file can roll it back"},
  };
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  const char* words = qx::resultWords(status);
  for (const auto& own : kOwnWords)
    if (own.status == status) words = own.words;
  // A code without words of its own still says that it is a failure no word here names.
  if (!words || status == QX_E_FAIL) return std::string("an unexpected failure (") + code + ")";
  return std::string(words) + " (" + code + ")";
}

}  // namespace qx::metadata
