// The dictionary's table catalogue. docs/dictionary.md describes the same layouts for readers;
// change both together.
#include "qx/metadata/layout.h"

#include <array>

namespace qx::metadata {
namespace {

using K = ColumnKind;

// A column in both generations: kind and size in generation 1, then in generation 2. Size 0
// means the column does not exist in that generation. Ident columns take their size from the
// generation.
struct ColumnSpec {
  std::string_view name;
  K kind1;
  uint32_t size1;
  K kind2;
  uint32_t size2;
};

// One catalogue entry, covering both generations. Columns, keys and links are given by name here
// because a column's position can differ between generations; build turns the names into positions
// for one generation.
struct TableSpec {
  Table table;
  std::string_view name;
  std::string_view file1;
  std::string_view file2;
  std::vector<ColumnSpec> columns;
  std::string_view idColumn;      // empty: none
  std::string_view parentColumn;  // empty: none
  // Each inner list is one key and its names belong together: X$Field has a key on Xe$Id alone and
  // a second on the pair Xe$File, Xe$Name, so two files may each have a field of the same name.
  std::vector<std::vector<std::string_view>> uniqueKeys;
};

// Must not be 0, because build drops a column of size 0 before it looks at the kind.
constexpr uint32_t kIdent = 1;  // placeholder size of Ident columns (resolved per generation)
// In each pair the first number is the generation-1 size and the second the generation-2 size, in
// the order ColumnSpec takes them.
constexpr uint32_t kName1 = 19, kName2 = 127;          // object names
constexpr uint32_t kLongName1 = 30, kLongName2 = 127;  // user, procedure and trigger names
constexpr uint32_t kText1 = 2000, kText2 = 4095;       // texts of views, procedures, triggers
constexpr uint32_t kPath1 = 64, kPath2 = 250;          // data file locations
constexpr uint32_t kStreamMax = 65536;                 // generation-2 variant definitions

// Built on the first call and kept for the rest of the run. Each table needs an entry: layouts()
// fills its slots from this list, so a table left out would keep an empty layout without any
// error. The order of a table's columns matters too, since it decides their positions and the
// offsets that addSystemRows writes.
const std::vector<TableSpec>& specs() {
  static const std::vector<TableSpec> kSpecs = {
      {Table::File,
       "X$File",
       "FILE.DDF",
       "KRFILE.DDF",
       {{"Xf$Id", K::Ident, kIdent, K::Ident, kIdent},
        {"Xf$Name", K::Text, kName1, K::Text, kName2},
        {"Xf$Loc", K::Text, kPath1, K::Text, kPath2},
        {"Xf$Flags", K::UShort, 2, K::UShort, 2}},
       "Xf$Id",
       "",
       {{"Xf$Id"}, {"Xf$Name"}}},
      {Table::Field,
       "X$Field",
       "FIELD.DDF",
       "KRFIELD.DDF",
       {{"Xe$Id", K::Ident, kIdent, K::Ident, kIdent},
        {"Xe$File", K::Ident, kIdent, K::Ident, kIdent},
        {"Xe$Name", K::Text, kName1, K::Text, kName2},
        {"Xe$DataType", K::UChar, 1, K::UChar, 1},
        {"Xe$Offset", K::UShort, 2, K::ULong, 4},
        {"Xe$Size", K::UShort, 2, K::ULong, 4},
        {"Xe$Dec", K::UChar, 1, K::UChar, 1},
        {"Xe$Flags", K::UShort, 2, K::UShort, 2}},
       "Xe$Id",
       "Xe$File",
       {{"Xe$Id"}, {"Xe$File", "Xe$Name"}}},
      {Table::Index,
       "X$Index",
       "INDEX.DDF",
       "KRINDEX.DDF",
       {{"Xi$File", K::Ident, kIdent, K::Ident, kIdent},
        {"Xi$Field", K::Ident, kIdent, K::Ident, kIdent},
        {"Xi$Number", K::UShort, 2, K::UShort, 2},
        {"Xi$Part", K::UShort, 2, K::UShort, 2},
        {"Xi$Flags", K::UShort, 2, K::UShort, 2}},
       "",
       "Xi$Field",
       {}},
      {Table::Attrib,
       "X$Attrib",
       "ATTRIB.DDF",
       "KRATTRIB.DDF",
       {{"Xa$Id", K::Ident, kIdent, K::Ident, kIdent},
        {"Xa$FileName", K::Text, kName1, K::Text, kName2},
        {"Xa$FieldName", K::Text, kName1, K::Text, kName2},
        {"Xa$Type", K::UChar, 1, K::UChar, 1},
        {"Xa$Attrs", K::Text, 255, K::Text, kText2}},
       "Xa$Id",
       "",
       {{"Xa$Id"}}},
      {Table::Proc,
       "X$Proc",
       "PROC.DDF",
       "KRPROC.DDF",
       {{"Xp$Name", K::Text, kLongName1, K::Text, kLongName2},
        {"Xp$Id", K::Ident, kIdent, K::Ident, kIdent},
        {"Xp$Flags", K::UShort, 2, K::UShort, 2},
        {"Xp$Text", K::Text, kText1, K::Text, kText2},
        {"Xp$Trustee", K::Long, 4, K::Long, 4}},
       "Xp$Id",
       "",
       {{"Xp$Id"}}},
      {Table::Relate,
       "X$Relate",
       "RELATE.DDF",
       "KRRELATE.DDF",
       {{"Xr$PId", K::Ident, kIdent, K::Ident, kIdent},
        {"Xr$PIndex", K::UShort, 2, K::UShort, 2},
        {"Xr$FId", K::Ident, kIdent, K::Ident, kIdent},
        {"Xr$FIndex", K::UShort, 2, K::UShort, 2},
        {"Xr$Name", K::Text, kName1, K::Text, kName2},
        {"Xr$PFile", K::Text, kName1, K::Text, kName2},
        {"Xr$FFile", K::Text, kName1, K::Text, kName2},
        {"Xr$UpdateRule", K::UChar, 1, K::UChar, 1},
        {"Xr$DeleteRule", K::UChar, 1, K::UChar, 1}},
       "",
       "",
       {}},
      {Table::View,
       "X$View",
       "VIEW.DDF",
       "KRVIEW.DDF",
       {{"Xv$Name", K::Text, kName1, K::Text, kName2},
        {"Xv$Id", K::Ident, kIdent, K::Ident, kIdent},
        {"Xv$Flags", K::UShort, 2, K::UShort, 2},
        {"Xv$Text", K::Text, kText1, K::Text, kText2},
        {"Xv$Trustee", K::Long, 4, K::Long, 4}},
       "Xv$Id",
       "",
       {{"Xv$Id"}}},
      {Table::Trigger,
       "X$Trigger",
       "TRIGGER.DDF",
       "KRTRIG.DDF",
       {{"Xt$Name", K::Text, kLongName1, K::Text, kLongName2},
        {"Xt$File", K::Ident, kIdent, K::Ident, kIdent},
        {"Xt$Event", K::UChar, 1, K::UChar, 1},
        {"Xt$Time", K::UChar, 1, K::UChar, 1},
        {"Xt$Order", K::UShort, 2, K::UShort, 2},
        {"Xt$Text", K::Text, kText1, K::Text, kText2}},
       "",
       "",
       {}},
      {Table::Occurs,
       "X$Occurs",
       "OCCURS.DDF",
       "KROCCURS.DDF",
       {{"Xo$FileId", K::Ident, kIdent, K::Ident, kIdent},
        {"Xo$ParentId", K::Ident, kIdent, K::Ident, kIdent},
        {"Xo$MappingIndex", K::Ident, kIdent, K::Ident, kIdent},
        {"Xo$Count", K::UShort, 2, K::ULong, 4},
        {"Xo$Offset", K::UShort, 2, K::ULong, 4},
        {"Xo$Size", K::UShort, 2, K::ULong, 4}},
       "",
       "",
       {}},
      {Table::Variant,
       "X$Variant",
       "VARIANT.DDF",
       "KRVARIANT.DDF",
       {{"Xvar$FileId", K::Ident, kIdent, K::Ident, kIdent},
        {"Xvar$Name", K::Text, kName1, K::Text, kName2},
        {"Xvar$Pdf", K::Text, kText1, K::Stream, kStreamMax},
        {"Xvar$Flags", K::UShort, 2, K::UShort, 2}},
       "",
       "",
       {}},
      {Table::Rights,
       "X$Rights",
       "RIGHTS.DDF",
       "KRRIGHTS.DDF",
       {{"Xr$User", K::Ident, kIdent, K::Ident, kIdent},
        {"Xr$Table", K::Ident, kIdent, K::Ident, 0},
        {"Xr$Object", K::Ident, 0, K::Ident, kIdent},
        {"Xr$Type", K::UChar, 0, K::UChar, 1},
        {"Xr$Column", K::Ident, kIdent, K::Ident, kIdent},
        {"Xr$Rights", K::UShort, 2, K::ULong, 4}},
       "",
       "Xr$User",
       {}},
      {Table::User,
       "X$User",
       "USER.DDF",
       "KRUSER.DDF",
       {{"Xu$Id", K::Ident, kIdent, K::Ident, kIdent},
        {"Xu$Name", K::Text, kLongName1, K::Text, kLongName2},
        {"Xu$Password", K::Binary, kTraditionalPasswordSize, K::Binary, kLongPasswordSize},
        {"Xu$Flags", K::UShort, 2, K::UShort, 2}},
       "Xu$Id",
       "",
       {{"Xu$Id"}, {"Xu$Name"}}},
      {Table::Depend,
       "X$Depend",
       "DEPEND.DDF",
       "KRDEPEND.DDF",
       {{"Xd$Trigger", K::Ident, kIdent, K::Ident, kIdent},
        {"Xd$TrigName", K::Text, kLongName1, K::Text, kLongName2},
        {"Xd$Type", K::UChar, 1, K::UChar, 1},
        {"Xd$Name", K::Text, kLongName1, K::Text, kLongName2}},
       "Xd$Trigger",
       "",
       {{"Xd$Trigger"}}},
  };
  return kSpecs;
}

// Makes the layout of one table in one generation. The columns are collected first, because the
// identifier, parent and key names are then looked up among the columns that were kept.
TableLayout build(const TableSpec& def, int generation) {
  TableLayout layout;
  layout.table = def.table;
  layout.generation = generation;
  layout.name = def.name;
  layout.fileName = generation == kGenerationOne ? def.file1 : def.file2;
  for (const ColumnSpec& c : def.columns) {
    K kind = generation == kGenerationOne ? c.kind1 : c.kind2;
    uint32_t size = generation == kGenerationOne ? c.size1 : c.size2;
    // Tested before the Ident case below, which would otherwise give an absent Ident column a real
    // size. X$Rights shows the effect: generation 1 drops Xr$Object and Xr$Type and keeps four
    // columns, generation 2 drops Xr$Table and keeps five.
    if (size == 0) continue;
    // After this no layout contains K::Ident: identifiers are two-byte numbers in generation 1 and
    // four-byte numbers in generation 2, and code that reads a layout sees only the resolved kind
    // and size.
    if (kind == K::Ident) {
      kind = generation == kGenerationOne ? K::UShort : K::ULong;
      size = generation == kGenerationOne ? 2 : 4;
    }
    // The last value is the column's position among the kept ones, taken before the new one is
    // added. Xr$Column therefore has position 2 in generation 1 and 3 in generation 2.
    layout.columns.push_back({c.name, kind, size, static_cast<int>(layout.columns.size())});
  }
  // Without a name the field keeps its initial value. TableFile::noteStoredRow takes a negative
  // idColumn to mean that the table has no identifier.
  if (!def.idColumn.empty()) layout.idColumn = layout.columnIndex(def.idColumn);
  if (!def.parentColumn.empty()) layout.parentColumn = layout.columnIndex(def.parentColumn);
  // Keys keep their order, and TableFile refers to a key by its place in this list. X$Field gives
  // {0} and {1, 2}. Every name must exist in both generations: a missing one would become -1, and
  // keyHash uses these numbers directly to index the cells of a row.
  for (const auto& key : def.uniqueKeys) {
    std::vector<int> columns;
    for (std::string_view name : key) columns.push_back(layout.columnIndex(name));
    layout.uniqueKeys.push_back(std::move(columns));
  }
  return layout;
}

// All layouts of both generations, made together on first use: the first index is 0 for generation
// 1 and 1 for generation 2, the second is the table's enum value. They are not changed afterwards,
// so references into them can be kept.
const std::array<std::array<TableLayout, kTableCount>, 2>& layouts() {
  static const auto kLayouts = [] {
    std::array<std::array<TableLayout, kTableCount>, 2> all;
    for (const TableSpec& def : specs()) {
      // The slot comes from the enum value, not from the place in specs(), so entries there may
      // stand in any order, but each table value must lie from 0 to kTableCount - 1.
      all[0][static_cast<int>(def.table)] = build(def, kGenerationOne);
      all[1][static_cast<int>(def.table)] = build(def, kGenerationTwo);
    }
    return all;
  }();
  return kLayouts;
}

// Each child table here names its matching parentColumn in specs(): Xe$File for fields, Xi$Field
// for index parts and Xr$User for rights. Keep the two in step when a link is added.
constexpr ChildLink kChildLinks[] = {
    {"@@X$Field", Table::File, Table::Field, "Xf$Id"},
    {"@@X$Index", Table::Field, Table::Index, "Xe$Id"},
    {"@@X$Rights", Table::User, Table::Rights, "Xu$Id"},
};

}  // namespace

// Compares names exactly, including case, and returns -1 if this generation lacks the column.
// Callers such as addSystemRows index cells with the result unchecked, so they must ask only for
// columns that exist.
int TableLayout::columnIndex(std::string_view columnName) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == columnName) return static_cast<int>(i);
  return -1;
}

// Any generation other than kGenerationOne selects the second set, so a number from outside has to
// be validated first, as Opener::Open does. The table value is used directly as an index.
const TableLayout& layoutOf(Table table, int generation) {
  return layouts()[generation == kGenerationOne ? 0 : 1][static_cast<int>(table)];
}

// The match is exact, including case. On failure *table is left as it was, so the caller must test
// the result before using it.
bool tableByName(std::string_view name, Table* table) {
  for (const TableSpec& def : specs()) {
    if (def.name == name) {
      *table = def.table;
      return true;
    }
  }
  return false;
}

// The generation does not matter here, since build copies the same name into both layouts.
std::string_view tableName(Table table) {
  return layoutOf(table, kGenerationOne).name;
}

// Unlike the table name this depends on the generation, and not just by a prefix: X$Trigger is
// TRIGGER.DDF in the first and KRTRIG.DDF in the second.
std::string_view fileNameOf(Table table, int generation) {
  return layoutOf(table, generation).fileName;
}

// The span refers to a constant array that lives as long as the program, so callers may keep it.
std::span<const ChildLink> childLinks() {
  return kChildLinks;
}

}  // namespace qx::metadata
