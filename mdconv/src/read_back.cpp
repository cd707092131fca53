// The read-back check of a conversion: the new dictionary, read afresh, against what the copy
// wrote into it; the source, through the files the copy read, against what the copy read.
#include <string>

#include "conversion_internal.h"
#include "findings.h"
#include "messages.h"
#include "qx/exception.h"
#include "qx/metadata/build.h"
#include "qx/metadata/component.h"

namespace mdconv {
namespace {

// The result of a check that found a difference (after its message).
constexpr int32_t kStatusCheckFailed = static_cast<int32_t>(0x8000FFFE);

// The rows of an opened table; throws qx::ResultException when they cannot be counted.
uint64_t rowCount(xdo::IDataSet* set) {
  uint64_t n = 0;
  if (const int32_t status = countRows(set, &n); status != 0) throw qx::ResultException(status);
  return n;
}

// The table file property `id` of an opened table, as bytes (a digest) or as its first number;
// throws qx::ResultException when it cannot be read.
std::string digestOf(xdo::IDataSet* set, uint32_t id) {
  xdo::Value value;
  if (const int32_t status = tableFileProperty(set, id, &value); status != 0)
    throw qx::ResultException(status);
  uint32_t length = 0;
  const uint8_t* bytes = value.getBinary(0, &length);
  return std::string(reinterpret_cast<const char*>(bytes), length);
}

bool fileChanged(xdo::IDataSet* set) {
  xdo::Value value;
  unsigned changed = 0;
  if (const int32_t status = tableFileProperty(set, kPropertyFileChanged, &value);
      status != 0)
    throw qx::ResultException(status);
  return castValToUInt(value, 0, &changed) && changed != 0;
}

}  // namespace

int32_t checkConversion(const ReadBack& readBack, Findings& findings) {
  MetaData afresh = createMetaData();
  const Tallies& tallies = *readBack.tallies;
  for (qx::metadata::Table t : dictionaryTables()) {
    const wchar_t* table = wideTableName(t);
    auto tally = tallies.find(table);
    const TableTally counted = tally == tallies.end() ? TableTally{} : tally->second;
    auto made = readBack.initialRows.find(table);
    const uint64_t initial = made == readBack.initialRows.end() ? 0 : made->second;
    const uint64_t expected = counted.written + counted.added + initial;

    xdo::Value target;
    int32_t status = getDataSet(afresh.opener.get(), readBack.targetDir.getData(), table,
                                readBack.targetGen, 0, target, readBack.secured);
    uint64_t stored = 0;
    if (status == 0) {
      stored = rowCount(dataSetOf(target));
    } else if (status != QX_E_NOTFOUND) {
      findings.reportFailure(kMsgCommitFailed,
                             {qx::String(table), messageText(qx::metadata::statusWords(status))});
      return kStatusCheckFailed;
    }
    if (stored != expected || counted.read != counted.written + counted.skipped) {
      findings.reportFailure(
          kMsgRowCountMismatch,
          {qx::String(table), numberText(stored), numberText(counted.written + counted.added),
           numberText(initial), numberText(counted.read), numberText(counted.skipped)});
      return kStatusCheckFailed;
    }
    // The rows read back are the rows written, not only as many.
    if (status == 0) {
      xdo::Value written;
      if ((status = getDataSet(readBack.copied, readBack.targetDir.getData(), table,
                               readBack.targetGen, 0, written, readBack.secured)) != 0)
        throw qx::ResultException(status);
      if (digestOf(dataSetOf(target), kPropertyStoredDigest) !=
          digestOf(dataSetOf(written), kPropertyWrittenDigest)) {
        findings.reportFailure(kMsgTargetRowsDiffer, {qx::String(table), numberText(stored)});
        return kStatusCheckFailed;
      }
    }

    if (tally == tallies.end()) continue;
    // The source as the copy read it: the same files, never looked up by name again.
    xdo::Value source;
    status = getDataSet(readBack.copied, readBack.sourceDir.getData(), table, readBack.sourceGen,
                        0, source, readBack.secured);
    const uint64_t present = status == 0 ? rowCount(dataSetOf(source)) : 0;
    if (present != counted.read) {
      findings.reportFailure(kMsgSourceChanged,
                             {qx::String(table), numberText(present), numberText(counted.read)});
      return kStatusCheckFailed;
    }
    if (status == 0 && fileChanged(dataSetOf(source))) {
      findings.reportFailure(kMsgSourceFileChanged, {qx::String(table)});
      return kStatusCheckFailed;
    }
  }
  return 0;
}

}  // namespace mdconv
