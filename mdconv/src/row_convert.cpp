// The conversion of one row: columns copied by name with their width changed where the
// generations differ, and identifier columns rewritten through the maps. The password and the
// variant definition have rules of their own (column_password.cpp, column_variant.cpp).
#include <string.h>
#include <wchar.h>

#include <string>

#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "qx/metadata/layout.h"
#include "row_conversion.h"

namespace mdconv {

int32_t leftOut(Findings& findings, int32_t why, std::initializer_list<qx::String> args) {
  findings.reportRowLeftOut(why, messageOf(why, args));
  return kRowNotRepresentable;
}

namespace {

unsigned unsignedValue(xdo::Value& value) {
  unsigned v = 0;
  castValToUInt(value, 0, &v);
  return v;
}

// Empties the column and gives it the one cell x of `kind` (an integer kind); other kinds leave
// it empty. A column that already holds one number of that kind (a new row's default) takes it
// in its cell.
void setNumber(xdo::Value& column, uint32_t x, xdo::XDO_VALUE_TYPE kind) {
  switch (kind) {
    case xdo::XDO_VT_UCHAR: {
      const uint8_t v = static_cast<uint8_t>(x);
      column.setNumber(&v, kind);
      break;
    }
    case xdo::XDO_VT_USHORT: {
      const uint16_t v = static_cast<uint16_t>(x);
      column.setNumber(&v, kind);
      break;
    }
    case xdo::XDO_VT_ULONG:
    case xdo::XDO_VT_LONG:  // the same 32 bits
      column.setNumber(&x, kind);
      break;
    default:
      column.clear();
      break;
  }
}

// A right on a view or procedure (type 3 or 4), which the target generation cannot store.
int32_t rightNotStorable(Findings& findings, unsigned type) {
  const wchar_t* object = type == 3 ? L"a procedure" : type == 4 ? L"a view" : L"an object";
  return leftOut(findings, kWhyRightNotStorable, {qx::String(object), numberText(type)});
}

// The largest number a column of `kind` holds; UINT32_MAX for the 32-bit kinds.
uint32_t largestOf(xdo::XDO_VALUE_TYPE kind) {
  switch (kind) {
    case xdo::XDO_VT_UCHAR:
      return 0xFF;
    case xdo::XDO_VT_USHORT:
      return 0xFFFF;
    default:
      return UINT32_MAX;
  }
}

}  // namespace

int32_t RowConversion::referenceNotCarried(const wchar_t* sourceColumn, unsigned old,
                                           Objects objects) {
  const char* what = objects == Objects::kFields ? "field" : "file";
  const auto& left =
      objects == Objects::kFields ? m_state.leftBehind.fields : m_state.leftBehind.files;
  auto it = left.find(old);
  if (it != left.end())
    return leftOut(
        m_state.findings, kWhyObjectLeftBehind,
        {qx::String(sourceColumn), numberText(old), messageText(what), messageText(it->second)});
  return leftOut(m_state.findings, kWhyNamesNothing,
                 {qx::String(sourceColumn), numberText(old), messageText(what)});
}

int32_t RowConversion::mapped(unsigned i, xdo::Value& column, const Mapping& m) {
  int32_t status = 0;
  forSource(i, [&](unsigned, xdo::Value& value) {
    const unsigned old = unsignedValue(value);
    uint32_t newId = 0;
    if (status != 0) return;
    if (m.zeroKept && old == 0)
      setNumber(column, 0, xdo::XDO_VT_ULONG);
    else if (mapOf(m.objects).lookup(old, &newId))
      setNumber(column, newId, xdo::XDO_VT_ULONG);
    else
      status = referenceNotCarried(m.source, old, m.objects);
  });
  return status;
}

int32_t RowConversion::column(unsigned i) {
  switch (m_plan.columns[i].rule) {
    case Rule::kSpecial:
      return special(i);
    case Rule::kComponent:
      return componentColumn(i);
    case Rule::kOrdinary:
      break;
  }
  return ordinary(i);
}

int32_t RowConversion::special(unsigned i) {
  const ColumnPlan& plan = m_plan.columns[i];
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  // S1: the identifier of the parent file, in the column's own width.
  if (plan.parent) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    const uint32_t parent = m_state.parentId;
    column.clear();
    if (kind == xdo::XDO_VT_USHORT || kind == xdo::XDO_VT_ULONG || kind == xdo::XDO_VT_UCHAR)
      setNumber(column, parent, kind);
  }
  if (plan.mapping >= 0) {
    if (int32_t status = mapped(i, column, kMappings[plan.mapping]); status != 0) return status;
  }
  if (plan.password) {
    if (int32_t status = password(i); status != 0) return status;
  }
  if (plan.variant) return variantDefinition(i);
  return 0;
}

int32_t RowConversion::ordinary(unsigned i) {
  const ColumnPlan& plan = m_plan.columns[i];
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  // The rules of the source columns with a role, up to the column of the same name, in order.
  for (unsigned r = 0; r < plan.rolesBefore; ++r) {
    const unsigned j = m_plan.roleColumns[r];
    xdo::Value& value = sourceValue(j);
    switch (m_plan.roles[j]) {
      case Role::kObjectName:
        // O1: procedures and views of the target belong to no trustee.
        if (m_plan.trustee >= 0)
          setNumber(m_target.getNamedValue(static_cast<unsigned>(m_plan.trustee)).getValue(),
                    static_cast<uint32_t>(-1), xdo::XDO_VT_LONG);
        break;
      case Role::kRightType:
        // O2: rights on objects other than files and columns cannot be represented.
        if (unsignedValue(value) > 1)
          return rightNotStorable(m_state.findings, unsignedValue(value));
        break;
      case Role::kSequence: {
        // O3: a sequence column moves into the identifier column before it.
        const int k = m_plan.idBefore[j];
        if (k < 0) throw xdo::XdoError(xdo::XDO_E_BADINDEX);
        xdo::Value& idColumn = m_target.getNamedValue(static_cast<unsigned>(k)).getValue();
        setNumber(idColumn, unsignedValue(value),
                  idColumn.getType() == xdo::XDO_VT_UCHAR ? xdo::XDO_VT_UCHAR
                                                         : xdo::XDO_VT_USHORT);
        break;
      }
      case Role::kObjectId:
      case Role::kNone:
        break;
    }
  }
  // O4: the column of the same name.
  if (plan.match >= 0) {
    xdo::Value& value = sourceValue(static_cast<unsigned>(plan.match));
    if (value.getType() == column.getType()) {
      column.copy(value);
    } else {
      // A narrower column takes the number only when it fits: cut to the column's width it
      // would be another number.
      const xdo::XDO_VALUE_TYPE kind = column.getType();
      const unsigned number = unsignedValue(value);
      if (number > largestOf(kind)) {
        const wchar_t* name = columnWideName(m_target, i);
        return leftOut(m_state.findings, kWhyNumberTooLarge,
                       {qx::String(name), numberText(number)});
      }
      setNumber(column, number, kind == xdo::XDO_VT_LONG ? xdo::XDO_VT_EMPTY : kind);
    }
  }
  // A column right names its field, which has a new identifier in the target (0: every column).
  int32_t status = 0;
  if (plan.rightsColumn) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    forSource(i, [&](unsigned, xdo::Value& value) {
      const unsigned old = unsignedValue(value);
      uint32_t newId = 0;
      if (old == 0 || status != 0) return;
      if (m_state.fieldIdMap.lookup(old, &newId))
        setNumber(column, newId, kind);
      else
        status = referenceNotCarried(L"Xr$Column", old, Objects::kFields);
    });
  }
  // A relation's foreign file, like its parent file, is the new identifier of the same file.
  if (plan.foreignFile) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    forSource(i, [&](unsigned, xdo::Value& value) {
      uint32_t newId = 0;
      const unsigned old = unsignedValue(value);
      if (status != 0) return;
      if (m_state.fileIdMap.lookup(old, &newId))
        setNumber(column, newId, kind);
      else
        status = referenceNotCarried(L"Xr$FId", old, Objects::kFiles);
    });
  }
  return status;
}

// The rights of a generation-2 row name their object in Xr$Object; a generation-1 row its file in
// Xr$Table, which the component leaves at 0 (every file). The file's new identifier goes there
// instead. The object of a right on a view or procedure is no file: such a right is left out for
// its kind before its object is looked up.
int32_t RowConversion::componentColumn(unsigned i) {
  const ColumnPlan& plan = m_plan.columns[i];
  if (!plan.rightsTable) return 0;
  if (plan.rightType >= 0) {
    const unsigned type = unsignedValue(sourceValue(static_cast<unsigned>(plan.rightType)));
    if (type > 1) return rightNotStorable(m_state.findings, type);
  }
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  const xdo::XDO_VALUE_TYPE kind = column.getType();
  int32_t status = 0;
  forSource(i, [&](unsigned, xdo::Value& value) {
    const unsigned old = unsignedValue(value);
    uint32_t newId = 0;
    if (status != 0) return;
    if (old == 0 || m_state.fileIdMap.lookup(old, &newId))
      setNumber(column, newId, kind);
    else
      status = referenceNotCarried(L"Xr$Object", old, Objects::kFiles);
  });
  return status;
}

namespace {

// The target refused the converted values: find the column that does not fit by giving them to
// a fresh copy of the row one column at a time, and report the row as left out for it.
int32_t misfit(Findings& findings, xdo::IDataItem* target, xdo::Value& converted) {
  for (unsigned k = 0; k < converted.getCount(); ++k) {
    xdo::Value probe;
    if (target->GetValues(probe.getRecord()) != 0 || probe.getCount() != converted.getCount())
      break;
    xdo::Value& value = converted.getNamedValue(k).getValue();
    probe.getNamedValue(k).getValue().copy(value);
    if (target->SetValues(probe.getRecord()) != QX_E_INVALIDARG) continue;
    const qx::String name(converted.getNamedValue(k).getWName(true));
    unsigned number = 0;
    if (castValToUInt(value, 0, &number))
      return leftOut(findings, kWhyNumberTooLarge, {name, numberText(number)});
    uint32_t length = 0;
    if (value.getType() == xdo::XDO_VT_ASTRING && value.getCount() != 0)
      length = static_cast<uint32_t>(strlen(value.getAString(0)));
    else if (value.getType() == xdo::XDO_VT_BINARY && value.getCount() != 0)
      value.getBinary(0, &length);
    return leftOut(findings, kWhyTextTooLong, {name, numberText(length)});
  }
  return QX_E_INVALIDARG;
}

}  // namespace

bool castValToUInt(xdo::Value& value, uint32_t index, unsigned* out) {
  // Signed kinds are widened with their sign, then taken as their low 32 bits.
  int64_t number = 0;
  switch (value.getType()) {
    case xdo::XDO_VT_CHAR: number = value.getChar(index); break;
    case xdo::XDO_VT_SHORT: number = value.getShort(index); break;
    case xdo::XDO_VT_LONG: number = value.getLong(index); break;
    case xdo::XDO_VT_UCHAR: number = value.getUChar(index); break;
    case xdo::XDO_VT_USHORT: number = value.getUShort(index); break;
    case xdo::XDO_VT_ULONG: number = value.getULong(index); break;
    default: return false;
  }
  *out = static_cast<unsigned>(number);
  return true;
}

bool ownTableNamed(const std::string& name) {
  qx::metadata::Table table;
  return qx::metadata::tableByName(name, &table);
}

int32_t copyItem(ConversionState& state, xdo::IDataItem* source, xdo::IDataItem* target) {
  xdo::Value sourceColumns, targetColumns;
  int32_t status = source->GetValues(sourceColumns.getRecord());
  if (status != 0) return status;
  return convertRow(state, sourceColumns, target, targetColumns);
}

int32_t convertRow(ConversionState& state, xdo::Value& sourceColumns, xdo::IDataItem* target,
                   xdo::Value& targetColumns) {
  int32_t status = target->GetValues(targetColumns.getRecord());
  if (status != 0) return status;

  RowConversion row(state, state.rowPlans.planFor(sourceColumns, targetColumns), sourceColumns,
                    targetColumns);
  for (unsigned i = 0; i < targetColumns.getCount(); ++i)
    if ((status = row.column(i)) != 0) return status;
  status = target->SetValues(targetColumns.getRecord());
  if (status == QX_E_INVALIDARG) return misfit(state.findings, target, targetColumns);
  return status;
}

}  // namespace mdconv
