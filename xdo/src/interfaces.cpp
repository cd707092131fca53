// The interface id to value kind map used by Value::addInterface.
#include "xdo/interfaces.h"

namespace xdo {

XDO_VALUE_TYPE kindOfInterface(const _GUID& iid) {
  struct Entry {
    const _GUID* iid;
    XDO_VALUE_TYPE kind;
  };
  // Searched in this order; the ids are distinct, so the order only fixes the cost of a lookup.
  static constexpr Entry kMap[] = {
      {&IID_XDO_IDataSet, XDO_VT_DATASET},
      {&IID_XDO_IDataItem, XDO_VT_DATAITEM},
      {&IID_XDO_ICursor, XDO_VT_CURSOR},
      {&IID_XDO_INamedValues, XDO_VT_NAMEDVALUES},
      {&IID_XDO_ICreateFilter, XDO_VT_CREATEFILTER},
      {&IID_XDO_IApplyFilter, XDO_VT_APPLYFILTER},
      {&IID_XDO_IFilter, XDO_VT_FILTER},
      {&IID_XDO_IType, XDO_VT_TYPE},
      {&IID_XDO_ITypeInstance, XDO_VT_TYPEINSTANCE},
      {&IID_XDO_IStream, XDO_VT_STREAM},
      {&IID_XDO_INavigate, XDO_VT_NAVIGATE},
      {&IID_IQXUnknown, XDO_VT_UNKNOWN},
  };
  for (const Entry& entry : kMap)
    if (*entry.iid == iid) return entry.kind;
  return XDO_VT_EMPTY;
}

}  // namespace xdo
