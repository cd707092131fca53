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
// begin takes the dictionary directory's build lock, held for the life of the build (a second
// build of the same directory waits for it): an exclusive lock (flock) on the file ".qxddf-lock"
// in the directory, which only users who may write the directory can open (it is made with read
// and write for its owner, and for the directory's group and others only when the directory lets
// them write; root gives it to the directory's owner and group), so no mere reader of the
// directory can hold a build up. The build that holds it removes it when it ends. A user who may
// not write the directory takes no lock: it cannot build there, and begin says why. begin clears
// what killed builds left behind, refuses when any file of the generation (or a journal beside
// one) already stands in the directory, and makes a private build directory, mode 0700 under a
// fresh name, inside the dictionary directory.
//
// publish gives each table file its permission bits (and, when the process may, owner and group:
// see setModel), flushes it to disk and links it into the dictionary directory under its own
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
#include <sys/types.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx/metadata/layout.h"
#include "qx/metadata/store.h"
#include "qx/types.h"

namespace qx::metadata {

// Files of the generation stand in the dictionary directory already.
inline constexpr QXRESULT kStatusTargetExists = static_cast<QXRESULT>(0x800700B7);
// Another build held the directory's build lock for longer than the wait allows.
inline constexpr QXRESULT kStatusBuildLocked = static_cast<QXRESULT>(0x80070021);
// The build lock's name in the dictionary directory.
inline constexpr const char* kBuildLockName = ".qxddf-lock";
// The build directory's name prefix; the generation and six random characters follow.
inline constexpr const char* kBuildDirPrefix = ".qxddf-build";
// The longest dictionary directory path, in bytes, that dictionaries are read, built and put in
// place in: the path of every table file of a build directory inside it
// ("DIR/.qxddf-build2-XXXXXX/KRVARIANT.DDF") stays within what the system takes (PATH_MAX less
// its terminating zero). Callers refuse a longer one before they begin, naming this limit.
inline constexpr size_t kMaxDirectoryBytes =
    (PATH_MAX - 1) - (1 + std::char_traits<char>::length(kBuildDirPrefix) + 8) -
    (1 + std::char_traits<char>::length("KRVARIANT.DDF"));

// The owner, group and permission bits of a source table file, as the file opened says them
// (fstat): what its new counterpart takes (DictionaryBuild::setModel).
struct FileModel {
  uid_t owner = 0;
  gid_t group = 0;
  mode_t mode = 0;
};

struct BuildOptions {
  // The longest wait for another build of the same directory, in seconds.
  int waitSeconds = 600;
  // Called once when the wait for another build has lasted kLockWaitNotice, with the process id
  // of the build that holds the lock, or 0 when that cannot be told.
  std::function<void(long holder)> onWait;
};

// How long a build waits for another one's lock before it says so (BuildOptions::onWait).
inline constexpr int kLockWaitNoticeMs = 1000;

// What begin and publish found and did, in plain words for the caller's messages.
struct BuildReport {
  std::vector<std::string> existing;  // the generation's file names in the directory (refusal)
  std::string damagedKey;             // the existing key table does not open: why
  std::vector<std::string> cleared;   // build directories of killed builds, removed
  std::vector<std::string> leftAlone; // build-like entries not touched: "name: why"
  std::string failure;                // the step that failed: "KRFILE.DDF: No space left ..."
  long lockHolder = 0;                // kStatusBuildLocked: the holder's process id, 0 if unknown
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
  // existing, damagedKey), kStatusBuildLocked (another build held the lock for the whole wait;
  // report: failure, lockHolder), qx::kStatusInterrupted (the run was interrupted while it
  // waited), or the failure of a step (report: failure).
  static QXRESULT begin(const std::string& directory, int generation, const BuildOptions& options,
                        std::unique_ptr<DictionaryBuild>* out, BuildReport* report);

  // The model of the new file of `table`: its permission bits and, when the process may, owner
  // and group; a group that cannot be given takes the group's bits away. A table without a model
  // takes the key table's (X$File); without any, the new files follow the umask. No new file is
  // writable by group or others, whatever the model or the umask; the users' table, which holds
  // the password records, is not readable by others either (0640 from a 0644 or 0640 model,
  // never wider than the model) and is its owner's alone (0600) without a model.
  void setModel(Table table, const FileModel& model) { m_models[table] = model; }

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
  std::map<Table, FileModel> m_models;
  int m_dirFd = -1;
  int m_lockFd = -1;     // holds the build lock; -1 when none was taken
  int m_stagingFd = -1;
  bool m_published = false;
};

}  // namespace qx::metadata

#endif  // QX_METADATA_BUILD_H_
