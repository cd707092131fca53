// Entry of the loadable module "Corvane.MetaDataMgr.so".
#include <cwchar>

#include "qx/metadata/component.h"

// The identifier must match exactly, including case. For a null or different one nothing is
// created and *out is not written, not even to null.
extern "C" __attribute__((visibility("default"))) QXRESULT QXComModuleCreate(const wchar_t* progId,
                                                                             const _GUID& iid,
                                                                             void** out) {
  if (!progId || std::wcscmp(progId, kMetaDataMgrProgId) != 0) return QX_E_CLASSNOTREG;
  return QXMetaDataMgrCreate(iid, out);
}
