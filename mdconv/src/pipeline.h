// The copy of a dictionary's tables, in their fixed order, into a new dictionary of the other
// generation, and the check of what it wrote.
#ifndef MDCONV_SRC_PIPELINE_H_
#define MDCONV_SRC_PIPELINE_H_

#include <stdint.h>

#include <functional>
#include <map>
#include <string>

#include "conversion_internal.h"
#include "qx/metadata/build.h"

namespace mdconv {

// Copies the tables from the source dictionary in `sourceDir` into a new one, committing after
// each step, and checks what it wrote. Holds one component object for its life, through which
// every source table is opened once: the copy reads those files, the check asks them whether they
// changed, and the new tables take their owner and mode from them. What it does it counts in
// `state`, which outlives it.
class Pipeline {
 public:
  Pipeline(ConversionState& state, const qx::String& sourceDir);
  ~Pipeline();
  Pipeline(const Pipeline&) = delete;
  Pipeline& operator=(const Pipeline&) = delete;

  // The status of opening the source's X$File.
  int32_t openSourceKey();
  // Copies the tables into the new dictionary in `targetDir` and checks it: 0, or the status
  // after the line that says what failed.
  int32_t convertAndCheck(const qx::String& targetDir);
  // The owner, group and mode of each source table file opened.
  const std::map<qx::metadata::Table, qx::metadata::FileModel>& models() const {
    return m_models;
  }

 private:
  // The steps of convertAndCheck, in order.
  int32_t copyFiles();
  // X$File and X$Field do not change after their step: the maps are made once, before the first
  // table that refers to files (relations) or fields (occurs, rights), from the lists the copy
  // gathered (the same pairs as reading both dictionaries again would give).
  void makeMaps();
  int32_t copyPlainTables(std::initializer_list<qx::metadata::Table> tables);
  int32_t copyUsers();
  int32_t check();

  // Open a table into m_source / m_target; a failure (other than an absent source table) is
  // reported with the table, its file and the status in words.
  int32_t openSource(qx::metadata::Table table);
  int32_t openTarget(qx::metadata::Table table, int16_t create);
  // Opens every source table once, taking its file's owner, group and mode (and its rows for the
  // progress line). A table that does not open is left to its copy step to report.
  void openSources();
  // The new dictionary's own rows of X$File and X$Field, which the component enters by itself:
  // counted, and the start of the new dictionary's lists for the maps. Room is made for the
  // lists at once.
  int32_t startLists(MapLists& lists);
  // Commits what the step wrote (when it got as far as opening its target table), then lets go
  // of both tables. The step's status, or the commit's failure.
  int32_t finishStep(qx::metadata::Table table, int32_t status);
  // Calls each(columns) for every row of the new dictionary's `table`; 0 or the failure, told.
  int32_t readTargetRows(qx::metadata::Table table, const std::function<void(xdo::Value&)>& each);
  // A table copied without child tables. 0 also when the source table is missing.
  int32_t copyPlainTable(qx::metadata::Table table);
  int32_t leaveOrphansOut(qx::metadata::Table child);

  ConversionState& m_state;
  const qx::String m_sourceDir;
  qx::String m_targetDir;
  MetaData m_meta;
  xdo::Value m_source;
  xdo::Value m_target;
  // The rows the component wrote into each new table by itself (the dictionary's own tables).
  std::map<std::wstring, uint64_t> m_initialRows;
  std::map<qx::metadata::Table, qx::metadata::FileModel> m_models;
};

}  // namespace mdconv

#endif  // MDCONV_SRC_PIPELINE_H_
