#include "log_place.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <exception>
#include <vector>

#include "messages.h"
#include "qx/home.h"
#include "qx/metadata/build.h"
#include "qx/safeopen.h"
#include "scratch.h"

namespace mdconv {
namespace {

// How deep the runtime home is looked through for files the log could be a link to.
constexpr int kHomeDepth = 3;

bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The canonical path of an existing directory, or "".
std::string canonical(const std::string& dir) {
  char buffer[PATH_MAX];
  return realpath(dir.c_str(), buffer) ? std::string(buffer) : std::string();
}

// The directory and the name in it that writing `path` lands on, links followed as opening the
// log follows them.
struct Landing {
  std::string dir, name;
};

Landing landingOf(const std::string& path) {
  try {
    const qx::io::WritePlace place = qx::io::resolveWritePlace(path);
    const std::string dir = canonical("/proc/self/fd/" + std::to_string(place.dir()));
    if (!dir.empty()) return {dir, place.name()};
  } catch (const std::exception&) {
    // A link or file the rule refuses is refused when the log is opened; nothing is written
    // where it leads. A folder that does not exist holds nothing the run works on.
  }
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

// Whether `path` is `dir` or lies below it (both canonical).
bool within(const std::string& path, const std::string& dir) {
  if (path.empty() || dir.empty()) return false;
  if (dir == "/") return true;
  return path == dir || (path.size() > dir.size() && path.compare(0, dir.size(), dir) == 0 &&
                         path[dir.size()] == '/');
}

// The table files of both generations (and journals) in `dir`.
std::vector<std::string> dictionaryFiles(const std::string& dir) {
  std::vector<std::string> files;
  for (const std::string& name : directoryEntries(dir))
    if (qx::metadata::dictionaryFileGeneration(name) != 0) files.push_back(dir + "/" + name);
  return files;
}

// The regular files of `dir` and below, `depth` levels deep, without following links.
void filesBelow(const std::string& dir, int depth, std::vector<std::string>* files) {
  for (const std::string& name : directoryEntries(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    if (S_ISREG(st.st_mode)) files->push_back(path);
    if (S_ISDIR(st.st_mode) && depth > 1) filesBelow(path, depth - 1, files);
  }
}

// The first of `files` that is the file `log` is, or "".
std::string sameAsOneOf(const struct stat& log, const std::vector<std::string>& files) {
  for (const std::string& file : files) {
    struct stat st;
    if (stat(file.c_str(), &st) == 0 && sameFile(st, log)) return file;
  }
  return {};
}

// The directory on the way to `dir` (canonical) that a dictionary build or a check made for
// itself, or "".
std::string workDirectoryOn(const std::string& dir) {
  size_t start = 0;
  while (start < dir.size()) {
    size_t end = dir.find('/', start);
    if (end == std::string::npos) end = dir.size();
    const std::string name = dir.substr(start, end - start);
    if (qx::metadata::buildDirectoryGeneration(name) != 0 || isScratchDirectoryName(name))
      return dir.substr(0, end);
    start = end + 1;
  }
  return {};
}

}  // namespace

qx::String logFileConflict(const std::string& logFile, const std::string& dictionaryDir) {
  const Landing landing = landingOf(logFile);
  struct stat landingDir, dictDir;
  const bool inDictionary = !dictionaryDir.empty() && stat(landing.dir.c_str(), &landingDir) == 0 &&
                            stat(dictionaryDir.c_str(), &dictDir) == 0 &&
                            sameFile(landingDir, dictDir);
  if (inDictionary) {
    if (const int generation = qx::metadata::dictionaryFileGeneration(landing.name))
      return messageOf(kWhyLogIsTableFile,
                       {messageText(landing.name), numberText(static_cast<uint64_t>(generation)),
                        messageText(dictionaryDir)});
  }

  std::string home;
  try {
    home = canonical(qx::homeDirectoryPath());
  } catch (const std::exception&) {
    // No runtime home can be named: there is none to keep the log out of.
  }
  const std::string dir = canonical(landing.dir);
  if (within(dir, home)) return messageOf(kWhyLogInHome, {messageText(home)});

  struct stat log;
  if (stat(logFile.c_str(), &log) == 0) {
    std::vector<std::string> files;
    if (!dictionaryDir.empty()) files = dictionaryFiles(dictionaryDir);
    if (!home.empty()) filesBelow(home, kHomeDepth, &files);
    const std::string same = sameAsOneOf(log, files);
    if (!same.empty()) return messageOf(kWhyLogIsSameFile, {messageText(same)});
  }

  const std::string work = workDirectoryOn(dir);
  if (!work.empty()) return messageOf(kWhyLogInWorkDirectory, {messageText(work)});
  return {};
}

}  // namespace mdconv
