// The file and field lists of both dictionaries, gathered while X$File and its fields are copied,
// and the source rows of X$File and X$Field the copy leaves out on their account: a repeated
// identifier, and the fields of the dictionary's own tables.
#include "map_lists.h"

#include <wchar.h>

#include <set>
#include <utility>

#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "qx/metadata/layout.h"

namespace mdconv {

void reportStop(Findings& findings, const wchar_t* table, int32_t status) {
  if (findings.failureReported()) return;
  // No free identifier: the generation's limit on the rows of a table, named as such.
  if (status == qx::metadata::kStatusTableFull) {
    findings.reportFailure(kMsgGenerationOneFull, {qx::String(table), findings.currentPlace()});
    return;
  }
  findings.reportFailure(kMsgCopyStopped, {qx::String(table), findings.currentPlace(),
                                           messageText(qx::metadata::statusWords(status))});
}

namespace {

// Calls each(item) for every field of the source X$File row `sourceFile` (its child tables
// `children`), and inside it the child tables of a field; a failure is told as the copy of
// X$Field stopping, to `findings`. 0 or that status.
template <typename F>
int32_t forEachFieldOf(Findings& findings, xdo::IDataItem* sourceFile, const ChildTables& children,
                       F each) {
  const ChildTable* failed = nullptr;
  const int32_t status = forEachChildOf(
      sourceFile, children,
      [&](const ChildTable& fields, xdo::IDataSet* set) {
        return forEachItemOf(set, [&](xdo::IDataItem* item) { return each(item, fields); });
      },
      &failed);
  if (status != 0) reportStop(findings, L"X$Field", status);
  return status;
}

// Gathers the fields of a source X$File row whose fields are not copied (one the target refused
// or cannot hold), as fields the new dictionary does not hold.
int32_t gatherUncopiedFields(ConversionState& state, MapLists& lists, xdo::IDataItem* sourceFile,
                             const ChildTables& children) {
  auto gatherField = [&](xdo::IDataItem* item, const ChildTable&) {
    xdo::Value columns;
    const int32_t status = item->GetValues(columns.getRecord());
    if (status != 0) return status;
    const FieldListEntry entry = fieldEntryOf(columns, state.places);
    lists.otherSourceFields.push_back(entry);
    lists.fieldIds.insert(entry.id);
    return 0;
  };
  return forEachFieldOf(state.findings, sourceFile, children, gatherField);
}

}  // namespace

namespace {

// Gathers the list entry of one source row (by entryOf) into `arriving` or `other`, its
// identifier into `ids`, and the entry of its new row into `target` when it was stored.
template <typename Entry, typename EntryOf>
void gatherEntry(Arrival arrival, EntryOf entryOf, xdo::Value& sourceColumns,
                 xdo::Value& newColumns, std::unordered_set<uint32_t>& ids,
                 std::vector<Entry>& arriving, std::vector<Entry>& other,
                 std::vector<Entry>& target) {
  Entry entry = entryOf(sourceColumns);
  ids.insert(entry.id);
  const bool arrives = arrival == Arrival::kStored || arrival == Arrival::kOwn;
  (arrives ? arriving : other).push_back(std::move(entry));
  if (arrival == Arrival::kStored) target.push_back(entryOf(newColumns));
}

}  // namespace

int32_t gather(ConversionState& state, MapLists& lists, const wchar_t* table,
               xdo::IDataItem* sourceItem, xdo::Value& sourceColumns, xdo::Value& newColumns,
               Arrival arrival, const ChildTables& children) {
  ColumnPlaces& places = state.places;
  if (wcscmp(table, L"X$File") == 0) {
    gatherEntry(
        arrival, [&](xdo::Value& columns) { return fileEntryOf(columns, places); },
        sourceColumns, newColumns, lists.fileIds, lists.sourceFiles, lists.otherSourceFiles,
        lists.targetFiles);
    return arrival == Arrival::kNot ? gatherUncopiedFields(state, lists, sourceItem, children)
                                    : 0;
  }
  if (wcscmp(table, L"X$Field") == 0)
    gatherEntry(
        arrival, [&](xdo::Value& columns) { return fieldEntryOf(columns, places); },
        sourceColumns, newColumns, lists.fieldIds, lists.sourceFields, lists.otherSourceFields,
        lists.targetFields);
  return 0;
}

std::string repeatedIdentifier(ConversionState& state, const MapLists& lists,
                               const wchar_t* table, xdo::Value& sourceColumns) {
  const bool files = wcscmp(table, L"X$File") == 0;
  if (!files && wcscmp(table, L"X$Field") != 0) return {};
  const uint32_t id = numberIn(sourceColumns, files ? L"Xf$Id" : L"Xe$Id", state.places);
  if (!(files ? lists.fileIds : lists.fieldIds).count(id)) return {};
  return (files ? "Xf$Id " : "Xe$Id ") + std::to_string(id);
}

int32_t passOverOwnFields(ConversionState& state, MapLists& lists, xdo::IDataItem* sourceFile,
                          const std::string& ownTable, const ChildTables& children) {
  qx::metadata::Table t;
  if (!qx::metadata::tableByName(ownTable, &t)) return 0;
  const qx::metadata::TableLayout& layout = qx::metadata::layoutOf(t, state.sourceGen);
  TableTally& tally = state.tallies[L"X$Field"];
  std::set<std::string> seen;
  uint64_t number = 0;
  Findings& findings = state.findings;
  auto passOver = [&](xdo::IDataItem* item, const ChildTable& fields) {
    xdo::Value columns;
    if (const int32_t status = item->GetValues(columns.getRecord()); status != 0) return status;
    ScopedRowPlace place(findings, {L"X$Field", ++number, item});
    ++tally.read;
    ++tally.skipped;
    ++state.progress.done;
    FieldListEntry entry = fieldEntryOf(columns, state.places);
    lists.fieldIds.insert(entry.id);
    if (layout.columnIndex(entry.name) < 0) {
      ++tally.leftOut;
      findings.reportRowLeftOut(kWhyOwnTableField,
                                messageOf(kWhyOwnTableField, {messageText(ownTable)}));
      lists.otherSourceFields.push_back(std::move(entry));
    } else if (!seen.insert(entry.name).second) {
      ++tally.leftOut;
      findings.reportRowLeftOut(
          kWhyDuplicateKey, messageOf(kWhyDuplicateKey, {messageText("Xe$Name " + entry.name)}));
      lists.otherSourceFields.push_back(std::move(entry));
    } else {
      lists.sourceFields.push_back(std::move(entry));
    }
    return leaveChildrenOut(state, item, L"X$Field", fields.children);
  };
  return forEachFieldOf(findings, sourceFile, children, passOver);
}

}  // namespace mdconv
