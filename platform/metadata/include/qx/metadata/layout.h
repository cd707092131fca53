// The column layouts of the 13 dictionary tables in both generations, and the file that holds
// each table. This is the one place that says which columns a table has, in which order, of which
// kind and size; the store, the component and the admin tool all read it from here.
//
// Every entry of kTableCatalogue lists a table's columns once; a column carries its kind and size
// for each generation (size 0 = the column does not exist in that generation). Identifier
// columns (ColumnKind::Ident) are unsigned 16-bit in generation 1 and unsigned 32-bit in
// generation 2. Immutable data; thread-safe.
#ifndef QX_METADATA_LAYOUT_H_
#define QX_METADATA_LAYOUT_H_

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace qx::metadata {

inline constexpr int kGenerationOne = 1;
inline constexpr int kGenerationTwo = 2;
inline constexpr int kTableCount = 13;

// The tables, in the order of their files' list (the order in which a half-written dictionary is
// deleted).
enum class Table : int {
  File = 0,
  Field,
  Index,
  Attrib,
  Proc,
  Relate,
  View,
  Trigger,
  Occurs,
  Variant,
  Rights,
  User,
  Depend
};

// What a column holds. Ident: a row identifier or a reference to one (USHORT in generation 1,
// ULONG in generation 2). Text: a narrow, zero-terminated text of at most `size` characters.
// Binary: a byte block of at most `size` bytes. Stream: a byte stream of at most `size` bytes.
enum class ColumnKind { UChar, UShort, ULong, Long, Ident, Text, Binary, Stream };

// A column as it exists in one generation.
struct Column {
  std::string_view name;  // e.g. "Xf$Id"
  ColumnKind kind;        // never Ident: resolved to UShort or ULong
  uint32_t size;          // bytes of a number, characters of a text, bytes of a block or stream
  int sqlIndex;           // the column's position in the table file's row table ("c<index>")
};

// One table in one generation.
struct TableLayout {
  Table table;
  int generation;
  std::string_view name;        // "X$File"
  std::string_view fileName;    // "FILE.DDF" / "KRFILE.DDF"
  std::vector<Column> columns;  // in column order
  int idColumn = -1;            // the row's own identifier (filled by NewItem), or -1
  int parentColumn = -1;        // the column a child data set presets from its parent row, or -1
  // Columns whose values together must be unique (a second row is refused); empty = none.
  std::vector<std::vector<int>> uniqueKeys;

  int columnIndex(std::string_view columnName) const;  // -1 when absent
};

// The layout of `table` in `generation` (1 or 2). The references stay valid for the program's
// lifetime.
const TableLayout& layoutOf(Table table, int generation);
// The table named `name` ("X$File"); false when there is none.
bool tableByName(std::string_view name, Table* table);
std::string_view tableName(Table table);
std::string_view fileNameOf(Table table, int generation);
inline bool validGeneration(int generation) {
  return generation == kGenerationOne || generation == kGenerationTwo;
}

// Child tables reached by IDataItem::OpenChild: the child's name as callers pass it
// ("@@X$Field"), the parent table, the child table, and the parent's column whose value the
// child's parentColumn holds.
struct ChildLink {
  std::string_view childName;
  Table parent;
  Table child;
  std::string_view parentColumn;
};
std::span<const ChildLink> childLinks();

// Values of Xf$Flags.
inline constexpr uint32_t kFileFlagSystem = 16;
// Xe$DataType codes used by the rows the dictionary writes about itself.
inline constexpr uint32_t kDataTypeString = 0;
inline constexpr uint32_t kDataTypeInteger = 1;
inline constexpr uint32_t kDataTypeUnsigned = 14;
inline constexpr uint32_t kDataTypeBlob = 21;
inline constexpr uint32_t kDataTypeCobol = 255;

// Sizes of the stored password records.
inline constexpr uint32_t kTraditionalPasswordSize = 9;
inline constexpr uint32_t kLongPasswordSize = 155;

}  // namespace qx::metadata

#endif  // QX_METADATA_LAYOUT_H_
