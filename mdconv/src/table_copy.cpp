// The copy of one table: every source row converted into a new target row and inserted, system
// rows passed over, child tables visited for each stored row, and the optional row printout.
#include <stdio.h>
#include <wchar.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "map_lists.h"
#include "messages.h"
#include "qx/exception.h"
#include "qx/metadata/build.h"

namespace mdconv {

namespace {

// What the columns of a source row say about it being a system row.
enum class SystemRow {
  kNone,
  kOwnTable,      // an X$File row of one of the dictionary's own tables: the new one makes its own
  kFlaggedOther,  // an X$File row flagged as a system table whose name is no table of the
                  // dictionary: carried across as it is, and named
  kTrustee,       // a procedure or view of trustee 0
};

SystemRow systemRowOf(xdo::Value& columns, ColumnPlaces& places) {
  SystemRow system = SystemRow::kNone;
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    const wchar_t* name = columnWideName(columns, i);
    // Only columns of X$File, X$Proc and X$View matter: the others are passed over at a glance.
    if (name[0] != L'X' || (name[1] != L'f' && name[1] != L'p' && name[1] != L'v') ||
        name[2] != L'$')
      continue;
    if (wcscmp(name, L"Xf$Flags") == 0) {
      xdo::Value& value = columns.getNamedValue(i).getValue();
      const xdo::XDO_VALUE_TYPE kind = value.getType();
      if (kind == xdo::XDO_VT_USHORT || kind == xdo::XDO_VT_ULONG || kind == xdo::XDO_VT_UCHAR) {
        unsigned flags = 0;
        castValToUInt(value, 0, &flags);
        if (flags == kSystemFileFlags)
          system = ownTableNamed(fileEntryOf(columns, places).name) ? SystemRow::kOwnTable
                                                                    : SystemRow::kFlaggedOther;
      }
      break;
    }
    if (wcscmp(name, L"Xp$Trustee") == 0 || wcscmp(name, L"Xv$Trustee") == 0) {
      if (columns.getNamedValue(i).getValue().getLong(0) == 0) system = SystemRow::kTrustee;
    }
  }
  return system;
}

void printSkipped(const ConversionState& state, const char* line) {
  if (state.print) puts(line);
}

// The new row's identifier, when it is an X$File row, becomes the parent of what follows.
// `columns` are the stored row's.
void noteParentId(ConversionState& state, xdo::Value& columns) {
  if (columns.getCount() == 0) return;
  xdo::NamedValue& first = columns.getNamedValue(0);
  if (!nameIs(first, L"Xf$Id")) return;
  xdo::Value& id = first.getValue();
  switch (id.getType()) {
    case xdo::XDO_VT_USHORT:
      state.parentId = id.getUShort(0);
      break;
    case xdo::XDO_VT_ULONG:
      state.parentId = static_cast<uint16_t>(id.getULong(0) & 0xFFFF);
      break;
    case xdo::XDO_VT_UCHAR:
      state.parentId = id.getUChar(0);
      break;
    default:
      break;
  }
}

int32_t copyRows(ConversionState& state, RowCursor& rows, xdo::IDataSet* target,
                 const ChildTables& children, const wchar_t* table, MapLists* lists);

// Copies the child rows of one row. An absent child table is skipped; a child table that is
// present but cannot be read, or whose copy fails, gives its status, so that the parent table's
// copy fails instead of leaving the child rows out.
int32_t copyChildren(ConversionState& state, xdo::IDataItem* source, xdo::IDataItem* stored,
                     xdo::Value& storedColumns, const ChildTables& children, MapLists* lists) {
  noteParentId(state, storedColumns);
  ++state.printLevel;
  const ChildTable* failed = nullptr;
  const int32_t status = forEachChildOf(
      source, children,
      [&](const ChildTable& child, xdo::IDataSet* sourceSet) {
        // Most fields have no index parts: the target's child table is opened only for a source
        // child table that has a row to copy.
        RowCursor rows(sourceSet);
        if (!rows.atRow() && rows.finished() == 0) {
          state.tallies.try_emplace(child.table);
          return 0;
        }
        xdo::Value targetChild;
        const int32_t opened = stored->OpenChild(child.openName.getRecord(), IID_XDO_IDataSet,
                                                 targetChild.getRecord(), 0);
        if (opened != 0) {
          reportStop(state.findings, child.table.c_str(), opened);
          return opened;
        }
        return copyRows(state, rows, dataSetOf(targetChild), child.children, child.table.c_str(),
                        lists);
      },
      &failed);
  if (failed) reportStop(state.findings, failed->table.c_str(), status);
  --state.printLevel;
  return status;
}

// Counts, by table, the rows of the child tables of `item` (and of theirs) that its copy would
// visit: the rows a left-out row takes with it.
int32_t countChildRows(xdo::IDataItem* item, const ChildTables& children,
                       std::map<std::wstring, uint64_t>& counts) {
  const ChildTable* failed = nullptr;
  return forEachChildOf(
      item, children,
      [&](const ChildTable& child, xdo::IDataSet* set) {
        return forEachItemOf(set, [&](xdo::IDataItem* row) {
          ++counts[child.table];
          return countChildRows(row, child.children, counts);
        });
      },
      &failed);
}

}  // namespace

int32_t leaveChildrenOut(ConversionState& state, xdo::IDataItem* sourceItem, const wchar_t* table,
                         const ChildTables& children) {
  std::map<std::wstring, uint64_t> counts;
  if (const int32_t status = countChildRows(sourceItem, children, counts); status != 0) {
    reportStop(state.findings, table, status);
    return status;
  }
  for (const auto& [child, rows] : counts) {
    TableTally& tally = state.tallies[child];
    tally.read += rows;
    tally.skipped += rows;
    tally.leftOut += rows;
    state.progress.done += rows;
    state.findings.reportRowsWithIt(child, rows);
  }
  return 0;
}

namespace {

// The values one row's copy works in (ConversionState::rowValues), one set for each level of
// child tables. The row and error values are left empty at the end of each row (the row holds
// the item).
class RowValues {
 public:
  RowValues(std::vector<std::unique_ptr<RowValueSet>>& sets, int32_t level)
      : m_set(setAt(sets, level)) {}
  ~RowValues() {
    m_set.newRow.clear();
    m_set.error.clear();
  }
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;

  RowValueSet* operator->() { return &m_set; }

 private:
  static RowValueSet& setAt(std::vector<std::unique_ptr<RowValueSet>>& sets, int32_t level) {
    const size_t at = level > 0 ? static_cast<size_t>(level) : 0;
    while (sets.size() <= at) sets.push_back(std::make_unique<RowValueSet>());
    return *sets[at];
  }
  RowValueSet& m_set;
};

// A source row and what its copy has made of it so far.
struct RowInCopy {
  xdo::IDataItem* sourceItem;
  const wchar_t* table;
  const ChildTables& children;
  TableTally& tally;
  xdo::Value& sourceColumns;
  xdo::Value& newColumns;
  MapLists* lists;
};

// Leaves the row being converted out of the new dictionary (its reason told already), with the
// rows of its child tables unless `withChildren` is false (they went with another row).
int32_t leaveRowOut(ConversionState& state, RowInCopy& row, bool withChildren, Arrival arrival) {
  ++row.tally.skipped;
  ++row.tally.leftOut;
  printSkipped(state, "Row skipped, it cannot be represented in the target dictionary.");
  if (withChildren && !row.children.empty()) {
    if (const int32_t status = leaveChildrenOut(state, row.sourceItem, row.table, row.children);
        status != 0)
      return status;
  }
  return row.lists ? gather(state, *row.lists, row.table, row.sourceItem, row.sourceColumns,
                            row.newColumns, arrival, row.children)
                   : 0;
}

// A system row of the source, passed over.
int32_t passOverSystemRow(ConversionState& state, RowInCopy& row, SystemRow system) {
  ++row.tally.skipped;
  printSkipped(state, "Row skipped, this is a system table.");
  if (system != SystemRow::kOwnTable || !row.lists) return 0;
  // The new dictionary has its own row of this table; the source's fields of it are looked
  // through for any that the new one would not have.
  if (const int32_t status = gather(state, *row.lists, row.table, row.sourceItem,
                                    row.sourceColumns, row.newColumns, Arrival::kOwn,
                                    row.children);
      status != 0)
    return status;
  return passOverOwnFields(state, *row.lists, row.sourceItem,
                           fileEntryOf(row.sourceColumns, state.places).name, row.children);
}

// Inserts the converted row; the status that ends the copy of the table (0 to go on).
int32_t storeRow(ConversionState& state, RowInCopy& row, xdo::IDataItem* newItem,
                 xdo::Value& error) {
  int32_t status = newItem->Insert(error.getRecord());
  if (status == 0) {
    ++row.tally.written;
    rememberKeys(state, row.table, row.newColumns);
    if (row.lists &&
        (status = gather(state, *row.lists, row.table, row.sourceItem, row.sourceColumns,
                         row.newColumns, Arrival::kStored, row.children)) != 0)
      return status;
    return row.children.empty() ? 0
                                : copyChildren(state, row.sourceItem, newItem, row.newColumns,
                                               row.children, row.lists);
  }
  if (error.getCount() != 0 && error.getXdoError(0).getAppError() == kAppErrorRowRefused) {
    // The new dictionary holds a row with the same key: this one is left out, never moved onto
    // its namesake, and so are the rows that refer to it.
    const Refusal refused = refusalOf(state, row.table, row.newColumns);
    state.findings.reportRowLeftOut(refused.why, refused.reason);
    return leaveRowOut(state, row, !refused.childRowsWent, Arrival::kNot);
  }
  reportStop(state.findings, row.table, status);
  return status;
}

// Copies one source row into a new target row and its child rows; the status that ends the copy
// of the table (0 to go on).
int32_t copyRow(ConversionState& state, xdo::IDataItem* sourceItem, xdo::IDataSet* target,
                const ChildTables& children, const wchar_t* table, TableTally& tally,
                MapLists* lists) {
  RowValues values(state.rowValues, state.printLevel);
  int32_t status = target->NewItem(0, IID_XDO_IDataItem, values->newRow.getRecord());
  if (status != 0) {
    reportStop(state.findings, table, status);
    return status;
  }
  xdo::IDataItem* newItem = dataItemOf(values->newRow);

  if (state.print) {
    puts("Input information:");
    printDataItem(sourceItem, state.printLevel);
  }
  RowInCopy row{sourceItem, table, children, tally, values->sourceColumns, values->newColumns,
                lists};
  // The source row's columns are read once, for the system-row test and the conversion.
  status = sourceItem->GetValues(row.sourceColumns.getRecord());
  const SystemRow system =
      status == 0 ? systemRowOf(row.sourceColumns, state.places) : SystemRow::kNone;
  if (status == 0) status = convertRow(state, row.sourceColumns, newItem, row.newColumns);
  if (status == kRowNotRepresentable) {
    // The target generation cannot hold this row (reported with its reason); the rest of the
    // table still can. Its child rows go with it.
    return leaveRowOut(state, row, true, Arrival::kNot);
  }
  if (status != 0) {
    reportStop(state.findings, table, status);
    return status;
  }
  if (system == SystemRow::kOwnTable || system == SystemRow::kTrustee)
    return passOverSystemRow(state, row, system);
  if (system == SystemRow::kFlaggedOther)
    report(kMsgFlaggedSystemCarried, {qx::String(table), state.findings.currentPlace()});
  if (lists) {
    if (const std::string repeated = repeatedIdentifier(state, *lists, table, row.sourceColumns);
        !repeated.empty()) {
      state.findings.reportRowLeftOut(kWhyDuplicateKey,
                                      messageOf(kWhyDuplicateKey, {messageText(repeated)}));
      return leaveRowOut(state, row, false, Arrival::kRepeated);
    }
  }
  return storeRow(state, row, newItem, values->error);
}

// Tells that an exception (its result code `code`) stopped the copy of the row being converted,
// unless a step on the way told it already.
void reportUnexpected(Findings& findings, const wchar_t* table, int32_t code) {
  if (!findings.failureReported())
    findings.reportFailure(kMsgUnexpectedValue, {qx::String(table), findings.currentPlace(),
                                                 messageText(qx::metadata::statusWords(code))});
}

// Copies the rows of `rows` from the one it stands on (the rest as copyDataSet does).
int32_t copyRows(ConversionState& state, RowCursor& rows, xdo::IDataSet* target,
                 const ChildTables& children, const wchar_t* table, MapLists* lists) {
  TableTally& tally = state.tallies[table];
  std::string shownName;  // for the progress line; table names are ASCII
  if (state.progress.line)
    for (const wchar_t* c = table; *c; ++c) shownName += static_cast<char>(*c);
  uint64_t number = 0;  // the row's place among the rows of this data set (a parent's children)
  for (; rows.atRow(); rows.next()) {
    ++tally.read;
    ConversionProgress& progress = state.progress;
    if (progress.line) progress.line->update(shownName, ++progress.done, progress.total);
    xdo::IDataItem* sourceItem = rows.item();
    ScopedRowPlace place(state.findings, {table, ++number, sourceItem});
    int32_t status = 0;
    try {
      status = copyRow(state, sourceItem, target, children, table, tally, lists);
    } catch (const xdo::XdoError& e) {
      reportUnexpected(state.findings, table, e.getErrorCode());
      throw;
    } catch (const qx::Exception& e) {
      reportUnexpected(state.findings, table, e.getResult());
      throw;
    }
    if (status != 0) return status;
  }
  const int32_t status = rows.finished();
  if (status != 0) reportStop(state.findings, table, status);
  return status;
}

}  // namespace

int32_t copyDataSet(ConversionState& state, xdo::IDataSet* source, xdo::IDataSet* target,
                    const ChildTables& children, const wchar_t* table, MapLists* lists) {
  RowCursor rows(source);
  return copyRows(state, rows, target, children, table, lists);
}

void printDataItem(xdo::IDataItem* item, int32_t level) {
  xdo::Value columns;
  item->GetValues(columns.getRecord());
  printNamedValues(columns, level);
  putchar('\n');
}

void printNamedValues(xdo::Value& columns, int32_t level) {
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    xdo::NamedValue& column = columns.getNamedValue(i);
    xdo::Value& value = column.getValue();
    for (int32_t l = 0; l < level; ++l) fputs("   ", stdout);
    const wchar_t* name = column.getName();
    switch (value.getType()) {
      case xdo::XDO_VT_USHORT:
        printf("Column Name: %S; Data: %i", name, static_cast<int>(value.getUShort(0)));
        break;
      case xdo::XDO_VT_UCHAR:
        printf("Column Name: %S; Data: %i", name, static_cast<int>(value.getUChar(0)));
        break;
      case xdo::XDO_VT_ULONG:
        printf("Column Name: %S; Data: %i", name, static_cast<int>(value.getULong(0)));
        break;
      case xdo::XDO_VT_ASTRING:
        printf("Column Name: %S; Data: %s", name, value.getAString(0));
        break;
      default:
        printf("Column Name: %S; Data: Unknown Type", name);
        break;
    }
    putchar('\n');
  }
}

}  // namespace mdconv
