// Rows: column values in and out, insertion with key checks, child tables.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "objects.h"
#include "qx/interrupt.h"

namespace qx::metadata {
namespace {

// Upper bound on the bytes read from a caller's stream before its size is checked, so a
// stream that misreports its size cannot make us read without end.
constexpr uint32_t kStreamReadChunk = 4096;

// Each char becomes one wide character with no decoding, which is right for ASCII only.
std::wstring widen(std::string_view ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// Whether the wide text is the ASCII text.
bool sameAscii(const std::wstring& wide, std::string_view ascii) {
  if (wide.size() != ascii.size()) return false;
  for (size_t i = 0; i < ascii.size(); ++i)
    if (wide[i] != static_cast<wchar_t>(static_cast<unsigned char>(ascii[i]))) return false;
  return true;
}

// The wide names of a layout's columns, made once.
const std::vector<std::wstring>& wideNames(const TableLayout& layout) {
  // Built on the first call and kept until the process ends, so the references returned stay
  // valid. The initialisation of a local static is thread-safe. The names stand in column order,
  // which lets GetValues use one index for names, columns and cells.
  static const auto kNames = [] {
    std::array<std::array<std::vector<std::wstring>, kTableCount>, 2> all;
    for (int g = 0; g < 2; ++g)
      for (int t = 0; t < kTableCount; ++t)
        for (const Column& c : layoutOf(static_cast<Table>(t), g + 1).columns)
          all[g][t].push_back(widen(c.name));
    return all;
  }();
  return kNames[layout.generation == kGenerationOne ? 0 : 1][static_cast<int>(layout.table)];
}

// Whether the named value is named, and otherwise than `ascii` (a value without a name fits any
// column).
bool namedOtherwise(const _NamedValue* nv, std::string_view ascii) {
  // The loops below need no length for the caller's name, because its terminator already differs
  // from the expected character. Against "Name", the text "Nam" stops at index 3, where 0 is not
  // 'e'. "Names" passes the loop and is caught by the test after it, since index 4 holds 's' and
  // not the terminator.
  if (!nv->name) return false;
  size_t i = 0;
  if (nv->nameKind == xdo::XDO_NAME_WIDE) {
    const wchar_t* w = static_cast<const wchar_t*>(nv->name);
    for (; i < ascii.size(); ++i)
      if (w[i] != static_cast<wchar_t>(static_cast<unsigned char>(ascii[i]))) return true;
    return w[i] != 0;
  }
  if (nv->nameKind == xdo::XDO_NAME_NARROW) {
    const char* n = static_cast<const char*>(nv->name);
    for (; i < ascii.size(); ++i)
      if (n[i] != ascii[i]) return true;
    return n[i] != 0;
  }
  // A name of another kind is not compared, so the value is accepted by its position alone.
  return false;
}

// The value of column `c` from a caller's record; kStatusBadValue when it does not fit.
QXRESULT datumFrom(const Column& c, const _Value* v, Datum* out) {
  out->number = 0;
  out->bytes.clear();  // its storage kept for the next value
  // An absent value leaves the zero and the empty bytes set above and skips checkDatum.
  if (!v || v->count == 0 || v->type == xdo::XDO_VT_NULL) return QX_S_OK;  // the default
  if (v->count != 1 || !v->cells) return kStatusBadValue;
  switch (c.kind) {
    case ColumnKind::UChar:
    case ColumnKind::UShort:
    case ColumnKind::ULong:
    case ColumnKind::Long:
      if (!integerOf(v, 0, &out->number)) return kStatusBadValue;
      break;
    case ColumnKind::Text:
      if (v->type != xdo::XDO_VT_ASTRING && v->type != xdo::XDO_VT_WSTRING) return kStatusBadValue;
      if (!textOf(v, 0, &out->bytes)) return kStatusBadValue;
      break;
    case ColumnKind::Binary:
      if (v->type != xdo::XDO_VT_BINARY) return kStatusBadValue;
      // The length is tested before the copy, so an oversized value is refused without allocating
      // for it.
      if (v->cells[0].length > c.size) return kStatusBadValue;
      out->bytes.assign(static_cast<const char*>(v->cells[0].data.p), v->cells[0].length);
      break;
    case ColumnKind::Stream: {
      // A stream column also takes its content as a plain binary value, under the same size limit.
      if (v->type == xdo::XDO_VT_BINARY) {
        if (v->cells[0].length > c.size) return kStatusBadValue;
        out->bytes.assign(static_cast<const char*>(v->cells[0].data.p), v->cells[0].length);
        break;
      }
      if (v->type != xdo::XDO_VT_STREAM) return kStatusBadValue;
      auto* s = static_cast<xdo::IStream*>(v->cells[0].data.p);
      if (!s) break;
      uint32_t size = 0;
      QXRESULT r = s->GetSize(&size);
      if (r < 0) return r;
      if (size > c.size) return kStatusBadValue;
      // The caller may have read from the stream already, so reading starts again from its
      // beginning.
      if ((r = s->Rewind()) < 0) return r;
      char buf[kStreamReadChunk];
      for (;;) {
        uint32_t got = 0;
        if ((r = s->Read(buf, sizeof buf, &got)) < 0) return r;
        if (got == 0) break;
        // The reported size is not relied on, so the limit is applied again to what arrives. With
        // a column size of 10000, two reads of 4096 make 8192, and a third full one would make
        // 12288 and is refused before it is appended. The test of `got` against the buffer keeps
        // append from reading past `buf`.
        if (got > sizeof buf || out->bytes.size() + got > c.size) return kStatusBadValue;
        out->bytes.append(buf, got);
      }
      // Leaves the stream at its start for the caller's next use. The status is ignored because
      // the bytes are already in hand.
      s->Rewind();
      break;
    }
    case ColumnKind::Ident:
      return kStatusBadValue;
  }
  return checkDatum(c, *out);
}

}  // namespace

DataItem::DataItem(DataSet* set, Row row, bool stored)
    : m_set(set), m_row(std::move(row)), m_stored(stored) {
  // The row reaches its file, layout and session through the set, so it keeps the set alive even
  // when the caller has released it.
  m_set->AddRef();
}

DataItem::~DataItem() {
  // The row goes back before the release, because that release may destroy the set through which
  // the session is reached.
  m_set->session()->giveBack(m_row);
  m_set->Release();
}

QXRESULT DataItem::QueryInterface(const _GUID& iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  if (iid != IID_IQXUnknown && iid != IID_XDO_IDataItem) return QX_E_NOINTERFACE;
  *out = static_cast<xdo::IDataItem*>(this);
  addRef();
  return QX_S_OK;
}

QXRESULT DataItem::GetValues(_Value* result) {
  // The status is kept instead of returned at once, so that the cleanup after the lambda runs for
  // any failure inside it.
  const QXRESULT r = guarded([&]() -> QXRESULT {
    if (!result) return QX_E_POINTER;
    const TableLayout& layout = m_set->file().layout();
    const std::vector<std::wstring>& names = wideNames(layout);
    // A record that holds this table's columns already (a caller reading row after row) is
    // filled in place; anything else it held is released first.
    const bool refill = holdsNamed(result, names);
    if (!refill) {
      clearRecord(result);
      reserveCells(result, static_cast<uint32_t>(layout.columns.size()));
    }
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      const Column& c = layout.columns[i];
      const Datum& d = m_row.cells[i];
      // On a refill the existing value of column i is overwritten, and otherwise a new named value
      // is appended. Both rely on the record holding the columns in layout order.
      _Value* v = refill ? static_cast<_NamedValue*>(result->cells[i].data.p)->value
                         : appendNamed(result, names[i]);
      switch (c.kind) {
        case ColumnKind::UChar:
          setNumber(v, xdo::XDO_VT_UCHAR, static_cast<uint32_t>(d.number));
          break;
        case ColumnKind::UShort:
          setNumber(v, xdo::XDO_VT_USHORT, static_cast<uint32_t>(d.number));
          break;
        case ColumnKind::ULong:
          setNumber(v, xdo::XDO_VT_ULONG, static_cast<uint32_t>(d.number));
          break;
        case ColumnKind::Long:
          // The detour through int32_t keeps the sign in the 32-bit pattern: -1 is passed as
          // 0xFFFFFFFF and labelled XDO_VT_LONG.
          setNumber(v, xdo::XDO_VT_LONG, static_cast<uint32_t>(static_cast<int32_t>(d.number)));
          break;
        case ColumnKind::Text:
          setNarrow(v, d.bytes);
          break;
        case ColumnKind::Binary:
          setBinary(v, d.bytes);
          break;
        case ColumnKind::Stream: {
          // On a refill the cell still holds the previous row's stream, which is released here. A
          // new stream object is made for each row, so a caller still holding the earlier one does
          // not see it change.
          clearRecord(v);
          reserveCells(v, 1);
          auto* s = new MemoryStream(d.bytes);
          try {
            appendInterface(v, xdo::XDO_VT_STREAM, static_cast<xdo::IStream*>(s));
          } catch (...) {
            s->Release();
            throw;
          }
          s->Release();
          break;
        }
        case ColumnKind::Ident:
          return QX_E_FAIL;
      }
    }
    return QX_S_OK;
  });
  // A record filled in part would mix this row with what it held before.
  if (r < 0 && result) clearRecord(result);
  return r;
}

QXRESULT DataItem::SetValues(const _Value* values) {
  return guarded([&]() -> QXRESULT {
    if (!values) return QX_E_POINTER;
    const TableLayout& layout = m_set->file().layout();
    // The record must hold every column in layout order. Names are only checked against the
    // position and never used to find a column, so callers start from the record GetValues gives
    // and change values in it.
    if (values->type != xdo::XDO_VT_NAMEDVALUE || values->count != layout.columns.size() ||
        !values->cells)
      return kStatusBadValue;
    // The values are read into a spare row first: a value refused leaves the row as it was.
    Row spare = m_set->session()->takeRow();
    // A row taken from the session may not have this table's number of cells. Old content in them
    // does no harm, since datumFrom resets each cell before filling it.
    spare.cells.resize(layout.columns.size());
    for (size_t i = 0; i < layout.columns.size(); ++i) {
      const auto* nv = static_cast<const _NamedValue*>(values->cells[i].data.p);
      QXRESULT r = !nv || namedOtherwise(nv, layout.columns[i].name)
                       ? kStatusBadValue
                       : datumFrom(layout.columns[i], nv->value, &spare.cells[i]);
      if (r < 0) {
        m_set->session()->giveBack(spare);
        return r;
      }
    }
    // Reached only when all columns were accepted. The former cells go back to the session in
    // `spare`.
    std::swap(m_row.cells, spare.cells);
    m_set->session()->giveBack(spare);
    return QX_S_OK;
  });
}

QXRESULT DataItem::Insert(_Value* error) {
  return guarded([&]() -> QXRESULT {
    if (qx::interrupted()) return qx::kStatusInterrupted;  // a row at a time: stop between rows
    int32_t appError = 0;
    // A row that was fetched, or inserted once already, is refused with application code 0. After
    // a failed insert m_stored stays false, so the caller can correct the values with SetValues
    // and try again.
    QXRESULT r = m_stored ? QX_E_FAIL : m_set->file().insert(&m_row, &appError);
    if (r < 0) {
      if (error) appendError(error, r, appError);
      return r;
    }
    m_stored = true;
    return QX_S_OK;
  });
}

QXRESULT DataItem::OpenChild(const _Value* name, const _GUID& iid, _Value* result, uint32_t) {
  return guarded([&]() -> QXRESULT {
    if (!result) return QX_E_POINTER;
    if (iid != IID_XDO_IDataSet && iid != IID_IQXUnknown) return QX_E_NOINTERFACE;
    std::wstring wanted;
    if (!wideTextOf(name, 0, &wanted)) return QX_E_INVALIDARG;
    TableFile& file = m_set->file();
    const TableLayout& layout = file.layout();
    // A link matches when its parent is this row's table and the name fits. The shorter form is
    // made by cutting two characters, so every child name in the links must have at least two, or
    // substr throws.
    for (const ChildLink& link : childLinks()) {
      if (link.parent != layout.table) continue;
      // The child's name with its "@@" or without.
      if (!sameAscii(wanted, link.childName) && !sameAscii(wanted, link.childName.substr(2)))
        continue;
      int parentColumn = layout.columnIndex(link.parentColumn);
      const TableLayout& childLayout = layoutOf(link.child, layout.generation);
      // The child table is looked up in the same directory and generation as this row's table. It
      // is opened without the create flag, and a failure to open it is returned as it is.
      std::shared_ptr<TableFile> child;
      QXRESULT r =
          m_set->session()->files.open(m_set->directory(), childLayout, false, &child, nullptr);
      if (r < 0) return r;
      // The child set is restricted to this row by number: if the parent column holds 7, the set
      // reads rows with 7 in their own parent column, and its NewItem fills in 7. The row need not
      // be stored for this.
      auto* set = new DataSet(m_set->session(), m_set->directory(), std::move(child),
                              childLayout.parentColumn, m_row.cells[parentColumn].number);
      try {
        reserveCells(result, 1);
        appendInterface(result, iid == IID_XDO_IDataSet ? xdo::XDO_VT_DATASET : xdo::XDO_VT_UNKNOWN,
                        static_cast<xdo::IDataSet*>(set));
      } catch (...) {
        set->Release();
        throw;
      }
      set->Release();
      return QX_S_OK;
    }
    return QX_E_NOTFOUND;
  });
}

// Streams.

QXRESULT MemoryStream::QueryInterface(const _GUID& iid, void** out) {
  if (!out) return QX_E_POINTER;
  *out = nullptr;
  if (iid != IID_IQXUnknown && iid != IID_XDO_IStream) return QX_E_NOINTERFACE;
  *out = static_cast<xdo::IStream*>(this);
  addRef();
  return QX_S_OK;
}

QXRESULT MemoryStream::Write(const void* bytes, uint32_t length) {
  return guarded([&]() -> QXRESULT {
    if (length == 0) return QX_S_OK;
    if (!bytes) return QX_E_POINTER;
    // Keeps the length within 32 bits, so that the cast in GetSize loses nothing.
    if (m_bytes.size() + length > UINT32_MAX) return QX_E_OUTOFMEMORY;
    m_bytes.append(static_cast<const char*>(bytes), length);
    return QX_S_OK;
  });
}

QXRESULT MemoryStream::Read(void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  if (size == 0) return QX_S_OK;
  if (!buffer) return QX_E_POINTER;
  // The subtraction cannot wrap: Read advances by no more than what is left, Write only adds
  // bytes, and Reset clears both. Ten bytes read four at a time give 4, 4, 2 and then 0. The end
  // is thus QX_S_OK with nothing read, which is what the loop in datumFrom stops on.
  size_t n = std::min<size_t>(size, m_bytes.size() - m_readPos);
  std::memcpy(buffer, m_bytes.data() + m_readPos, n);
  m_readPos += n;
  if (read) *read = static_cast<uint32_t>(n);
  return QX_S_OK;
}

QXRESULT MemoryStream::GetSize(uint32_t* size) {
  if (!size) return QX_E_POINTER;
  *size = static_cast<uint32_t>(m_bytes.size());
  return QX_S_OK;
}

QXRESULT MemoryStream::Rewind() {
  // Only the position changes here and the bytes stay, whereas Reset drops them too.
  m_readPos = 0;
  return QX_S_OK;
}

QXRESULT MemoryStream::Reset() {
  m_bytes.clear();
  m_readPos = 0;
  return QX_S_OK;
}

}  // namespace qx::metadata
