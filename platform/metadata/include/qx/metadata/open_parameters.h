// The parameters IOpenDataSet::Open of the metadata component takes (component.h), made in one
// place for every caller that opens a dictionary table through it.
#ifndef QX_METADATA_OPEN_PARAMETERS_H_
#define QX_METADATA_OPEN_PARAMETERS_H_

#include "xdo/namedvalue.h"
#include "xdo/types.h"
#include "xdo/value.h"

namespace qx::metadata {

// Table `table` ("X$File") of generation `generation` of the dictionary in `dir`; `create` makes
// a missing table. "Migrate" is passed as callers always have; the component accepts and ignores
// it.
inline xdo::Value tableOpenParameters(const wchar_t* dir, const wchar_t* table, int generation,
                                      bool create, bool migrate = true) {
  const xdo::NamedValue items[] = {
      xdo::NamedValue(L"DdfPath", xdo::Value(dir)),
      xdo::NamedValue(L"TableName", xdo::Value(table)),
      xdo::NamedValue(L"Version", xdo::Value(generation)),
      xdo::NamedValue(L"Create", xdo::Value(create)),
      xdo::NamedValue(L"Migrate", xdo::Value(migrate)),
  };
  xdo::Value parameters;
  for (const xdo::NamedValue& item : items)
    parameters.addObject(item.getRecord(), xdo::XDO_VT_NAMEDVALUE);
  return parameters;
}

}  // namespace qx::metadata

#endif  // QX_METADATA_OPEN_PARAMETERS_H_
