// The migration's report: each write reported once its commit is done, room taken for the
// reports first, and what the report does not show named on standard error.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <string>

#include "bytetext.h"
#include "confmig/processor.h"
#include "confmig/registry.h"
#include "confmig/strings.h"
#include "qx/safeopen.h"
#include "reportstream.h"
#include "tell.h"

namespace {

// A commit may take this share of a run at most: the next waits at least this many times as
// long as the last took.
constexpr int kCommitSpacing = 4;
// Reports that wait for a commit before one is made (unless the last commit was slow).
constexpr size_t kReportsPerCommit = 1000;
// Skipped entries named one by one up to this many per reason; beyond, the count and the first.
constexpr size_t kSkippedNamed = 10;

std::wstring padded(const qx::String& label) {
  std::wstring text = label.str();
  if (text.size() < static_cast<size_t>(kReportLabelWidth)) text.resize(kReportLabelWidth, L' ');
  return text;
}

}  // namespace

std::wstring CRegistryProcessor::reportText(bool created, ENUM_QX_REG_TYPE type,
                                            const wchar_t* name, uint32_t size,
                                            const void* data) {
  std::wstring text = (created ? CCMStrings::STR_NEW_ENTRY_CREATED
                               : CCMStrings::STR_FAIL_TO_CREATE_NEW_ENTRY)
                          .str();
  text += L"\n" + padded(CCMStrings::STR_NAME) + name + L"\n" + padded(CCMStrings::STR_VALUE);
  const wchar_t* chars = static_cast<const wchar_t*>(data);
  const size_t count = size / sizeof(wchar_t);
  switch (type) {
    case QX_REG_STRING:
    case QX_REG_EXPAND_STRING:
      text.append(chars, wcsnlen(chars, count));
      break;
    case QX_REG_UINT32: {
      int32_t number = 0;
      if (size >= sizeof number) memcpy(&number, data, sizeof number);
      text += std::to_wstring(static_cast<long>(number));
      break;
    }
    case QX_REG_MULTI_STRING:
    case QX_REG_LINK:
      text.append(chars, count);
      break;
    default:
      // No value is shown for the other types; the line still ends, so that the next report does
      // not run into this one.
      break;
  }
  return text + L"\n";
}

void CRegistryProcessor::printValue(uint16_t created, ENUM_QX_REG_TYPE type, const wchar_t* name,
                                    uint32_t size, const void* data) {
  print(reportText(created == 1, type, name, size, data));
}

bool CRegistryProcessor::print(const std::wstring& text) {
  if (m_reportBroken) return false;
  try {
    m_printer->print(qx::String(text));
    m_printer->flush();
    return true;
  } catch (const qx::io::PathException& e) {
    m_reportFailure = e.reason();
  } catch (const qx::Exception& e) {
    m_reportFailure = e.getDescription();
  }
  m_reportBroken = true;
  return false;
}

void CRegistryProcessor::tellBrokenReport() {
  if (!m_reportBroken || m_toldBroken) return;
  m_toldBroken = true;
  m_tally.stopped = true;
  std::wstring text = L"the report to " + decodeKeepingBytes(m_stream->name()).str() +
                      L" cannot be written (" + m_reportFailure.str() + L"); the run stopped before the "
                      L"next setting: " + std::to_wstring(m_tally.written) +
                      L" settings written, the last one reported: " +
                      (m_lastReported.isEmpty() ? std::wstring(L"none") : m_lastReported.str());
  tellStandardError(qx::String(text.c_str()));
}

bool CRegistryProcessor::commitDue() const {
  // After a quarter of a second, or a thousand reports, whichever comes first; but never before
  // four times as long as the last commit took.
  const auto waited = std::chrono::steady_clock::now() - m_lastCommit;
  if (waited < m_commitTook * kCommitSpacing) return false;
  return waited >= kCommitInterval || m_pending.size() >= kReportsPerCommit;
}

bool CRegistryProcessor::commitAndReport(Registry& target) {
  std::vector<PendingReport> pending;
  pending.swap(m_pending);
  if (m_reportBroken) {
    // Nothing more can be reported: nothing more is stored.
    target.rollback();
    return false;
  }
  // Room for the reports first, the longer first line assumed: a report that could not be written
  // would leave its setting stored and unreported.
  size_t bytes = 0;
  for (const PendingReport& report : pending) {
    const std::wstring text =
        report.kind == PendingReport::kTooLong
            ? CCMStrings::STR_ENTRY_TOO_LONG.str() + report.name.str() + L"\n"
            : reportText(true, report.type, report.name.getData(), report.size, report.data.data());
    bytes += encodeKeepingBytes(text, true).size();
  }
  if (int error = m_stream->reserve(bytes)) {
    target.rollback();
    m_reportBroken = true;
    m_reportFailure = decodeKeepingBytes(strerror(error));
    tellBrokenReport();
    return false;
  }
  const auto start = std::chrono::steady_clock::now();
  std::vector<WriteOutcome> outcomes;
  target.commit(outcomes);
  m_lastCommit = std::chrono::steady_clock::now();
  m_commitTook = m_lastCommit - start;

  size_t next = 0;
  for (const PendingReport& report : pending) {
    if (report.kind == PendingReport::kTooLong) {
      ++m_tally.failed;
      print(CCMStrings::STR_ENTRY_TOO_LONG.str() + report.name.str() + L"\n");
      continue;
    }
    WriteOutcome outcome;
    if (report.kind == PendingReport::kFailed)
      outcome = WriteOutcome{QX_E_FAIL, report.reason};
    else if (next < outcomes.size())
      outcome = outcomes[next++];
    if (outcome.result == QX_S_FALSE) {
      // Another run, or another program, wrote it first: left as it is.
      skipped(&MigrationTally::targetExists, report.entry, report.setting);
      continue;
    }
    const bool created = outcome.result >= 0;
    ++(created ? m_tally.written : m_tally.failed);
    if (!created)
      tellNotWritten(report.setting,
                     outcome.reason.empty() ? std::wstring(L"the target refused it") : outcome.reason);
    if (print(reportText(created, report.type, report.name.getData(), report.size,
                         report.data.data())))
      m_lastReported = report.setting;
  }
  tellBrokenReport();
  return !m_reportBroken;
}

void CRegistryProcessor::skipped(int MigrationTally::*counter, const qx::String& entry,
                                 const qx::String& setting) {
  ++(m_tally.*counter);
  auto& names = counter == &MigrationTally::sourceMissing ? m_sourceMissing : m_targetExists;
  names.emplace_back(entry, setting);
}

void CRegistryProcessor::tellSkipped() const {
  struct Reason {
    const std::vector<std::pair<qx::String, qx::String>>* names;
    const wchar_t* why;  // as the summary line says it
    const wchar_t* which;
  } reasons[] = {
      {&m_sourceMissing, L"source missing", L"the source setting"},
      {&m_targetExists, L"target exists, REPLACE off", L"the target setting"},
  };
  for (const Reason& reason : reasons) {
    const auto& names = *reason.names;
    if (names.size() <= kSkippedNamed) {
      for (const auto& [entry, setting] : names)
        tellStandardError(qx::String((L"skipped (" + std::wstring(reason.why) + L"): the entry " +
                                      entry.str() + L", " + reason.which + L" " + setting.str())
                                         .c_str()));
      continue;
    }
    std::wstring text = L"skipped (" + std::wstring(reason.why) + L"): " +
                        std::to_wstring(names.size()) + L" entries, the first " +
                        std::to_wstring(kSkippedNamed) + L":";
    for (size_t i = 0; i < kSkippedNamed; ++i)
      text += (i == 0 ? L" " : L", ") + names[i].first.str();
    tellStandardError(qx::String(text.c_str()));
  }
}

qx::String migrationSummary(const MigrationTally& tally) {
  std::wstring text =
      std::to_wstring(tally.written) + L" written, " + std::to_wstring(tally.sourceMissing) +
      L" skipped (source missing), " + std::to_wstring(tally.targetExists) +
      L" skipped (target exists, REPLACE off), " + std::to_wstring(tally.failed) + L" failed";
  if (tally.stopped) text += L"; the migration stopped early (see the report)";
  return qx::String(text.c_str());
}
