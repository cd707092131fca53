// Release rules for records hanging from value cells, shared by the value classes. Each function
// releases what the record owns (allocation families in xdo/types.h) and leaves the record empty;
// the record itself is not freed.
#ifndef XDO_SRC_RECORDS_H_
#define XDO_SRC_RECORDS_H_

#include "xdo/types.h"

namespace xdo::detail {

// Releases every cell's contents and the cell array; kind 0, count and capacity 0, flags bit 0
// reset.
void clearValueRecord(_Value* record);
// Frees the name, releases the type instance and clears the value record (the `value` pointer
// itself is kept).
void clearNamedValueRecord(_NamedValue* record);
// Frees the heap block of a long bookmark; the record becomes all zero with kind BMK_NONE.
void clearBookmarkRecord(_Bookmark* record);

}  // namespace xdo::detail

#endif  // XDO_SRC_RECORDS_H_
