// The conversion pipeline: the system tables of one dictionary generation copied, in their fixed
// order, into a new dictionary of the other generation. The new dictionary is built in a private
// build directory inside the dictionary directory, checked against what was written, and put in
// place whole (qx/metadata/build.h); a failed or interrupted conversion leaves nothing of it.
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <string>

#include "conversion_internal.h"
#include "mdconv/conversion.h"
#include "findings.h"
#include "messages.h"
#include "qx/component.h"
#include "qx/exception.h"
#include "qx/interrupt.h"
#include "qx/metadata/build.h"
#include "xdo/bookmark.h"
#include "xdo/xdoerror.h"

namespace mdconv {

std::map<std::wstring, TableTally> copyTallies;
CopyContext copyContext;
ConversionProgress progress;
MapLists mapLists;

namespace {

const wchar_t kMetaDataMgrProgId[] = L"Corvane.MetaDataMgr";

// The result of a conversion stopped by an exception: never QX_E_FAIL, which the driver reserves
// for a target dictionary that exists already.
constexpr int32_t kConversionAborted = static_cast<int32_t>(0x8000FFFF);

// The 13 tables by name, in the order of their files' list.
const wchar_t* const kTables[] = {L"X$File",     L"X$Field",   L"X$Index",   L"X$Attrib",
                                  L"X$Proc",     L"X$Relate",  L"X$View",    L"X$Trigger",
                                  L"X$Occurs",   L"X$Variant", L"X$Rights",  L"X$User",
                                  L"X$Depend"};

// A value of one XDO_VT_WSTRING cell per name.
xdo::Value nameList(std::initializer_list<const wchar_t*> names) {
  xdo::Value list;
  for (const wchar_t* name : names) list.addPrimitive(name, xdo::XDO_VT_WSTRING, -1);
  return list;
}

// The file that holds `table` in generation `gen` ("KRVIEW.DDF").
qx::String fileText(const wchar_t* table, int32_t gen) {
  qx::metadata::Table t;
  const std::wstring wide(table);
  if (!qx::metadata::tableByName(std::string(wide.begin(), wide.end()), &t)) return qx::String();
  return messageText(std::string(qx::metadata::fileNameOf(t, gen)));
}

// The rows of an opened table in *rows (left as it is on failure): 0, or the status that kept
// them from being counted.
int32_t countRows(xdo::IDataSet* set, uint64_t* rows) {
  xdo::Value count;
  const int32_t status = set->GetCount(count.getRecord());
  if (status != 0) return status < 0 ? status : QX_E_FAIL;
  unsigned n = 0;
  if (!castValToUInt(count, 0, &n)) return QX_E_FAIL;
  *rows = n;
  return 0;
}

// The same; throws qx::ResultException when they cannot be counted.
uint64_t rowCount(xdo::IDataSet* set) {
  uint64_t n = 0;
  if (const int32_t status = countRows(set, &n); status != 0) throw qx::ResultException(status);
  return n;
}

// Copies the tables from the source dictionary in `sourceDir` into the new one in `targetDir`,
// committing after each step. Holds one component object for its life.
class Pipeline {
 public:
  Pipeline(int32_t sourceGen, int32_t targetGen, const qx::String& sourceDir,
           const qx::String& targetDir)
      : m_sourceGen(sourceGen), m_targetGen(targetGen), m_sourceDir(sourceDir),
        m_targetDir(targetDir), m_meta(createMetaData()) {}

  int32_t run();
  // The rows the component wrote into each new table by itself (the dictionary's own tables).
  const std::map<std::wstring, uint64_t>& initialRows() const { return m_initialRows; }

 private:
  // Open a table into m_source / m_target; a failure (other than an absent source table) is
  // reported with the table, its file and the status in words.
  int32_t openSource(const wchar_t* table);
  int32_t openTarget(const wchar_t* table, int16_t create);
  // Commits what the step wrote (when it got as far as opening its target table), then lets go
  // of both tables. The step's status, or the commit's failure.
  int32_t finishStep(const wchar_t* table, int32_t status);
  int32_t copyFiles();
  // Calls each(columns) for every row of the new dictionary's `table`; 0 or the failure, told.
  int32_t readTargetRows(const wchar_t* table, const std::function<void(xdo::Value&)>& each);
  // A table copied without child tables. 0 also when the source table is missing.
  int32_t copyPlainTable(const wchar_t* table);
  int32_t copyUsers();

  const int32_t m_sourceGen;
  const int32_t m_targetGen;
  const qx::String m_sourceDir;
  const qx::String m_targetDir;
  MetaData m_meta;
  xdo::Value m_source;
  xdo::Value m_target;
  std::map<std::wstring, uint64_t> m_initialRows;
};

int32_t Pipeline::finishStep(const wchar_t* table, int32_t status) {
  flushLeftOut();
  if (m_target.getCount() != 0) {
    const int32_t committed = commitWrites(dataSetOf(m_target));
    if (committed != 0) {
      reportFailure(kMsgCommitFailed,
                    {qx::String(table), messageText(qx::metadata::statusWords(committed))});
      if (status == 0) status = committed;
    }
  }
  m_source.clear();
  m_target.clear();
  return status;
}

int32_t Pipeline::openSource(const wchar_t* table) {
  m_source.clear();
  const int32_t status =
      getDataSet(m_meta.opener.get(), m_sourceDir.getData(), table, m_sourceGen, 0, m_source, 1);
  if (status != 0 && status != QX_E_NOTFOUND)
    reportFailure(kMsgSourceTableUnreadable,
                  {qx::String(table), fileText(table, m_sourceGen),
                   messageText(qx::metadata::statusWords(status))});
  return status;
}

int32_t Pipeline::openTarget(const wchar_t* table, int16_t create) {
  m_target.clear();
  const int32_t status = getDataSet(m_meta.opener.get(), m_targetDir.getData(), table,
                                    m_targetGen, create, m_target, 1);
  if (status != 0)
    reportFailure(kMsgTargetTableNotCreated,
                  {qx::String(table), fileText(table, m_targetGen),
                   messageText(qx::metadata::statusWords(status))});
  return status;
}

int32_t Pipeline::copyFiles() {
  int32_t status = openSource(L"X$File");
  if (status != 0) {
    report(kMsgNoSourceDictionary);
    return finishStep(L"X$File", status);
  }
  status = openTarget(L"X$File", 1);
  if (status != 0) {
    report(kMsgTargetNotCreated);
    return finishStep(L"X$File", status);
  }
  // The dictionary's own tables, which the component enters into a new X$File and X$Field: they
  // are counted, and start the new dictionary's lists for the maps.
  mapLists = MapLists{};
  leftBehind = LeftBehind{};
  status = readTargetRows(L"X$File", [&](xdo::Value& columns) {
    mapLists.targetFiles.push_back(fileEntryOf(columns));
  });
  if (status == 0)
    status = readTargetRows(L"X$Field", [&](xdo::Value& columns) {
      mapLists.targetFields.push_back(fieldEntryOf(columns));
    });
  if (status != 0) return finishStep(L"X$File", status);
  m_initialRows[L"X$File"] = mapLists.targetFiles.size();
  m_initialRows[L"X$Field"] = mapLists.targetFields.size();
  // Room for the lists at once: lists of tens of thousands of fields would otherwise be copied
  // again and again as they grow. A count that cannot be read only leaves them to grow.
  {
    uint64_t files = 0, fields = 0;
    countRows(dataSetOf(m_source), &files);
    xdo::Value fieldSet;
    if (getDataSet(m_meta.opener.get(), m_sourceDir.getData(), L"X$Field", m_sourceGen, 0, fieldSet,
                   1) == 0)
      countRows(dataSetOf(fieldSet), &fields);
    mapLists.sourceFiles.reserve(files);
    mapLists.targetFiles.reserve(mapLists.targetFiles.size() + files);
    mapLists.sourceFields.reserve(fields);
    mapLists.targetFields.reserve(mapLists.targetFields.size() + fields);
  }

  xdo::Value children = nameList({L"@@X$Field"});
  xdo::Value fieldChildren = nameList({L"@@X$Index"});
  xdo::Value* grandChildren[] = {&fieldChildren};
  mapLists.gathering = true;
  status = copyDataSet(dataSetOf(m_source), dataSetOf(m_target), &children, grandChildren,
                       L"X$File");
  mapLists.gathering = false;
  // Fields of no file and index parts of no field, which no row of X$File led to.
  for (const wchar_t* child : {L"X$Field", L"X$Index"})
    if (status == 0) status = leaveOrphansOut(m_meta.opener.get(), m_sourceDir, m_sourceGen, child);
  return finishStep(L"X$File", status);
}

int32_t Pipeline::readTargetRows(const wchar_t* table,
                                 const std::function<void(xdo::Value&)>& each) {
  xdo::Value set;
  int32_t status = getDataSet(m_meta.opener.get(), m_targetDir.getData(), table, m_targetGen, 0,
                              set, 1);
  if (status == 0) status = forEachRowOf(dataSetOf(set), each);
  if (status != 0)
    reportFailure(kMsgIdentifiersUnreadable,
                  {qx::String(table), qx::String(L"new"),
                   messageText(qx::metadata::statusWords(status))});
  return status;
}

// An absent source table is skipped. A table that is present but cannot be read, or whose copy
// fails (a damaged file, a full disk), stops the conversion: a dictionary must never be reported
// as converted with a table or rows left out.
int32_t Pipeline::copyPlainTable(const wchar_t* table) {
  int32_t status = openSource(table);
  if (status == QX_E_NOTFOUND) return finishStep(table, 0);
  if (status == 0) status = openTarget(table, 1);
  if (status == 0)
    status = copyDataSet(dataSetOf(m_source), dataSetOf(m_target), nullptr, nullptr, table);
  return finishStep(table, status);
}

int32_t Pipeline::copyUsers() {
  int32_t status = openSource(L"X$User");
  if (status == QX_E_NOTFOUND)
    return finishStep(L"X$User", leaveOrphansOut(m_meta.opener.get(), m_sourceDir, m_sourceGen,
                                                 L"X$Rights"));
  if (status != 0) return finishStep(L"X$User", status);
  status = openTarget(L"X$Rights", 1);
  if (status != 0) return finishStep(L"X$Rights", status);
  status = commitWrites(dataSetOf(m_target));
  if (status != 0) return finishStep(L"X$Rights", status);
  m_target.clear();  // the rights table only has to exist; its rows come as children of users
  status = openTarget(L"X$User", 1);
  if (status != 0) return finishStep(L"X$User", status);
  xdo::Value children = nameList({L"@@X$Rights"});
  xdo::Value* grandChildren[] = {nullptr};
  status = copyDataSet(dataSetOf(m_source), dataSetOf(m_target), &children, grandChildren,
                       L"X$User");
  // Rights of no user, which no row of X$User led to.
  if (status == 0)
    status = leaveOrphansOut(m_meta.opener.get(), m_sourceDir, m_sourceGen, L"X$Rights");
  return finishStep(L"X$User", status);
}

int32_t Pipeline::run() {
  copyContext = CopyContext{m_sourceGen, m_targetGen, {}};
  if (progress.line) {
    // The rows of every source table, for the progress line; a table that cannot be counted
    // counts as empty (its copy will say why).
    for (const wchar_t* table : kTables) {
      xdo::Value set;
      if (getDataSet(m_meta.opener.get(), m_sourceDir.getData(), table, m_sourceGen, 0, set, 1) ==
          0) {
        uint64_t n = 0;
        countRows(dataSetOf(set), &n);
        progress.total += n;
      }
    }
  }
  int32_t status = copyFiles();
  if (status != 0) return status;
  // X$File and X$Field do not change after their step: the maps are made once, before the first
  // table that refers to files (relations) or fields (occurs, rights), from the lists the copy
  // gathered (the same pairs as reading both dictionaries again would give).
  fileIdMap = matchIdLists(mapLists.sourceFiles, mapLists.targetFiles);
  fieldIdMap = matchFieldLists(mapLists.sourceFields, mapLists.targetFields, fileIdMap);
  leftBehind = objectsLeftBehind(mapLists, fileIdMap, fieldIdMap);
  mapLists = MapLists{};
  xdo::IOpenDataSet* opener = m_meta.opener.get();
  for (const wchar_t* table : {L"X$Attrib", L"X$Relate", L"X$Trigger", L"X$Occurs", L"X$Variant"})
    if ((status = copyPlainTable(table)) != 0) return status;
  if ((status = copyUsers()) != 0) return status;
  for (const wchar_t* table : {L"X$Proc", L"X$View", L"X$Depend"})
    if ((status = copyPlainTable(table)) != 0) return status;
  if (isSecure != 0)
    return updateX$Rights(m_sourceGen, m_targetGen, m_sourceDir, m_targetDir, opener);
  return 0;
}

// Checks the new dictionary, read afresh, against what the copy did: each new table holds the
// rows the component made by itself plus the rows written into it, each source table the rows
// the copy read from it (child tables too: their rows of no parent are read on their own). 0, or
// kStatusCheckFailed after a message.
constexpr int32_t kStatusCheckFailed = static_cast<int32_t>(0x8000FFFE);

int32_t checkTarget(int32_t sourceGen, int32_t targetGen, const qx::String& sourceDir,
                    const qx::String& targetDir, const std::map<std::wstring, uint64_t>& initial) {
  MetaData meta = createMetaData();
  for (const wchar_t* table : kTables) {
    auto tally = copyTallies.find(table);
    const TableTally counted = tally == copyTallies.end() ? TableTally{} : tally->second;
    auto made = initial.find(table);
    const uint64_t expected =
        counted.written + counted.added + (made == initial.end() ? 0 : made->second);

    xdo::Value target;
    int32_t status = getDataSet(meta.opener.get(), targetDir.getData(), table, targetGen, 0,
                                target, 1);
    uint64_t stored = 0;
    if (status == 0) {
      stored = rowCount(dataSetOf(target));
    } else if (status != QX_E_NOTFOUND) {
      reportFailure(kMsgCommitFailed,
                 {qx::String(table), messageText(qx::metadata::statusWords(status))});
      return kStatusCheckFailed;
    }
    if (stored != expected || counted.read != counted.written + counted.skipped) {
      reportFailure(kMsgRowCountMismatch,
                 {qx::String(table), numberText(stored), numberText(counted.written + counted.added),
                  numberText(made == initial.end() ? 0 : made->second),
                  numberText(counted.read), numberText(counted.skipped)});
      return kStatusCheckFailed;
    }
    if (tally == copyTallies.end()) continue;
    xdo::Value source;
    status = getDataSet(meta.opener.get(), sourceDir.getData(), table, sourceGen, 0, source, 1);
    const uint64_t present = status == 0 ? rowCount(dataSetOf(source)) : 0;
    if (present != counted.read) {
      reportFailure(kMsgSourceChanged,
                 {qx::String(table), numberText(present), numberText(counted.read)});
      return kStatusCheckFailed;
    }
  }
  return 0;
}

// Copies the tables into the new dictionary in `targetDir` and checks it: 0, or the status after
// the line that says what failed.
int32_t convertAndCheck(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                        const qx::String& targetDir) {
  std::map<std::wstring, uint64_t> initial;
  int32_t status = 0;
  {
    Pipeline pipeline(sourceGen, targetGen, dir, targetDir);
    status = pipeline.run();
    initial = pipeline.initialRows();
  }
  return status == 0 ? checkTarget(sourceGen, targetGen, dir, targetDir, initial) : status;
}

// One line that counts the rows left out of the new dictionary, by table, when there are any.
void reportLeftOut() {
  flushLeftOut();
  std::string counts;
  for (const auto& [table, tally] : copyTallies) {
    if (tally.leftOut == 0) continue;
    counts += (counts.empty() ? "" : ", ") + std::string(table.begin(), table.end()) + " " +
              std::to_string(tally.leftOut);
  }
  if (!counts.empty()) report(kMsgRowsLeftOutSummary, {messageText(counts)});
}

// The progress line on standard error while it lives, when standard error is a terminal; wiped
// when it ends, so the messages that follow stand alone.
class ShownProgress {
 public:
  ShownProgress() : m_line(qx::ProgressLine::onStandardError()) {
    progress = ConversionProgress{m_line.get(), 0, 0};
  }
  ~ShownProgress() { progress = ConversionProgress{}; }

 private:
  std::unique_ptr<qx::ProgressLine> m_line;
};

// One conversion: the source checked, the build begun, the tables copied and checked, the new
// dictionary put in place.
class Conversion {
 public:
  Conversion(int32_t sourceGen, int32_t targetGen, const qx::String& dir)
      : m_sourceGen(sourceGen), m_targetGen(targetGen), m_dir(dir) {}

  int32_t run();

 private:
  // The status of opening the source's X$File.
  int32_t openSourceKey();
  // Begins the build; 0, or the status the conversion ends with (after its messages).
  int32_t beginBuild();

  const int32_t m_sourceGen;
  const int32_t m_targetGen;
  const qx::String m_dir;
  std::unique_ptr<qx::metadata::DictionaryBuild> m_build;
};

int32_t Conversion::openSourceKey() {
  MetaData meta = createMetaData();
  xdo::Value source;
  return getDataSet(meta.opener.get(), m_dir.getData(), L"X$File", m_sourceGen, 0, source, 1);
}

int32_t Conversion::beginBuild() {
  qx::metadata::BuildOptions options;
  options.permissionsFrom = m_sourceGen;
  options.onWait = [this]() { report(kMsgWaitingForBuild); };
  qx::metadata::BuildReport found;
  const int32_t status = qx::metadata::DictionaryBuild::begin(m_dir.toBytes(), m_targetGen,
                                                              options, &m_build, &found);
  for (const std::string& name : found.cleared)
    report(kMsgLeftoverCleared, {messageText(name)});
  for (const std::string& what : found.leftAlone)
    report(kMsgLeftoverLeftAlone, {messageText(what)});
  if (status == qx::metadata::kStatusTargetExists) {
    // A target dictionary whose key table opens exists (-13; it can be switched to with -V).
    // Anything else under the target's names (a key table that does not open, other files
    // without the key table) is no dictionary: it is named as what it is, and the run fails
    // without the advice to switch to it.
    const std::string key(qx::metadata::fileNameOf(qx::metadata::Table::File, m_targetGen));
    if (!found.damagedKey.empty()) {
      report(kMsgTargetKeyDamaged, {messageText(found.damagedKey)});
      return status;
    }
    if (found.existing.front() != key) {
      std::string names;
      for (const std::string& name : found.existing) names += (names.empty() ? "" : ", ") + name;
      report(kMsgTargetFilesPresent, {messageText(names)});
      return status;
    }
    report(kMsgTargetExists);
    return QX_E_FAIL;
  }
  if (status == qx::kStatusInterrupted) return status;  // nothing was made
  if (status != 0) {
    report(kMsgTargetNotCreated);
    reportFailure(kMsgBuildNotStarted, {messageText(found.failure)});
    isTargetIncomplete = 1;
    return status;
  }
  return 0;
}

int32_t Conversion::run() {
  copyTallies.clear();
  clearFindings();
  if (!dictionaryDirectoryFits(m_dir)) return qx::metadata::kStatusPathTooLong;
  int32_t status = openSourceKey();
  if (status != 0) {
    report(kMsgNoSourceDictionary);
    if (status != QX_E_NOTFOUND)
      reportFailure(kMsgSourceTableUnreadable,
                    {qx::String(L"X$File"), fileText(L"X$File", m_sourceGen),
                     messageText(qx::metadata::statusWords(status))});
    return status;
  }
  status = beginBuild();
  if (status != 0) return status;
  const std::string staging = m_build->stagingDir();
  const qx::String targetDir(staging.c_str(), static_cast<int>(staging.size()), nullptr);
  try {
    ShownProgress shown;
    status = convertAndCheck(m_sourceGen, m_targetGen, m_dir, targetDir);
  } catch (...) {
    isTargetIncomplete = 1;
    throw;
  }
  if (status == 0) {
    qx::metadata::BuildReport found;
    status = m_build->publish(&found);
    if (status != 0) reportFailure(kMsgNotPutInPlace, {messageText(found.failure)});
  }
  if (status != 0) {
    isTargetIncomplete = 1;
    return status;
  }
  reportLeftOut();
  return 0;
}

// The result code an exception stands for.
int32_t codeOf(int32_t code) { return code < 0 && code != QX_E_FAIL ? code : kConversionAborted; }

// Runs a conversion, turning an exception into its result code after a line that says what
// stopped it (unless a line said so already).
template <typename F>
int32_t guardedConversion(F body) {
  int32_t code = kConversionAborted;
  try {
    return body();
  } catch (const xdo::XdoError& e) {
    code = e.getErrorCode();
  } catch (const qx::Exception& e) {
    code = e.getResult();
  } catch (const std::bad_alloc&) {
    code = QX_E_OUTOFMEMORY;
  } catch (...) {
  }
  if (!failureReported())
    reportFailure(kMsgUnexpectedFailure, {messageText(qx::metadata::statusWords(code))});
  return code == QX_E_OUTOFMEMORY ? code : codeOf(code);
}

}  // namespace

int32_t commitWrites(xdo::IDataSet* set) {
  qx::Ref<xdo::IPropertySet> properties;
  int32_t status = set->QueryInterface(IID_XDO_IPropertySet, properties.putVoid());
  if (QX_FAILED(status) || !properties) return QX_FAILED(status) ? status : QX_E_NOINTERFACE;
  xdo::Value id(static_cast<unsigned int>(kCommitProperty));
  xdo::Value on(true);
  status = properties->SetProperty(id.getRecord(), on.getRecord(), 0);
  return status < 0 ? status : 0;
}

MetaData createMetaData() {
  MetaData meta;
  QXRESULT status = QXComCreateObjectByProgID(kMetaDataMgrProgId, nullptr, IID_IMetaDataMgr,
                                              meta.manager.putVoid());
  if (QX_FAILED(status)) throw qx::ResultException(status);
  status = meta.manager->GetOpenDataSet(meta.opener.put());
  if (QX_FAILED(status)) throw qx::ResultException(status);
  if (!meta.opener) throw qx::ResultException(QX_E_POINTER);
  return meta;
}

xdo::IDataSet* dataSetOf(const xdo::Value& v) { return v.getInterface<xdo::IDataSet>(0); }
xdo::IDataItem* dataItemOf(const xdo::Value& v) { return v.getInterface<xdo::IDataItem>(0); }

int32_t getDataSet(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                   int32_t gen, int16_t create, xdo::Value& result, int16_t migrate) {
  int32_t status = openTable(opener, dir, table, gen, create, result, migrate);
  if (status != 0) return status;
  xdo::IDataSet* set = dataSetOf(result);

  // Tell the table whether the database is secured.
  qx::Ref<xdo::IPropertySet> properties;
  if (set && QX_SUCCEEDED(set->QueryInterface(IID_XDO_IPropertySet, properties.putVoid())) &&
      properties) {
    xdo::Value id(static_cast<unsigned int>(kSecuredProperty));
    xdo::Value scratch;
    if (QX_SUCCEEDED(properties->GetProperty(id.getRecord(), scratch.getRecord(), 0))) {
      scratch.clear();
      scratch = xdo::Value(isSecure != 0);
      properties->SetProperty(id.getRecord(), scratch.getRecord(), 0);
    }
  }
  return 0;
}

int32_t openTable(xdo::IOpenDataSet* opener, const wchar_t* dir, const wchar_t* table,
                  int32_t gen, int16_t create, xdo::Value& result, int16_t migrate) {
  xdo::Value parameters;
  const xdo::NamedValue items[] = {
      xdo::NamedValue(L"DdfPath", xdo::Value(dir)),
      xdo::NamedValue(L"TableName", xdo::Value(table)),
      xdo::NamedValue(L"Version", xdo::Value(static_cast<int>(gen))),
      xdo::NamedValue(L"Create", xdo::Value(create != 0)),
      xdo::NamedValue(L"Migrate", xdo::Value(migrate != 0)),
  };
  for (const xdo::NamedValue& item : items)
    parameters.addObject(item.getRecord(), xdo::XDO_VT_NAMEDVALUE);

  int32_t status = opener->Open(parameters.getRecord(), 0, IID_XDO_IDataSet, result.getRecord());
  if (status != 0) return status;
  dataSetOf(result);  // throws when the open gave no data set
  return 0;
}

}  // namespace mdconv

int32_t convertData(int32_t sourceGen, int32_t targetGen, const qx::String& dir) {
  return mdconv::guardedConversion(
      [&]() { return mdconv::Conversion(sourceGen, targetGen, dir).run(); });
}

namespace mdconv {

int32_t convertInto(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                    const qx::String& scratchDir) {
  return guardedConversion([&]() {
    copyTallies.clear();
    clearFindings();
    const int32_t status = convertAndCheck(sourceGen, targetGen, dir, scratchDir);
    if (status == 0) reportLeftOut();
    return status;
  });
}

}  // namespace mdconv

namespace mdconv {

int32_t securityFlag(int32_t gen, const qx::String& dir, bool* secured) {
  MetaData meta = createMetaData();
  xdo::Value table;
  int32_t status = openTable(meta.opener.get(), dir.getData(), L"X$File", gen, 0, table, 1);
  if (status != 0) return status;
  qx::Ref<xdo::IPropertySet> properties;
  status = dataSetOf(table)->QueryInterface(IID_XDO_IPropertySet, properties.putVoid());
  if (QX_FAILED(status)) return status;
  xdo::Value id(static_cast<unsigned int>(kSecuredProperty));
  xdo::Value value;
  status = properties->GetProperty(id.getRecord(), value.getRecord(), 0);
  if (QX_FAILED(status)) return status;
  unsigned flag = 0;
  if (value.getCount() != 0) castValToUInt(value, 0, &flag);
  *secured = flag != 0;
  return 0;
}

}  // namespace mdconv

bool dictionarySecured(int32_t gen, const qx::String& dir, bool* secured) {
  try {
    return mdconv::securityFlag(gen, dir, secured) == 0;
  } catch (...) {
    return false;
  }
}

bool dictionaryDirectoryFits(const qx::String& dir) {
  // A directory whose build directory's files would have paths longer than the system takes.
  size_t length = 0;
  try {
    length = dir.toBytes().size();
  } catch (...) {
    return true;  // not text in the default encoding: opening it says so
  }
  if (length <= qx::metadata::kMaxDirectoryBytes) return true;
  mdconv::reportFailure(mdconv::kMsgDirectoryTooLong,
                        {mdconv::numberText(length),
                         mdconv::numberText(qx::metadata::kMaxDirectoryBytes)});
  return false;
}

bool keyDDFExists(int32_t gen, const qx::String& dir) {
  try {
    mdconv::MetaData meta = mdconv::createMetaData();
    for (const wchar_t* table : {L"X$File", L"X$Field", L"X$Index"}) {
      xdo::Value result;
      if (mdconv::getDataSet(meta.opener.get(), dir.getData(), table, gen, 0, result, 1) != 0)
        return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}
