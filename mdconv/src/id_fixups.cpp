// Identifier fix-ups: the maps from the source dictionary's file and field identifiers to the
// identifiers the target dictionary gave the same objects (paired by name), and the rights rows
// of the views and procedures of a secured database.
#include <string>
#include <unordered_map>
#include <vector>

#include "conversion_internal.h"
#include "xdo/bookmark.h"

namespace mdconv {

IdMap fileIdMap;
IdMap fieldIdMap;

void IdMap::add(uint32_t oldId, uint32_t newId) {
  m_pairs.push_back({oldId, newId});
  m_first.emplace(oldId, newId);  // an earlier pair for oldId stays
}

bool IdMap::lookup(uint32_t oldId, uint32_t* newId) const {
  auto it = m_first.find(oldId);
  if (it == m_first.end()) return false;
  *newId = it->second;
  return true;
}

void IdMap::clear() {
  m_pairs.clear();
  m_first.clear();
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

struct ListSpec {
  const wchar_t* table;
  const wchar_t* idColumn;
  const wchar_t* nameColumn;
  bool cobolFieldsOnly;
};

const ListSpec kFileList = {L"X$File", L"Xf$Id", L"Xf$Name", false};
const ListSpec kFieldList = {L"X$Field", L"Xe$Id", L"Xe$Name", true};

// Rights given to user 1 on every view and procedure of a secured dictionary.
struct RightsRow {
  uint32_t type;
  uint32_t rights;
};
constexpr uint32_t kRightsUser = 1;
constexpr uint32_t kRightsColumn = 0;
constexpr RightsRow kViewRights = {4, 0xEE};
constexpr RightsRow kProcRights = {3, 0xE0};

bool isCobolField(xdo::Value& columns) {
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    xdo::NamedValue& column = columns.getNamedValue(i);
    if (nameIs(column, L"Xe$DataType")) {
      unsigned type = 0;
      castValToUInt(column.getValue(), 0, &type);
      return type == kCobolDataType;
    }
  }
  return false;
}

// The (identifier, name) list of one dictionary. A failing fetch or row only shortens it.
std::vector<IdListEntry> readIdList(xdo::IOpenDataSet* opener, const qx::String& dir,
                                    int32_t gen, const ListSpec& which) {
  xdo::Value table;
  getDataSet(opener, dir.getData(), which.table, gen, 0, table, 1);
  xdo::IDataSet* set = dataSetOf(table);

  std::vector<IdListEntry> list;
  IdListEntry current{0, {}};
  xdo::Value row;
  int32_t status = set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1,
                              IID_XDO_IDataItem, row.getRecord());
  while (status == 0) {
    xdo::Value columns;
    if (QX_SUCCEEDED(dataItemOf(row)->GetValues(columns.getRecord())) && columns.getCount() > 0 &&
        (!which.cobolFieldsOnly || isCobolField(columns))) {
      for (unsigned i = 0; i < columns.getCount(); ++i) {
        xdo::NamedValue& column = columns.getNamedValue(i);
        if (nameIs(column, which.idColumn)) {
          unsigned id = 0;
          castValToUInt(column.getValue(), 0, &id);
          current.id = id;
        } else if (nameIs(column, which.nameColumn)) {
          current.name = column.getValue().getAString(0);
          list.push_back(std::move(current));
          current = IdListEntry{0, {}};
        }
      }
    }
    row.clear();
    status = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord());
  }
  return list;
}

IdMap buildMap(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
               const qx::String& targetDir, const ListSpec& which) {
  MetaData meta = createMetaData();
  std::vector<IdListEntry> source = readIdList(meta.opener.get(), dir, sourceGen, which);
  std::vector<IdListEntry> target = readIdList(meta.opener.get(), targetDir, targetGen, which);
  return matchIdLists(source, target);
}

void setColumns(xdo::Value& columns, const std::initializer_list<std::pair<const wchar_t*, uint32_t>>& values) {
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    xdo::NamedValue& column = columns.getNamedValue(i);
    for (const auto& [name, number] : values) {
      if (!nameIs(column, name)) continue;
      xdo::Value& value = column.getValue();
      value.clear();
      value.addPrimitive(&number, xdo::XDO_VT_ULONG, 0);
    }
  }
}

bool hasColumn(xdo::Value& columns, const wchar_t* name) {
  for (unsigned i = 0; i < columns.getCount(); ++i)
    if (nameIs(columns.getNamedValue(i), name)) return true;
  return false;
}

// One rights row for the object `id`; refusals are dropped silently.
void addRightsRow(xdo::IOpenDataSet* opener, const qx::String& dir, int32_t gen, uint32_t id,
                  const RightsRow& kind) {
  xdo::Value table;
  getDataSet(opener, dir.getData(), L"X$Rights", gen, 0, table, 1);
  xdo::IDataSet* rights = dataSetOf(table);

  xdo::Value newRow;
  int32_t status = rights->NewItem(0, IID_XDO_IDataItem, newRow.getRecord());
  while (status == 0) {
    xdo::Value scratch;
    status = rights->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, scratch.getRecord());
  }
  if (status != xdo::XDO_S_ENDOFDATA) return;

  xdo::IDataItem* item = dataItemOf(newRow);
  xdo::Value columns;
  item->GetValues(columns.getRecord());
  // A rights table that cannot name the object and its kind (generation 1 has neither
  // Xr$Object nor Xr$Type) would store the rights against its default object, table 0, which
  // means the whole database: such a row would grant far more than a view or procedure right.
  if (!hasColumn(columns, L"Xr$Object") || !hasColumn(columns, L"Xr$Type")) return;
  setColumns(columns, {{L"Xr$User", kRightsUser},
                       {L"Xr$Object", id},
                       {L"Xr$Type", kind.type},
                       {L"Xr$Column", kRightsColumn},
                       {L"Xr$Rights", kind.rights}});
  item->SetValues(columns.getRecord());
  xdo::Value error;
  if (item->Insert(error.getRecord()) == 0) ++copyTallies[L"X$Rights"].added;
}

// Rights rows for every identifier of the objects of `table`; the status that ended the rows.
int32_t addRightsRows(xdo::IOpenDataSet* opener, const qx::String& dir, int32_t gen,
                      const wchar_t* table, const wchar_t* idColumn, const RightsRow& kind) {
  xdo::Value objects;
  getDataSet(opener, dir.getData(), table, gen, 0, objects, 1);
  xdo::IDataSet* set = dataSetOf(objects);

  xdo::Value row;
  int32_t status = set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1,
                              IID_XDO_IDataItem, row.getRecord());
  while (status == 0) {
    xdo::Value columns;
    if (QX_SUCCEEDED(dataItemOf(row)->GetValues(columns.getRecord()))) {
      for (unsigned i = 0; i < columns.getCount(); ++i) {
        xdo::NamedValue& column = columns.getNamedValue(i);
        unsigned id = 0;
        if (nameIs(column, idColumn) && castValToUInt(column.getValue(), 0, &id))
          addRightsRow(opener, dir, gen, id, kind);
      }
    }
    row.clear();
    status = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord());
  }
  return status == xdo::XDO_S_ENDOFDATA ? 0 : status;
}

}  // namespace

void GetFileIds(int32_t sourceGen, int32_t targetGen, const qx::String& dir) {
  GetFileIds(sourceGen, targetGen, dir, dir);
}

void GetFileIds(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                const qx::String& targetDir) {
  fileIdMap = buildMap(sourceGen, targetGen, dir, targetDir, kFileList);
}

void GetFieldIdForCobol(int32_t sourceGen, int32_t targetGen, const qx::String& dir) {
  GetFieldIdForCobol(sourceGen, targetGen, dir, dir);
}

void GetFieldIdForCobol(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                        const qx::String& targetDir) {
  fieldIdMap = buildMap(sourceGen, targetGen, dir, targetDir, kFieldList);
}

int32_t updateX$Rights(int32_t sourceGen, int32_t targetGen, const qx::String& dir) {
  return updateX$Rights(sourceGen, targetGen, dir, dir);
}

int32_t updateX$Rights(int32_t /*sourceGen*/, int32_t targetGen, const qx::String& /*dir*/,
                       const qx::String& targetDir) {
  MetaData meta = createMetaData();
  addRightsRows(meta.opener.get(), targetDir, targetGen, L"X$View", L"Xv$Id", kViewRights);
  int32_t status =
      addRightsRows(meta.opener.get(), targetDir, targetGen, L"X$Proc", L"Xp$Id", kProcRights);
  // The rows went in one by one; a commit that failed on the way is kept by the component and
  // reported here.
  xdo::Value rights;
  if (getDataSet(meta.opener.get(), targetDir.getData(), L"X$Rights", targetGen, 0, rights, 1) ==
      0) {
    const int32_t committed = commitWrites(dataSetOf(rights));
    if (committed != 0 && status == 0) status = committed;
  }
  return status;
}

}  // namespace mdconv
