// Placeholder until the dictionary conversion is built: both entries report, honestly, that
// nothing can be converted or opened.
#include "mdconv/conversion.h"

#include "qx/types.h"

int32_t convertData(int32_t /*sourceGen*/, int32_t /*targetGen*/, const qx::String& /*dir*/) {
  return QX_E_NOTIMPL;
}

bool keyDDFExists(int32_t /*gen*/, const qx::String& /*dir*/) { return false; }
