// Rows of the table layouts: the default row and the check of each value against its column.
#include "qx/metadata/store.h"

namespace qx::metadata {

Row defaultRow(const TableLayout& layout) {
  Row row;
  resetToDefault(layout, &row);
  return row;
}

void resetToDefault(const TableLayout& layout, Row* row) {
  row->rowId = 0;
  row->cells.resize(layout.columns.size());
  for (Datum& d : row->cells) {
    d.number = 0;
    d.bytes.clear();
  }
}

QXRESULT checkDatum(const Column& c, const Datum& d) {
  switch (c.kind) {
    case ColumnKind::UChar:
      return d.number >= 0 && d.number <= 0xFF ? QX_S_OK : kStatusBadValue;
    case ColumnKind::UShort:
      return d.number >= 0 && d.number <= 0xFFFF ? QX_S_OK : kStatusBadValue;
    case ColumnKind::ULong:
      return d.number >= 0 && d.number <= 0xFFFFFFFFLL ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Long:
      return d.number >= INT32_MIN && d.number <= INT32_MAX ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Text:
      if (d.bytes.find('\0') != std::string::npos) return kStatusBadValue;
      return d.bytes.size() <= c.size ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Binary:
      // Binary columns hold fixed-size records: none, or exactly the column's size.
      return d.bytes.empty() || d.bytes.size() == c.size ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Stream:
      return d.bytes.size() <= c.size ? QX_S_OK : kStatusBadValue;
    case ColumnKind::Ident:
      break;
  }
  return kStatusBadValue;
}

}  // namespace qx::metadata
