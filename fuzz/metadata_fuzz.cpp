// The metadata component opening and reading a dictionary table file made of the input. Byte 0
// chooses the table (modulo 13), byte 1 the generation (bit 0: generation 2) and whether a row
// is then inserted (bit 1) and the security property set (bit 2); the rest is the file, written
// under the table's file name in a scratch directory. Every row is fetched and every column read
// (streams to their end), and each row's child table is opened.
//
// A damaged file must be refused or read; nothing may crash, leak or read out of bounds, and no
// side file (-journal, -wal, -shm) may be left beside the table when the component is released.
#include <stdint.h>

#include <string>

#include "fuzz_support.h"
#include "qx/metadata/component.h"
#include "qx/metadata/layout.h"
#include "qx/metadata/open_parameters.h"
#include "qx/object.h"
#include "xdo/bookmark.h"
#include "xdo/interfaces.h"
#include "xdo/namedvalue.h"
#include "xdo/value.h"
#include "xdo/xdoerror.h"

namespace {

using qx::metadata::Table;

const wchar_t* childOf(Table table) {
  switch (table) {
    case Table::File: return L"@@X$Field";
    case Table::Field: return L"@@X$Index";
    case Table::User: return L"@@X$Rights";
    default: return nullptr;
  }
}

void readColumns(xdo::IDataItem* item) {
  xdo::Value columns;
  if (item->GetValues(columns.getRecord()) != 0) return;
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    xdo::Value& v = columns.getNamedValue(i).getValue();
    if (v.getType() == xdo::XDO_VT_STREAM && v.getCount() > 0) {
      xdo::IStream* s = v.getInterface<xdo::IStream>(0);
      char buf[256];
      uint32_t got = 0;
      uint32_t total = 0;
      s->Rewind();
      while (s->Read(buf, sizeof buf, &got) == 0 && got > 0) {
        total += got;
        if (total > (1u << 24)) qxfuzz::fuzzFail("a stream does not end");
      }
    } else if (v.getType() == xdo::XDO_VT_BINARY && v.getCount() > 0) {
      uint32_t n = 0;
      const uint8_t* b = v.getBinary(0, &n);
      volatile uint8_t sum = 0;
      for (uint32_t k = 0; k < n; ++k) sum = sum + b[k];
    }
  }
}

void readAll(xdo::IDataSet* set, Table table, int depth) {
  xdo::Value count;
  set->GetCount(count.getRecord());
  xdo::Value row;
  QXRESULT st = set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                           row.getRecord());
  for (int rows = 0; st == 0 && rows < 10000; ++rows) {
    if (row.getCount() == 0 || row.getType() != xdo::XDO_VT_DATAITEM)
      qxfuzz::fuzzFail("a fetch succeeded without a row");
    xdo::IDataItem* item = row.getInterface<xdo::IDataItem>(0);
    readColumns(item);
    if (const wchar_t* child = childOf(table); child != nullptr && depth == 0) {
      xdo::Value name(child);
      xdo::Value childSet;
      if (item->OpenChild(name.getRecord(), IID_XDO_IDataSet, childSet.getRecord(), 0) == 0 &&
          childSet.getCount() > 0)
        readAll(childSet.getInterface<xdo::IDataSet>(0), table, depth + 1);
    }
    row.clear();
    st = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord());
  }
}

void insertRow(xdo::IDataSet* set) {
  xdo::Value row;
  if (set->NewItem(0, IID_XDO_IDataItem, row.getRecord()) != 0 || row.getCount() == 0) return;
  xdo::IDataItem* item = row.getInterface<xdo::IDataItem>(0);
  xdo::Value columns;
  if (item->GetValues(columns.getRecord()) != 0) return;
  item->SetValues(columns.getRecord());
  xdo::Value error;
  item->Insert(error.getRecord());
}

void setSecured(xdo::IDataSet* set) {
  qx::Ref<xdo::IPropertySet> properties;
  if (set->QueryInterface(IID_XDO_IPropertySet, properties.putVoid()) < 0 || !properties) return;
  uint32_t id = kPropertySecured;
  xdo::Value idValue;
  idValue.addPrimitive(&id, xdo::XDO_VT_ULONG, 0);
  xdo::Value current;
  if (properties->GetProperty(idValue.getRecord(), current.getRecord(), 0) < 0) return;
  xdo::Value on(true);
  properties->SetProperty(idValue.getRecord(), on.getRecord(), 0);
}

void run(const std::string& dir, Table table, int generation, bool insert, bool secure) {
  qx::Ref<IMetaDataMgr> manager;
  if (QXMetaDataMgrCreate(IID_IMetaDataMgr, manager.putVoid()) < 0) qxfuzz::fuzzFail("create");
  qx::Ref<xdo::IOpenDataSet> opener;
  if (manager->GetOpenDataSet(opener.put()) < 0) qxfuzz::fuzzFail("opener");
  std::wstring wdir = qxfuzz::wide(dir);
  std::string tableName(qx::metadata::tableName(table));
  std::wstring wtable = qxfuzz::wide(tableName);
  xdo::Value parameters =
      qx::metadata::tableOpenParameters(wdir.c_str(), wtable.c_str(), generation, false);
  xdo::Value result;
  if (opener->Open(parameters.getRecord(), 0, IID_XDO_IDataSet, result.getRecord()) != 0) return;
  if (result.getCount() == 0 || result.getType() != xdo::XDO_VT_DATASET)
    qxfuzz::fuzzFail("an open succeeded without a data set");
  xdo::IDataSet* set = result.getInterface<xdo::IDataSet>(0);
  readAll(set, table, 0);
  if (secure) setSecured(set);
  if (insert) insertRow(set);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const Table table = static_cast<Table>(data[0] % qx::metadata::kTableCount);
  const int generation = (data[1] & 1) ? qx::metadata::kGenerationTwo : qx::metadata::kGenerationOne;
  const qxfuzz::Scratch& scratch = qxfuzz::Scratch::get();
  scratch.clear();
  const std::string dir = scratch.file("dict");
  mkdir(dir.c_str(), 0700);
  const std::string file = dir + "/" + std::string(qx::metadata::fileNameOf(table, generation));
  if (!qxfuzz::writeFile(file, std::string_view(reinterpret_cast<const char*>(data) + 2, size - 2)))
    return 0;
  try {
    run(dir, table, generation, (data[1] & 2) != 0, (data[1] & 4) != 0);
  } catch (const xdo::XdoError&) {
    qxfuzz::fuzzFail("a value of the component's did not read as it said");
  }
  for (const char* suffix : {"-journal", "-wal", "-shm"})
    if (access((file + suffix).c_str(), F_OK) == 0) qxfuzz::fuzzFail("a side file was left");
  return 0;
}
