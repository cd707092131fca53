// The plan of a conversion: the conversion's own code run into a scratch directory, its findings
// collected instead of logged, and what stands in the dictionary directory looked at without
// touching it.
#include "mdconv/plan.h"

#include <dirent.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cwchar>
#include <new>

#include "conversion_internal.h"
#include "database_switch.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/component.h"
#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/home.h"
#include "qx/metadata/build.h"
#include "scratch.h"

namespace mdconv {
namespace {

class CollectingSink : public FindingSink {
 public:
  explicit CollectingSink(ConversionPlan* plan) : m_plan(plan) {}
  void add(const Finding& finding) override {
    m_plan->findings.push_back({finding.message,
                                messageOf(finding.message, finding.args).toBytes("UTF-8"),
                                finding.grouped,
                                finding.message == kMsgRowsLeftOutGrouped ||
                                    finding.message == kMsgRowsWithThemLeftOut});
    if (finding.message == kMsgRowLeftOut) ++m_plan->leftOut;
    if (finding.message == kMsgRowLeftOut && finding.reason == kWhyNamesNothing)
      ++m_plan->dangling;
  }
  bool wantsGroupedRows() const override { return true; }

 private:
  ConversionPlan* m_plan;
};

// Lines of a conversion that say what it did with rows, not why it failed.
bool isFailureLine(int32_t message) {
  switch (message) {
    case kMsgRowLeftOut:
    case kMsgRowsLeftWithParent:
    case kMsgRowsLeftOutGrouped:
    case kMsgRowsWithThemLeftOut:
    case kMsgRowsLeftOutSummary:
    case kMsgFlaggedSystemCarried:
      return false;
    default:
      return true;
  }
}

bool cryptoProviderPresent() {
  qx::Ref<IQXUnknown> provider;
  return QX_SUCCEEDED(
      QXComCreateObjectByProgID(L"Corvane.QXCSP", nullptr, IID_IQXUnknown, provider.putVoid()));
}

// What stands in the dictionary directory: files of the target generation, and build
// directories of stopped runs.
void lookAtDirectory(const std::string& dir, int targetGen, ConversionPlan* plan) {
  plan->existingTarget = qx::metadata::filesOfGeneration(dir, targetGen);
  for (const std::string& name : directoryEntries(dir))
    if (name.rfind(qx::metadata::kBuildDirPrefix, 0) == 0) plan->leftovers.push_back(name);
}

// The databases the engine catalogue keeps on `dir`, read from the catalogue itself (no login);
// none when the runtime home holds no catalogue.
void lookAtCatalogue(const std::string& dir, ConversionPlan* plan) {
  std::string catalogue;
  try {
    catalogue = qx::homeDirectoryPath() + "/engine.db";
  } catch (const qx::Exception&) {
    return;
  }
  struct stat st;
  if (::stat(catalogue.c_str(), &st) != 0) return;
  struct Visit {
    const std::string& dir;
    ConversionPlan* plan;
  } visit{dir, plan};
  const int16_t status = KrAdmListDatabases(
      [](void* context, const KRDBINFO* info) {
        auto* v = static_cast<Visit*>(context);
        if (sameDirectory(info->dictionaryDirectory, v->dir))
          v->plan->databases.push_back({info->name,
                                        (info->flags & KR_DBFLAG_GENERATION2) != 0 ? 2 : 1,
                                        info->secured != 0});
        return 0;
      },
      &visit);
  if (status < 0)
    plan->catalogueFailure = *KrLastFailure() != '\0' ? KrLastFailure()
                                                       : "engine status " + std::to_string(status);
}

// What in the directory's place stops a run before the rows matter: its path, whether this user
// may create files there, and whether its file system is writable.
void lookAtPlace(const std::string& dir, ConversionPlan* plan) {
  if (dir.size() > qx::metadata::kMaxDirectoryBytes)
    plan->obstacles.push_back("the directory's path is " + std::to_string(dir.size()) +
                              " bytes long; dictionaries are built in directories whose path has "
                              "at most " +
                              std::to_string(qx::metadata::kMaxDirectoryBytes) + " bytes");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    const int error = errno;
    if (error == EROFS)
      plan->obstacles.push_back(dir + " is on a " +
                                std::string(qx::resultWords(QX_E_READONLYFS)));
    else
      plan->obstacles.push_back(dir + ": " + (error == EACCES || error == EPERM
                                                  ? "permission denied: this user may not "
                                                    "create files in it"
                                                  : std::string(std::strerror(error))));
  }
  struct statvfs fs;
  if (statvfs(dir.c_str(), &fs) == 0) {
    plan->bytesFree = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    // A file system that does not count its inodes reports none in total.
    plan->inodesFree = fs.f_files != 0 ? fs.f_favail : UINT64_MAX;
  }
}

// The scratch directory lies on another file system than `dir`.
bool onOtherFileSystem(const std::string& scratch, const std::string& dir) {
  struct stat a, b;
  return ::stat(scratch.c_str(), &a) == 0 && ::stat(dir.c_str(), &b) == 0 && a.st_dev != b.st_dev;
}

// The rows each table of the new dictionary in `scratchDir` holds, its own rows included, as the
// dictionary's readers count them. A table that does not open keeps its count of 0; without the
// metadata component every count stays 0.
void countNewTables(const std::string& scratchDir, int targetGen, ConversionPlan* plan) {
  MetaData meta;
  try {
    meta = createMetaData();
  } catch (const qx::Exception&) {
    return;
  }
  const qx::String wideDir(scratchDir.c_str(), static_cast<int>(scratchDir.size()), nullptr);
  for (qx::metadata::Table table : dictionaryTables()) {
    xdo::Value set;
    uint64_t rows = 0;
    if (openTable(meta.opener.get(), wideDir.getData(), wideTableName(table), targetGen, 0, set,
                  1) != 0 ||
        countRows(dataSetOf(set), &rows) != 0)
      continue;
    plan->tables[std::string(qx::metadata::tableName(table))].holds = rows;
  }
}

}  // namespace

int32_t planConversion(int32_t targetGen, const std::string& dir, ConversionPlan* plan) {
  *plan = ConversionPlan{};
  if (targetGen != 1 && targetGen != 2) return QX_E_INVALIDARG;
  const int32_t sourceGen = 3 - targetGen;
  plan->sourceGeneration = sourceGen;
  plan->targetGeneration = targetGen;
  try {
    const qx::String wideDir(dir.c_str(), static_cast<int>(dir.size()), nullptr);
    Tallies tallies;
    int32_t status = securityFlag(sourceGen, wideDir, &plan->secured);
    if (status != 0) {
      plan->failureText = "the source dictionary's X$File cannot be opened: " +
                          qx::metadata::statusWords(status);
      return status;
    }
    lookAtCatalogue(dir, plan);
    // The run takes the security the engine gives the database; the dictionary's own flag only
    // when the engine does not know the directory.
    if (!plan->databases.empty()) {
      plan->securityFromEngine = true;
      plan->secured = false;
      for (const PlanDatabase& db : plan->databases) plan->secured |= db.secured;
    }
    lookAtDirectory(dir, targetGen, plan);
    plan->cryptoProvider = cryptoProviderPresent();
    lookAtPlace(dir, plan);

    {
      CollectingSink sink(plan);
      ScratchConversion scratch;
      std::string why;
      status = scratch.run(sourceGen, dir, plan->secured, &sink, &why);
      tallies = scratch.tallies();
      if (scratch.directory().empty()) {
        plan->failureText = "no scratch directory for the plan: " + why;
        return status;
      }
      // The scratch copy's own file system filling up says nothing about the run's.
      if (status == qx::metadata::kStatusDiskFull && onOtherFileSystem(scratch.directory(), dir)) {
        plan->failureText = "the plan's scratch copy in " +
                            scratch.directory().substr(0, scratch.directory().rfind('/')) +
                            " ran out of room (" + qx::resultWords(QX_E_DISKFULL) +
                            "); give TMPDIR a folder on a file system with more room";
        return status;
      }
      if (status == 0) countNewTables(scratch.directory(), targetGen, plan);
      uint64_t files = 0;
      plan->bytesNeeded = scratch.remove(&files);
      // The build directory and the files in it.
      plan->filesNeeded = files + 1;
    }
    if (plan->bytesNeeded > plan->bytesFree || plan->filesNeeded > plan->inodesFree)
      plan->obstacles.push_back(std::string(qx::resultWords(QX_E_DISKFULL)) + " of " + dir +
                                ": the new dictionary needs " + std::to_string(plan->bytesNeeded) +
                                " bytes in " + std::to_string(plan->filesNeeded) + " files, and " +
                                std::to_string(plan->bytesFree) + " bytes and " +
                                std::to_string(plan->inodesFree) + " inodes are free");
    if (status != 0) {
      plan->failure = status;
      for (const PlanFinding& f : plan->findings)
        if (isFailureLine(f.message)) plan->failureText = f.text;
    }
    for (const auto& [table, tally] : tallies) {
      PlanTable& t = plan->tables[std::string(table.begin(), table.end())];
      t.read = tally.read;
      t.written = tally.written + tally.added;
      t.passedOver = tally.skipped - tally.leftOut;
      t.leftOut = tally.leftOut;
    }
    return 0;
  } catch (const std::bad_alloc&) {
    plan->failureText = "out of memory";
    return QX_E_OUTOFMEMORY;
  } catch (const std::exception& e) {
    plan->failureText = e.what();
    return QX_E_FAIL;
  }
}

}  // namespace mdconv
