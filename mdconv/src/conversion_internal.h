// The dictionary conversion inside krmdconv: opening tables through the metadata component, the
// table copy, the conversion of one row, and the identifier maps and rights rows.
//
// Who does what:
//   conversion           getDataSet, keyDDFExists, convertData: the tables in their fixed order;
//   table_copy           copyDataSet, printDataItem, printNamedValues: rows of one table and its
//                        child tables, system rows, refused rows, the row printout;
//   orphans              the rows of a child table whose parent does not exist;
//   refusals             which key a row the new dictionary refuses shares with another;
//   row_convert          copyItem, isParentChildRelationship, castValToUInt: the columns of one
//                        row;
//   id_fixups            the identifier maps and updateX$Rights;
//   read_back            the check of a new dictionary against what the copy wrote and read.
//
// Errors: component operations give result codes, which these functions return; wrong kinds in
// the values they read throw xdo::XdoError, a component that cannot be created throws
// qx::ResultException. convertData and keyDDFExists catch both at their entry (conversion.h).
// One thread; the maps and switches are process-wide.
#ifndef MDCONV_SRC_CONVERSION_INTERNAL_H_
#define MDCONV_SRC_CONVERSION_INTERNAL_H_

#include <stdint.h>

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "qx/object.h"
#include "qx/progress.h"
#include "qx/string.h"
#include "xdo/bookmark.h"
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

// Converts the dictionary of generation `sourceGen` in `dir` into a new dictionary in
// `scratchDir` (an empty directory the caller made and removes) and checks it, as a conversion
// does, without putting anything in place; its findings go to the installed sink. 0 or the
// failing status. Throws nothing.
int32_t convertInto(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                    const qx::String& scratchDir);

// Commits every table written through the component object of `set`: 0 or the failure.
int32_t commitWrites(xdo::IDataSet* set);
// The rows of an opened table in *rows (left as it is on failure): 0, or the status that kept
// them from being counted.
int32_t countRows(xdo::IDataSet* set, uint64_t* rows);
// Reads the property `id` of the table file behind `set` (qx/metadata/component.h) into *value:
// 0, or the status.
int32_t tableFileProperty(xdo::IDataSet* set, uint32_t id, xdo::Value* value);

// The 13 tables by name, in the order of their files' list.
inline constexpr const wchar_t* kDictionaryTables[] = {
    L"X$File",   L"X$Field",   L"X$Index",  L"X$Attrib", L"X$Proc", L"X$Relate", L"X$View",
    L"X$Trigger", L"X$Occurs", L"X$Variant", L"X$Rights", L"X$User", L"X$Depend"};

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
};
// Checks the new dictionary, read afresh by a component object of its own, against what the copy
// did: each new table holds the rows the component made by itself plus the rows written into
// it, by number and by content (the digest of the rows stored against that of the rows written);
// each source table, through the files the copy read, still holds the rows the copy read and did
// not change meanwhile. 0, or a status after the message that says what differs.
int32_t checkConversion(const ReadBack& readBack);

// What the copy did with the rows of one table (the target's name for it, "X$Field").
struct TableTally {
  uint64_t read = 0;     // rows fetched from the source
  uint64_t written = 0;  // rows stored in the target
  uint64_t skipped = 0;  // rows passed over on purpose: system rows, refused or unrepresentable
  uint64_t added = 0;    // rows the conversion made itself (the rights of views and procedures)
  uint64_t leftOut = 0;  // of the skipped rows, those the target cannot represent (reported)
};
// The tallies of the current conversion, by table; cleared when a conversion starts.
extern std::map<std::wstring, TableTally> copyTallies;

// What the copy knows of the conversion as a whole besides its tallies; reset when a conversion
// starts.
struct CopyContext {
  int32_t sourceGen = 0;
  int32_t targetGen = 0;
  // By table, the keys of the rows stored so far, for the tables whose rows could collide on more
  // than one key (X$User: identifier and name): the reason of a refused row names the key.
  std::map<std::wstring, std::unordered_set<std::string>> storedKeys;
};
extern CopyContext copyContext;

// The progress line of a conversion on a terminal (null: none), with the source rows read so far
// of all the source dictionary's rows. The copy updates it for every row read; a message written
// while it is shown wipes it first.
struct ConversionProgress {
  qx::ProgressLine* line = nullptr;
  uint64_t done = 0;
  uint64_t total = 0;
};
extern ConversionProgress progress;

// The metadata component and its opener, released together.
struct MetaData {
  qx::Ref<IMetaDataMgr> manager;
  qx::Ref<xdo::IOpenDataSet> opener;
};
// Creates "Corvane.MetaDataMgr" and its opener; throws qx::ResultException on failure.
MetaData createMetaData();

// Opens `table` of generation `gen` in `dir` into `result` (one XDO_VT_DATASET cell). Returns the
// status of Open; throws XDO_E_BADINDEX / XDO_E_WRONGTYPE for a successful open without a data
// set.
int32_t getDataSet(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                   int32_t gen, int16_t create, xdo::Value& result, int16_t migrate);

// The dictionary's own security flag (generation `gen` in `dir`): 0 and *secured, or the status
// of opening its X$File.
int32_t securityFlag(int32_t gen, const qx::String& dir, bool* secured);

// getDataSet without telling the table whether the database is secured: to read a dictionary's
// own security flag.
int32_t openTable(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                  int32_t gen, int16_t create, xdo::Value& result, int16_t migrate);

// The data set / row held in the first cell of `v`; throws XDO_E_BADINDEX when there is none,
// XDO_E_WRONGTYPE for another kind.
xdo::IDataSet* dataSetOf(const xdo::Value& v);
xdo::IDataItem* dataItemOf(const xdo::Value& v);

// Copies the rows of `source` into `target` and descends into the child tables named by
// `children` (one XDO_VT_WSTRING cell each; may be null), using grandChildren[i] inside child i
// (may be null, as may each entry). 0, or the status that stopped the copy.
// With `table` (the target's name of the table), the rows are counted in copyTallies; child
// tables are counted under their own names.
int32_t copyDataSet(xdo::IDataSet* source, xdo::IDataSet* target, xdo::Value* children,
                    xdo::Value** grandChildren, const wchar_t* table = nullptr);
// Leaves the rows of the child tables of `sourceItem` (a row of `table` left out of the new
// dictionary) out with it: counted as read and left out, table by table, and named in one line
// each. 0, or the status that kept them from being counted.
int32_t leaveChildrenOut(xdo::IDataItem* sourceItem, const wchar_t* table, xdo::Value& children,
                         xdo::Value** grandChildren);
// Leaves the rows of the source's child table `child` (X$Field, X$Index or X$Rights) whose
// parent column names no row of the parent table out of the new dictionary, each named: the copy
// never reaches them through a parent row. The source's table is looked through only when it
// holds more rows than the copy read. 0, or the status that stopped it, after saying why.
int32_t leaveOrphansOut(xdo::IOpenDataSet* opener, const qx::String& dir, int32_t gen,
                        const wchar_t* child);
void printDataItem(xdo::IDataItem* item, int32_t level);
void printNamedValues(xdo::Value& columns, int32_t level);

// The keys of a row stored in `table` (its new columns), remembered for the tables where a
// refused row could collide on more than one key, so that its reason names the one it did.
void rememberKeys(const wchar_t* table, xdo::Value& newColumns);
// Why the new dictionary refused a row of `table` with the new columns `columns`: another row has
// its key (reason message kWhyDuplicateKey naming the key), or, for X$File, its name is one of
// the dictionary's own tables (kWhyOwnTableName). childRowsWent: the key is the row's own
// identifier, which the rows of its child tables name: they went with the row stored before.
struct Refusal {
  int32_t why;
  qx::String reason;
  bool childRowsWent;
};
Refusal refusalOf(const wchar_t* table, xdo::Value& columns);

// Fills the new row `target` from `source`. 0, a status of GetValues/SetValues, the failing code
// of a password encoding, or kRowNotRepresentable.
int32_t copyItem(xdo::IDataItem* source, xdo::IDataItem* target);
// copyItem with the source row's columns already read: fills `targetColumns` with the new row's
// columns as converted (and given to it with SetValues).
int32_t convertRow(xdo::Value& sourceColumns, xdo::IDataItem* target, xdo::Value& targetColumns);
// True for the columns whose value the component gives a new row itself.
bool isParentChildRelationship(xdo::NamedValue& column);
bool isComponentColumn(const wchar_t* name);
// Whether `name` is the name of one of the dictionary's own 13 tables ("X$Rights").
bool ownTableNamed(const std::string& name);
// Any integer cell as an unsigned 32-bit number; false (out untouched) for other kinds.
bool castValToUInt(xdo::Value& value, uint32_t index, unsigned* out);

// One old-to-new identifier pair.
struct IdMapEntry {
  uint32_t oldId;
  uint32_t newId;
};

// Identifier pairs in the order they were recorded; a lookup gives the newId of the earliest
// pair with that oldId. No limit on the number of pairs.
class IdMap {
 public:
  void add(uint32_t oldId, uint32_t newId);
  bool lookup(uint32_t oldId, uint32_t* newId) const;
  const std::vector<IdMapEntry>& pairs() const { return m_pairs; }
  void clear();

 private:
  // oldId -> newId of its earliest pair: in m_small (by index; 0 none, else bit 32 and newId)
  // for the 16-bit identifiers of generation 1, in m_large for the others.
  static constexpr uint32_t kSmallIds = 0x10000;
  std::vector<IdMapEntry> m_pairs;
  std::vector<uint64_t> m_small;
  std::unordered_map<uint32_t, uint32_t> m_large;
};

// One row of a dictionary's identifier list: the identifier and the whole name.
struct IdListEntry {
  uint32_t id;
  std::string name;
};
// Pairs every target entry with every source entry of the same name, target entries in order
// and within each the source entries in order.
IdMap matchIdLists(const std::vector<IdListEntry>& source, const std::vector<IdListEntry>& target);

// One row of a dictionary's field list: the field's identifier, its file's and its name.
struct FieldListEntry {
  uint32_t id;
  uint32_t file;
  std::string name;
};
// Pairs each source field with the target field of the same name in the same file (the source
// file's new identifier from `files`), in source order: one pair per field at most.
IdMap matchFieldLists(const std::vector<FieldListEntry>& source,
                      const std::vector<FieldListEntry>& target, const IdMap& files);

// The column of that name among a row's `columns`, or null.
xdo::Value* columnNamed(xdo::Value& columns, const wchar_t* name);
// The list entries of an X$File / X$Field row's columns.
IdListEntry fileEntryOf(xdo::Value& columns);
FieldListEntry fieldEntryOf(xdo::Value& columns);

// The file and field lists of both dictionaries, gathered while X$File and its fields are copied,
// from which the conversion makes its maps without reading both dictionaries again. Only the
// source rows that arrive in the new dictionary (stored, or the dictionary's own rows, which the
// new one makes itself) are paired, by name, with the new dictionary's rows (its own and every row
// stored): a source row left out or refused is never paired with a namesake.
struct MapLists {
  bool gathering = false;
  std::vector<IdListEntry> sourceFiles, targetFiles;
  std::vector<FieldListEntry> sourceFields, targetFields;
  // The source files and fields met that do not arrive (left out, refused, of no file): with
  // the arriving ones that find no pair, the names of what is left behind.
  std::vector<IdListEntry> otherSourceFiles;
  std::vector<FieldListEntry> otherSourceFields;
  // Their identifiers: a second source row with one is left out.
  std::unordered_set<uint32_t> fileIds, fieldIds;
};
extern MapLists mapLists;

extern IdMap fileIdMap;
extern IdMap fieldIdMap;

// The files and fields of the source dictionary that the new one does not hold (left out, passed
// over, refused), by source identifier, with their names. A row that refers to one of them is left
// out too: identifiers are handed out afresh, so keeping the old one could name another file or
// field of the new dictionary.
struct LeftBehind {
  std::unordered_map<uint32_t, std::string> files, fields;
};
extern LeftBehind leftBehind;
// The source entries of `lists` (arriving or not) that have no pair in `files` or `fields`.
LeftBehind objectsLeftBehind(const MapLists& lists, const IdMap& files, const IdMap& fields);

// The rights rows of the views and procedures of the new dictionary in `targetDir`, made through
// the conversion's component object `opener`: 0, or the status that stopped them after reporting
// why.
int32_t updateX$Rights(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                       const qx::String& targetDir, xdo::IOpenDataSet* opener);

// Calls each(columns) for every row of `set` from its first; 0 at the end of the rows, or the
// status that stopped the reading.
template <typename F>
int32_t forEachRowOf(xdo::IDataSet* set, F each) {
  xdo::Value row;
  int32_t status = set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1,
                              IID_XDO_IDataItem, row.getRecord());
  while (status == 0) {
    xdo::Value columns;
    if ((status = dataItemOf(row)->GetValues(columns.getRecord())) != 0) return status;
    each(columns);
    row.clear();
    status = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord());
  }
  return status == xdo::XDO_S_ENDOFDATA ? 0 : status;
}

// Exact comparison of a column's wide name.
bool nameIs(xdo::NamedValue& column, const wchar_t* name);
// The wide name of column `i` of a row's `columns` ("" without one), read straight from its
// record when it is stored wide (as the component gives it): no accessor is made, which counts
// for what every row's columns are looked through for.
const wchar_t* columnWideName(xdo::Value& columns, unsigned i);

}  // namespace mdconv

#endif  // MDCONV_SRC_CONVERSION_INTERNAL_H_
