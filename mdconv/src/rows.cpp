// The rows of the component's tables as every step of the conversion reads them: the one loop
// over the rows of a data set, the child tables a row leads to, and a row's columns by name.
#include <wchar.h>

#include "conversion_internal.h"
#include "xdo/bookmark.h"

namespace mdconv {

// The first row is fetched at once, so a new cursor already stands on a row or holds the status
// that says why not.
RowCursor::RowCursor(xdo::IDataSet* set) : m_set(set) {
  m_status = m_set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                          m_row.getRecord());
}

void RowCursor::next() {
  m_row.clear();
  m_status = m_set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, m_row.getRecord());
}

// The end of the data counts as success. The status is also 0 while a row is held, so 0 means a
// complete read only once atRow() is false.
int32_t RowCursor::finished() const {
  return m_status == xdo::XDO_S_ENDOFDATA ? 0 : m_status;
}

// Calls itself for each child, so every entry carries its own subtree. The recursion ends only if
// no chain of links leads back to a table above it.
ChildTables childTablesOf(qx::metadata::Table parent) {
  ChildTables children;
  for (const qx::metadata::ChildLink& link : qx::metadata::childLinks()) {
    if (link.parent != parent) continue;
    const std::string_view table = qx::metadata::tableName(link.child);
    const std::wstring openName(link.childName.begin(), link.childName.end());
    children.push_back(ChildTable{std::wstring(table.begin(), table.end()),
                                  xdo::Value(openName.c_str()), childTablesOf(link.child)});
  }
  return children;
}

bool nameIs(xdo::NamedValue& column, const wchar_t* name) {
  const wchar_t* n = column.getWName(true);
  return n != nullptr && wcscmp(n, name) == 0;
}

// Reads a wide name straight from the record and otherwise asks the NamedValue for it. The result
// is never null, so callers can compare it without a check: a column with no name gives an empty
// string.
const wchar_t* columnWideName(xdo::Value& columns, unsigned i) {
  const _Value* record = columns.getRecord();
  if (record->type == xdo::XDO_VT_NAMEDVALUE && i < record->count && record->cells) {
    const auto* nv = static_cast<const _NamedValue*>(record->cells[i].data.p);
    if (nv && nv->name && nv->nameKind == xdo::XDO_NAME_WIDE)
      return static_cast<const wchar_t*>(nv->name);
  }
  const wchar_t* name = columns.getNamedValue(i).getWName(true);
  return name ? name : L"";
}

namespace {

// The place of the column of that name among `columns`, or -1.
int placeOf(xdo::Value& columns, const wchar_t* name) {
  const unsigned count = columns.getCount();
  for (unsigned i = 0; i < count; ++i)
    if (wcscmp(columnWideName(columns, i), name) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace

xdo::Value* columnNamed(xdo::Value& columns, const wchar_t* name) {
  const int at = placeOf(columns, name);
  return at < 0 ? nullptr : &columns.getNamedValue(static_cast<unsigned>(at)).getValue();
}

xdo::Value* ColumnPlaces::find(xdo::Value& columns, const wchar_t* name) {
  Place* place = nullptr;
  for (Place& known : m_places)
    if (known.name == name) {
      place = &known;
      break;
    }
  if (!place) {
    if (m_places.size() < kPlaces) {
      m_places.emplace_back();
      place = &m_places.back();
    } else {
      place = &m_places[m_next];
      m_next = (m_next + 1) % kPlaces;
    }
    *place = Place{name, 0};
  }
  // A remembered place is only a guess, checked by name before use. If 4 is remembered but the
  // column is now at 2, the search finds 2 and stores it. A newly added name starts with the guess
  // 0.
  if (place->at < columns.getCount() && wcscmp(columnWideName(columns, place->at), name) == 0)
    return &columns.getNamedValue(place->at).getValue();
  const int at = placeOf(columns, name);
  if (at < 0) return nullptr;
  place->at = static_cast<unsigned>(at);
  return &columns.getNamedValue(place->at).getValue();
}

// An absent column gives 0, the same as a stored 0.
uint32_t numberIn(xdo::Value& columns, const wchar_t* name, ColumnPlaces& places) {
  unsigned v = 0;
  if (xdo::Value* c = places.find(columns, name)) castValToUInt(*c, 0, &v);
  return v;
}

}  // namespace mdconv
