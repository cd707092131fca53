// Identifier fix-ups: the maps from the source dictionary's file and field identifiers to the
// identifiers the target dictionary gave the same objects (made from the lists the copy of X$File
// gathers), and the rights rows of the views and procedures of a secured database.
//
// A file is the same file when its name is the same (file names are unique in a dictionary); a
// field is the same field when its name is the same within the same file (field names are unique
// only within their file). Both maps hold one pair per object, so their size is the number of
// files and fields, never a product.
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "messages.h"
#include "qx/metadata/build.h"

namespace mdconv {

void IdMap::add(uint32_t oldId, uint32_t newId) {
  m_pairs.push_back({oldId, newId});
  // An earlier pair for oldId stays.
  if (oldId < kSmallIds) {
    if (m_small.empty()) m_small.resize(kSmallIds);
    if (m_small[oldId] == 0) m_small[oldId] = (uint64_t{1} << 32) | newId;
  } else {
    m_large.emplace(oldId, newId);
  }
}

bool IdMap::lookup(uint32_t oldId, uint32_t* newId) const {
  if (oldId < kSmallIds) {
    if (m_small.empty() || m_small[oldId] == 0) return false;
    *newId = static_cast<uint32_t>(m_small[oldId]);
    return true;
  }
  auto it = m_large.find(oldId);
  if (it == m_large.end()) return false;
  *newId = it->second;
  return true;
}

void IdMap::clear() {
  m_pairs.clear();
  m_small.clear();
  m_large.clear();
}

IdMap matchIdLists(const std::vector<IdListEntry>& source, const std::vector<IdListEntry>& target) {
  std::unordered_map<std::string, std::vector<uint32_t>> sourceIds;
  for (const IdListEntry& entry : source) sourceIds[entry.name].push_back(entry.id);
  IdMap map;
  for (const IdListEntry& entry : target) {
    auto it = sourceIds.find(entry.name);
    if (it == sourceIds.end()) continue;
    for (uint32_t oldId : it->second) map.add(oldId, entry.id);
  }
  return map;
}

namespace {

std::string textIn(xdo::Value& columns, const wchar_t* name, ColumnPlaces& places) {
  xdo::Value* c = places.find(columns, name);
  if (!c) return {};
  if (c->getCount() == 0) throw xdo::XdoError(xdo::XDO_E_BADINDEX);
  return c->getAString(0);
}

}  // namespace

IdListEntry fileEntryOf(xdo::Value& columns, ColumnPlaces& places) {
  return {numberIn(columns, L"Xf$Id", places), textIn(columns, L"Xf$Name", places)};
}

FieldListEntry fieldEntryOf(xdo::Value& columns, ColumnPlaces& places) {
  return {numberIn(columns, L"Xe$Id", places), numberIn(columns, L"Xe$File", places),
          textIn(columns, L"Xe$Name", places)};
}

LeftBehind objectsLeftBehind(const MapLists& lists, const IdMap& files, const IdMap& fields) {
  LeftBehind left;
  uint32_t unused = 0;
  for (const auto* list : {&lists.sourceFiles, &lists.otherSourceFiles})
    for (const IdListEntry& entry : *list)
      if (!files.lookup(entry.id, &unused)) left.files.try_emplace(entry.id, entry.name);
  for (const auto* list : {&lists.sourceFields, &lists.otherSourceFields})
    for (const FieldListEntry& entry : *list)
      if (!fields.lookup(entry.id, &unused)) left.fields.try_emplace(entry.id, entry.name);
  return left;
}

IdMap matchFieldLists(const std::vector<FieldListEntry>& source,
                      const std::vector<FieldListEntry>& target, const IdMap& files) {
  // The target's fields by file and name; the first of a file and name counts.
  struct FileAndName {
    uint32_t file;
    std::string_view name;
    bool operator==(const FileAndName&) const = default;
  };
  struct Hash {
    size_t operator()(const FileAndName& key) const {
      return std::hash<std::string_view>()(key.name) * 31 + key.file;
    }
  };
  std::unordered_map<FileAndName, uint32_t, Hash> targetIds;
  targetIds.reserve(target.size());
  for (const FieldListEntry& entry : target) targetIds.emplace(FileAndName{entry.file, entry.name}, entry.id);
  IdMap map;
  for (const FieldListEntry& entry : source) {
    uint32_t newFile = 0;
    if (!files.lookup(entry.file, &newFile)) continue;
    auto it = targetIds.find(FileAndName{newFile, entry.name});
    if (it != targetIds.end()) map.add(entry.id, it->second);
  }
  return map;
}

namespace {

// Rights given to user 1 on every view and procedure of a secured dictionary.
struct RightsRow {
  uint32_t type;
  uint32_t rights;
};
constexpr uint32_t kRightsUser = 1;
constexpr uint32_t kRightsColumn = 0;
constexpr RightsRow kViewRights = {4, 0xEE};
constexpr RightsRow kProcRights = {3, 0xE0};

void setColumns(xdo::Value& columns, ColumnPlaces& places,
                const std::initializer_list<std::pair<const wchar_t*, uint32_t>>& values) {
  for (const auto& [name, number] : values) {
    if (xdo::Value* value = places.find(columns, name)) {
      value->clear();
      value->addPrimitive(&number, xdo::XDO_VT_ULONG, 0);
    }
  }
}

// The identifiers of the objects of `table` (views or procedures) in the target dictionary, in
// row order; absent table: none.
int32_t objectIds(ConversionState& state, xdo::IOpenDataSet* opener, const qx::String& dir,
                  const wchar_t* table, const wchar_t* idColumn, std::vector<uint32_t>* ids) {
  xdo::Value set;
  int32_t status =
      getDataSet(opener, dir.getData(), table, state.targetGen, 0, set, state.secured);
  if (status == QX_E_NOTFOUND) return 0;
  if (status == 0)
    status = forEachRowOf(dataSetOf(set), [&](xdo::Value& columns) {
      unsigned id = 0;
      if (xdo::Value* value = state.places.find(columns, idColumn);
          value && castValToUInt(*value, 0, &id))
        ids->push_back(id);
    });
  if (status != 0)
    state.findings.reportFailure(
        kMsgIdentifiersUnreadable,
        {qx::String(table), qx::String(L"new"), messageText(qx::metadata::statusWords(status))});
  return status;
}

}  // namespace

// One rights row for each view and each procedure, user 1, in the order of the views and then of
// the procedures. The rights table is opened (made when the source had no users) and positioned
// once. A rights table that cannot name the object and its kind (generation 1 has neither
// Xr$Object nor Xr$Type) gets none: such a row would read as rights on table 0, the whole
// database.
int32_t updateX$Rights(ConversionState& state, const qx::String& targetDir,
                       xdo::IOpenDataSet* opener) {
  const int32_t targetGen = state.targetGen;
  std::vector<uint32_t> views, procedures;
  int32_t status = objectIds(state, opener, targetDir, L"X$View", L"Xv$Id", &views);
  if (status == 0) status = objectIds(state, opener, targetDir, L"X$Proc", L"Xp$Id", &procedures);
  if (status != 0 || (views.empty() && procedures.empty())) return status;
  const qx::metadata::TableLayout& layout =
      qx::metadata::layoutOf(qx::metadata::Table::Rights, targetGen);
  if (layout.columnIndex("Xr$Object") < 0 || layout.columnIndex("Xr$Type") < 0) return 0;

  auto failed = [&state](int32_t failure) {
    state.findings.reportFailure(
        kMsgRightsRowsFailed,
        {qx::String(L"X$Rights"), messageText(qx::metadata::statusWords(failure))});
    return failure;
  };
  xdo::Value table;
  status = getDataSet(opener, targetDir.getData(), L"X$Rights", targetGen, 1, table,
                      state.secured);
  if (status != 0) return failed(status);
  xdo::IDataSet* rights = dataSetOf(table);
  if ((status = forEachItemOf(rights, [](xdo::IDataItem*) { return 0; })) != 0)
    return failed(status);
  // One set of values for all rows: GetValues fills the columns of each new row in place.
  xdo::Value newRow, columns, error;
  auto addRow = [&](uint32_t id, const RightsRow& kind) -> int32_t {
    newRow.clear();
    error.clear();
    int32_t st = rights->NewItem(0, IID_XDO_IDataItem, newRow.getRecord());
    if (st != 0) return st;
    xdo::IDataItem* item = dataItemOf(newRow);
    if ((st = item->GetValues(columns.getRecord())) != 0) return st;
    setColumns(columns, state.places,
               {{L"Xr$User", kRightsUser},
                {L"Xr$Object", id},
                {L"Xr$Type", kind.type},
                {L"Xr$Column", kRightsColumn},
                {L"Xr$Rights", kind.rights}});
    if ((st = item->SetValues(columns.getRecord())) != 0) return st;
    if ((st = item->Insert(error.getRecord())) != 0) return st;
    ++state.tallies[L"X$Rights"].added;
    return 0;
  };
  for (const auto& [ids, kind] : {std::pair(&views, kViewRights), std::pair(&procedures, kProcRights)}) {
    for (uint32_t id : *ids) {
      if ((status = addRow(id, kind)) != 0) return failed(status);
    }
  }
  status = commitWrites(rights);
  return status == 0 ? 0 : failed(status);
}

}  // namespace mdconv
