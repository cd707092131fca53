// The copy of the system tables of one dictionary generation, in their fixed order, into a new
// dictionary of the other generation, and the read-back check of what it wrote.
#include "pipeline.h"

#include "findings.h"
#include "messages.h"
#include "qx/metadata/component.h"

namespace mdconv {

namespace md = qx::metadata;

namespace {

// The file that holds `table` in generation `gen` ("KRVIEW.DDF").
qx::String fileText(md::Table table, int32_t gen) {
  return messageText(std::string(md::fileNameOf(table, gen)));
}

}  // namespace

Pipeline::Pipeline(ConversionState& state, const qx::String& sourceDir)
    : m_state(state), m_sourceDir(sourceDir), m_meta(createMetaData()) {}

Pipeline::~Pipeline() {
  // The values the rows were copied in may hold the component's objects: let go of them first.
  m_state.rowValues.clear();
}

int32_t Pipeline::openSourceKey() {
  xdo::Value source;
  return getDataSet(m_meta.opener.get(), m_sourceDir.getData(), L"X$File", m_state.sourceGen, 0,
                    source, m_state.secured);
}

void Pipeline::openSources() {
  for (md::Table t : dictionaryTables()) {
    xdo::Value set;
    if (getDataSet(m_meta.opener.get(), m_sourceDir.getData(), wideTableName(t),
                   m_state.sourceGen, 0, set, m_state.secured) != 0)
      continue;
    xdo::Value status;
    unsigned owner = 0, group = 0, mode = 0;
    if (tableFileProperty(dataSetOf(set), kPropertyFileStatus, &status) == 0 &&
        castValToUInt(status, 0, &owner) && castValToUInt(status, 1, &group) &&
        castValToUInt(status, 2, &mode))
      m_models[t] = md::FileModel{owner, group, static_cast<mode_t>(mode)};
    if (m_state.progress.line) {
      uint64_t n = 0;
      countRows(dataSetOf(set), &n);  // a table that cannot be counted counts as empty
      m_state.progress.total += n;
    }
  }
}

int32_t Pipeline::finishStep(md::Table table, int32_t status) {
  m_state.findings.flushLeftOut();
  if (m_target.getCount() != 0) {
    const int32_t committed = commitWrites(dataSetOf(m_target));
    if (committed != 0) {
      m_state.findings.reportFailure(kMsgCommitFailed, {qx::String(wideTableName(table)),
                                                        messageText(md::statusWords(committed))});
      if (status == 0) status = committed;
    }
  }
  m_source.clear();
  m_target.clear();
  return status;
}

int32_t Pipeline::openSource(md::Table table) {
  m_source.clear();
  const int32_t status = getDataSet(m_meta.opener.get(), m_sourceDir.getData(),
                                    wideTableName(table), m_state.sourceGen, 0, m_source,
                                    m_state.secured);
  if (status != 0 && status != QX_E_NOTFOUND)
    m_state.findings.reportFailure(
        kMsgSourceTableUnreadable,
        {qx::String(wideTableName(table)), fileText(table, m_state.sourceGen),
         messageText(md::statusWords(status))});
  return status;
}

int32_t Pipeline::openTarget(md::Table table, int16_t create) {
  m_target.clear();
  const int32_t status = getDataSet(m_meta.opener.get(), m_targetDir.getData(),
                                    wideTableName(table), m_state.targetGen, create, m_target,
                                    m_state.secured);
  if (status != 0)
    m_state.findings.reportFailure(
        kMsgTargetTableNotCreated,
        {qx::String(wideTableName(table)), fileText(table, m_state.targetGen),
         messageText(md::statusWords(status))});
  return status;
}

int32_t Pipeline::startLists(MapLists& lists) {
  ColumnPlaces& places = m_state.places;
  int32_t status = readTargetRows(md::Table::File, [&](xdo::Value& columns) {
    lists.targetFiles.push_back(fileEntryOf(columns, places));
  });
  if (status == 0)
    status = readTargetRows(md::Table::Field, [&](xdo::Value& columns) {
      lists.targetFields.push_back(fieldEntryOf(columns, places));
    });
  if (status != 0) return status;
  m_initialRows[L"X$File"] = lists.targetFiles.size();
  m_initialRows[L"X$Field"] = lists.targetFields.size();
  // Lists of tens of thousands of fields would otherwise be copied again and again as they
  // grow. A count that cannot be read only leaves them to grow.
  uint64_t files = 0, fields = 0;
  countRows(dataSetOf(m_source), &files);
  xdo::Value fieldSet;
  if (getDataSet(m_meta.opener.get(), m_sourceDir.getData(), L"X$Field", m_state.sourceGen, 0,
                 fieldSet, m_state.secured) == 0)
    countRows(dataSetOf(fieldSet), &fields);
  lists.sourceFiles.reserve(files);
  lists.targetFiles.reserve(lists.targetFiles.size() + files);
  lists.sourceFields.reserve(fields);
  lists.targetFields.reserve(lists.targetFields.size() + fields);
  return 0;
}

int32_t Pipeline::copyFiles() {
  int32_t status = openSource(md::Table::File);
  if (status != 0) {
    report(kMsgNoSourceDictionary);
    return finishStep(md::Table::File, status);
  }
  status = openTarget(md::Table::File, 1);
  if (status != 0) {
    report(kMsgTargetNotCreated);
    return finishStep(md::Table::File, status);
  }
  m_state.mapLists = MapLists{};
  m_state.leftBehind = LeftBehind{};
  status = startLists(m_state.mapLists);
  if (status != 0) return finishStep(md::Table::File, status);
  status = copyDataSet(m_state, dataSetOf(m_source), dataSetOf(m_target),
                       childTablesOf(md::Table::File), L"X$File", &m_state.mapLists);
  // Fields of no file and index parts of no field, which no row of X$File led to.
  for (md::Table child : {md::Table::Field, md::Table::Index})
    if (status == 0) status = leaveOrphansOut(child);
  return finishStep(md::Table::File, status);
}

void Pipeline::makeMaps() {
  MapLists& lists = m_state.mapLists;
  m_state.fileIdMap = matchIdLists(lists.sourceFiles, lists.targetFiles);
  m_state.fieldIdMap = matchFieldLists(lists.sourceFields, lists.targetFields, m_state.fileIdMap);
  m_state.leftBehind = objectsLeftBehind(lists, m_state.fileIdMap, m_state.fieldIdMap);
  lists = MapLists{};
}

int32_t Pipeline::readTargetRows(md::Table table, const std::function<void(xdo::Value&)>& each) {
  xdo::Value set;
  int32_t status = getDataSet(m_meta.opener.get(), m_targetDir.getData(), wideTableName(table),
                              m_state.targetGen, 0, set, m_state.secured);
  if (status == 0) status = forEachRowOf(dataSetOf(set), each);
  if (status != 0)
    m_state.findings.reportFailure(kMsgIdentifiersUnreadable,
                                   {qx::String(wideTableName(table)), qx::String(L"new"),
                                    messageText(md::statusWords(status))});
  return status;
}

int32_t Pipeline::leaveOrphansOut(md::Table child) {
  return mdconv::leaveOrphansOut(m_state, m_meta.opener.get(), m_sourceDir, child);
}

// An absent source table is skipped. A table that is present but cannot be read, or whose copy
// fails (a damaged file, a full disk), stops the conversion: a dictionary must never be reported
// as converted with a table or rows left out.
int32_t Pipeline::copyPlainTable(md::Table table) {
  int32_t status = openSource(table);
  if (status == QX_E_NOTFOUND) return finishStep(table, 0);
  if (status == 0) status = openTarget(table, 1);
  if (status == 0)
    status = copyDataSet(m_state, dataSetOf(m_source), dataSetOf(m_target), ChildTables{},
                         wideTableName(table), nullptr);
  return finishStep(table, status);
}

int32_t Pipeline::copyPlainTables(std::initializer_list<md::Table> tables) {
  for (md::Table table : tables)
    if (const int32_t status = copyPlainTable(table); status != 0) return status;
  return 0;
}

int32_t Pipeline::copyUsers() {
  int32_t status = openSource(md::Table::User);
  if (status == QX_E_NOTFOUND)
    return finishStep(md::Table::User, leaveOrphansOut(md::Table::Rights));
  if (status != 0) return finishStep(md::Table::User, status);
  status = openTarget(md::Table::Rights, 1);
  if (status != 0) return finishStep(md::Table::Rights, status);
  status = commitWrites(dataSetOf(m_target));
  if (status != 0) return finishStep(md::Table::Rights, status);
  m_target.clear();  // the rights table only has to exist; its rows come as children of users
  status = openTarget(md::Table::User, 1);
  if (status != 0) return finishStep(md::Table::User, status);
  status = copyDataSet(m_state, dataSetOf(m_source), dataSetOf(m_target),
                       childTablesOf(md::Table::User), L"X$User", nullptr);
  // Rights of no user, which no row of X$User led to.
  if (status == 0) status = leaveOrphansOut(md::Table::Rights);
  return finishStep(md::Table::User, status);
}

int32_t Pipeline::check() {
  return checkConversion(
      ReadBack{m_state.sourceGen, m_state.targetGen, m_sourceDir, m_targetDir, m_meta.opener.get(),
               m_initialRows, &m_state.tallies, m_state.secured},
      m_state.findings);
}

int32_t Pipeline::convertAndCheck(const qx::String& targetDir) {
  m_targetDir = targetDir;
  openSources();
  int32_t status = copyFiles();
  if (status != 0) return status;
  makeMaps();
  status = copyPlainTables({md::Table::Attrib, md::Table::Relate, md::Table::Trigger,
                            md::Table::Occurs, md::Table::Variant});
  if (status == 0) status = copyUsers();
  if (status == 0) status = copyPlainTables({md::Table::Proc, md::Table::View, md::Table::Depend});
  if (status == 0 && m_state.secured)
    status = updateX$Rights(m_state, m_targetDir, m_meta.opener.get());
  return status == 0 ? check() : status;
}

}  // namespace mdconv
