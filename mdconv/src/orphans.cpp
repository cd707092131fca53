// Rows of a child table whose parent does not exist (a field of no file, an index part of no
// field, a right of no user). The copy reaches the rows of a child table only through their
// parent rows, so such a row would be lost without a word; it is looked for after the parent
// table's copy, left out and named.
#include <wchar.h>

#include <string>
#include <unordered_set>

#include "conversion_internal.h"
#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "qx/metadata/layout.h"

namespace mdconv {
namespace {

namespace md = qx::metadata;

std::wstring wide(std::string_view text) {
  return std::wstring(text.begin(), text.end());  // table and column names are ASCII
}

// The link through which the copy reaches `child`, or null.
const md::ChildLink* linkTo(md::Table child) {
  for (const md::ChildLink& link : md::childLinks())
    if (link.child == child) return &link;
  return nullptr;
}

// What a row of the parent table is, in the words of the messages.
const char* parentWord(md::Table parent) {
  switch (parent) {
    case md::Table::File:
      return "file";
    case md::Table::Field:
      return "field";
    default:
      return "user";
  }
}

// Reports why a table of the source could not be read, and gives the status.
int32_t unreadable(Findings& findings, const std::wstring& table, int32_t gen, int32_t status) {
  md::Table t;
  std::string file;
  if (md::tableByName(std::string(table.begin(), table.end()), &t))
    file = std::string(md::fileNameOf(t, gen));
  findings.reportFailure(kMsgSourceTableUnreadable, {qx::String(table.c_str()), messageText(file),
                                                     messageText(md::statusWords(status))});
  return status;
}

}  // namespace

int32_t leaveOrphansOut(ConversionState& state, xdo::IOpenDataSet* opener, const qx::String& dir,
                        md::Table childTable) {
  const int32_t gen = state.sourceGen;
  const std::wstring childName = wide(md::tableName(childTable));
  const md::ChildLink* link = linkTo(childTable);
  if (!link) return 0;
  const md::TableLayout& childLayout = md::layoutOf(childTable, gen);
  const md::TableLayout& parentLayout = md::layoutOf(link->parent, gen);
  const std::wstring parentColumn = wide(childLayout.columns[childLayout.parentColumn].name);

  xdo::Value set;
  int32_t status =
      getDataSet(opener, dir.getData(), childName.c_str(), gen, 0, set, state.secured);
  if (status == QX_E_NOTFOUND) return 0;
  if (status != 0) return unreadable(state.findings, childName, gen, status);
  uint64_t present = 0;
  status = countRows(dataSetOf(set), &present);
  if (status != 0) return unreadable(state.findings, childName, gen, status);
  TableTally& tally = state.tallies[childName];
  if (present <= tally.read) return 0;

  // The identifiers of the parent table's rows; an absent parent table has none.
  std::unordered_set<uint32_t> parents;
  {
    const std::wstring parentName = wide(parentLayout.name);
    const std::wstring idColumn = wide(link->parentColumn);
    xdo::Value parentSet;
    status = getDataSet(opener, dir.getData(), parentName.c_str(), gen, 0, parentSet,
                        state.secured);
    if (status == 0)
      status = forEachRowOf(dataSetOf(parentSet), [&](xdo::Value& columns) {
        parents.insert(numberIn(columns, idColumn.c_str(), state.places));
      });
    if (status != 0 && status != QX_E_NOTFOUND)
      return unreadable(state.findings, parentName, gen, status);
  }

  const ChildTables below = childTablesOf(childTable);
  uint64_t number = 0;
  bool childrenFailed = false;
  status = forEachItemOf(dataSetOf(set), [&](xdo::IDataItem* item) {
    ++number;
    xdo::Value columns;
    if (const int32_t read = item->GetValues(columns.getRecord()); read != 0) return read;
    const unsigned parent = numberIn(columns, parentColumn.c_str(), state.places);
    if (parents.count(parent)) return 0;
    ScopedRowPlace place(state.findings, {childName, number, item});
    ++tally.read;
    ++tally.skipped;
    ++tally.leftOut;
    ++state.progress.done;
    state.findings.reportRowLeftOut(
        kWhyNamesNothing,
        messageOf(kWhyNamesNothing, {qx::String(parentColumn.c_str()), numberText(parent),
                                     messageText(parentWord(link->parent))}));
    if (childTable != md::Table::Field) return 0;
    // A field the new dictionary does not hold: what refers to it is left out too.
    const FieldListEntry entry = fieldEntryOf(columns, state.places);
    state.mapLists.otherSourceFields.push_back(entry);
    state.mapLists.fieldIds.insert(entry.id);
    const int32_t left = leaveChildrenOut(state, item, childName.c_str(), below);
    childrenFailed = left != 0;
    return left;
  });
  if (status != 0 && !childrenFailed) return unreadable(state.findings, childName, gen, status);
  return status;
}

}  // namespace mdconv
