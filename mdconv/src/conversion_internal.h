// The dictionary conversion inside krmdconv: opening tables through the metadata component, the
// table copy, the conversion of one row, and the identifier maps and rights rows.
//
// Who does what:
//   conversion           runConversion, convertData, convertInto: one conversion from its entry
//                        to the new dictionary in place;
//   pipeline             the tables copied in their fixed order, through one component object;
//   tables               getDataSet, keyDDFExists, the component's tables and their catalogue;
//   rows                 the one row loop, the child-table walk, the column look-up by name;
//   table_copy           copyDataSet, printDataItem, printNamedValues: rows of one table and its
//                        child tables, system rows, refused rows, the row printout;
//   orphans              the rows of a child table whose parent does not exist;
//   refusals             which key a row the new dictionary refuses shares with another;
//   row_plan             the rules of a table's columns, found once from their names;
//   row_convert          copyItem, convertRow: the columns of one row (identifiers and widths;
//                        column_password and column_variant hold the other rule families);
//   map_lists            the file and field lists gathered while X$File is copied;
//   id_fixups            the identifier maps and updateX$Rights;
//   read_back            the check of a new dictionary against what the copy wrote and read.
//
// Errors: component operations give result codes, which these functions return; wrong kinds in
// the values they read throw xdo::XdoError, a component that cannot be created throws
// qx::ResultException. convertData and keyDDFExists catch both at their entry (conversion.h).
// One thread; what a conversion knows lives in its ConversionState (conversion_state.h).
#ifndef MDCONV_SRC_CONVERSION_INTERNAL_H_
#define MDCONV_SRC_CONVERSION_INTERNAL_H_

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "conversion_state.h"
#include "qx/metadata/layout.h"
#include "qx/object.h"
#include "qx/progress.h"
#include "qx/string.h"
#include "xdo/interfaces.h"
#include "xdo/namedvalue.h"
#include "xdo/value.h"

namespace mdconv {

// Application error of a refused insert that the copy passes over (a row with that key exists).
inline constexpr int32_t kAppErrorRowRefused = 5;
// copyItem's result for a row the target generation cannot represent; the copy passes over it.
inline constexpr int32_t kRowNotRepresentable = 1;
// Xf$Flags value of a system row.
inline constexpr uint32_t kSystemFileFlags = 16;
// Xe$DataType of the fields whose identifiers are mapped.
inline constexpr uint32_t kCobolDataType = 255;
// Property of a data set that holds the dictionary's security flag.
inline constexpr uint32_t kSecuredProperty = 6;
// Property of a data set that commits what its component object wrote.
inline constexpr uint32_t kCommitProperty = 7;

// Commits every table written through the component object of `set`: 0 or the failure.
int32_t commitWrites(xdo::IDataSet* set);
// The rows of an opened table in *rows (left as it is on failure): 0, or the status that kept
// them from being counted.
int32_t countRows(xdo::IDataSet* set, uint64_t* rows);
// Reads the property `id` of the table file behind `set` (qx/metadata/component.h) into *value:
// 0, or the status.
int32_t tableFileProperty(xdo::IDataSet* set, uint32_t id, xdo::Value* value);

// What one conversion is asked to do: the dictionary of generation `sourceGen` in `dir` converted
// into generation `targetGen`, as a secured database's when `secured`, rows printed when `print`.
// Without `scratchDir` the new dictionary is built beside the source and put in place; with it
// (an empty directory the caller made and removes) it is built and checked there, and nothing is
// put in place.
struct ConversionRequest {
  int32_t sourceGen = 0;
  int32_t targetGen = 0;
  qx::String dir;
  qx::String scratchDir;
  bool secured = false;
  bool print = false;
};
// What a conversion ends with besides its status.
struct ConversionOutcome {
  Tallies tallies;
  // It stopped with the target dictionary partly written.
  bool targetIncomplete = false;
};
// Runs the conversion `request`: 0 or a negative result code (after the messages that say what
// failed; its findings go to the installed sink). Throws nothing.
int32_t runConversion(const ConversionRequest& request, ConversionOutcome* outcome);

// convertData's conversion with the findings going to the installed sink, built into
// `scratchDir` (runConversion); the tallies in *tallies.
int32_t convertInto(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                    const qx::String& scratchDir, bool secured, Tallies* tallies);

// The 13 tables of a dictionary, in the order of their files' list (the component's catalogue),
// and their names as the component's objects take them (L"X$File").
const std::vector<qx::metadata::Table>& dictionaryTables();
const wchar_t* wideTableName(qx::metadata::Table table);

// What the read-back check of a conversion compares (read_back.cpp).
struct ReadBack {
  int32_t sourceGen = 0;
  int32_t targetGen = 0;
  qx::String sourceDir;
  qx::String targetDir;
  // The opener of the component object that copied: the source tables it read, the new tables it
  // wrote.
  xdo::IOpenDataSet* copied = nullptr;
  // The rows that component made in each new table by itself (the dictionary's own tables).
  std::map<std::wstring, uint64_t> initialRows;
  // What the copy did with the rows of each table.
  const Tallies* tallies = nullptr;
  bool secured = false;
};
// Checks the new dictionary, read afresh by a component object of its own, against what the copy
// did: each new table holds the rows the component made by itself plus the rows written into
// it, by number and by content (the digest of the rows stored against that of the rows written);
// each source table, through the files the copy read, still holds the rows the copy read and did
// not change meanwhile. 0, or a status after the message, told to `findings`, that says what
// differs.
int32_t checkConversion(const ReadBack& readBack, Findings& findings);

// The metadata component and its opener, released together.
struct MetaData {
  qx::Ref<IMetaDataMgr> manager;
  qx::Ref<xdo::IOpenDataSet> opener;
};
// Creates "Corvane.MetaDataMgr" and its opener; throws qx::ResultException on failure.
MetaData createMetaData();

// Opens `table` of generation `gen` in `dir` into `result` (one XDO_VT_DATASET cell), telling it
// whether the database is `secured`. Returns the status of Open; throws XDO_E_BADINDEX /
// XDO_E_WRONGTYPE for a successful open without a data set.
int32_t getDataSet(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                   int32_t gen, int16_t create, xdo::Value& result, bool secured);

// The dictionary's own security flag (generation `gen` in `dir`): 0 and *secured, or the status
// of opening its X$File.
int32_t securityFlag(int32_t gen, const qx::String& dir, bool* secured);
// dictionaryDirectoryFits (mdconv/conversion.h) with its failure told to `findings`.
bool directoryFits(const qx::String& dir, Findings& findings);

// getDataSet without telling the table whether the database is secured: to read a dictionary's
// own security flag.
int32_t openTable(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                  int32_t gen, int16_t create, xdo::Value& result, int16_t migrate);

// The data set / row held in the first cell of `v`; throws XDO_E_BADINDEX when there is none,
// XDO_E_WRONGTYPE for another kind.
xdo::IDataSet* dataSetOf(const xdo::Value& v);
xdo::IDataItem* dataItemOf(const xdo::Value& v);

// The rows of a data set, read from its first: the one loop over rows that every step uses.
class RowCursor {
 public:
  // Fetches the first row of `set`.
  explicit RowCursor(xdo::IDataSet* set);
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;
  // Whether a row is there (else the end, or a failure).
  bool atRow() const { return m_status == 0; }
  xdo::IDataItem* item() const { return dataItemOf(m_row); }
  // Fetches the next row.
  void next();
  // 0 at the end of the rows, else the status that stopped the reading.
  int32_t finished() const;

 private:
  xdo::IDataSet* m_set;
  xdo::Value m_row;
  int32_t m_status;
};

// Calls each(item) for every row of `set` from its first; each gives 0 to go on. 0 at the end of
// the rows, each's status that stopped it, or the status that stopped the reading.
template <typename F>
int32_t forEachItemOf(xdo::IDataSet* set, F each) {
  RowCursor rows(set);
  for (; rows.atRow(); rows.next())
    if (const int32_t status = each(rows.item()); status != 0) return status;
  return rows.finished();
}

// Calls each(columns) for every row of `set` from its first; 0 at the end of the rows, or the
// status that stopped the reading.
template <typename F>
int32_t forEachRowOf(xdo::IDataSet* set, F each) {
  return forEachItemOf(set, [&](xdo::IDataItem* item) {
    xdo::Value columns;
    const int32_t status = item->GetValues(columns.getRecord());
    if (status == 0) each(columns);
    return status;
  });
}

// A child table the copy descends into from a row of its parent table, and its own child tables
// (the component's child links: X$File to X$Field to X$Index, X$User to X$Rights).
struct ChildTable {
  std::wstring table;   // "X$Field"
  xdo::Value openName;  // "@@X$Field", as OpenChild takes it
  std::vector<ChildTable> children;
};
using ChildTables = std::vector<ChildTable>;
// The child tables of `parent`, with theirs.
ChildTables childTablesOf(qx::metadata::Table parent);

// Calls each(child, set) for each child table among `children` that the row `item` has, `set`
// holding its rows; an absent child table is passed over, each gives 0 to go on. 0, each's
// status, or that of opening a child table (then *failed names it).
template <typename F>
int32_t forEachChildOf(xdo::IDataItem* item, const ChildTables& children, F each,
                       const ChildTable** failed) {
  for (const ChildTable& child : children) {
    xdo::Value set;
    int32_t status =
        item->OpenChild(child.openName.getRecord(), IID_XDO_IDataSet, set.getRecord(), 0);
    if (status == QX_E_NOTFOUND) continue;
    if (status == 0) status = each(child, dataSetOf(set));
    else *failed = &child;
    if (status != 0) return status;
  }
  return 0;
}

// The column of that name among a row's `columns`, or null.
xdo::Value* columnNamed(xdo::Value& columns, const wchar_t* name);
// Exact comparison of a column's wide name.
bool nameIs(xdo::NamedValue& column, const wchar_t* name);
// The wide name of column `i` of a row's `columns` ("" without one), read straight from its
// record when it is stored wide (as the component gives it): no accessor is made, which counts
// for what every row's columns are looked through for.
const wchar_t* columnWideName(xdo::Value& columns, unsigned i);
// The number in the column of that name (0 when there is none or it holds no integer).
uint32_t numberIn(xdo::Value& columns, const wchar_t* name, ColumnPlaces& places);

// Copies the rows of `source` into `target`, and for each row stored the rows of its `children`
// (with theirs). `table` is the target's name of the table; the rows are counted in
// state.tallies, child tables under their own names. With `lists`, the source and new rows of
// X$File and X$Field are gathered into them for the maps. 0, or the status that stopped the copy.
int32_t copyDataSet(ConversionState& state, xdo::IDataSet* source, xdo::IDataSet* target,
                    const ChildTables& children, const wchar_t* table, MapLists* lists);
// Leaves the rows of the child tables of `sourceItem` (a row of `table` left out of the new
// dictionary) out with it: counted as read and left out, table by table, and named in one line
// each. 0, or the status that kept them from being counted.
int32_t leaveChildrenOut(ConversionState& state, xdo::IDataItem* sourceItem, const wchar_t* table,
                         const ChildTables& children);
// Leaves the rows of the source's child table `child` (X$Field, X$Index or X$Rights) whose
// parent column names no row of the parent table out of the new dictionary, each named: the copy
// never reaches them through a parent row. The source's table is looked through only when it
// holds more rows than the copy read. 0, or the status that stopped it, after saying why.
int32_t leaveOrphansOut(ConversionState& state, xdo::IOpenDataSet* opener, const qx::String& dir,
                        qx::metadata::Table child);
void printDataItem(xdo::IDataItem* item, int32_t level);
void printNamedValues(xdo::Value& columns, int32_t level);

// The keys of a row stored in `table` (its new columns), remembered for the tables where a
// refused row could collide on more than one key, so that its reason names the one it did.
void rememberKeys(ConversionState& state, const wchar_t* table, xdo::Value& newColumns);
// Why the new dictionary refused a row of `table` with the new columns `columns`: another row has
// its key (reason message kWhyDuplicateKey naming the key), or, for X$File, its name is one of
// the dictionary's own tables (kWhyOwnTableName). childRowsWent: the key is the row's own
// identifier, which the rows of its child tables name: they went with the row stored before.
struct Refusal {
  int32_t why;
  qx::String reason;
  bool childRowsWent;
};
Refusal refusalOf(ConversionState& state, const wchar_t* table, xdo::Value& columns);

// Fills the new row `target` from `source`. 0, a status of GetValues/SetValues, the failing code
// of a password encoding, or kRowNotRepresentable.
int32_t copyItem(ConversionState& state, xdo::IDataItem* source, xdo::IDataItem* target);
// copyItem with the source row's columns already read: fills `targetColumns` with the new row's
// columns as converted (and given to it with SetValues).
int32_t convertRow(ConversionState& state, xdo::Value& sourceColumns, xdo::IDataItem* target,
                   xdo::Value& targetColumns);
// True for the columns whose value the component gives a new row itself.
bool isParentChildRelationship(xdo::NamedValue& column);
bool isComponentColumn(const wchar_t* name);
// Whether `name` is the name of one of the dictionary's own 13 tables ("X$Rights").
bool ownTableNamed(const std::string& name);
// Any integer cell as an unsigned 32-bit number; false (out untouched) for other kinds.
bool castValToUInt(xdo::Value& value, uint32_t index, unsigned* out);

// Pairs every target entry with every source entry of the same name, target entries in order
// and within each the source entries in order.
IdMap matchIdLists(const std::vector<IdListEntry>& source, const std::vector<IdListEntry>& target);
// Pairs each source field with the target field of the same name in the same file (the source
// file's new identifier from `files`), in source order: one pair per field at most.
IdMap matchFieldLists(const std::vector<FieldListEntry>& source,
                      const std::vector<FieldListEntry>& target, const IdMap& files);

// The list entries of an X$File / X$Field row's columns.
IdListEntry fileEntryOf(xdo::Value& columns, ColumnPlaces& places);
FieldListEntry fieldEntryOf(xdo::Value& columns, ColumnPlaces& places);

// The source entries of `lists` (arriving or not) that have no pair in `files` or `fields`.
LeftBehind objectsLeftBehind(const MapLists& lists, const IdMap& files, const IdMap& fields);

// The rights rows of the views and procedures of the new dictionary in `targetDir`, made through
// the conversion's component object `opener`: 0, or the status that stopped them after reporting
// why.
int32_t updateX$Rights(ConversionState& state, const qx::String& targetDir,
                       xdo::IOpenDataSet* opener);

}  // namespace mdconv

#endif  // MDCONV_SRC_CONVERSION_INTERNAL_H_
