// The data values in one include: records and numbers, interfaces, Value, NamedValue, Bookmark,
// XdoError.
#ifndef XDO_XDO_H_
#define XDO_XDO_H_

#include "xdo/bookmark.h"
#include "xdo/interfaces.h"
#include "xdo/namedvalue.h"
#include "xdo/types.h"
#include "xdo/value.h"
#include "xdo/xdoerror.h"

#endif  // XDO_XDO_H_
