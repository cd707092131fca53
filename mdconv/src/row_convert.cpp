// The conversion of one row: columns copied by name with their width changed where the
// generations differ, identifier columns rewritten through the maps, the user password moved
// into the other generation's record, and variant definitions moved between text and stream.
#include <string.h>
#include <wchar.h>

#include <string>

#include "conversion_internal.h"
#include "mdconv/conversion.h"
#include "security/password_record.h"

namespace mdconv {

namespace {

// Target columns handled by the special rules, in any table.
const wchar_t* const kSpecialColumns[] = {
    L"Xi$File",     L"Xr$PId",          L"Xr$Object",   L"Xo$FileId", L"Xo$ParentId",
    L"Xo$MappingIndex", L"Xvar$FileId", L"Xvar$Pdf",    L"Xt$File",   L"Xu$Password"};

// Columns the component fills itself.
const wchar_t* const kComponentColumns[] = {L"Xf$Id",  L"Xr$Table", L"Xd$Trigger", L"Xi$Field",
                                            L"Xe$Id",  L"Xa$Id",    L"Xr$User",    L"Xe$File"};

// Position of the password in X$User of both generations.
constexpr unsigned kPasswordColumn = 2;
// Longest variant definition read back from a stream.
constexpr uint32_t kMaxStreamText = xdo::kMaxAStringSize - 1;
constexpr uint32_t kStreamChunk = 1024;

bool isOneOf(const wchar_t* name, const wchar_t* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (wcscmp(name, list[i]) == 0) return true;
  return false;
}

unsigned unsignedValue(xdo::Value& value) {
  unsigned v = 0;
  castValToUInt(value, 0, &v);
  return v;
}

// Empties the column and gives it the one cell x of `kind` (an integer kind); other kinds leave
// it empty.
void setNumber(xdo::Value& column, uint32_t x, xdo::XDO_VALUE_TYPE kind) {
  column.clear();
  switch (kind) {
    case xdo::XDO_VT_UCHAR: {
      const uint8_t v = static_cast<uint8_t>(x);
      column.addPrimitive(&v, kind, 0);
      break;
    }
    case xdo::XDO_VT_USHORT: {
      const uint16_t v = static_cast<uint16_t>(x);
      column.addPrimitive(&v, kind, 0);
      break;
    }
    case xdo::XDO_VT_ULONG: {
      const uint32_t v = x;
      column.addPrimitive(&v, kind, 0);
      break;
    }
    case xdo::XDO_VT_LONG: {
      const int32_t v = static_cast<int32_t>(x);
      column.addPrimitive(&v, kind, 0);
      break;
    }
    default:
      break;
  }
}

class RowConversion {
 public:
  RowConversion(xdo::Value& source, xdo::Value& target) : m_source(source), m_target(target) {}

  int32_t special(unsigned i, const wchar_t* name);
  int32_t ordinary(unsigned i, const wchar_t* name);
  void componentColumn(unsigned i, const wchar_t* name);

 private:
  // Calls f(j, column) for each source column of that name.
  template <typename F>
  void forSource(const wchar_t* name, F f) {
    for (unsigned j = 0; j < m_source.getCount(); ++j) {
      xdo::NamedValue& column = m_source.getNamedValue(j);
      if (nameIs(column, name)) f(j, column.getValue());
    }
  }
  // The target column set from the source column through `map`; 0 stays 0 when zeroKept.
  void mapped(xdo::Value& column, const wchar_t* sourceName, const IdMap& map, bool zeroKept) {
    forSource(sourceName, [&](unsigned, xdo::Value& value) {
      const unsigned old = unsignedValue(value);
      uint32_t newId = 0;
      if (zeroKept && old == 0)
        setNumber(column, 0, xdo::XDO_VT_ULONG);
      else if (map.lookup(old, &newId))
        setNumber(column, newId, xdo::XDO_VT_ULONG);
    });
  }
  int32_t password();
  int32_t variantDefinition();

  xdo::Value& m_source;
  xdo::Value& m_target;
};

int32_t RowConversion::special(unsigned i, const wchar_t* name) {
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  // S1: the identifier of the parent file, in the column's own width.
  if (wcscmp(name, L"Xvar$Pdf") != 0) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    const uint32_t parent = static_cast<uint16_t>(currentParentId);
    column.clear();
    if (kind == xdo::XDO_VT_USHORT || kind == xdo::XDO_VT_ULONG || kind == xdo::XDO_VT_UCHAR)
      setNumber(column, parent, kind);
  }
  if (wcscmp(name, L"Xo$FileId") == 0) mapped(column, L"Xo$FileId", fileIdMap, false);
  if (wcscmp(name, L"Xo$MappingIndex") == 0) mapped(column, L"Xo$MappingIndex", fieldIdMap, true);
  if (wcscmp(name, L"Xt$File") == 0) mapped(column, L"Xt$File", fileIdMap, false);
  if (wcscmp(name, L"Xo$ParentId") == 0) mapped(column, L"Xo$ParentId", fileIdMap, true);
  if (wcscmp(name, L"Xvar$FileId") == 0) mapped(column, L"Xvar$FileId", fileIdMap, false);
  if (wcscmp(name, L"Xr$Object") == 0) mapped(column, L"Xr$Table", fileIdMap, true);
  // A relation's own parent file, not the last file copied.
  if (wcscmp(name, L"Xr$PId") == 0) mapped(column, L"Xr$PId", fileIdMap, false);
  if (wcscmp(name, L"Xu$Password") == 0) {
    if (int32_t status = password(); status != 0) return status;
  }
  if (wcscmp(name, L"Xvar$Pdf") == 0) return variantDefinition();
  return 0;
}

// The password in the target generation's record. A traditional record (9 bytes) becomes a
// long-password record with a fresh salt; a long-password record (155 bytes) becomes a
// traditional record when the password has at most 8 bytes, else the row cannot be represented.
// An empty record (no password) stays empty.
int32_t RowConversion::password() {
  int32_t result = 0;
  forSource(L"Xu$Password", [&](unsigned, xdo::Value& value) {
    if (result != 0) return;
    uint32_t length = 0;
    const uint8_t* bytes = value.getBinary(0, &length);
    xdo::Value& column = m_target.getNamedValue(kPasswordColumn).getValue();
    if (length == 0) {
      column.addPrimitive(bytes, xdo::XDO_VT_BINARY, 0);
      return;
    }
    if (length == qx::security::kPasswordRecordBytes) {
      qx::security::TraditionalRecord record{};
      if (QX_FAILED(qx::security::longToTraditionalRecord(bytes, length, record))) {
        result = kRowNotRepresentable;
        return;
      }
      column.addPrimitive(record.data(), xdo::XDO_VT_BINARY, static_cast<int>(record.size()));
      return;
    }
    qx::security::PasswordRecord record{};
    const QXRESULT status = qx::security::traditionalToLongRecord(bytes, length, record);
    if (status != 0) {
      result = status;
      return;
    }
    column.addPrimitive(record.data(), xdo::XDO_VT_BINARY, static_cast<int>(record.size()));
  });
  return result;
}

// A generation-1 definition (text) is written into the generation-2 stream with its terminating
// zero; a stream is read back into text up to its first zero byte.
int32_t RowConversion::variantDefinition() {
  int32_t result = 0;
  forSource(L"Xvar$Pdf", [&](unsigned j, xdo::Value& value) {
    if (result != 0) return;
    xdo::Value& column = m_target.getNamedValue(j).getValue();
    if (value.getType() == xdo::XDO_VT_STREAM) {
      xdo::IStream* stream = value.getInterface<xdo::IStream>(0);
      std::string text;
      if (stream) {
        stream->Rewind();
        char chunk[kStreamChunk];
        uint32_t got = 0;
        while (QX_SUCCEEDED(stream->Read(chunk, sizeof chunk, &got)) && got > 0) {
          text.append(chunk, got <= sizeof chunk ? got : sizeof chunk);
          if (text.size() > kMaxStreamText + 1) break;
        }
      }
      text.resize(strnlen(text.c_str(), text.size()));
      if (text.size() > kMaxStreamText) {
        result = kRowNotRepresentable;
        return;
      }
      column.clear();
      column.addPrimitive(text.c_str(), xdo::XDO_VT_ASTRING, static_cast<int>(text.size()));
      return;
    }
    const char* text = value.getAString(0);
    xdo::IStream* stream = column.getInterface<xdo::IStream>(0);
    if (!stream) return;
    if (QX_FAILED(result = stream->Reset())) return;
    result = stream->Write(text, static_cast<uint32_t>(strlen(text) + 1));
    if (QX_SUCCEEDED(result)) result = 0;
  });
  return result;
}

int32_t RowConversion::ordinary(unsigned i, const wchar_t* name) {
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  for (unsigned j = 0; j < m_source.getCount(); ++j) {
    xdo::NamedValue& sourceColumn = m_source.getNamedValue(j);
    const wchar_t* s = sourceColumn.getWName(true);
    xdo::Value& value = sourceColumn.getValue();

    // O1: procedures and views of the target belong to no trustee.
    if (wcscmp(s, L"Xp$Name") == 0 || wcscmp(s, L"Xv$Name") == 0) {
      for (unsigned t = 0; t < m_target.getCount(); ++t) {
        xdo::NamedValue& trustee = m_target.getNamedValue(t);
        if (nameIs(trustee, L"Xp$Trustee") || nameIs(trustee, L"Xv$Trustee")) {
          setNumber(trustee.getValue(), static_cast<uint32_t>(-1), xdo::XDO_VT_LONG);
          break;
        }
      }
    }
    // O2: rights on objects other than files cannot be represented.
    if (wcscmp(s, L"Xr$Type") == 0 && unsignedValue(value) > 1) return kRowNotRepresentable;
    // O3: a sequence column moves into the identifier column before it.
    if (wcscmp(s, L"Xp$Sequence") == 0 || wcscmp(s, L"Xv$Sequence") == 0) {
      int k = static_cast<int>(j) - 1;
      while (k >= 0 && !nameIs(m_source.getNamedValue(k), L"Xp$Id") &&
             !nameIs(m_source.getNamedValue(k), L"Xv$Id"))
        --k;
      if (k < 0) throw xdo::XdoError(xdo::XDO_E_BADINDEX);
      xdo::Value& idColumn = m_target.getNamedValue(static_cast<unsigned>(k)).getValue();
      setNumber(idColumn, unsignedValue(value),
                idColumn.getType() == xdo::XDO_VT_UCHAR ? xdo::XDO_VT_UCHAR : xdo::XDO_VT_USHORT);
    }
    // O4: the column of the same name.
    if (wcscmp(s, name) == 0) {
      if (value.getType() == column.getType()) {
        column.copy(value);
      } else {
        const xdo::XDO_VALUE_TYPE kind = column.getType();
        setNumber(column, unsignedValue(value),
                  kind == xdo::XDO_VT_LONG ? xdo::XDO_VT_EMPTY : kind);
      }
      break;
    }
  }
  // A relation's foreign file, like its parent file, is the new identifier of the same file.
  if (wcscmp(name, L"Xr$FId") == 0) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    forSource(L"Xr$FId", [&](unsigned, xdo::Value& value) {
      uint32_t newId = 0;
      if (fileIdMap.lookup(unsignedValue(value), &newId)) setNumber(column, newId, kind);
    });
  }
  return 0;
}

// The rights of a generation-2 row name their file in Xr$Object; a generation-1 row in Xr$Table,
// which the component leaves at 0 (every file). The file's new identifier goes there instead.
void RowConversion::componentColumn(unsigned i, const wchar_t* name) {
  if (wcscmp(name, L"Xr$Table") != 0) return;
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  const xdo::XDO_VALUE_TYPE kind = column.getType();
  forSource(L"Xr$Object", [&](unsigned, xdo::Value& value) {
    const unsigned old = unsignedValue(value);
    uint32_t newId = static_cast<uint16_t>(currentParentId);
    if (old == 0)
      newId = 0;
    else
      fileIdMap.lookup(old, &newId);
    setNumber(column, newId, kind);
  });
}

}  // namespace

bool nameIs(xdo::NamedValue& column, const wchar_t* name) {
  const wchar_t* n = column.getWName(true);
  return n != nullptr && wcscmp(n, name) == 0;
}

bool castValToUInt(xdo::Value& value, uint32_t index, unsigned* out) {
  switch (value.getType()) {
    case xdo::XDO_VT_CHAR:
      *out = static_cast<unsigned>(static_cast<int32_t>(value.getChar(index)));
      return true;
    case xdo::XDO_VT_SHORT:
      *out = static_cast<unsigned>(static_cast<int32_t>(value.getShort(index)));
      return true;
    case xdo::XDO_VT_UCHAR:
      *out = value.getUChar(index);
      return true;
    case xdo::XDO_VT_USHORT:
      *out = value.getUShort(index);
      return true;
    case xdo::XDO_VT_LONG:
      *out = static_cast<unsigned>(value.getLong(index));
      return true;
    case xdo::XDO_VT_ULONG:
      *out = value.getULong(index);
      return true;
    default:
      return false;
  }
}

bool isParentChildRelationship(xdo::NamedValue& column) {
  const wchar_t* name = column.getWName(true);
  return name != nullptr &&
         isOneOf(name, kComponentColumns, sizeof kComponentColumns / sizeof *kComponentColumns);
}

int32_t copyItem(xdo::IDataItem* source, xdo::IDataItem* target) {
  xdo::Value sourceColumns, targetColumns;
  int32_t status = source->GetValues(sourceColumns.getRecord());
  if (status != 0) return status;
  status = target->GetValues(targetColumns.getRecord());
  if (status != 0) return status;

  RowConversion row(sourceColumns, targetColumns);
  for (unsigned i = 0; i < targetColumns.getCount(); ++i) {
    xdo::NamedValue& column = targetColumns.getNamedValue(i);
    const wchar_t* name = column.getWName(true);
    if (isOneOf(name, kSpecialColumns, sizeof kSpecialColumns / sizeof *kSpecialColumns)) {
      status = row.special(i, name);
    } else if (isParentChildRelationship(column)) {
      row.componentColumn(i, name);
      status = 0;
    } else {
      status = row.ordinary(i, name);
    }
    if (status != 0) return status;
  }
  return target->SetValues(targetColumns.getRecord());
}

}  // namespace mdconv
