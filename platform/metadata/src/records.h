// Filling and reading the plain value records (_Value and the records its cells hold) at the
// component boundary, without the value classes. Allocation follows the families that
// xdo::Value::clear releases: calloc/free cell arrays, new[]/delete[] strings and blocks,
// new/delete nested records, one counted reference per interface cell.
//
// Appending functions throw std::bad_alloc or RecordError; the component's boundary turns them
// into result codes. A record that an append left half-filled is still releasable by clear.
#ifndef QX_METADATA_RECORDS_H_
#define QX_METADATA_RECORDS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "qx/types.h"
#include "qx/unknown.h"
#include "xdo/types.h"

namespace qx::metadata {

// A record of an unexpected kind or shape; carries the status to return.
struct RecordError {
  QXRESULT status;
};

// Gives a record without cells room for `cells` of them (appending grows it further).
void reserveCells(_Value* v, uint32_t cells);
// Appends one cell of `kind` (the record must be empty or of that kind) and returns it, zeroed.
_ValueCell* appendCell(_Value* v, xdo::XDO_VALUE_TYPE kind);
void appendNumber(_Value* v, xdo::XDO_VALUE_TYPE kind, uint32_t bits);
void appendNarrow(_Value* v, const std::string& text);  // up to its first zero
void appendWide(_Value* v, const std::wstring& text);
void appendBinary(_Value* v, const std::string& bytes);
// Stores `ref` (one reference is taken).
void appendInterface(_Value* v, xdo::XDO_VALUE_TYPE kind, IQXUnknown* ref);
void appendError(_Value* v, int32_t errorCode, int32_t appError);
// Appends a named value with a wide name and returns its (empty) value record to fill, with room
// for one cell.
_Value* appendNamed(_Value* v, const std::wstring& name);

// Releases everything the record owns and empties it (the rules of xdo::Value::clear).
void clearRecord(_Value* v);

// Setters for a record that holds one cell: what it held is replaced, its cell array and, when
// the new content fits, its string or block are used again instead of being made anew.
void setNumber(_Value* v, xdo::XDO_VALUE_TYPE kind, uint32_t bits);
void setNarrow(_Value* v, const std::string& text);  // up to its first zero
void setBinary(_Value* v, const std::string& bytes);
// Whether `v` holds, in order, exactly one named value per name of `names`, each with that wide
// name, a value record and no type instance.
bool holdsNamed(const _Value* v, const std::vector<std::wstring>& names);

// Readers. integerOf: any integer or bool kind at `index` as a signed 64-bit number; false for
// other kinds or a missing cell.
bool integerOf(const _Value* v, uint32_t index, int64_t* out);
// The name of a named value record, wide (a narrow name is widened byte for byte); false
// without a name.
bool nameOf(const _NamedValue* nv, std::wstring* out);
// The text of a narrow or wide string cell; a wide one narrowed to the default encoding.
bool textOf(const _Value* v, uint32_t index, std::string* out);
bool wideTextOf(const _Value* v, uint32_t index, std::wstring* out);

}  // namespace qx::metadata

#endif  // QX_METADATA_RECORDS_H_
