// The rules of a table's target columns, found once from the names of a row's source and target
// columns and used for every row whose columns have the same names (row_plan.cpp). The row
// conversion (row_convert.cpp) follows them.
#ifndef MDCONV_SRC_ROW_PLAN_H_
#define MDCONV_SRC_ROW_PLAN_H_

#include <stdint.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "conversion_internal.h"

namespace mdconv {

// What the ordinary rules look for in a source column, found once per row.
enum class Role : uint8_t { kNone, kObjectName, kRightType, kSequence, kObjectId };

// What the rules do with a target column.
enum class Rule : uint8_t { kOrdinary, kSpecial, kComponent };

// The objects whose identifiers a mapped column names.
enum class Objects : uint8_t { kFiles, kFields };

// A column whose value is an identifier of the source, rewritten through the map of its objects.
struct Mapping {
  const wchar_t* target;
  const wchar_t* source;
  Objects objects;
  bool zeroKept;
};
extern const Mapping kMappings[7];

// The rule of one target column, and the source columns it reads.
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

// The rules of a table's target columns, made from the names of the source and target columns.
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

}  // namespace mdconv

#endif  // MDCONV_SRC_ROW_PLAN_H_
