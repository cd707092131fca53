// What one conversion knows while it runs: its generations and switches, its findings (the row
// being converted, the rows left out not yet told, whether a failure was told), the tallies of
// what it did with the rows of each table, the progress line, the lists and identifier maps of
// files and fields, the objects left behind, the parent row being copied, and the caches that
// keep the per-row work small. The conversion's entry point makes one ConversionState and hands it
// to each step, so that a step's signature shows what it reads and changes. One thread.
#ifndef MDCONV_SRC_CONVERSION_STATE_H_
#define MDCONV_SRC_CONVERSION_STATE_H_

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "findings.h"
#include "qx/progress.h"
#include "xdo/value.h"

namespace qx::metadata {
struct TableLayout;
}

namespace mdconv {

// What the copy did with the rows of one table (the target's name for it, "X$Field").
struct TableTally {
  uint64_t read = 0;     // rows fetched from the source
  uint64_t written = 0;  // rows stored in the target
  uint64_t skipped = 0;  // rows passed over on purpose: system rows, refused or unrepresentable
  uint64_t added = 0;    // rows the conversion made itself (the rights of views and procedures)
  uint64_t leftOut = 0;  // of the skipped rows, those the target cannot represent (reported)
};
using Tallies = std::map<std::wstring, TableTally>;

// The progress line of a conversion on a terminal (null: none), with the source rows read so far
// of all the source dictionary's rows. The copy updates it for every row read.
struct ConversionProgress {
  qx::ProgressLine* line = nullptr;
  uint64_t done = 0;
  uint64_t total = 0;
};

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

// One row of a dictionary's field list: the field's identifier, its file's and its name.
struct FieldListEntry {
  uint32_t id;
  uint32_t file;
  std::string name;
};

// The file and field lists of both dictionaries, gathered while X$File and its fields are copied,
// from which the conversion makes its maps without reading both dictionaries again. Only the
// source rows that arrive in the new dictionary (stored, or the dictionary's own rows, which the
// new one makes itself) are paired, by name, with the new dictionary's rows (its own and every row
// stored): a source row left out or refused is never paired with a namesake.
struct MapLists {
  std::vector<IdListEntry> sourceFiles, targetFiles;
  std::vector<FieldListEntry> sourceFields, targetFields;
  // The source files and fields met that do not arrive (left out, refused, of no file): with
  // the arriving ones that find no pair, the names of what is left behind.
  std::vector<IdListEntry> otherSourceFiles;
  std::vector<FieldListEntry> otherSourceFields;
  // Their identifiers: a second source row with one is left out.
  std::unordered_set<uint32_t> fileIds, fieldIds;
};

// The files and fields of the source dictionary that the new one does not hold (left out, passed
// over, refused), by source identifier, with their names. A row that refers to one of them is left
// out too: identifiers are handed out afresh, so keeping the old one could name another file or
// field of the new dictionary.
struct LeftBehind {
  std::unordered_map<uint32_t, std::string> files, fields;
};

// Where in a row's columns each of a few column names was found last, by name: the rows of a
// table have their columns in the same places, so that place is looked at first.
class ColumnPlaces {
 public:
  // The column of that name among `columns`, or null (columnNamed, remembered).
  xdo::Value* find(xdo::Value& columns, const wchar_t* name);

 private:
  struct Place {
    std::wstring name;
    unsigned at = 0;
  };
  static constexpr size_t kPlaces = 16;
  std::vector<Place> m_places;
  size_t m_next = 0;  // the place a new name takes once all are used
};

// The values one row's copy works in, kept from row to row, one set for each level of child
// tables, so that what a value makes on first use (its accessors) is made once. The column
// values keep their records: the next row's GetValues of the same table fills them in place.
struct RowValueSet {
  xdo::Value newRow, sourceColumns, newColumns, error;
};

// The layout of a new table and the unique keys of its rows that a source row can collide on.
struct TableKeys {
  const qx::metadata::TableLayout* layout = nullptr;  // null: not a table of the dictionary
  std::vector<std::vector<int>> keys;
};

class RowPlan;
// The row plans made so far (row_plan.cpp), one for each pair of column name lists met; not
// copied (it owns them).
class RowPlans {
 public:
  RowPlans();
  ~RowPlans();
  // The plan for rows with these columns: one made before for the same names, or a new one.
  const RowPlan& planFor(xdo::Value& source, xdo::Value& target);

 private:
  std::vector<std::unique_ptr<RowPlan>> m_plans;
  size_t m_last = 0;  // rows come table by table: the plan of the row before is tried first
};

// One conversion's state, from its entry point to its end.
struct ConversionState {
  ConversionState(int32_t sourceGen, int32_t targetGen, bool secured, bool print)
      : sourceGen(sourceGen), targetGen(targetGen), secured(secured), print(print) {}
  ConversionState(const ConversionState&) = delete;
  ConversionState& operator=(const ConversionState&) = delete;

  const int32_t sourceGen;
  const int32_t targetGen;
  // Whether the database is secured (the tables are told; views and procedures get rights rows).
  const bool secured;
  // Whether rows are printed while they are copied.
  const bool print;

  Findings findings;
  Tallies tallies;
  ConversionProgress progress;
  // By table, the keys of the rows stored so far, for the tables whose rows could collide on more
  // than one key (X$User: identifier and name): the reason of a refused row names the key.
  std::map<std::wstring, std::unordered_set<std::string>> storedKeys;
  MapLists mapLists;
  IdMap fileIdMap, fieldIdMap;
  LeftBehind leftBehind;
  // Nesting depth of the row printout, and the identifier of the parent file row last stored
  // (in 16 bits, as the generation-1 columns that take it hold it).
  int32_t printLevel = 0;
  uint16_t parentId = 0;

  // Caches of facts that hold for every row of a table, kept for speed.
  ColumnPlaces places;
  std::vector<std::unique_ptr<RowValueSet>> rowValues;
  std::map<std::wstring, TableKeys> tableKeys;
  const std::pair<const std::wstring, TableKeys>* lastTableKeys = nullptr;
  RowPlans rowPlans;
};

}  // namespace mdconv

#endif  // MDCONV_SRC_CONVERSION_STATE_H_
