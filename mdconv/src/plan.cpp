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
#include <new>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/component.h"
#include "qx/metadata/build.h"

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

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
        names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

// What stands in the dictionary directory: files of the target generation, and build
// directories of stopped runs.
void lookAtDirectory(const std::string& dir, int targetGen, ConversionPlan* plan) {
  plan->existingTarget = qx::metadata::filesOfGeneration(dir, targetGen);
  for (const std::string& name : entries(dir))
    if (name.rfind(qx::metadata::kBuildDirPrefix, 0) == 0) plan->leftovers.push_back(name);
}

// Sums the sizes of the files in `dir` and removes them and the directory.
uint64_t sizeAndRemove(const std::string& dir) {
  uint64_t bytes = 0;
  for (const std::string& name : entries(dir)) {
    const std::string path = dir + "/" + name;
    struct stat st;
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
      bytes += static_cast<uint64_t>(st.st_blocks) * 512;
    unlink(path.c_str());
  }
  rmdir(dir.c_str());
  return bytes;
}

// A scratch directory for the plan's dictionary, outside the dictionary directory.
std::string makeScratch() {
  const char* tmp = getenv("TMPDIR");
  std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/qxplan-XXXXXX";
  return mkdtemp(path.data()) ? path : std::string();
}

// Restores the conversion's switches when the plan ends.
class SavedSwitches {
 public:
  SavedSwitches() : m_secure(isSecure), m_print(isPrint) {}
  ~SavedSwitches() {
    isSecure = m_secure;
    isPrint = m_print;
  }

 private:
  int16_t m_secure, m_print;
};

}  // namespace

int32_t planConversion(int32_t targetGen, const std::string& dir, ConversionPlan* plan) {
  *plan = ConversionPlan{};
  if (targetGen != 1 && targetGen != 2) return QX_E_INVALIDARG;
  const int32_t sourceGen = 3 - targetGen;
  plan->sourceGeneration = sourceGen;
  plan->targetGeneration = targetGen;
  try {
    const qx::String wideDir(dir.c_str(), static_cast<int>(dir.size()), nullptr);
    int32_t status = securityFlag(sourceGen, wideDir, &plan->secured);
    if (status != 0) {
      plan->failureText = "the source dictionary's X$File cannot be opened: " +
                          qx::metadata::statusWords(status);
      return status;
    }
    lookAtDirectory(dir, targetGen, plan);
    plan->cryptoProvider = cryptoProviderPresent();
    struct statvfs fs;
    if (statvfs(dir.c_str(), &fs) == 0)
      plan->bytesFree = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;

    const std::string scratch = makeScratch();
    if (scratch.empty()) {
      plan->failureText = std::string("no scratch directory for the plan: ") + strerror(errno);
      return QX_E_FAIL;
    }
    {
      SavedSwitches saved;
      isSecure = plan->secured ? 1 : 0;
      isPrint = 0;
      CollectingSink sink(plan);
      ScopedFindingSink collecting(&sink);
      const qx::String wideScratch(scratch.c_str(), static_cast<int>(scratch.size()), nullptr);
      status = convertInto(sourceGen, targetGen, wideDir, wideScratch);
    }
    plan->bytesNeeded = sizeAndRemove(scratch);
    if (status != 0) {
      plan->failure = status;
      for (const PlanFinding& f : plan->findings)
        if (isFailureLine(f.message)) plan->failureText = f.text;
    }
    for (const auto& [table, tally] : copyTallies) {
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
