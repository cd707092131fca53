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

unsigned numberOf(xdo::Value& columns, const wchar_t* name) {
  unsigned v = 0;
  for (unsigned i = 0; i < columns.getCount(); ++i)
    if (wcscmp(columnWideName(columns, i), name) == 0) {
      castValToUInt(columns.getNamedValue(i).getValue(), 0, &v);
      break;
    }
  return v;
}

// Reports why a table of the source could not be read, and gives the status.
int32_t unreadable(const std::wstring& table, int32_t gen, int32_t status) {
  md::Table t;
  std::string file;
  if (md::tableByName(std::string(table.begin(), table.end()), &t))
    file = std::string(md::fileNameOf(t, gen));
  reportFailure(kMsgSourceTableUnreadable, {qx::String(table.c_str()), messageText(file),
                                            messageText(md::statusWords(status))});
  return status;
}

}  // namespace

int32_t leaveOrphansOut(xdo::IOpenDataSet* opener, const qx::String& dir, int32_t gen,
                        const wchar_t* child) {
  md::Table childTable;
  const std::wstring childName(child);
  if (!md::tableByName(std::string(childName.begin(), childName.end()), &childTable)) return 0;
  const md::ChildLink* link = linkTo(childTable);
  if (!link) return 0;
  const md::TableLayout& childLayout = md::layoutOf(childTable, gen);
  const md::TableLayout& parentLayout = md::layoutOf(link->parent, gen);
  const std::wstring parentColumn = wide(childLayout.columns[childLayout.parentColumn].name);

  xdo::Value set;
  int32_t status = getDataSet(opener, dir.getData(), child, gen, 0, set, 1);
  if (status == QX_E_NOTFOUND) return 0;
  if (status != 0) return unreadable(childName, gen, status);
  uint64_t present = 0;
  {
    xdo::Value count;
    status = dataSetOf(set)->GetCount(count.getRecord());
    unsigned n = 0;
    if (status != 0 || !castValToUInt(count, 0, &n))
      return unreadable(childName, gen, status < 0 ? status : QX_E_FAIL);
    present = n;
  }
  TableTally& tally = copyTallies[childName];
  if (present <= tally.read) return 0;

  // The identifiers of the parent table's rows; an absent parent table has none.
  std::unordered_set<uint32_t> parents;
  {
    const std::wstring parentName = wide(parentLayout.name);
    const std::wstring idColumn = wide(link->parentColumn);
    xdo::Value parentSet;
    status = getDataSet(opener, dir.getData(), parentName.c_str(), gen, 0, parentSet, 1);
    if (status == 0)
      status = forEachRowOf(dataSetOf(parentSet), [&](xdo::Value& columns) {
        parents.insert(numberOf(columns, idColumn.c_str()));
      });
    if (status != 0 && status != QX_E_NOTFOUND) return unreadable(parentName, gen, status);
  }

  xdo::Value indexParts(L"@@X$Index");
  const bool fields = childTable == md::Table::Field;
  xdo::IDataSet* rows = dataSetOf(set);
  xdo::Value row;
  uint64_t number = 0;
  for (status = rows->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1,
                            IID_XDO_IDataItem, row.getRecord());
       status == 0;
       row.clear(), status = rows->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord())) {
    ++number;
    xdo::IDataItem* item = dataItemOf(row);
    xdo::Value columns;
    if ((status = item->GetValues(columns.getRecord())) != 0) break;
    const unsigned parent = numberOf(columns, parentColumn.c_str());
    if (parents.count(parent)) continue;
    ScopedRowPlace place({childName, number, item});
    ++tally.read;
    ++tally.skipped;
    ++tally.leftOut;
    ++progress.done;
    reportRowLeftOut(kWhyNamesNothing,
                     messageOf(kWhyNamesNothing, {qx::String(parentColumn.c_str()),
                                                  numberText(parent),
                                                  messageText(parentWord(link->parent))}));
    if (fields) {
      // A field the new dictionary does not hold: what refers to it is left out too.
      const FieldListEntry entry = fieldEntryOf(columns);
      mapLists.otherSourceFields.push_back(entry);
      mapLists.fieldIds.insert(entry.id);
      if ((status = leaveChildrenOut(item, child, indexParts, nullptr)) != 0) return status;
    }
  }
  if (status != xdo::XDO_S_ENDOFDATA) return unreadable(childName, gen, status);
  return 0;
}

}  // namespace mdconv
