// Data sets: a forward cursor over a table file, optionally restricted to a parent's rows.
#include <cstring>

#include "objects.h"
#include "qx/interrupt.h"

namespace qx::metadata {
namespace {

// The cell kind under which a row is handed out for `iid`; XDO_VT_EMPTY for an interface a row
// does not have.
xdo::XDO_VALUE_TYPE itemKind(const _GUID& iid) {
  // The kind returned is also the type of the cell that handOut writes, so a row asked for as
  // plain IID_IQXUnknown is labelled as such. Fetch and NewItem test for XDO_VT_EMPTY before they
  // read or create anything.
  if (iid == IID_XDO_IDataItem) return xdo::XDO_VT_DATAITEM;
  if (iid == IID_IQXUnknown) return xdo::XDO_VT_UNKNOWN;
  return xdo::XDO_VT_EMPTY;
}

// Adds a new row object to `result`, which takes its own reference; the creator's is released.
void handOut(_Value* result, xdo::XDO_VALUE_TYPE kind, DataItem* item) {
  try {
    reserveCells(result, 1);  // the usual result: this one item
    appendInterface(result, kind, static_cast<xdo::IDataItem*>(item));
  } catch (...) {
    // The creator's reference has to go on this path too. An item left behind would also keep its
    // data set alive, since each item holds a reference to its set.
    item->Release();
    throw;
  }
  item->Release();
}

}  // namespace

// The cursor is built from `*m_file`, because the parameter `file` has been moved from by then.
// Members are initialised in the order of their declaration, so m_file must stay declared ahead of
// m_cursor.
DataSet::DataSet(std::shared_ptr<Session> session, std::string directory,
                 std::shared_ptr<TableFile> file, int filterColumn, int64_t filterValue)
    : m_session(std::move(session)),
      m_directory(std::move(directory)),
      m_file(std::move(file)),
      m_filterColumn(filterColumn),
      m_filterValue(filterValue),
      m_cursor(*m_file, filterColumn, filterValue) {
  m_file->beginUse();
}

// Each row object holds a reference to its set, so the use begun in the constructor ends only
// after the last row handed out is gone as well.
DataSet::~DataSet() {
  m_file->endUse();
}

QXRESULT DataSet::QueryInterface(const _GUID& iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  if (iid == IID_IQXUnknown || iid == IID_XDO_IDataSet)
    *out = static_cast<xdo::IDataSet*>(this);
  else if (iid == IID_XDO_IPropertySet)
    *out = static_cast<xdo::IPropertySet*>(this);
  else
    return QX_E_NOINTERFACE;
  addRef();
  return QX_S_OK;
}

QXRESULT DataSet::GetCount(_Value* result) {
  return guarded([&]() -> QXRESULT {
    if (!result) return QX_E_POINTER;
    uint64_t n = 0;
    QXRESULT r = m_file->count(m_filterColumn, m_filterValue, &n);
    if (r < 0) return r;
    appendNumber(result, xdo::XDO_VT_ULONG, static_cast<uint32_t>(n));
    return QX_S_OK;
  });
}

QXRESULT DataSet::Fetch(const _Bookmark* position, int32_t direction, int32_t skip, uint32_t count,
                        const _GUID& iid, _Value* result) {
  return guarded([&]() -> QXRESULT {
    if (!result) return QX_E_POINTER;
    if (qx::interrupted()) return qx::kStatusInterrupted;  // a row at a time: stop between rows
    xdo::XDO_VALUE_TYPE kind = itemKind(iid);
    if (kind == xdo::XDO_VT_EMPTY) return QX_E_NOINTERFACE;
    if (direction != 1) return QX_E_NOTIMPL;  // forward only
    if (skip < 0) return QX_E_INVALIDARG;
    // A null position goes on from where the cursor stands, as BMK_CURRENT and BMK_NONE do. A
    // caller reading everything passes BMK_BOF once and null afterwards.
    if (position) {
      switch (position->kind) {
        case xdo::BMK_BOF:
          m_cursor.seek(0);
          m_atEnd = false;
          break;
        case xdo::BMK_EOF:
          // Only the flag is set and the cursor stays put. Later calls report the end until a
          // BMK_BOF or BMK_DATA position clears it.
          m_atEnd = true;
          break;
        case xdo::BMK_CURRENT:
        case xdo::BMK_NONE:
          break;
        case xdo::BMK_DATA: {
          if (position->size != sizeof(int64_t)) return xdo::XDO_E_BADBOOKMARK;
          int64_t id;
          std::memcpy(&id, position->data.bytes, sizeof id);
          m_cursor.seek(id);
          m_atEnd = false;
          break;
        }
        default:
          return xdo::XDO_E_BADBOOKMARK;
      }
    }
    uint32_t fetched = 0;
    Row row = m_session->takeRow();
    // Skipped rows are read and dropped, and do not count towards `count`. With skip 2, count 3
    // and four rows left, rows one and two are dropped, three and four are handed out, and the
    // fifth read sets m_atEnd. The call returns QX_S_OK for its two rows, and the next one without
    // a position returns XDO_S_ENDOFDATA.
    while (fetched < count && !m_atEnd) {
      QXRESULT r = m_cursor.next(&row);
      if (r == xdo::XDO_S_ENDOFDATA) {
        m_atEnd = true;
        break;
      }
      if (r < 0) return r;
      if (skip > 0) {
        --skip;
        continue;
      }
      handOut(result, kind, new DataItem(this, std::move(row), true));
      ++fetched;
    }
    return fetched ? QX_S_OK : xdo::XDO_S_ENDOFDATA;
  });
}

QXRESULT DataSet::NewItem(uint32_t, const _GUID& iid, _Value* result) {
  return guarded([&]() -> QXRESULT {
    if (!result) return QX_E_POINTER;
    xdo::XDO_VALUE_TYPE kind = itemKind(iid);
    if (kind == xdo::XDO_VT_EMPTY) return QX_E_NOINTERFACE;
    const TableLayout& layout = m_file->layout();
    Row row = m_session->takeRow();
    resetToDefault(layout, &row);
    if (layout.idColumn >= 0) {
      uint32_t id = 0;
      QXRESULT r = m_file->nextFreeId(&id);
      if (r < 0) return r;
      row.cells[layout.idColumn].number = id;
    }
    // In a set restricted to a parent, the new row starts out as that parent's child: a filter
    // value of 7 puts 7 in the filter column. A negative column means the set is unrestricted.
    if (m_filterColumn >= 0) row.cells[m_filterColumn].number = m_filterValue;
    handOut(result, kind, new DataItem(this, std::move(row), false));
    return QX_S_OK;
  });
}

QXRESULT DataSet::GetProperty(const _Value* id, _Value* result, uint32_t) {
  return guarded([&]() -> QXRESULT {
    int64_t which = 0;
    if (!result) return QX_E_POINTER;
    if (!integerOf(id, 0, &which) || which != kPropertySecured) return QX_E_INVALIDARG;
    bool secured = false;
    QXRESULT r = m_file->getSecured(&secured);
    if (r < 0) return r;
    appendNumber(result, xdo::XDO_VT_ULONG, secured ? 1 : 0);
    return QX_S_OK;
  });
}

QXRESULT DataSet::SetProperty(const _Value* id, const _Value* value, uint32_t) {
  return guarded([&]() -> QXRESULT {
    int64_t which = 0, v = 0;
    // Commit is handled before `value` is looked at, so it needs none. It covers every file of the
    // session's cache, not just the one behind this set.
    if (integerOf(id, 0, &which) && which == kPropertyCommit) return m_session->files.commitAll();
    if (!integerOf(id, 0, &which) || which != kPropertySecured) return QX_E_INVALIDARG;
    if (!integerOf(value, 0, &v)) return QX_E_INVALIDARG;
    return m_file->setSecured(v != 0);
  });
}

}  // namespace qx::metadata
