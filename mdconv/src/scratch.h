// A conversion run into a scratch directory outside the dictionary directory: the conversion's
// own code, with its findings going to a sink of the caller's instead of the run's log, and
// nothing written to the dictionary directory. The plan of qxadm and the check that a target
// dictionary is current both use it.
//
//   ScratchConversion scratch;
//   int32_t status = scratch.run(1, 2, dir, secured, &sink);   // the new dictionary in
//   ... read scratch.directory() ...                           // scratch.directory()
//   uint64_t bytes = scratch.remove();                          // or let it go out of scope
//
// The scratch directory is made under $TMPDIR (or /tmp) and removed, with what the conversion
// wrote into it, when the object is destroyed, on every path. Not thread-safe (the findings go
// to the process's installed sink while it runs).
#ifndef MDCONV_SRC_SCRATCH_H_
#define MDCONV_SRC_SCRATCH_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "conversion_state.h"
#include "findings.h"

namespace mdconv {

class ScratchConversion {
 public:
  ScratchConversion() = default;
  ~ScratchConversion();
  ScratchConversion(const ScratchConversion&) = delete;
  ScratchConversion& operator=(const ScratchConversion&) = delete;

  // Makes the scratch directory and converts the dictionary of generation `sourceGen` in `dir`
  // into it (generation 3 - sourceGen), as a secured database's when `secured`, reporting the
  // findings to `sink`. 0, the conversion's failing status, or QX_E_FAIL when no scratch
  // directory can be made (then *why says why, and nothing was converted).
  int32_t run(int32_t sourceGen, const std::string& dir, bool secured, FindingSink* sink,
              std::string* why);
  // What the last run did with the rows of each table.
  const Tallies& tallies() const { return m_tallies; }
  // The scratch directory ("" before run, or when it could not be made).
  const std::string& directory() const { return m_dir; }
  // Removes the scratch directory and its files now; the disk space they took, in bytes, and in
  // *files (when given) how many files there were.
  uint64_t remove(uint64_t* files = nullptr);

 private:
  std::string m_dir;
  Tallies m_tallies;
};

// The name of a scratch directory: this prefix and six random characters.
inline constexpr const char kScratchPrefix[] = "qxplan-";
bool isScratchDirectoryName(const std::string& name);

// The names in directory `dir` other than "." and ".." (none when it cannot be read).
std::vector<std::string> directoryEntries(const std::string& dir);

}  // namespace mdconv

#endif  // MDCONV_SRC_SCRATCH_H_
