// The copy of one table: every source row converted into a new target row and inserted, system
// rows passed over, child tables visited for each stored row, and the optional row printout.
#include <stdio.h>
#include <wchar.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/exception.h"
#include "qx/metadata/build.h"
#include "qx/metadata/layout.h"
#include "xdo/bookmark.h"

namespace mdconv {

namespace {

// The first row of `source` into `row`: the fetch's status.
int32_t fetchFirst(xdo::IDataSet* source, xdo::Value& row);

// Copies the rows of `source` from `sourceRow`, which the fetch that gave `status` filled (the
// rest as copyDataSet does).
int32_t copyFetched(xdo::IDataSet* source, xdo::Value& sourceRow, int32_t status,
                    xdo::IDataSet* target, xdo::Value* children, xdo::Value** grandChildren,
                    const wchar_t* table);

// What the columns of a source row say about it being a system row.
enum class SystemRow {
  kNone,
  kOwnTable,      // an X$File row of one of the dictionary's own tables: the new one makes its own
  kFlaggedOther,  // an X$File row flagged as a system table whose name is no table of the
                  // dictionary: carried across as it is, and named
  kTrustee,       // a procedure or view of trustee 0
};

SystemRow systemRowOf(xdo::Value& columns) {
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
          system = ownTableNamed(fileEntryOf(columns).name) ? SystemRow::kOwnTable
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

// The table of child list entry `i` ("@@X$Field" names X$Field); lives as long as the list.
const wchar_t* childTableAt(xdo::Value& children, unsigned i) {
  const wchar_t* name = children.getWString(i);
  return wcsncmp(name, L"@@", 2) == 0 ? name + 2 : name;
}

// Tells where and why the copy of `table` stopped, unless a step on the way told it already.
void reportStop(const wchar_t* table, int32_t status) {
  if (failureReported()) return;
  // No free identifier: the generation's limit on the rows of a table, named as such.
  if (status == qx::metadata::kStatusTableFull) {
    reportFailure(kMsgGenerationOneFull, {qx::String(table), currentPlace()});
    return;
  }
  reportFailure(kMsgCopyStopped, {qx::String(table), currentPlace(),
                                  messageText(qx::metadata::statusWords(status))});
}

void printSkipped(const char* line) {
  if (isPrint == 1) puts(line);
}

// The new row's identifier, when it is an X$File row, becomes the parent of what follows.
// `columns` are the stored row's.
void noteParentId(xdo::Value& columns) {
  if (columns.getCount() == 0) return;
  xdo::NamedValue& first = columns.getNamedValue(0);
  if (!nameIs(first, L"Xf$Id")) return;
  xdo::Value& id = first.getValue();
  switch (id.getType()) {
    case xdo::XDO_VT_USHORT:
      currentParentId = static_cast<int16_t>(id.getUShort(0));
      break;
    case xdo::XDO_VT_ULONG:
      currentParentId = static_cast<int16_t>(id.getULong(0) & 0xFFFF);
      break;
    case xdo::XDO_VT_UCHAR:
      currentParentId = static_cast<int16_t>(id.getUChar(0));
      break;
    default:
      break;
  }
}

// Copies the child rows of one row. An absent child table is skipped; a child table that is
// present but cannot be read, or whose copy fails, gives its status, so that the parent table's
// copy fails instead of leaving the child rows out.
int32_t copyChildren(xdo::IDataItem* source, xdo::IDataItem* stored, xdo::Value& storedColumns,
                     xdo::Value& children, xdo::Value** grandChildren, bool counted) {
  noteParentId(storedColumns);
  ++printLevel;
  int32_t status = 0;
  for (unsigned i = 0; i < children.getCount() && status == 0; ++i) {
    // The name as OpenChild takes it, one text: the list itself when it holds just this one.
    xdo::Value single;
    if (children.getCount() > 1) single = xdo::Value(children.getWString(i));
    const _Value* name = children.getCount() > 1 ? single.getRecord() : children.getRecord();
    const wchar_t* childTable = childTableAt(children, i);
    xdo::Value sourceChild, targetChild;
    status = source->OpenChild(name, IID_XDO_IDataSet, sourceChild.getRecord(), 0);
    if (status == QX_E_NOTFOUND) {
      status = 0;
      continue;
    }
    if (status != 0) {
      reportStop(childTable, status);
      break;
    }
    // Most fields have no index parts: the target's child table is opened only for a source
    // child table that has a row to copy.
    xdo::IDataSet* sourceSet = dataSetOf(sourceChild);
    xdo::Value sourceRow;
    const int32_t first = fetchFirst(sourceSet, sourceRow);
    if (first == xdo::XDO_S_ENDOFDATA) {
      if (counted) copyTallies.try_emplace(childTable);
      continue;
    }
    const int32_t opened = stored->OpenChild(name, IID_XDO_IDataSet, targetChild.getRecord(), 0);
    if (opened != 0) {
      status = opened;
      reportStop(childTable, status);
      break;
    }
    status = copyFetched(sourceSet, sourceRow, first, dataSetOf(targetChild),
                         grandChildren ? grandChildren[i] : nullptr, nullptr,
                         counted ? childTable : nullptr);
  }
  --printLevel;
  return status;
}

// Counts, by table, the rows of the child tables of `item` (and of theirs) that its copy would
// visit: the rows a left-out row takes with it.
int32_t countChildRows(xdo::IDataItem* item, xdo::Value& children, xdo::Value** grandChildren,
                       std::map<std::wstring, uint64_t>& counts) {
  for (unsigned i = 0; i < children.getCount(); ++i) {
    xdo::Value name(children.getWString(i));
    const wchar_t* childTable = childTableAt(children, i);
    xdo::Value child, row;
    int32_t status = item->OpenChild(name.getRecord(), IID_XDO_IDataSet, child.getRecord(), 0);
    if (status == QX_E_NOTFOUND) continue;
    if (status != 0) return status;
    xdo::IDataSet* set = dataSetOf(child);
    for (status = fetchFirst(set, row); status == 0;
         row.clear(), status = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord())) {
      ++counts[childTable];
      xdo::Value* below = grandChildren ? grandChildren[i] : nullptr;
      if (below && (status = countChildRows(dataItemOf(row), *below, nullptr, counts)) != 0)
        return status;
    }
    if (status != xdo::XDO_S_ENDOFDATA) return status;
  }
  return 0;
}

}  // namespace

int32_t leaveChildrenOut(xdo::IDataItem* sourceItem, const wchar_t* table, xdo::Value& children,
                         xdo::Value** grandChildren) {
  std::map<std::wstring, uint64_t> counts;
  if (const int32_t status = countChildRows(sourceItem, children, grandChildren, counts);
      status != 0) {
    reportStop(table, status);
    return status;
  }
  for (const auto& [child, rows] : counts) {
    TableTally& tally = copyTallies[child];
    tally.read += rows;
    tally.skipped += rows;
    tally.leftOut += rows;
    progress.done += rows;
    reportRowsWithIt(child, rows);
  }
  return 0;
}

namespace {

// Gathers the fields of a source X$File row whose fields are not copied (one the target refused
// or cannot hold) into the map lists, as fields the new dictionary does not hold.
int32_t gatherUncopiedFields(xdo::IDataItem* sourceFile) {
  xdo::Value name(L"@@X$Field");
  xdo::Value fields;
  int32_t status = sourceFile->OpenChild(name.getRecord(), IID_XDO_IDataSet, fields.getRecord(), 0);
  if (status == QX_E_NOTFOUND) return 0;
  if (status == 0)
    status = forEachRowOf(dataSetOf(fields), [](xdo::Value& columns) {
      const FieldListEntry entry = fieldEntryOf(columns);
      mapLists.otherSourceFields.push_back(entry);
      mapLists.fieldIds.insert(entry.id);
    });
  if (status != 0) reportStop(L"X$Field", status);
  return status;
}

// What became of a source row of X$File or X$Field, for the map lists.
enum class Arrival {
  kStored,    // stored in the new dictionary
  kOwn,       // one of the dictionary's own rows, which the new dictionary makes itself
  kNot,       // left out or refused, with its fields
  kRepeated,  // left out: another row of the source has its identifier (its fields went there)
};

// While the map lists are gathered: the source row of X$File or X$Field, and the new row when it
// was stored. 0, or the status that stops the copy.
int32_t gather(const wchar_t* table, xdo::IDataItem* sourceItem, xdo::Value& sourceColumns,
               xdo::Value& newColumns, Arrival arrival) {
  if (!mapLists.gathering) return 0;
  const bool arrives = arrival == Arrival::kStored || arrival == Arrival::kOwn;
  if (wcscmp(table, L"X$File") == 0) {
    IdListEntry entry = fileEntryOf(sourceColumns);
    mapLists.fileIds.insert(entry.id);
    (arrives ? mapLists.sourceFiles : mapLists.otherSourceFiles).push_back(std::move(entry));
    if (arrival == Arrival::kStored) mapLists.targetFiles.push_back(fileEntryOf(newColumns));
    return arrival == Arrival::kNot ? gatherUncopiedFields(sourceItem) : 0;
  }
  if (wcscmp(table, L"X$Field") == 0) {
    FieldListEntry entry = fieldEntryOf(sourceColumns);
    mapLists.fieldIds.insert(entry.id);
    (arrives ? mapLists.sourceFields : mapLists.otherSourceFields).push_back(std::move(entry));
    if (arrival == Arrival::kStored) mapLists.targetFields.push_back(fieldEntryOf(newColumns));
  }
  return 0;
}

// The identifier of a source row of X$File or X$Field that an earlier row of the source has too,
// as the text of that key ("Xf$Id 14"); "" when it has an identifier of its own. The new
// dictionary gives both rows identifiers afresh, so it would not refuse the second; but what
// refers to that identifier can only follow one of them.
std::string repeatedIdentifier(const wchar_t* table, xdo::Value& sourceColumns) {
  if (!mapLists.gathering) return {};
  const bool files = wcscmp(table, L"X$File") == 0;
  if (!files && wcscmp(table, L"X$Field") != 0) return {};
  const wchar_t* column = files ? L"Xf$Id" : L"Xe$Id";
  unsigned id = 0;
  if (xdo::Value* value = columnNamed(sourceColumns, column)) castValToUInt(*value, 0, &id);
  if (!(files ? mapLists.fileIds : mapLists.fieldIds).count(id)) return {};
  return (files ? "Xf$Id " : "Xe$Id ") + std::to_string(id);
}

// The fields of one of the dictionary's own tables (`ownTable`), which the new dictionary
// describes itself: a field of one of the table's columns is passed over (and paired with the
// new dictionary's own field for the map of fields); any other field, and a second field of one
// column, is left out and named. The index parts of each go with it.
int32_t passOverOwnFields(xdo::IDataItem* sourceFile, const std::string& ownTable) {
  qx::metadata::Table t;
  if (!qx::metadata::tableByName(ownTable, &t)) return 0;
  const qx::metadata::TableLayout& layout = qx::metadata::layoutOf(t, copyContext.sourceGen);
  xdo::Value name(L"@@X$Field");
  xdo::Value fields;
  int32_t status = sourceFile->OpenChild(name.getRecord(), IID_XDO_IDataSet, fields.getRecord(), 0);
  if (status == QX_E_NOTFOUND) return 0;
  if (status != 0) {
    reportStop(L"X$Field", status);
    return status;
  }
  xdo::Value indexParts(L"@@X$Index");
  TableTally& tally = copyTallies[L"X$Field"];
  std::set<std::string> seen;
  uint64_t number = 0;
  xdo::Value row;
  xdo::IDataSet* set = dataSetOf(fields);
  for (status = fetchFirst(set, row); status == 0;
       row.clear(), status = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord())) {
    xdo::IDataItem* item = dataItemOf(row);
    xdo::Value columns;
    if ((status = item->GetValues(columns.getRecord())) != 0) break;
    ScopedRowPlace place({L"X$Field", ++number, item});
    ++tally.read;
    ++tally.skipped;
    ++progress.done;
    FieldListEntry entry = fieldEntryOf(columns);
    mapLists.fieldIds.insert(entry.id);
    if (layout.columnIndex(entry.name) < 0) {
      ++tally.leftOut;
      reportRowLeftOut(kWhyOwnTableField,
                       messageOf(kWhyOwnTableField, {messageText(ownTable)}));
      mapLists.otherSourceFields.push_back(std::move(entry));
    } else if (!seen.insert(entry.name).second) {
      ++tally.leftOut;
      reportRowLeftOut(kWhyDuplicateKey,
                       messageOf(kWhyDuplicateKey, {messageText("Xe$Name " + entry.name)}));
      mapLists.otherSourceFields.push_back(std::move(entry));
    } else {
      mapLists.sourceFields.push_back(std::move(entry));
    }
    if ((status = leaveChildrenOut(item, L"X$Field", indexParts, nullptr)) != 0) return status;
  }
  if (status != xdo::XDO_S_ENDOFDATA) {
    reportStop(L"X$Field", status);
    return status;
  }
  return 0;
}

// The values one row's copy works in. They are kept from row to row, one set for each level of
// child tables, so that what a value makes on first use (its accessors) is made once. The row
// and error values are left empty at the end of each row (the row holds the item). The column
// values keep their records: the next row's GetValues of the same table fills them in place.
class RowValues {
 public:
  explicit RowValues(int32_t level) : RowValues(setAt(level)) {}
  ~RowValues() {
    newRow.clear();
    error.clear();
  }
  RowValues(const RowValues&) = delete;
  RowValues& operator=(const RowValues&) = delete;

  xdo::Value& newRow;
  xdo::Value& sourceColumns;
  xdo::Value& newColumns;
  xdo::Value& error;

 private:
  struct Set {
    xdo::Value newRow, sourceColumns, newColumns, error;
  };
  explicit RowValues(Set& set)
      : newRow(set.newRow),
        sourceColumns(set.sourceColumns),
        newColumns(set.newColumns),
        error(set.error) {}
  static Set& setAt(int32_t level) {
    static std::vector<std::unique_ptr<Set>> sets;
    const size_t at = level > 0 ? static_cast<size_t>(level) : 0;
    while (sets.size() <= at) sets.push_back(std::make_unique<Set>());
    return *sets[at];
  }
};

// Leaves the row being converted out of the new dictionary (its reason told already), with the
// rows of its child tables unless `withChildren` is false (they went with another row).
int32_t leaveRowOut(xdo::IDataItem* sourceItem, const wchar_t* table, xdo::Value* children,
                    xdo::Value** grandChildren, TableTally& tally, xdo::Value& sourceColumns,
                    xdo::Value& newColumns, bool withChildren, Arrival arrival) {
  ++tally.skipped;
  ++tally.leftOut;
  printSkipped("Row skipped, it cannot be represented in the target dictionary.");
  if (withChildren && children && *table != 0) {
    if (const int32_t status = leaveChildrenOut(sourceItem, table, *children, grandChildren);
        status != 0)
      return status;
  }
  return gather(table, sourceItem, sourceColumns, newColumns, arrival);
}

// Copies one source row into a new target row and its child rows; the status that ends the copy
// of the table (0 to go on).
int32_t copyRow(xdo::IDataItem* sourceItem, xdo::IDataSet* target, xdo::Value* children,
                xdo::Value** grandChildren, const wchar_t* table, TableTally& tally) {
  RowValues values(printLevel);
  xdo::Value& newRow = values.newRow;
  int32_t status = target->NewItem(0, IID_XDO_IDataItem, newRow.getRecord());
  if (status != 0) {
    reportStop(table, status);
    return status;
  }
  xdo::IDataItem* newItem = dataItemOf(newRow);

  if (isPrint == 1) {
    puts("Input information:");
    printDataItem(sourceItem, printLevel);
  }
  // The source row's columns are read once, for the system-row test and the conversion.
  xdo::Value& sourceColumns = values.sourceColumns;
  xdo::Value& newColumns = values.newColumns;
  status = sourceItem->GetValues(sourceColumns.getRecord());
  const SystemRow system = status == 0 ? systemRowOf(sourceColumns) : SystemRow::kNone;
  if (status == 0) status = convertRow(sourceColumns, newItem, newColumns);
  if (status == kRowNotRepresentable) {
    // The target generation cannot hold this row (reported with its reason); the rest of the
    // table still can. Its child rows go with it.
    return leaveRowOut(sourceItem, table, children, grandChildren, tally, sourceColumns,
                       newColumns, true, Arrival::kNot);
  }
  if (status != 0) {
    reportStop(table, status);
    return status;
  }
  switch (system) {
    case SystemRow::kOwnTable:
      // The new dictionary has its own row of this table; the source's fields of it are looked
      // through for any that the new one would not have.
      ++tally.skipped;
      printSkipped("Row skipped, this is a system table.");
      if ((status = gather(table, sourceItem, sourceColumns, newColumns, Arrival::kOwn)) != 0)
        return status;
      return mapLists.gathering ? passOverOwnFields(sourceItem, fileEntryOf(sourceColumns).name)
                                : 0;
    case SystemRow::kTrustee:
      ++tally.skipped;
      printSkipped("Row skipped, this is a system table.");
      return 0;
    case SystemRow::kFlaggedOther:
      report(kMsgFlaggedSystemCarried, {qx::String(table), currentPlace()});
      break;
    case SystemRow::kNone:
      break;
  }
  if (const std::string repeated = repeatedIdentifier(table, sourceColumns); !repeated.empty()) {
    reportRowLeftOut(kWhyDuplicateKey, messageOf(kWhyDuplicateKey, {messageText(repeated)}));
    return leaveRowOut(sourceItem, table, children, grandChildren, tally, sourceColumns,
                       newColumns, false, Arrival::kRepeated);
  }
  xdo::Value& error = values.error;
  status = newItem->Insert(error.getRecord());
  if (status == 0) {
    ++tally.written;
    rememberKeys(table, newColumns);
    if ((status = gather(table, sourceItem, sourceColumns, newColumns, Arrival::kStored)) != 0)
      return status;
    return children ? copyChildren(sourceItem, newItem, newColumns, *children, grandChildren,
                                   *table != 0)
                    : 0;
  }
  if (error.getCount() != 0 && error.getXdoError(0).getAppError() == kAppErrorRowRefused) {
    // The new dictionary holds a row with the same key: this one is left out, never moved onto
    // its namesake, and so are the rows that refer to it.
    const Refusal refused = refusalOf(table, newColumns);
    reportRowLeftOut(refused.why, refused.reason);
    return leaveRowOut(sourceItem, table, children, grandChildren, tally, sourceColumns,
                       newColumns, !refused.childRowsWent, Arrival::kNot);
  }
  reportStop(table, status);
  return status;
}

// Words for an exception that stopped the copy.
qx::String exceptionWords(int32_t code) {
  return messageText(qx::metadata::statusWords(code));
}

}  // namespace

int32_t copyDataSet(xdo::IDataSet* source, xdo::IDataSet* target, xdo::Value* children,
                    xdo::Value** grandChildren, const wchar_t* table) {
  xdo::Value sourceRow;
  const int32_t first = fetchFirst(source, sourceRow);
  return copyFetched(source, sourceRow, first, target, children, grandChildren, table);
}

namespace {

int32_t fetchFirst(xdo::IDataSet* source, xdo::Value& row) {
  return source->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                       row.getRecord());
}

int32_t copyFetched(xdo::IDataSet* source, xdo::Value& sourceRow, int32_t status,
                    xdo::IDataSet* target, xdo::Value* children, xdo::Value** grandChildren,
                    const wchar_t* table) {
  TableTally unused;
  TableTally& tally = table ? copyTallies[table] : unused;
  const wchar_t* const name = table ? table : L"";
  std::string shownName;  // for the progress line; table names are ASCII
  if (progress.line)
    for (const wchar_t* c = name; *c; ++c) shownName += static_cast<char>(*c);
  uint64_t number = 0;  // the row's place among the rows of this data set (a parent's children)
  while (status == 0) {
    ++tally.read;
    if (progress.line) progress.line->update(shownName, ++progress.done, progress.total);
    xdo::IDataItem* sourceItem = dataItemOf(sourceRow);
    ScopedRowPlace place({name, ++number, sourceItem});
    try {
      status = copyRow(sourceItem, target, children, grandChildren, name, tally);
    } catch (const xdo::XdoError& e) {
      if (!failureReported())
        reportFailure(kMsgUnexpectedValue,
                      {qx::String(name), currentPlace(), exceptionWords(e.getErrorCode())});
      throw;
    } catch (const qx::Exception& e) {
      if (!failureReported())
        reportFailure(kMsgUnexpectedValue,
                      {qx::String(name), currentPlace(), exceptionWords(e.getResult())});
      throw;
    }
    if (status != 0) return status;
    sourceRow.clear();
    status = source->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, sourceRow.getRecord());
  }
  if (status != xdo::XDO_S_ENDOFDATA) {
    reportStop(name, status);
    return status;
  }
  return 0;
}

}  // namespace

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
