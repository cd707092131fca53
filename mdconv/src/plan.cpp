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

    {
      CollectingSink sink(plan);
      ScratchConversion scratch;
      std::string why;
      status = scratch.run(sourceGen, dir, plan->secured, &sink, &why);
      if (scratch.directory().empty()) {
        plan->failureText = "no scratch directory for the plan: " + why;
        return status;
      }
      plan->bytesNeeded = scratch.remove();
    }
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
