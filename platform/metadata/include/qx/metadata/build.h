// A new dictionary of one generation, built where no one else sees or touches it and put in
// place whole.
//
//   qx::metadata::BuildReport report;
//   std::unique_ptr<qx::metadata::DictionaryBuild> build;
//   QXRESULT r = qx::metadata::DictionaryBuild::begin(dir, 2, {}, &build, &report);
//   // ... write the tables through the component with "DdfPath" = build->stagingDir(), commit
//   // them (kPropertyCommit), release the component ...
//   r = build->publish(&report);
//
// begin takes the dictionary directory's build lock (an exclusive lock on the directory itself,
// held for the life of the build; a second build of the same directory waits for it), clears
// what killed builds left behind, refuses when any file of the generation (or a journal beside
// one) already stands in the directory, and makes a private build directory, mode 0700 under a
// fresh name, inside the dictionary directory.
//
// publish gives each table file its permission bits (and, when the process may, owner and group:
// see BuildOptions), flushes it to disk and links it into the dictionary directory under its own
// name, the key table (X$File) last, so a dictionary whose key table is present is whole. An
// existing name is never replaced: publish then takes back what it linked and fails.
// A build dropped without publish, or whose publish failed, removes its build directory and the
// table files in it, and nothing else.
//
// A killed build leaves its build directory (".qxddf-build<generation>-XXXXXX"). The next begin in
// the same directory recognises it (a directory of that name, owned by this user, holding only
// table files of its generation) and removes it together with every file it had already linked
// into the dictionary directory (the same file: same device and inode), unless its key table was
// linked: that dictionary is whole and stays. Anything else of that name is left alone and
// reported.
//
// Errors are result codes with plain words in the report; nothing here throws. One build per
// object; not thread-safe.
#ifndef QX_METADATA_BUILD_H_
#define QX_METADATA_BUILD_H_

#include <climits>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qx/metadata/layout.h"
#include "qx/metadata/store.h"
#include "qx/types.h"

namespace qx::metadata {

// Files of the generation stand in the dictionary directory already.
inline constexpr QXRESULT kStatusTargetExists = static_cast<QXRESULT>(0x800700B7);
// The build directory's name prefix; the generation and six random characters follow.
inline constexpr const char* kBuildDirPrefix = ".qxddf-build";
// The longest dictionary directory path, in bytes, that dictionaries are read, built and put in
// place in: the path of every table file of a build directory inside it
// ("DIR/.qxddf-build2-XXXXXX/KRVARIANT.DDF") stays within what the system takes (PATH_MAX less
// its terminating zero). Callers refuse a longer one before they begin, naming this limit.
inline constexpr size_t kMaxDirectoryBytes =
    (PATH_MAX - 1) - (1 + std::char_traits<char>::length(kBuildDirPrefix) + 8) -
    (1 + std::char_traits<char>::length("KRVARIANT.DDF"));

struct BuildOptions {
  // The generation whose table files lend the new ones their permission bits and, when the
  // process may, owner and group (the key table's stand in for a missing one); a group that
  // cannot be given takes the group's bits away. 0: the new files follow the umask. No new file
  // is writable by group or others, whatever the model or the umask; the users' table, which
  // holds the password records, is not readable by others either (0640 from a 0644 or 0640
  // model, never wider than the model) and is its owner's alone (0600) without a model.
  int permissionsFrom = 0;
  // The longest wait for another build of the same directory, in seconds.
  int waitSeconds = 600;
  // Called once before waiting for another build.
  std::function<void()> onWait;
};

// What begin and publish found and did, in plain words for the caller's messages.
struct BuildReport {
  std::vector<std::string> existing;  // the generation's file names in the directory (refusal)
  std::string damagedKey;             // the existing key table does not open: why
  std::vector<std::string> cleared;   // build directories of killed builds, removed
  std::vector<std::string> leftAlone; // build-like entries not touched: "name: why"
  std::string failure;                // the step that failed: "KRFILE.DDF: No space left ..."
};

// The generation of the build directory named `name` (".qxddf-build2-Ab3dEf"), or 0 when the name
// is not one.
int buildDirectoryGeneration(const std::string& name);

// The generation of whose dictionary `name` is a table file, or a journal beside one, in any letter
// case ("KRFILE.DDF", "file.ddf", "KRUSER.DDF-journal"): 1 or 2, or 0 when it is none.
int dictionaryFileGeneration(const std::string& name);

// A status of the metadata component in plain words ("damaged or not a dictionary file
// (0x8007000D)").
std::string statusWords(QXRESULT status);

// The table files of `generation` in `directory` (and journals beside them), by name: what
// makes a new dictionary of that generation refused there. Empty when none (or the directory
// cannot be read).
std::vector<std::string> filesOfGeneration(const std::string& directory, int generation);

class DictionaryBuild {
 public:
  ~DictionaryBuild();
  DictionaryBuild(const DictionaryBuild&) = delete;
  DictionaryBuild& operator=(const DictionaryBuild&) = delete;

  // Starts a build of generation `generation` in `directory`. kStatusTargetExists (report:
  // existing, damagedKey), kStatusBusy (another build did not end within the wait), or the failure of a step (report: failure).
  static QXRESULT begin(const std::string& directory, int generation, const BuildOptions& options,
                        std::unique_ptr<DictionaryBuild>* out, BuildReport* report);

  // Where the component writes the new tables.
  const std::string& stagingDir() const { return m_stagingPath; }
  int generation() const { return m_generation; }

  // Puts the new dictionary in place (see above). The component objects that wrote it must be
  // released first.
  QXRESULT publish(BuildReport* report);

 private:
  DictionaryBuild() = default;
  void removeStaging();

  std::string m_directory;
  std::string m_stagingName;
  std::string m_stagingPath;
  int m_generation = 0;
  BuildOptions m_options;
  int m_dirFd = -1;      // holds the build lock
  int m_stagingFd = -1;
  bool m_published = false;
};

}  // namespace qx::metadata

#endif  // QX_METADATA_BUILD_H_
