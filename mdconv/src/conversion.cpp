// The conversion pipeline: the system tables of one dictionary generation copied, in their fixed
// order, into a new dictionary of the other generation in the same directory.
#include <new>

#include "conversion_internal.h"
#include "mdconv/conversion.h"
#include "mdconv/logger.h"
#include "mdconv/message_bundle.h"
#include "qx/component.h"
#include "qx/exception.h"
#include "xdo/xdoerror.h"

namespace mdconv {

namespace {

const wchar_t kMetaDataMgrProgId[] = L"Corvane.MetaDataMgr";

// Messages of the pipeline.
constexpr int32_t kMsgNoSourceDictionary = -12;
constexpr int32_t kMsgTargetExists = -13;
constexpr int32_t kMsgTargetNotCreated = -14;

// The result of a conversion stopped by an exception: never QX_E_FAIL, which the driver reserves
// for a target dictionary that exists already.
constexpr int32_t kConversionAborted = static_cast<int32_t>(0x8000FFFF);

void logMessage(CMessageBundle& messages, int32_t code) {
  qx::String text;
  messages.getErrorMessage(code, text);
  qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
  logger->logError(qx::String(text));
}

// A value of one XDO_VT_WSTRING cell per name.
xdo::Value nameList(std::initializer_list<const wchar_t*> names) {
  xdo::Value list;
  for (const wchar_t* name : names) list.addPrimitive(name, xdo::XDO_VT_WSTRING, -1);
  return list;
}

class Pipeline {
 public:
  Pipeline(int32_t sourceGen, int32_t targetGen, const qx::String& dir)
      : m_sourceGen(sourceGen), m_targetGen(targetGen), m_dir(dir), m_meta(createMetaData()),
        m_messages(qx::adopt(new CMessageBundle())) {}

  int32_t run();
  // True once the target X$File exists: from then on an interrupted run leaves a partial target.
  bool targetStarted() const { return m_targetStarted; }

 private:
  int32_t openSource(const wchar_t* table) {
    m_source.clear();
    return getDataSet(m_meta.opener.get(), m_dir.getData(), table, m_sourceGen, 0, m_source, 1);
  }
  int32_t openTarget(const wchar_t* table, int16_t create) {
    m_target.clear();
    return getDataSet(m_meta.opener.get(), m_dir.getData(), table, m_targetGen, create, m_target,
                      1);
  }
  void release() {
    m_source.clear();
    m_target.clear();
  }
  int32_t copyFiles();
  // A table copied without child tables. 0 also when the source table is missing or its copy
  // failed; the create status when the target table cannot be made.
  int32_t copyPlainTable(const wchar_t* table);
  int32_t copyUsers();

  const int32_t m_sourceGen;
  const int32_t m_targetGen;
  const qx::String m_dir;
  MetaData m_meta;
  qx::Ref<CMessageBundle> m_messages;
  xdo::Value m_source;
  xdo::Value m_target;
  bool m_targetStarted = false;
};

int32_t Pipeline::copyFiles() {
  int32_t status = openSource(L"X$File");
  if (status != 0) {
    logMessage(*m_messages, kMsgNoSourceDictionary);
    return status;
  }
  if (openTarget(L"X$File", 0) == 0) {
    release();
    logMessage(*m_messages, kMsgTargetExists);
    return QX_E_FAIL;
  }
  status = openTarget(L"X$File", 1);
  if (status != 0) {
    logMessage(*m_messages, kMsgTargetNotCreated);
    isTargetIncomplete = 1;
    return status;
  }
  m_targetStarted = true;
  xdo::Value children = nameList({L"@@X$Field"});
  xdo::Value fieldChildren = nameList({L"@@X$Index"});
  xdo::Value* grandChildren[] = {&fieldChildren};
  status = copyDataSet(dataSetOf(m_source), dataSetOf(m_target), &children, grandChildren);
  release();
  if (status != 0) isTargetIncomplete = 1;
  return status;
}

// An absent source table is skipped. A table that is present but cannot be read, or whose copy
// fails (a damaged file, a full disk), stops the conversion with the target marked incomplete:
// a dictionary must never be reported as converted with a table or rows left out.
int32_t Pipeline::copyPlainTable(const wchar_t* table) {
  int32_t status = openSource(table);
  if (status == QX_E_NOTFOUND) return 0;
  if (status == 0) status = openTarget(table, 1);
  if (status == 0) status = copyDataSet(dataSetOf(m_source), dataSetOf(m_target), nullptr, nullptr);
  release();
  if (status != 0) isTargetIncomplete = 1;
  return status;
}

int32_t Pipeline::copyUsers() {
  int32_t status = openSource(L"X$User");
  if (status == QX_E_NOTFOUND) return 0;
  if (status != 0) {
    isTargetIncomplete = 1;
    release();
    return status;
  }
  status = openTarget(L"X$Rights", 1);
  if (status != 0) {
    isTargetIncomplete = 1;
    release();
    return status;
  }
  m_target.clear();  // the rights table only has to exist; its rows come as children of users
  status = openTarget(L"X$User", 1);
  if (status != 0) {
    isTargetIncomplete = 1;
    release();
    return status;
  }
  xdo::Value children = nameList({L"@@X$Rights"});
  xdo::Value* grandChildren[] = {nullptr};
  status = copyDataSet(dataSetOf(m_source), dataSetOf(m_target), &children, grandChildren);
  release();
  if (status != 0) isTargetIncomplete = 1;
  return status;
}

int32_t Pipeline::run() {
  int32_t status = copyFiles();
  if (status != 0) return status;
  if ((status = copyPlainTable(L"X$Attrib")) != 0) return status;
  // Relations refer to files by identifier: the file map must exist before they are copied.
  GetFileIds(m_sourceGen, m_targetGen, m_dir);
  if ((status = copyPlainTable(L"X$Relate")) != 0) return status;
  GetFileIds(m_sourceGen, m_targetGen, m_dir);
  if ((status = copyPlainTable(L"X$Trigger")) != 0) return status;
  GetFileIds(m_sourceGen, m_targetGen, m_dir);
  GetFieldIdForCobol(m_sourceGen, m_targetGen, m_dir);
  if ((status = copyPlainTable(L"X$Occurs")) != 0) return status;
  if ((status = copyPlainTable(L"X$Variant")) != 0) return status;
  if ((status = copyUsers()) != 0) return status;
  if ((status = copyPlainTable(L"X$Proc")) != 0) return status;
  if ((status = copyPlainTable(L"X$View")) != 0) return status;
  if ((status = copyPlainTable(L"X$Depend")) != 0) return status;
  if (isSecure != 0) return updateX$Rights(m_sourceGen, m_targetGen, m_dir);
  return 0;
}

// The result code an exception stands for.
int32_t codeOf(int32_t code) { return code < 0 && code != QX_E_FAIL ? code : kConversionAborted; }

}  // namespace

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

}  // namespace mdconv

int32_t convertData(int32_t sourceGen, int32_t targetGen, const qx::String& dir) {
  bool targetStarted = false;
  try {
    mdconv::Pipeline pipeline(sourceGen, targetGen, dir);
    try {
      return pipeline.run();
    } catch (...) {
      targetStarted = pipeline.targetStarted();
      throw;
    }
  } catch (const xdo::XdoError& e) {
    if (targetStarted) isTargetIncomplete = 1;
    return mdconv::codeOf(e.getErrorCode());
  } catch (const qx::Exception& e) {
    if (targetStarted) isTargetIncomplete = 1;
    return mdconv::codeOf(e.getResult());
  } catch (const std::bad_alloc&) {
    if (targetStarted) isTargetIncomplete = 1;
    return QX_E_OUTOFMEMORY;
  } catch (...) {
    if (targetStarted) isTargetIncomplete = 1;
    return mdconv::kConversionAborted;
  }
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
