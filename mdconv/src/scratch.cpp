/*
 * Converts a dictionary into a fresh temporary directory, then measures and deletes the result. A
 * run first clears what an earlier one left, then sends findings to the caller's sink while
 * convertInto works. The two halves share m_dir: it is set once the directory exists and emptied
 * by remove(), which the destructor also calls.
 */
#include "scratch.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "conversion_internal.h"
#include "mdconv/conversion.h"

namespace mdconv {

std::vector<std::string> directoryEntries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// The prefix has 7 characters, so only names of 13 can match; the last six are not looked at.
bool isScratchDirectoryName(const std::string& name) {
  const size_t prefix = sizeof kScratchPrefix - 1;
  return name.size() == prefix + 6 && name.compare(0, prefix, kScratchPrefix) == 0;
}

ScratchConversion::~ScratchConversion() {
  remove();
}

int32_t ScratchConversion::run(int32_t sourceGen, const std::string& dir, bool secured,
                               FindingSink* sink, std::string* why) {
  remove();
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + kScratchPrefix + "XXXXXX";
  if (!mkdtemp(path.data())) {
    *why = std::string("no scratch directory: ") + strerror(errno);
    return QX_E_FAIL;
  }
  m_dir = path;
  ScopedFindingSink collecting(sink);
  const qx::String wideDir(dir.c_str(), static_cast<int>(dir.size()), nullptr);
  const qx::String wideScratch(m_dir.c_str(), static_cast<int>(m_dir.size()), nullptr);
  return convertInto(sourceGen, 3 - sourceGen, wideDir, wideScratch, secured, &m_tallies);
}

uint64_t ScratchConversion::remove(uint64_t* files) {
  if (files) *files = 0;
  if (m_dir.empty()) return 0;
  uint64_t bytes = 0;
  for (const std::string& name : directoryEntries(m_dir)) {
    const std::string path = m_dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      // st_blocks counts units of 512 bytes, so 8 blocks add 4096: this is space taken on disk,
      // not file length.
      bytes += static_cast<uint64_t>(st.st_blocks) * 512;
      if (files) ++*files;
    }
    unlink(path.c_str());
  }
  rmdir(m_dir.c_str());
  m_dir.clear();
  return bytes;
}

}  // namespace mdconv
