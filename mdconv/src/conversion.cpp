// One conversion from its entry point to its end: the source checked, the build begun, the
// tables copied and checked (pipeline.cpp), the new dictionary put in place. The new dictionary
// is built in a private build directory inside the dictionary directory and put in place whole
// (qx/metadata/build.h); a failed or interrupted conversion leaves nothing of it. The plan and
// the check of a target dictionary run the same conversion into a scratch directory instead.
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "pipeline.h"
#include "qx/exception.h"
#include "qx/interrupt.h"
#include "qx/metadata/build.h"
#include "xdo/xdoerror.h"

namespace mdconv {

namespace {

// The result of a conversion stopped by an exception: never QX_E_FAIL, which the driver reserves
// for a target dictionary that exists already.
constexpr int32_t kConversionAborted = static_cast<int32_t>(0x8000FFFF);

// One line that counts the rows left out of the new dictionary, by table, when there are any.
void reportLeftOut(Findings& findings, const Tallies& tallies) {
  findings.flushLeftOut();
  std::string counts;
  for (const auto& [table, tally] : tallies) {
    if (tally.leftOut == 0) continue;
    counts += (counts.empty() ? "" : ", ") + std::string(table.begin(), table.end()) + " " +
              std::to_string(tally.leftOut);
  }
  if (!counts.empty()) report(kMsgRowsLeftOutSummary, {messageText(counts)});
}

// The progress line on standard error while it lives, when standard error is a terminal; wiped
// when it ends, so the messages that follow stand alone. A message written while it is shown
// wipes it first.
class ShownProgress {
 public:
  explicit ShownProgress(ConversionProgress& progress)
      : m_progress(progress), m_line(qx::ProgressLine::onStandardError()), m_wiped(m_line.get()) {
    m_progress = ConversionProgress{m_line.get(), 0, 0};
  }
  ~ShownProgress() { m_progress = ConversionProgress{}; }

 private:
  ConversionProgress& m_progress;
  std::unique_ptr<qx::ProgressLine> m_line;
  ScopedProgressLine m_wiped;
};

// One conversion: the steps of runConversion, on the state it made.
class Conversion {
 public:
  Conversion(const ConversionRequest& request, ConversionOutcome& outcome, ConversionState& state)
      : m_request(request), m_outcome(outcome), m_state(state) {}

  int32_t run();

 private:
  // Opens the source's key table; 0, or its status after the messages.
  int32_t openSource(Pipeline& pipeline);
  // Begins the build; 0, or the status the conversion ends with (after its messages).
  int32_t beginBuild();
  // Copies and checks the tables into the build directory, with the progress line shown.
  int32_t copyIntoBuild(Pipeline& pipeline);
  // Puts the new dictionary in place.
  int32_t publish();
  // Copies and checks the tables into the caller's scratch directory, putting nothing in place.
  int32_t copyIntoScratch();

  const ConversionRequest& m_request;
  ConversionOutcome& m_outcome;
  ConversionState& m_state;
  std::unique_ptr<qx::metadata::DictionaryBuild> m_build;
};

int32_t Conversion::openSource(Pipeline& pipeline) {
  const int32_t status = pipeline.openSourceKey();
  if (status == 0) return 0;
  report(kMsgNoSourceDictionary);
  if (status != QX_E_NOTFOUND)
    m_state.findings.reportFailure(kMsgSourceTableUnreadable,
                                   {qx::String(L"X$File"),
                                    messageText(std::string(qx::metadata::fileNameOf(
                                        qx::metadata::Table::File, m_request.sourceGen))),
                                    messageText(qx::metadata::statusWords(status))});
  return status;
}

int32_t Conversion::beginBuild() {
  qx::metadata::BuildOptions options;
  options.onWait = [](long holder) {
    if (holder > 0)
      report(kMsgWaitingForLockHolder, {numberText(static_cast<uint64_t>(holder))});
    else
      report(kMsgWaitingForBuild);
  };
  qx::metadata::BuildReport found;
  const int32_t status = qx::metadata::DictionaryBuild::begin(m_request.dir.toBytes(),
                                                              m_request.targetGen,
                                                              options, &m_build, &found);
  for (const std::string& name : found.cleared)
    report(kMsgLeftoverCleared, {messageText(name)});
  for (const std::string& what : found.leftAlone)
    report(kMsgLeftoverLeftAlone, {messageText(what)});
  if (status == qx::metadata::kStatusTargetExists) {
    // A target dictionary whose key table opens exists (-13; it can be switched to with -V).
    // Anything else under the target's names (a key table that does not open, other files
    // without the key table) is no dictionary: it is named as what it is, and the run fails
    // without the advice to switch to it.
    const std::string key(qx::metadata::fileNameOf(qx::metadata::Table::File, m_request.targetGen));
    if (!found.damagedKey.empty()) {
      report(kMsgTargetKeyDamaged, {messageText(found.damagedKey)});
      return status;
    }
    if (found.existing.front() != key) {
      std::string names;
      for (const std::string& name : found.existing) names += (names.empty() ? "" : ", ") + name;
      report(kMsgTargetFilesPresent, {messageText(names)});
      return status;
    }
    report(kMsgTargetExists);
    return QX_E_FAIL;
  }
  if (status == qx::kStatusInterrupted) return status;  // nothing was made
  if (status == qx::metadata::kStatusBuildLocked) {
    // Nothing was made: no word of disk space or permissions.
    m_state.findings.reportFailure(kMsgBuildLockNotTaken, {messageText(found.failure)});
    return status;
  }
  if (status != 0) {
    report(kMsgTargetNotCreated);
    m_state.findings.reportFailure(kMsgBuildNotStarted, {messageText(found.failure)});
    m_outcome.targetIncomplete = true;
    return status;
  }
  return 0;
}

int32_t Conversion::copyIntoBuild(Pipeline& pipeline) {
  const std::string staging = m_build->stagingDir();
  const qx::String targetDir(staging.c_str(), static_cast<int>(staging.size()), nullptr);
  try {
    ShownProgress shown(m_state.progress);
    return pipeline.convertAndCheck(targetDir);
  } catch (...) {
    m_outcome.targetIncomplete = true;
    throw;
  }
}

int32_t Conversion::publish() {
  qx::metadata::BuildReport found;
  const int32_t status = m_build->publish(&found);
  if (status != 0) m_state.findings.reportFailure(kMsgNotPutInPlace, {messageText(found.failure)});
  return status;
}

int32_t Conversion::copyIntoScratch() {
  const int32_t status = Pipeline(m_state, m_request.dir).convertAndCheck(m_request.scratchDir);
  if (status == 0) reportLeftOut(m_state.findings, m_state.tallies);
  return status;
}

int32_t Conversion::run() {
  struct KeepTallies {
    ConversionOutcome& outcome;
    Tallies& tallies;
    ~KeepTallies() { outcome.tallies = std::move(tallies); }
  } keep{m_outcome, m_state.tallies};
  if (!m_request.scratchDir.isEmpty()) return copyIntoScratch();
  if (!directoryFits(m_request.dir, m_state.findings)) return qx::metadata::kStatusPathTooLong;
  // The component that reads the source for the whole conversion; let go of before the new
  // dictionary is put in place.
  std::optional<Pipeline> pipeline(std::in_place, m_state, m_request.dir);
  int32_t status = openSource(*pipeline);
  if (status == 0) status = beginBuild();
  if (status != 0) return status;
  status = copyIntoBuild(*pipeline);
  for (const auto& [table, model] : pipeline->models()) m_build->setModel(table, model);
  pipeline.reset();
  if (status == 0) status = publish();
  if (status != 0) {
    m_outcome.targetIncomplete = true;
    return status;
  }
  reportLeftOut(m_state.findings, m_state.tallies);
  return 0;
}

// The result code an exception stands for.
int32_t codeOf(int32_t code) { return code < 0 && code != QX_E_FAIL ? code : kConversionAborted; }

// Runs a conversion, turning an exception into its result code after a line that says what
// stopped it (unless its `findings` said so already).
template <typename F>
int32_t guardedConversion(Findings& findings, F body) {
  int32_t code = kConversionAborted;
  try {
    return body();
  } catch (const xdo::XdoError& e) {
    code = e.getErrorCode();
  } catch (const qx::Exception& e) {
    code = e.getResult();
  } catch (const std::bad_alloc&) {
    code = QX_E_OUTOFMEMORY;
  } catch (...) {
  }
  if (!findings.failureReported())
    findings.reportFailure(kMsgUnexpectedFailure, {messageText(qx::metadata::statusWords(code))});
  return code == QX_E_OUTOFMEMORY ? code : codeOf(code);
}

}  // namespace

int32_t runConversion(const ConversionRequest& request, ConversionOutcome* outcome) {
  *outcome = ConversionOutcome{};
  // The state outlives the steps, whose objects (the build among them) are gone before a line
  // tells what stopped them.
  ConversionState state(request.sourceGen, request.targetGen, request.secured, request.print);
  return guardedConversion(state.findings,
                           [&]() { return Conversion(request, *outcome, state).run(); });
}

int32_t convertInto(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                    const qx::String& scratchDir, bool secured, Tallies* tallies) {
  ConversionOutcome outcome;
  const int32_t status =
      runConversion(ConversionRequest{sourceGen, targetGen, dir, scratchDir, secured, false},
                    &outcome);
  *tallies = std::move(outcome.tallies);
  return status;
}

}  // namespace mdconv

int32_t convertData(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                    uint64_t* rowsLeftOut) {
  mdconv::ConversionOutcome outcome;
  const int32_t status = mdconv::runConversion(
      mdconv::ConversionRequest{sourceGen, targetGen, dir, qx::String(), isSecure != 0,
                                isPrint == 1},
      &outcome);
  if (outcome.targetIncomplete) isTargetIncomplete = 1;
  if (rowsLeftOut) {
    *rowsLeftOut = 0;
    for (const auto& [table, tally] : outcome.tallies) *rowsLeftOut += tally.leftOut;
  }
  return status;
}

int32_t convertData(int32_t sourceGen, int32_t targetGen, const qx::String& dir) {
  return convertData(sourceGen, targetGen, dir, nullptr);
}
