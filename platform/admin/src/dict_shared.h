// What the `qxadm dict` commands share: the component object of one dictionary, its texts and
// security flag, a table read whole into JSON rows, the JSON of one column's value, and the
// checks of a dictionary directory. Each command is in its own file (dict_load.cpp, ...).
#ifndef QX_ADMIN_DICT_SHARED_H_
#define QX_ADMIN_DICT_SHARED_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "commands.h"
#include "qx/metadata/component.h"
#include "qx/metadata/layout.h"
#include "qx/metadata/open_parameters.h"
#include "qx/metadata/store.h"
#include "xdo/xdo.h"

namespace qxadm::dict {

namespace md = qx::metadata;
using json = nlohmann::ordered_json;

constexpr const char* kDictUsage = "dict";

// An error of one row and column of the input; the message names them.
struct DictError {
  std::string message;
};

// Paths and names reach the component as wide text in the default encoding, as the programs pass
// them, so that a directory with non-ASCII characters in its name is the same directory.
std::wstring wide(const std::string& s);
std::string hexOf(const std::string& bytes);
bool fromHex(const std::string& hex, std::string* out);
// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& s);
std::string statusText(QXRESULT r);

// One component object and its opener, released on scope exit.
class Dictionary {
 public:
  Dictionary(const std::string& dir, int gen) : m_dir(wide(dir)), m_gen(gen) {
    if (QXMetaDataMgrCreate(IID_IMetaDataMgr, reinterpret_cast<void**>(&m_mgr)) < 0 ||
        m_mgr->GetOpenDataSet(&m_opener) < 0)
      throw DictError{"the metadata component cannot be created"};
  }
  ~Dictionary() {
    if (m_opener) m_opener->Release();
    if (m_mgr) m_mgr->Release();
  }
  Dictionary(const Dictionary&) = delete;
  Dictionary& operator=(const Dictionary&) = delete;

  QXRESULT open(std::string_view table, bool create, xdo::Value& result) {
    std::wstring t = wide(std::string(table));
    xdo::Value params = qx::metadata::tableOpenParameters(m_dir.c_str(), t.c_str(), m_gen, create);
    return m_opener->Open(params.getRecord(), 0, IID_XDO_IDataSet, result.getRecord());
  }

 private:
  std::wstring m_dir;
  int m_gen;
  IMetaDataMgr* m_mgr = nullptr;
  xdo::IOpenDataSet* m_opener = nullptr;
};

QXRESULT setSecured(xdo::IDataSet* set, bool secured);
bool getSecured(xdo::IDataSet* set);

json jsonOf(const md::Column& c, xdo::Value& v);

// One table of a dictionary as read: the status of its open (QX_E_NOTFOUND: the table is
// missing) or of the fetch that stopped its rows, its rows in the shape dump writes (the
// dictionary's own rows included), and the dictionary's security flag.
struct TableRead {
  QXRESULT status = 0;
  json rows = json::array();
  bool secured = false;
};

TableRead readTable(Dictionary& dict, md::Table table, int gen);

// A dictionary directory whose path is longer than dictionaries are read and built in is refused
// before anything is done, naming the limit.
bool directoryFits(const std::string& dir, Io& io);
// DIR GEN of a command that reads a dictionary (dump, check): 0 with *gen set, else the exit
// status after the reason on io.err.
int readerArguments(const Args& args, const char* command, Io& io, int* gen);

// The commands, each in its own file.
int load(const Args& args, Io& io);
int dump(const Args& args, Io& io);
int check(const Args& args, Io& io);
int plan(const Args& args, Io& io);

}  // namespace qxadm::dict

#endif  // QX_ADMIN_DICT_SHARED_H_
