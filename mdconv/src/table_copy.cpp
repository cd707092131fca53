// The copy of one table: every source row converted into a new target row and inserted, system
// rows passed over, child tables visited for each stored row, and the optional row printout.
#include <stdio.h>

#include <string>

#include "conversion_internal.h"
#include "mdconv/conversion.h"
#include "xdo/bookmark.h"

namespace mdconv {

namespace {

// Columns whose name makes the row a system row.
bool isSystemRow(xdo::IDataItem* row) {
  xdo::Value columns;
  if (QX_FAILED(row->GetValues(columns.getRecord())) || columns.getCount() == 0) return false;
  bool system = false;
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    xdo::NamedValue& column = columns.getNamedValue(i);
    xdo::Value& value = column.getValue();
    if (nameIs(column, L"Xf$Flags")) {
      const xdo::XDO_VALUE_TYPE kind = value.getType();
      if (kind == xdo::XDO_VT_USHORT || kind == xdo::XDO_VT_ULONG || kind == xdo::XDO_VT_UCHAR) {
        unsigned flags = 0;
        castValToUInt(value, 0, &flags);
        system = flags == kSystemFileFlags;
      }
      break;
    }
    if (nameIs(column, L"Xp$Trustee") || nameIs(column, L"Xv$Trustee")) {
      if (value.getLong(0) == 0) system = true;
    }
  }
  return system;
}

void printSkipped(const char* line) {
  if (isPrint == 1) puts(line);
}

// The new row's identifier, when it is an X$File row, becomes the parent of what follows.
void noteParentId(xdo::IDataItem* stored) {
  xdo::Value columns;
  if (QX_FAILED(stored->GetValues(columns.getRecord())) || columns.getCount() == 0) return;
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
int32_t copyChildren(xdo::IDataItem* source, xdo::IDataItem* stored, xdo::Value& children,
                     xdo::Value** grandChildren, bool counted) {
  noteParentId(stored);
  ++printLevel;
  int32_t status = 0;
  for (unsigned i = 0; i < children.getCount() && status == 0; ++i) {
    xdo::Value name(children.getWString(i));
    xdo::Value sourceChild, targetChild;
    status = source->OpenChild(name.getRecord(), IID_XDO_IDataSet, sourceChild.getRecord(), 0);
    if (status == QX_E_NOTFOUND) {
      status = 0;
      continue;
    }
    if (status != 0) break;
    const int32_t opened =
        stored->OpenChild(name.getRecord(), IID_XDO_IDataSet, targetChild.getRecord(), 0);
    if (opened != 0) {
      status = opened;
      break;
    }
    xdo::IDataSet* target = dataSetOf(targetChild);
    std::wstring childTable = children.getWString(i);
    if (childTable.rfind(L"@@", 0) == 0) childTable.erase(0, 2);
    status = copyDataSet(dataSetOf(sourceChild), target, grandChildren ? grandChildren[i] : nullptr,
                         nullptr, counted ? childTable.c_str() : nullptr);
  }
  --printLevel;
  return status;
}

}  // namespace

int32_t copyDataSet(xdo::IDataSet* source, xdo::IDataSet* target, xdo::Value* children,
                    xdo::Value** grandChildren, const wchar_t* table) {
  TableTally unused;
  TableTally& tally = table ? copyTallies[table] : unused;
  xdo::Value sourceRow;
  int32_t status = source->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1,
                                 IID_XDO_IDataItem, sourceRow.getRecord());
  while (status == 0) {
    ++tally.read;
    xdo::Value newRow;
    status = target->NewItem(0, IID_XDO_IDataItem, newRow.getRecord());
    if (status != 0) break;
    xdo::IDataItem* sourceItem = dataItemOf(sourceRow);
    xdo::IDataItem* newItem = dataItemOf(newRow);

    if (isPrint == 1) {
      puts("Input information:");
      printDataItem(sourceItem, printLevel);
    }
    const bool system = isSystemRow(sourceItem);
    status = copyItem(sourceItem, newItem);
    if (status == kRowNotRepresentable) {
      // The target generation cannot hold this row; the rest of the table still can.
      ++tally.skipped;
      printSkipped("Row skipped, it cannot be represented in the target dictionary.");
    } else if (status != 0) {
      break;
    } else if (system) {
      ++tally.skipped;
      printSkipped("Row skipped, this is a system table.");
    } else {
      xdo::Value error;
      status = newItem->Insert(error.getRecord());
      if (status == 0) {
        ++tally.written;
        if (children)
          status = copyChildren(sourceItem, newItem, *children, grandChildren, table != nullptr);
        if (status != 0) break;
      } else if (error.getCount() != 0 &&
                 error.getXdoError(0).getAppError() == kAppErrorRowRefused) {
        ++tally.skipped;
        printSkipped("Row skipped, this is a system table.");
      } else {
        break;
      }
    }

    sourceRow.clear();
    status = source->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, sourceRow.getRecord());
  }
  return status == xdo::XDO_S_ENDOFDATA ? 0 : status;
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
