// The lists of files and fields the copy of X$File gathers for the identifier maps, and the rows
// of X$File and X$Field it leaves out on their account (map_lists.cpp).
#ifndef MDCONV_SRC_MAP_LISTS_H_
#define MDCONV_SRC_MAP_LISTS_H_

#include <stdint.h>

#include <string>

#include "conversion_internal.h"

namespace mdconv {

// What became of a source row of X$File or X$Field, for the map lists.
enum class Arrival {
  kStored,    // stored in the new dictionary
  kOwn,       // one of the dictionary's own rows, which the new dictionary makes itself
  kNot,       // left out or refused, with its fields
  kRepeated,  // left out: another row of the source has its identifier (its fields went there)
};

// Gathers into `lists` the source row of X$File or X$Field (`sourceItem`, its columns), and the
// new row when it was stored; the fields of a file that does not arrive are gathered through
// `children` (the X$File row's child tables) as fields the new dictionary does not hold. Other
// tables gather nothing. 0, or the status that stops the copy.
int32_t gather(ConversionState& state, MapLists& lists, const wchar_t* table,
               xdo::IDataItem* sourceItem, xdo::Value& sourceColumns, xdo::Value& newColumns,
               Arrival arrival, const ChildTables& children);

// The identifier of a source row of X$File or X$Field that an earlier row of the source has too,
// as the text of that key ("Xf$Id 14"); "" when it has an identifier of its own. The new
// dictionary gives both rows identifiers afresh, so it would not refuse the second; but what
// refers to that identifier can only follow one of them.
std::string repeatedIdentifier(ConversionState& state, const MapLists& lists,
                               const wchar_t* table, xdo::Value& sourceColumns);

// The fields of one of the dictionary's own tables (`ownTable`, the source X$File row
// `sourceFile` with its child tables `children`), which the new dictionary describes itself: a
// field of one of the table's columns is passed over (and paired with the new dictionary's own
// field for the map of fields); any other field, and a second field of one column, is left out
// and named. The index parts of each go with it.
int32_t passOverOwnFields(ConversionState& state, MapLists& lists, xdo::IDataItem* sourceFile,
                          const std::string& ownTable, const ChildTables& children);

// Tells `findings` where and why the copy of `table` stopped, unless a step on the way told it
// already.
void reportStop(Findings& findings, const wchar_t* table, int32_t status);

}  // namespace mdconv

#endif  // MDCONV_SRC_MAP_LISTS_H_
