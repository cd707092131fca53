// The conversion of one row: the target columns filled from the source columns by the rules of
// the row's plan (row_plan.h). The rule families live in their own files: identifiers and widths
// in row_convert.cpp, passwords in column_password.cpp, variant definitions in column_variant.cpp.
#ifndef MDCONV_SRC_ROW_CONVERSION_H_
#define MDCONV_SRC_ROW_CONVERSION_H_

#include <stdint.h>

#include <initializer_list>

#include "conversion_internal.h"
#include "row_plan.h"

namespace mdconv {

// Reports the row being converted (its place in `findings`) as left out of the new dictionary,
// for the reason message `why` with its placeholders; kRowNotRepresentable.
int32_t leftOut(Findings& findings, int32_t why, std::initializer_list<qx::String> args = {});

// The conversion of one row's columns by the rules of its plan.
class RowConversion {
 public:
  RowConversion(ConversionState& state, const RowPlan& plan, xdo::Value& source,
                xdo::Value& target)
      : m_state(state), m_plan(plan), m_source(source), m_target(target) {}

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
  int32_t mapped(unsigned i, xdo::Value& column, const Mapping& m);
  // The row is left out for a reference whose source value `old` (in `sourceColumn`) has no new
  // identifier in the map of `objects`: the value names an object of the source dictionary that
  // the new one does not hold, or no object at all. It never keeps the value or takes the
  // parent's identifier: identifiers are handed out afresh, so either could name another file
  // or field of the new dictionary.
  int32_t referenceNotCarried(const wchar_t* sourceColumn, unsigned old, Objects objects);
  const IdMap& mapOf(Objects objects) const {
    return objects == Objects::kFields ? m_state.fieldIdMap : m_state.fileIdMap;
  }
  int32_t special(unsigned i);
  int32_t ordinary(unsigned i);
  int32_t componentColumn(unsigned i);
  int32_t password(unsigned i);
  int32_t variantDefinition(unsigned i);

  ConversionState& m_state;
  const RowPlan& m_plan;
  xdo::Value& m_source;
  xdo::Value& m_target;
};

}  // namespace mdconv

#endif  // MDCONV_SRC_ROW_CONVERSION_H_
