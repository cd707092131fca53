// The conversion of one row: columns copied by name with their width changed where the
// generations differ, identifier columns rewritten through the maps, the user password moved
// into the other generation's record, and variant definitions moved between text and stream.
#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/metadata/build.h"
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

// Reports the row being converted as left out of the new dictionary, for `reason`.
int32_t leftOut(const qx::String& reason) {
  report(kMsgRowLeftOut, {qx::String(currentTable().c_str()), currentPlace(), reason});
  return kRowNotRepresentable;
}

// Reports a reference column whose source value names no object of the source dictionary.
void dangling(const wchar_t* columnName, unsigned value, const char* what, xdo::Value& kept) {
  unsigned now = 0;
  const bool has = kept.getCount() != 0 && castValToUInt(kept, 0, &now);
  report(kMsgDanglingReference,
         {qx::String(currentTable().c_str()), currentPlace(), qx::String(columnName),
          numberText(value), messageText(what), has ? numberText(now) : qx::String(L"nothing")});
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

// What the ordinary rules look for in a source column, found once per row.
enum class Role : uint8_t { kNone, kObjectName, kRightType, kSequence, kObjectId };

Role roleOf(const wchar_t* name) {
  if (wcscmp(name, L"Xp$Name") == 0 || wcscmp(name, L"Xv$Name") == 0) return Role::kObjectName;
  if (wcscmp(name, L"Xr$Type") == 0) return Role::kRightType;
  if (wcscmp(name, L"Xp$Sequence") == 0 || wcscmp(name, L"Xv$Sequence") == 0)
    return Role::kSequence;
  if (wcscmp(name, L"Xp$Id") == 0 || wcscmp(name, L"Xv$Id") == 0) return Role::kObjectId;
  return Role::kNone;
}

struct SourceColumn {
  const wchar_t* name;
  xdo::Value* value;
  Role role;
};

class RowConversion {
 public:
  RowConversion(xdo::Value& source, xdo::Value& target) : m_source(source), m_target(target) {
    m_columns.reserve(source.getCount());
    for (unsigned j = 0; j < source.getCount(); ++j) {
      xdo::NamedValue& column = source.getNamedValue(j);
      const wchar_t* name = column.getWName(true);
      if (!name) name = L"";
      m_columns.push_back({name, &column.getValue(), roleOf(name)});
    }
  }

  int32_t special(unsigned i, const wchar_t* name);
  int32_t ordinary(unsigned i, const wchar_t* name);
  void componentColumn(unsigned i, const wchar_t* name);

 private:
  // Calls f(j, column) for each source column of that name.
  template <typename F>
  void forSource(const wchar_t* name, F f) {
    for (unsigned j = 0; j < m_columns.size(); ++j)
      if (wcscmp(m_columns[j].name, name) == 0) f(j, *m_columns[j].value);
  }
  // The target column set from the source column through `map`; 0 stays 0 when zeroKept. A
  // value the map does not know (other than 0) is reported and the column keeps what it holds.
  void mapped(xdo::Value& column, const wchar_t* targetName, const wchar_t* sourceName,
              const IdMap& map, bool zeroKept, const char* what) {
    forSource(sourceName, [&](unsigned, xdo::Value& value) {
      const unsigned old = unsignedValue(value);
      uint32_t newId = 0;
      if (zeroKept && old == 0)
        setNumber(column, 0, xdo::XDO_VT_ULONG);
      else if (map.lookup(old, &newId))
        setNumber(column, newId, xdo::XDO_VT_ULONG);
      else if (old != 0)
        dangling(targetName, old, what, column);
    });
  }
  int32_t password();
  int32_t variantDefinition();

  xdo::Value& m_source;
  xdo::Value& m_target;
  std::vector<SourceColumn> m_columns;  // the source's columns, named and with their roles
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
  struct Mapping {
    const wchar_t* target;
    const wchar_t* source;
    const IdMap& map;
    bool zeroKept;
    const char* what;
  } const mappings[] = {
      {L"Xo$FileId", L"Xo$FileId", fileIdMap, false, "file"},
      {L"Xo$MappingIndex", L"Xo$MappingIndex", fieldIdMap, true, "field"},
      {L"Xt$File", L"Xt$File", fileIdMap, false, "file"},
      {L"Xo$ParentId", L"Xo$ParentId", fileIdMap, true, "file"},
      {L"Xvar$FileId", L"Xvar$FileId", fileIdMap, false, "file"},
      {L"Xr$Object", L"Xr$Table", fileIdMap, true, "file"},
      // A relation's own parent file, not the last file copied.
      {L"Xr$PId", L"Xr$PId", fileIdMap, false, "file"},
  };
  for (const Mapping& m : mappings)
    if (wcscmp(name, m.target) == 0) mapped(column, m.target, m.source, m.map, m.zeroKept, m.what);
  if (wcscmp(name, L"Xu$Password") == 0) {
    if (int32_t status = password(); status != 0) return status;
  }
  if (wcscmp(name, L"Xvar$Pdf") == 0) return variantDefinition();
  return 0;
}

// Why the crypto provider failed, in words.
qx::String providerFailure(QXRESULT status) {
  const qx::String words = messageText(qx::metadata::statusWords(status));
  return status == QX_E_CLASSNOTREG ? messageOf(kWhyNoCryptoProvider, {words}) : words;
}

// The password in the target generation's record. A traditional record (9 bytes) becomes a
// long-password record with a fresh salt; a long-password record (155 bytes) becomes a
// traditional record when the password has at most 8 bytes, else the row is left out and
// reported. An empty record (no password) stays empty. The crypto provider failing (missing,
// turned off) fails the conversion in both directions: no user is ever dropped for it.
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
    auto providerFailed = [&](QXRESULT status) {
      reportFailure(kMsgPasswordNotReencoded,
                    {qx::String(currentTable().c_str()), currentPlace(), providerFailure(status)});
      result = status < 0 ? status : QX_E_FAIL;
    };
    if (length == qx::security::kPasswordRecordBytes) {
      std::string plain;
      QXRESULT status = qx::security::readLongPasswordRecord(bytes, length, plain);
      qx::security::TraditionalRecord record{};
      if (status == QX_E_INVALIDARG) {
        result = leftOut(messageOf(kWhyPasswordUnreadable,
                                   {messageText(qx::metadata::statusWords(status))}));
      } else if (status != 0) {
        providerFailed(status);
      } else if (qx::security::makeTraditionalRecord(plain, record) != 0) {
        result = leftOut(messageOf(kWhyLongPassword));
      } else {
        column.addPrimitive(record.data(), xdo::XDO_VT_BINARY, static_cast<int>(record.size()));
      }
      explicit_bzero(plain.data(), plain.size());
      return;
    }
    std::string plain;
    QXRESULT status = qx::security::readTraditionalRecord(bytes, length, plain);
    if (status != 0) {
      result = leftOut(messageOf(kWhyPasswordUnreadable,
                                 {messageText(qx::metadata::statusWords(status))}));
      return;
    }
    qx::security::PasswordRecord record{};
    status = qx::security::makeLongPasswordRecord(plain, record);
    explicit_bzero(plain.data(), plain.size());
    if (status != 0) {
      providerFailed(status);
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
        result = leftOut(messageOf(kWhyVariantTooLong, {numberText(kMaxStreamText)}));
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
  for (unsigned j = 0; j < m_columns.size(); ++j) {
    const wchar_t* s = m_columns[j].name;
    xdo::Value& value = *m_columns[j].value;
    const Role role = m_columns[j].role;

    // O1: procedures and views of the target belong to no trustee.
    if (role == Role::kObjectName) {
      for (unsigned t = 0; t < m_target.getCount(); ++t) {
        xdo::NamedValue& trustee = m_target.getNamedValue(t);
        if (nameIs(trustee, L"Xp$Trustee") || nameIs(trustee, L"Xv$Trustee")) {
          setNumber(trustee.getValue(), static_cast<uint32_t>(-1), xdo::XDO_VT_LONG);
          break;
        }
      }
    }
    // O2: rights on objects other than files and columns cannot be represented.
    if (role == Role::kRightType && unsignedValue(value) > 1) {
      const unsigned type = unsignedValue(value);
      const wchar_t* object = type == 3 ? L"a procedure" : type == 4 ? L"a view" : L"an object";
      return leftOut(messageOf(kWhyRightNotStorable, {qx::String(object), numberText(type)}));
    }
    // O3: a sequence column moves into the identifier column before it.
    if (role == Role::kSequence) {
      int k = static_cast<int>(j) - 1;
      while (k >= 0 && m_columns[static_cast<unsigned>(k)].role != Role::kObjectId) --k;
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
        // A narrower column takes the number only when it fits: cut to the column's width it
        // would be another number.
        const xdo::XDO_VALUE_TYPE kind = column.getType();
        const unsigned number = unsignedValue(value);
        if (number > largestOf(kind))
          return leftOut(messageOf(kWhyNumberTooLarge, {qx::String(name), numberText(number)}));
        setNumber(column, number, kind == xdo::XDO_VT_LONG ? xdo::XDO_VT_EMPTY : kind);
      }
      break;
    }
  }
  // A column right names its field, which has a new identifier in the target (0: every column).
  if (wcscmp(name, L"Xr$Column") == 0) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    forSource(L"Xr$Column", [&](unsigned, xdo::Value& value) {
      const unsigned old = unsignedValue(value);
      uint32_t newId = 0;
      if (old == 0) return;
      if (fieldIdMap.lookup(old, &newId))
        setNumber(column, newId, kind);
      else
        dangling(name, old, "field", column);
    });
  }
  // A relation's foreign file, like its parent file, is the new identifier of the same file.
  if (wcscmp(name, L"Xr$FId") == 0) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    forSource(L"Xr$FId", [&](unsigned, xdo::Value& value) {
      uint32_t newId = 0;
      const unsigned old = unsignedValue(value);
      if (fileIdMap.lookup(old, &newId))
        setNumber(column, newId, kind);
      else if (old != 0)
        dangling(name, old, "file", column);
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
    const bool known = old == 0 || fileIdMap.lookup(old, &newId);
    setNumber(column, old == 0 ? 0 : newId, kind);
    if (!known) dangling(L"Xr$Object", old, "file", column);
  });
}

// The target refused the converted values: find the column that does not fit by giving them to
// a fresh copy of the row one column at a time, and report the row as left out for it.
int32_t misfit(xdo::IDataItem* target, xdo::Value& converted) {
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
      return leftOut(messageOf(kWhyNumberTooLarge, {name, numberText(number)}));
    uint32_t length = 0;
    if (value.getType() == xdo::XDO_VT_ASTRING && value.getCount() != 0)
      length = static_cast<uint32_t>(strlen(value.getAString(0)));
    else if (value.getType() == xdo::XDO_VT_BINARY && value.getCount() != 0)
      value.getBinary(0, &length);
    return leftOut(messageOf(kWhyTextTooLong, {name, numberText(length)}));
  }
  return QX_E_INVALIDARG;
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
  return convertRow(sourceColumns, target, targetColumns);
}

int32_t convertRow(xdo::Value& sourceColumns, xdo::IDataItem* target, xdo::Value& targetColumns) {
  int32_t status = target->GetValues(targetColumns.getRecord());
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
  status = target->SetValues(targetColumns.getRecord());
  if (status == QX_E_INVALIDARG) return misfit(target, targetColumns);
  return status;
}

}  // namespace mdconv
