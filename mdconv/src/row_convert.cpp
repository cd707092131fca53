// The conversion of one row: columns copied by name with their width changed where the
// generations differ, identifier columns rewritten through the maps, the user password moved
// into the other generation's record, and variant definitions moved between text and stream.
#include <string.h>
#include <wchar.h>

#include <memory>
#include <string>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "mdconv/conversion.h"
#include "messages.h"
#include "qx/metadata/build.h"
#include "qx/metadata/layout.h"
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

// Reports the row being converted as left out of the new dictionary, for the reason message
// `why` with its placeholders.
int32_t leftOut(int32_t why, std::initializer_list<qx::String> args = {}) {
  reportRowLeftOut(why, messageOf(why, args));
  return kRowNotRepresentable;
}

// The row is left out for a reference whose source value `old` (in `sourceColumn`) has no new
// identifier in the map of `what` ("file" or "field"): the value names an object of the source
// dictionary that the new one does not hold, or no object at all. It never keeps the value or
// takes the parent's identifier: identifiers are handed out afresh, so either could name another
// file or field of the new dictionary.
int32_t referenceNotCarried(const wchar_t* sourceColumn, unsigned old, const char* what) {
  const auto& objects = strcmp(what, "field") == 0 ? leftBehind.fields : leftBehind.files;
  auto it = objects.find(old);
  if (it != objects.end())
    return leftOut(kWhyObjectLeftBehind, {qx::String(sourceColumn), numberText(old),
                                          messageText(what), messageText(it->second)});
  return leftOut(kWhyNamesNothing, {qx::String(sourceColumn), numberText(old), messageText(what)});
}

// A right on a view or procedure (type 3 or 4), which the target generation cannot store.
int32_t rightNotStorable(unsigned type) {
  const wchar_t* object = type == 3 ? L"a procedure" : type == 4 ? L"a view" : L"an object";
  return leftOut(kWhyRightNotStorable, {qx::String(object), numberText(type)});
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

// The columns the rules of a target column read, and what the rules do with it, found once from
// the column names of a table's rows.
enum class Rule : uint8_t { kOrdinary, kSpecial, kComponent };

struct Mapping {
  const wchar_t* target;
  const wchar_t* source;
  const IdMap& map;
  bool zeroKept;
  const char* what;
};

const Mapping kMappings[] = {
    {L"Xo$FileId", L"Xo$FileId", fileIdMap, false, "file"},
    {L"Xo$MappingIndex", L"Xo$MappingIndex", fieldIdMap, true, "field"},
    {L"Xt$File", L"Xt$File", fileIdMap, false, "file"},
    {L"Xo$ParentId", L"Xo$ParentId", fileIdMap, true, "file"},
    {L"Xvar$FileId", L"Xvar$FileId", fileIdMap, false, "file"},
    {L"Xr$Object", L"Xr$Table", fileIdMap, true, "file"},
    // A relation's own parent file, not the last file copied.
    {L"Xr$PId", L"Xr$PId", fileIdMap, false, "file"},
};

struct ColumnPlan {
  Rule rule = Rule::kOrdinary;
  bool parent = false;        // special: takes the parent file's identifier first
  int mapping = -1;           // special: the entry of kMappings it goes through
  bool password = false;      // special: Xu$Password
  bool variant = false;       // special: Xvar$Pdf
  bool rightsTable = false;   // component: Xr$Table, which names the file of Xr$Object
  int rightType = -1;         // component Xr$Table: the source column Xr$Type, when there is one
  int match = -1;             // ordinary: the first source column of the same name
  unsigned rolesBefore = 0;   // ordinary: how many of the role columns come up to the match
  bool rightsColumn = false;  // ordinary: Xr$Column, a field identifier
  bool foreignFile = false;   // ordinary: Xr$FId, a file identifier
  std::vector<unsigned> sources;  // the source columns the rule reads, by name
};

const wchar_t* wideName(xdo::Value& columns, unsigned i) {
  const wchar_t* name = columns.getNamedValue(i).getWName(true);
  return name ? name : L"";
}

// The rules of a table's target columns, made from the names of the source and target columns;
// used for every row whose columns have the same names.
class RowPlan {
 public:
  RowPlan(xdo::Value& source, xdo::Value& target);
  bool fits(xdo::Value& source, xdo::Value& target) const {
    return sameNames(source, m_sourceNames) && sameNames(target, m_targetNames);
  }

  std::vector<Role> roles;             // by source column
  std::vector<unsigned> roleColumns;   // source columns with a role, in order
  std::vector<int> idBefore;           // by source column: the last identifier column before it
  int trustee = -1;                    // the first target column of a trustee
  std::vector<ColumnPlan> columns;     // by target column

 private:
  static bool sameNames(xdo::Value& columns, const std::vector<std::wstring>& names) {
    if (columns.getCount() != names.size()) return false;
    for (unsigned i = 0; i < names.size(); ++i)
      if (wcscmp(columnWideName(columns, i), names[i].c_str()) != 0) return false;
    return true;
  }
  std::vector<unsigned> sourcesNamed(const wchar_t* name) const {
    std::vector<unsigned> found;
    for (unsigned j = 0; j < m_sourceNames.size(); ++j)
      if (m_sourceNames[j] == name) found.push_back(j);
    return found;
  }

  std::vector<std::wstring> m_sourceNames, m_targetNames;
};

RowPlan::RowPlan(xdo::Value& source, xdo::Value& target) {
  for (unsigned j = 0; j < source.getCount(); ++j) {
    m_sourceNames.emplace_back(wideName(source, j));
    roles.push_back(roleOf(m_sourceNames.back().c_str()));
    if (roles.back() != Role::kNone) roleColumns.push_back(j);
    int k = static_cast<int>(j) - 1;
    while (k >= 0 && roles[static_cast<unsigned>(k)] != Role::kObjectId) --k;
    idBefore.push_back(k);
  }
  for (unsigned i = 0; i < target.getCount(); ++i) {
    m_targetNames.emplace_back(wideName(target, i));
    const wchar_t* name = m_targetNames.back().c_str();
    if (trustee < 0 && (wcscmp(name, L"Xp$Trustee") == 0 || wcscmp(name, L"Xv$Trustee") == 0))
      trustee = static_cast<int>(i);
    ColumnPlan plan;
    if (isOneOf(name, kSpecialColumns, sizeof kSpecialColumns / sizeof *kSpecialColumns)) {
      plan.rule = Rule::kSpecial;
      plan.variant = wcscmp(name, L"Xvar$Pdf") == 0;
      plan.parent = !plan.variant;
      plan.password = wcscmp(name, L"Xu$Password") == 0;
      for (size_t m = 0; m < sizeof kMappings / sizeof *kMappings; ++m)
        if (wcscmp(name, kMappings[m].target) == 0) {
          plan.mapping = static_cast<int>(m);
          plan.sources = sourcesNamed(kMappings[m].source);
        }
      if (plan.password || plan.variant) plan.sources = sourcesNamed(name);
    } else if (isOneOf(name, kComponentColumns,
                       sizeof kComponentColumns / sizeof *kComponentColumns)) {
      plan.rule = Rule::kComponent;
      plan.rightsTable = wcscmp(name, L"Xr$Table") == 0;
      if (plan.rightsTable) {
        plan.sources = sourcesNamed(L"Xr$Object");
        const std::vector<unsigned> type = sourcesNamed(L"Xr$Type");
        if (!type.empty()) plan.rightType = static_cast<int>(type.front());
      }
    } else {
      for (unsigned j = 0; j < m_sourceNames.size() && plan.match < 0; ++j)
        if (m_sourceNames[j] == name) plan.match = static_cast<int>(j);
      for (unsigned j : roleColumns)
        if (plan.match < 0 || static_cast<int>(j) <= plan.match) ++plan.rolesBefore;
      plan.rightsColumn = wcscmp(name, L"Xr$Column") == 0;
      plan.foreignFile = wcscmp(name, L"Xr$FId") == 0;
      if (plan.rightsColumn || plan.foreignFile) plan.sources = sourcesNamed(name);
    }
    columns.push_back(std::move(plan));
  }
}

// The plan for rows with these columns: one made before for the same names, or a new one. A
// conversion meets one pair of layouts per table, so the plans stay few.
const RowPlan& planFor(xdo::Value& source, xdo::Value& target) {
  static std::vector<std::unique_ptr<RowPlan>> plans;
  static size_t last = 0;  // rows come table by table: the plan of the row before is tried first
  constexpr size_t kMaxPlans = 64;
  if (last < plans.size() && plans[last]->fits(source, target)) return *plans[last];
  for (size_t i = 0; i < plans.size(); ++i) {
    if (i != last && plans[i]->fits(source, target)) {
      last = i;
      return *plans[i];
    }
  }
  if (plans.size() >= kMaxPlans) plans.clear();
  plans.push_back(std::make_unique<RowPlan>(source, target));
  last = plans.size() - 1;
  return *plans.back();
}

class RowConversion {
 public:
  RowConversion(const RowPlan& plan, xdo::Value& source, xdo::Value& target)
      : m_plan(plan), m_source(source), m_target(target) {}

  int32_t column(unsigned i);

 private:
  xdo::Value& sourceValue(unsigned j) { return m_source.getNamedValue(j).getValue(); }
  // Calls f(j, column) for each source column the rule of target column `i` reads.
  template <typename F>
  void forSource(unsigned i, F f) {
    for (unsigned j : m_plan.columns[i].sources) f(j, sourceValue(j));
  }
  // The target column set from the source column through `m`; 0 stays 0 when zeroKept. A value
  // the map does not know (0 too, where it names no object) goes to referenceNotCarried.
  int32_t mapped(unsigned i, xdo::Value& column, const Mapping& m) {
    int32_t status = 0;
    forSource(i, [&](unsigned, xdo::Value& value) {
      const unsigned old = unsignedValue(value);
      uint32_t newId = 0;
      if (status != 0) return;
      if (m.zeroKept && old == 0)
        setNumber(column, 0, xdo::XDO_VT_ULONG);
      else if (m.map.lookup(old, &newId))
        setNumber(column, newId, xdo::XDO_VT_ULONG);
      else
        status = referenceNotCarried(m.source, old, m.what);
    });
    return status;
  }
  int32_t special(unsigned i);
  int32_t ordinary(unsigned i);
  int32_t componentColumn(unsigned i);
  int32_t password(unsigned i);
  int32_t variantDefinition(unsigned i);

  const RowPlan& m_plan;
  xdo::Value& m_source;
  xdo::Value& m_target;
};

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
    const uint32_t parent = static_cast<uint16_t>(currentParentId);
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

// Why the crypto provider failed, in words.
qx::String providerFailure(QXRESULT status) {
  const qx::String words = messageText(qx::metadata::statusWords(status));
  return status == QX_E_CLASSNOTREG ? messageOf(kWhyNoCryptoProvider, {words}) : words;
}

// A stored password record that does not decode (a wrong length, a cipher text that is no
// password) is damaged: its readers' QX_E_INVALIDARG says so of the record, not of a column.
qx::String damagedRecord() { return messageText(qx::metadata::statusWords(QX_E_DAMAGED)); }

// The password in the target generation's record. A traditional record (9 bytes) becomes a
// long-password record with a fresh salt; a long-password record (155 bytes) becomes a
// traditional record when the password has at most 8 bytes, else the row is left out and
// reported. An empty record (no password) stays empty. The crypto provider failing (missing,
// turned off) fails the conversion in both directions: no user is ever dropped for it.
int32_t RowConversion::password(unsigned i) {
  int32_t result = 0;
  forSource(i, [&](unsigned, xdo::Value& value) {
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
        result = leftOut(kWhyPasswordUnreadable, {damagedRecord()});
      } else if (status != 0) {
        providerFailed(status);
      } else if (qx::security::makeTraditionalRecord(plain, record) != 0) {
        result = leftOut(kWhyLongPassword);
      } else {
        column.addPrimitive(record.data(), xdo::XDO_VT_BINARY, static_cast<int>(record.size()));
      }
      explicit_bzero(plain.data(), plain.size());
      return;
    }
    std::string plain;
    QXRESULT status = qx::security::readTraditionalRecord(bytes, length, plain);
    if (status != 0) {
      result = leftOut(kWhyPasswordUnreadable,
                       {status == QX_E_INVALIDARG
                            ? damagedRecord()
                            : messageText(qx::metadata::statusWords(status))});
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
int32_t RowConversion::variantDefinition(unsigned i) {
  int32_t result = 0;
  forSource(i, [&](unsigned j, xdo::Value& value) {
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
      // The text ends at its first zero byte; zero bytes may follow it, anything else would be
      // lost: such a row is left out.
      const size_t end = strnlen(text.c_str(), text.size());
      if (text.find_first_not_of('\0', end) != std::string::npos) {
        result = leftOut(kWhyVariantZeroByte, {numberText(end)});
        return;
      }
      text.resize(end);
      if (text.size() > kMaxStreamText) {
        result = leftOut(kWhyVariantTooLong, {numberText(kMaxStreamText)});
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
        if (unsignedValue(value) > 1) return rightNotStorable(unsignedValue(value));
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
        const wchar_t* name = wideName(m_target, i);
        return leftOut(kWhyNumberTooLarge, {qx::String(name), numberText(number)});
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
      if (fieldIdMap.lookup(old, &newId))
        setNumber(column, newId, kind);
      else
        status = referenceNotCarried(L"Xr$Column", old, "field");
    });
  }
  // A relation's foreign file, like its parent file, is the new identifier of the same file.
  if (plan.foreignFile) {
    const xdo::XDO_VALUE_TYPE kind = column.getType();
    forSource(i, [&](unsigned, xdo::Value& value) {
      uint32_t newId = 0;
      const unsigned old = unsignedValue(value);
      if (status != 0) return;
      if (fileIdMap.lookup(old, &newId))
        setNumber(column, newId, kind);
      else
        status = referenceNotCarried(L"Xr$FId", old, "file");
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
    if (type > 1) return rightNotStorable(type);
  }
  xdo::Value& column = m_target.getNamedValue(i).getValue();
  const xdo::XDO_VALUE_TYPE kind = column.getType();
  int32_t status = 0;
  forSource(i, [&](unsigned, xdo::Value& value) {
    const unsigned old = unsignedValue(value);
    uint32_t newId = 0;
    if (status != 0) return;
    if (old == 0 || fileIdMap.lookup(old, &newId))
      setNumber(column, newId, kind);
    else
      status = referenceNotCarried(L"Xr$Object", old, "file");
  });
  return status;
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
      return leftOut(kWhyNumberTooLarge, {name, numberText(number)});
    uint32_t length = 0;
    if (value.getType() == xdo::XDO_VT_ASTRING && value.getCount() != 0)
      length = static_cast<uint32_t>(strlen(value.getAString(0)));
    else if (value.getType() == xdo::XDO_VT_BINARY && value.getCount() != 0)
      value.getBinary(0, &length);
    return leftOut(kWhyTextTooLong, {name, numberText(length)});
  }
  return QX_E_INVALIDARG;
}

}  // namespace

bool nameIs(xdo::NamedValue& column, const wchar_t* name) {
  const wchar_t* n = column.getWName(true);
  return n != nullptr && wcscmp(n, name) == 0;
}

const wchar_t* columnWideName(xdo::Value& columns, unsigned i) {
  const _Value* record = columns.getRecord();
  if (record->type == xdo::XDO_VT_NAMEDVALUE && i < record->count && record->cells) {
    const auto* nv = static_cast<const _NamedValue*>(record->cells[i].data.p);
    if (nv && nv->name && nv->nameKind == xdo::XDO_NAME_WIDE)
      return static_cast<const wchar_t*>(nv->name);
  }
  return wideName(columns, i);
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
  return name != nullptr && isComponentColumn(name);
}

bool isComponentColumn(const wchar_t* name) {
  return isOneOf(name, kComponentColumns, sizeof kComponentColumns / sizeof *kComponentColumns);
}

bool ownTableNamed(const std::string& name) {
  qx::metadata::Table table;
  return qx::metadata::tableByName(name, &table);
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

  RowConversion row(planFor(sourceColumns, targetColumns), sourceColumns, targetColumns);
  for (unsigned i = 0; i < targetColumns.getCount(); ++i)
    if ((status = row.column(i)) != 0) return status;
  status = target->SetValues(targetColumns.getRecord());
  if (status == QX_E_INVALIDARG) return misfit(target, targetColumns);
  return status;
}

}  // namespace mdconv
