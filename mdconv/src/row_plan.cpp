// The rules of a table's target columns, found once from the column names of its rows: which
// columns take special rules, which the component fills itself, and which are copied by name.
#include "row_plan.h"

#include <wchar.h>

#include <memory>

namespace mdconv {

namespace {

// Target columns handled by the special rules, in any table.
const wchar_t* const kSpecialColumns[] = {
    L"Xi$File",     L"Xr$PId",          L"Xr$Object",   L"Xo$FileId", L"Xo$ParentId",
    L"Xo$MappingIndex", L"Xvar$FileId", L"Xvar$Pdf",    L"Xt$File",   L"Xu$Password"};

// Columns the component fills itself.
const wchar_t* const kComponentColumns[] = {L"Xf$Id",  L"Xr$Table", L"Xd$Trigger", L"Xi$Field",
                                            L"Xe$Id",  L"Xa$Id",    L"Xr$User",    L"Xe$File"};

bool isOneOf(const wchar_t* name, const wchar_t* const* list, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (wcscmp(name, list[i]) == 0) return true;
  return false;
}

Role roleOf(const wchar_t* name) {
  if (wcscmp(name, L"Xp$Name") == 0 || wcscmp(name, L"Xv$Name") == 0) return Role::kObjectName;
  if (wcscmp(name, L"Xr$Type") == 0) return Role::kRightType;
  if (wcscmp(name, L"Xp$Sequence") == 0 || wcscmp(name, L"Xv$Sequence") == 0)
    return Role::kSequence;
  if (wcscmp(name, L"Xp$Id") == 0 || wcscmp(name, L"Xv$Id") == 0) return Role::kObjectId;
  return Role::kNone;
}

}  // namespace

// ColumnPlan::mapping holds an index into this table. Each target name here must also stand in
// kSpecialColumns, because only special columns are searched for a mapping. The target's Xr$Object
// reads the source's Xr$Table, the one entry with two different names.
const Mapping kMappings[7] = {
    {L"Xo$FileId", L"Xo$FileId", Objects::kFiles, false},
    {L"Xo$MappingIndex", L"Xo$MappingIndex", Objects::kFields, true},
    {L"Xt$File", L"Xt$File", Objects::kFiles, false},
    {L"Xo$ParentId", L"Xo$ParentId", Objects::kFiles, true},
    {L"Xvar$FileId", L"Xvar$FileId", Objects::kFiles, false},
    {L"Xr$Object", L"Xr$Table", Objects::kFiles, true},
    // A relation's own parent file, not the last file copied.
    {L"Xr$PId", L"Xr$PId", Objects::kFiles, false},
};

// The source loop must finish first, because the target loop searches the complete m_sourceNames
// and roleColumns. Everything is kept by position, so a plan suits only rows with the same names
// in the same order.
RowPlan::RowPlan(xdo::Value& source, xdo::Value& target) {
  for (unsigned j = 0; j < source.getCount(); ++j) {
    m_sourceNames.emplace_back(columnWideName(source, j));
    roles.push_back(roleOf(m_sourceNames.back().c_str()));
    if (roles.back() != Role::kNone) roleColumns.push_back(j);
    // Walks back from the column before j to the nearest object identifier, or ends at -1. With
    // the roles kNone, kObjectId, kObjectName the entries are -1, -1 and 1: a column never counts
    // itself.
    int k = static_cast<int>(j) - 1;
    while (k >= 0 && roles[static_cast<unsigned>(k)] != Role::kObjectId) --k;
    idBefore.push_back(k);
  }
  for (unsigned i = 0; i < target.getCount(); ++i) {
    m_targetNames.emplace_back(columnWideName(target, i));
    const wchar_t* name = m_targetNames.back().c_str();
    if (trustee < 0 && (wcscmp(name, L"Xp$Trustee") == 0 || wcscmp(name, L"Xv$Trustee") == 0))
      trustee = static_cast<int>(i);
    ColumnPlan plan;
    if (isOneOf(name, kSpecialColumns, sizeof kSpecialColumns / sizeof *kSpecialColumns)) {
      plan.rule = Rule::kSpecial;
      plan.variant = wcscmp(name, L"Xvar$Pdf") == 0;
      // Every special column but Xvar$Pdf takes the parent identifier first, Xu$Password included.
      plan.parent = !plan.variant;
      plan.password = wcscmp(name, L"Xu$Password") == 0;
      for (size_t m = 0; m < sizeof kMappings / sizeof *kMappings; ++m)
        if (wcscmp(name, kMappings[m].target) == 0) {
          plan.mapping = static_cast<int>(m);
          plan.sources = sourcesNamed(kMappings[m].source);
        }
      // Neither of these two names has an entry in kMappings, so mapping stays -1 and the sources
      // are looked up under the target's own name.
      if (plan.password || plan.variant) plan.sources = sourcesNamed(name);
    } else if (isOneOf(name, kComponentColumns,
                       sizeof kComponentColumns / sizeof *kComponentColumns)) {
      plan.rule = Rule::kComponent;
      plan.rightsTable = wcscmp(name, L"Xr$Table") == 0;
      // The reverse of the Xr$Object entry in kMappings: here the target's Xr$Table reads the
      // source's Xr$Object. Of several Xr$Type columns the first is taken.
      if (plan.rightsTable) {
        plan.sources = sourcesNamed(L"Xr$Object");
        const std::vector<unsigned> type = sourcesNamed(L"Xr$Type");
        if (!type.empty()) plan.rightType = static_cast<int>(type.front());
      }
    } else {
      for (unsigned j = 0; j < m_sourceNames.size() && plan.match < 0; ++j)
        if (m_sourceNames[j] == name) plan.match = static_cast<int>(j);
      // Counts the role columns up to and including the match; without a match all of them count.
      // With role columns 1, 2 and 5, a match at 2 gives 2 and no match gives 3.
      for (unsigned j : roleColumns)
        if (plan.match < 0 || static_cast<int>(j) <= plan.match) ++plan.rolesBefore;
      plan.rightsColumn = wcscmp(name, L"Xr$Column") == 0;
      plan.foreignFile = wcscmp(name, L"Xr$FId") == 0;
      if (plan.rightsColumn || plan.foreignFile) plan.sources = sourcesNamed(name);
    }
    columns.push_back(std::move(plan));
  }
}

RowPlans::RowPlans() = default;
RowPlans::~RowPlans() = default;

// A conversion meets one pair of layouts per table, so the plans stay few.
const RowPlan& RowPlans::planFor(xdo::Value& source, xdo::Value& target) {
  constexpr size_t kMaxPlans = 64;
  // Trying the last plan first spares the search while consecutive rows share a layout. The bound
  // check covers an empty list.
  if (m_last < m_plans.size() && m_plans[m_last]->fits(source, target)) return *m_plans[m_last];
  for (size_t i = 0; i < m_plans.size(); ++i) {
    if (i != m_last && m_plans[i]->fits(source, target)) {
      m_last = i;
      return *m_plans[i];
    }
  }
  // Clearing destroys every plan, so a reference returned earlier must not be kept across later
  // calls. Mere growth of the vector is harmless, since it holds pointers and the plans themselves
  // stay where they are.
  if (m_plans.size() >= kMaxPlans) m_plans.clear();
  m_plans.push_back(std::make_unique<RowPlan>(source, target));
  m_last = m_plans.size() - 1;
  return *m_plans.back();
}

bool isParentChildRelationship(xdo::NamedValue& column) {
  const wchar_t* name = column.getWName(true);
  return name != nullptr && isComponentColumn(name);
}

bool isComponentColumn(const wchar_t* name) {
  return isOneOf(name, kComponentColumns, sizeof kComponentColumns / sizeof *kComponentColumns);
}

}  // namespace mdconv
