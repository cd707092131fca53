// qxadm dict: load a dictionary from JSON, dump it as JSON, check its tables. Everything goes
// through the metadata component's interfaces, in-process, as the conversion uses them.
//
// The JSON shape (load reads what dump writes):
//   {"generation": 1, "secured": false,
//    "tables": {"X$File": [{"Xf$Id": 14, "Xf$Name": "CUSTOMER", ...}, ...], ...}}
// Tables are flat (a child row names its parent by identifier); integers are numbers, texts
// and streams strings, records {"hex": "..."}; a text or stream that is not UTF-8 is written
// as {"hex": "..."} too. A column left out keeps the component's default (identifiers: the next
// free one). The rows the dictionary writes about itself (X$File rows with Xf$Flags 16 and
// their X$Field rows) are not dumped: load makes them again.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "dict_json.h"
#include "dict_integrity.h"
#include "mdconv/plan.h"
#include "qx/exception.h"
#include "qx/interrupt.h"
#include "qx/metadata/build.h"
#include "qx/metadata/component.h"
#include "qx/metadata/layout.h"
#include "qx/metadata/store.h"
#include "qx/progress.h"
#include "qx/string.h"
#include "qx/text.h"
#include "xdo/xdo.h"
#if defined(QX_ADMIN_HAVE_SECURITY)
#include "security/password_record.h"
#endif

namespace qxadm {
namespace {

namespace md = qx::metadata;
using json = nlohmann::ordered_json;

constexpr const char* kDictUsage = "dict";

// An error of one row and column of the input; the message names them.
struct DictError {
  std::string message;
};

// Paths and names reach the component as wide text in the default encoding, as the programs pass
// them, so that a directory with non-ASCII characters in its name is the same directory.
std::wstring wide(const std::string& s) {
  try {
    return qx::String(s.c_str(), static_cast<int>(s.size()), nullptr).str();
  } catch (const qx::Exception&) {
    throw DictError{"not text in the default encoding: " + s};
  }
}

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

bool fromHex(const std::string& hex, std::string* out) {
  if (hex.size() % 2) return false;
  out->clear();
  for (size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out->push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isUtf8(const std::string& s) {
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = s[i];
    int more;
    uint32_t cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07;
    } else {
      return false;
    }
    if (s.size() - i <= static_cast<size_t>(more)) return false;
    for (int k = 1; k <= more; ++k) {
      const unsigned char t = s[i + k];
      if ((t >> 6) != 2) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ||
        (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += more + 1;
  }
  return true;
}

std::string statusText(QXRESULT r) {
  return r == QX_E_NOTFOUND ? "missing" : md::statusWords(r);
}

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
    xdo::Value params;
    params.append(xdo::Value(xdo::NamedValue(L"DdfPath", xdo::Value(m_dir.c_str()))));
    params.append(xdo::Value(xdo::NamedValue(L"TableName", xdo::Value(t.c_str()))));
    params.append(xdo::Value(xdo::NamedValue(L"Version", xdo::Value(m_gen))));
    params.append(xdo::Value(xdo::NamedValue(L"Create", xdo::Value(create))));
    params.append(xdo::Value(xdo::NamedValue(L"Migrate", xdo::Value(true))));
    return m_opener->Open(params.getRecord(), 0, IID_XDO_IDataSet, result.getRecord());
  }

 private:
  std::wstring m_dir;
  int m_gen;
  IMetaDataMgr* m_mgr = nullptr;
  xdo::IOpenDataSet* m_opener = nullptr;
};

QXRESULT setSecured(xdo::IDataSet* set, bool secured) {
  xdo::IPropertySet* props = nullptr;
  QXRESULT r = set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props));
  if (r < 0) return r;
  r = props->SetProperty(xdo::Value(kPropertySecured).getRecord(), xdo::Value(secured).getRecord(),
                         0);
  props->Release();
  return r;
}

bool getSecured(xdo::IDataSet* set) {
  xdo::IPropertySet* props = nullptr;
  if (set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props)) < 0) return false;
  xdo::Value v;
  QXRESULT r = props->GetProperty(xdo::Value(kPropertySecured).getRecord(), v.getRecord(), 0);
  props->Release();
  return r >= 0 && v.getCount() && v.getULong(0) != 0;
}

// ---- load ---------------------------------------------------------------------------------

// A column's value from JSON, checked against the column; throws DictError naming `where`.
md::Datum datumFromJson(const md::Column& c, const json& j, int gen, const std::string& where) {
  md::Datum d;
  auto fail = [&](const std::string& why) { return DictError{where + ": " + why}; };
  switch (c.kind) {
    case md::ColumnKind::UChar:
    case md::ColumnKind::UShort:
    case md::ColumnKind::ULong:
    case md::ColumnKind::Long: {
      if (!j.is_number_integer()) throw fail("an integer is expected");
      if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        if (u > 0xFFFFFFFFull) throw fail("the number does not fit the column");
        d.number = static_cast<int64_t>(u);
      } else {
        d.number = j.get<int64_t>();
      }
      if (md::checkDatum(c, d) < 0) throw fail("the number does not fit the column");
      return d;
    }
    case md::ColumnKind::Text:
    case md::ColumnKind::Stream:
      if (j.is_string()) {
        d.bytes = j.get<std::string>();
        if (d.bytes.find('\0') != std::string::npos) throw fail("a text holds no zero byte");
        if (c.kind == md::ColumnKind::Stream) d.bytes.push_back('\0');  // stored terminated
      } else if (j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string()) {
        if (!fromHex(j["hex"].get<std::string>(), &d.bytes)) throw fail("invalid hex digits");
      } else {
        throw fail("a string or {\"hex\": ...} is expected");
      }
      if (md::checkDatum(c, d) < 0)
        throw fail((c.kind == md::ColumnKind::Text ? "text" : "stream") +
                   std::string(" longer than ") + std::to_string(c.size) + " bytes");
      return d;
    case md::ColumnKind::Binary:
      if (j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string()) {
        if (!fromHex(j["hex"].get<std::string>(), &d.bytes)) throw fail("invalid hex digits");
      } else if (c.name == "Xu$Password" && j.is_object() && j.size() == 1 && j.contains("plain") &&
                 j["plain"].is_string()) {
        std::string plain = j["plain"].get<std::string>();
#if defined(QX_ADMIN_HAVE_SECURITY)
        QXRESULT r;
        if (gen == md::kGenerationOne) {
          qx::security::TraditionalRecord rec;
          r = qx::security::makeTraditionalRecord(plain, rec);
          d.bytes.assign(rec.begin(), rec.end());
        } else {
          qx::security::PasswordRecord rec;
          r = qx::security::makeLongPasswordRecord(plain, rec);
          d.bytes.assign(rec.begin(), rec.end());
        }
        if (r < 0) throw fail("the password cannot be encoded (" + statusText(r) + ")");
#else
        (void)plain;
        throw fail("plain passwords cannot be encoded for generation " + std::to_string(gen) +
                   " by this build; give the stored record as {\"hex\": ...}");
#endif
      } else {
        throw fail("{\"hex\": ...} is expected");
      }
      if (md::checkDatum(c, d) < 0)
        throw fail("a record of " + std::to_string(c.size) + " bytes is expected, not " +
                   std::to_string(d.bytes.size()));
      return d;
    case md::ColumnKind::Ident:
      break;
  }
  throw fail("unsupported column");
}

// One row to insert: the columns given, by position.
using RowValues = std::map<int, md::Datum>;

struct Plan {
  bool secured = false;
  std::vector<std::pair<md::Table, std::vector<RowValues>>> tables;  // in catalogue order
};

Plan planFromJson(const json& doc, int gen) {
  Plan plan;
  if (!doc.is_object()) throw DictError{"the document must be a JSON object"};
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key() != "generation" && it.key() != "tables" && it.key() != "secured")
      throw DictError{"unknown key \"" + it.key() + "\""};
  if (doc.contains("generation") &&
      (!doc["generation"].is_number_integer() || doc["generation"].get<int64_t>() != gen))
    throw DictError{"\"generation\" does not match the generation " + std::to_string(gen)};
  if (doc.contains("secured")) {
    if (!doc["secured"].is_boolean()) throw DictError{"\"secured\" must be true or false"};
    plan.secured = doc["secured"].get<bool>();
  }
  if (!doc.contains("tables") || !doc["tables"].is_object())
    throw DictError{"\"tables\" must be an object of tables"};
  const json& tables = doc["tables"];
  std::map<int, std::vector<RowValues>> byTable;
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    md::Table table;
    if (!md::tableByName(it.key(), &table)) throw DictError{"unknown table \"" + it.key() + "\""};
    const md::TableLayout& layout = md::layoutOf(table, gen);
    if (!it.value().is_array()) throw DictError{it.key() + ": an array of rows is expected"};
    std::vector<RowValues> rows;
    int number = 0;
    for (const json& row : it.value()) {
      ++number;
      std::string rowWhere = it.key() + " row " + std::to_string(number);
      if (!row.is_object()) throw DictError{rowWhere + ": an object of columns is expected"};
      RowValues values;
      for (auto col = row.begin(); col != row.end(); ++col) {
        int index = layout.columnIndex(col.key());
        std::string where = rowWhere + ", column " + col.key();
        if (index < 0)
          throw DictError{where + ": no such column in generation " + std::to_string(gen)};
        values[index] = datumFromJson(layout.columns[index], col.value(), gen, where);
      }
      rows.push_back(std::move(values));
    }
    byTable[static_cast<int>(table)] = std::move(rows);
  }
  // The key tables always; X$File first, so the others find their files.
  byTable.try_emplace(static_cast<int>(md::Table::File));
  byTable.try_emplace(static_cast<int>(md::Table::Field));
  byTable.try_emplace(static_cast<int>(md::Table::Index));
  for (auto& [t, rows] : byTable)
    plan.tables.emplace_back(static_cast<md::Table>(t), std::move(rows));
  return plan;
}

void insertRow(xdo::IDataSet* set, const md::TableLayout& layout, const RowValues& row,
               const std::string& where) {
  xdo::Value item;
  QXRESULT r = set->NewItem(0, IID_XDO_IDataItem, item.getRecord());
  if (r < 0) throw DictError{where + ": no new row (" + statusText(r) + ")"};
  auto* it = item.getInterface<xdo::IDataItem>(0);
  xdo::Value values;
  if ((r = it->GetValues(values.getRecord())) < 0) throw DictError{where + ": " + statusText(r)};
  for (const auto& [index, d] : row) {
    const md::Column& c = layout.columns[index];
    xdo::Value& v = values.getNamedValue(index).getValue();
    switch (c.kind) {
      case md::ColumnKind::UChar:
        v.clear();
        v.append(xdo::Value(static_cast<unsigned char>(d.number)));
        break;
      case md::ColumnKind::UShort:
        v.clear();
        v.append(xdo::Value(static_cast<unsigned short>(d.number)));
        break;
      case md::ColumnKind::ULong:
        v.clear();
        v.append(xdo::Value(static_cast<unsigned int>(d.number)));
        break;
      case md::ColumnKind::Long:
        v.clear();
        v.append(xdo::Value(static_cast<int>(d.number)));
        break;
      case md::ColumnKind::Text:
        v.clear();
        v.append(xdo::Value(d.bytes.c_str()));
        break;
      case md::ColumnKind::Binary:
        v.clear();
        v.addPrimitive(d.bytes.data(), xdo::XDO_VT_BINARY, static_cast<int>(d.bytes.size()));
        break;
      case md::ColumnKind::Stream: {
        auto* s = v.getInterface<xdo::IStream>(0);
        if (s->Reset() < 0 || s->Write(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())) < 0)
          throw DictError{where + ", column " + std::string(c.name) +
                          ": the stream cannot be written"};
        break;
      }
      case md::ColumnKind::Ident:
        break;
    }
  }
  if ((r = it->SetValues(values.getRecord())) < 0)
    throw DictError{where + ": the values are refused (" + statusText(r) + ")"};
  xdo::Value error;
  if ((r = it->Insert(error.getRecord())) < 0) {
    if (error.getCount() && error.getXdoError(0).getAppError() == md::kAppErrorDuplicate)
      throw DictError{where + ": a row with the same key is already stored"};
    throw DictError{where + ": the row cannot be stored (" + statusText(r) + ")"};
  }
}

QXRESULT commitWrites(xdo::IDataSet* set) {
  xdo::IPropertySet* props = nullptr;
  QXRESULT r = set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props));
  if (r < 0) return r;
  r = props->SetProperty(xdo::Value(kPropertyCommit).getRecord(), xdo::Value(true).getRecord(), 0);
  props->Release();
  return r;
}

uint64_t rowCount(xdo::IDataSet* set, const std::string& table) {
  xdo::Value count;
  QXRESULT r = set->GetCount(count.getRecord());
  if (r < 0 || count.getCount() == 0)
    throw DictError{table + ": the rows cannot be counted (" + statusText(r) + ")"};
  return count.getULong(0);
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// Writes the planned tables into the build directory `staging`, commits them and reads them back:
// each table must hold the rows the component made by itself plus those loaded. `progress`, when
// given, shows the table and the rows written of all.
void writeTables(const std::string& staging, int gen, const Plan& plan,
                 qx::ProgressLine* progress) {
  std::map<std::string, uint64_t> expected;
  uint64_t total = 0, done = 0;
  for (const auto& [table, rows] : plan.tables) total += rows.size();
  {
    Dictionary dict(staging, gen);
    std::vector<xdo::Value> open(plan.tables.size());
    for (size_t i = 0; i < plan.tables.size(); ++i) {
      const auto& [table, rows] = plan.tables[i];
      const md::TableLayout& layout = md::layoutOf(table, gen);
      const std::string name(layout.name);
      QXRESULT r = dict.open(layout.name, true, open[i]);
      if (r < 0) throw DictError{name + ": cannot be created (" + statusText(r) + ")"};
      auto* set = open[i].getInterface<xdo::IDataSet>(0);
      if ((r = setSecured(set, plan.secured)) < 0)
        throw DictError{name + ": the security flag cannot be set"};
      expected[name] = rowCount(set, name) + rows.size();
      int number = 0;
      for (const RowValues& row : rows) {
        insertRow(set, layout, row, name + " row " + std::to_string(++number));
        if (progress) progress->update(name, ++done, total);
      }
    }
    if (!open.empty()) {
      QXRESULT r = commitWrites(open.front().getInterface<xdo::IDataSet>(0));
      if (r < 0) throw DictError{"the loaded rows cannot be committed (" + statusText(r) + ")"};
    }
  }
  Dictionary check(staging, gen);
  for (const auto& [name, rows] : expected) {
    xdo::Value h;
    QXRESULT r = check.open(name, false, h);
    if (r < 0) throw DictError{name + ": cannot be read back (" + statusText(r) + ")"};
    const uint64_t stored = rowCount(h.getInterface<xdo::IDataSet>(0), name);
    if (stored != rows)
      throw DictError{name + ": " + std::to_string(stored) + " rows stored where " +
                      std::to_string(rows) + " were written"};
  }
}

bool directoryFits(const std::string& dir, Io& io);
bool loadedRowsSound(const std::string& staging, int gen, const Plan& plan, const std::string& file,
                     Io& io);

// The dictionary is built in a private directory beside its tables and put in place whole, its
// X$File last; a failed or interrupted load leaves nothing of it (qx/metadata/build.h). Rows that
// `dict check` would name (a row whose parent does not exist, a reference to nothing, a key two
// rows share, a row unusual for the dictionary's own tables) are refused, each named.
int loadDictionary(const Args& args, Io& io) {
  if (args.size() != 4) return usageError(io, kDictUsage, "dict load needs DIR GEN FILE.json");
  const std::string& dir = args[1];
  int gen = args[2] == "1" ? 1 : args[2] == "2" ? 2 : 0;
  if (!gen) return usageError(io, kDictUsage, "GEN must be 1 or 2");
  // Shown while the rows are written; its time counts from here.
  std::unique_ptr<qx::ProgressLine> progress;
  if (io.terminalError) progress = qx::ProgressLine::onStandardError();
  std::ifstream in(args[3], std::ios::binary);
  if (!in) return failure(io, args[3] + ": cannot be read");
  json doc;
  std::string why;
  if (!readDictionaryJson(in, &doc, &why)) return failure(io, args[3] + ": " + why);
  Plan plan;
  try {
    plan = planFromJson(doc, gen);
  } catch (const DictError& e) {
    return failure(io, args[3] + ": " + e.message);
  }
  if (!directoryFits(dir, io)) return kExitFailure;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0)
    return failure(io, dir + (errno == ENOENT ? ": no such directory" : ": cannot be read"));
  if (!S_ISDIR(st.st_mode)) return failure(io, dir + ": not a directory");

  md::BuildOptions options;
  options.onWait = [&io, &dir](long holder) {
    io.err << "qxadm: another dictionary build in " << qx::escapeControls(dir) << " is running"
           << (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string())
           << "; waiting for it\n";
  };
  md::BuildReport report;
  std::unique_ptr<md::DictionaryBuild> build;
  QXRESULT r = md::DictionaryBuild::begin(dir, gen, options, &build, &report);
  for (const std::string& name : report.cleared)
    io.err << "qxadm: removed " << qx::escapeControls(name) << ", left in "
           << qx::escapeControls(dir) << " by a stopped build\n";
  for (const std::string& what : report.leftAlone)
    io.err << "qxadm: left alone in " << qx::escapeControls(dir) << ": " << qx::escapeControls(what)
           << "\n";
  if (r == md::kStatusTargetExists) {
    std::string why = dir + " already holds a generation-" + std::to_string(gen) +
                      " dictionary or files of one (" + joined(report.existing) + ")";
    if (!report.damagedKey.empty()) why += "; " + report.damagedKey;
    return failure(io, why + "; nothing was loaded");
  }
  if (r < 0) return failure(io, report.failure + "; nothing was loaded");
  try {
    writeTables(build->stagingDir(), gen, plan, progress.get());
    progress.reset();
    if (!loadedRowsSound(build->stagingDir(), gen, plan, args[3], io))
      return failure(io, args[3] + ": the rows named above were refused; nothing was loaded");
  } catch (const DictError& e) {
    progress.reset();
    return failure(io, args[3] + ": " + e.message + "; nothing was loaded");
  }
  if ((r = build->publish(&report)) < 0)
    return failure(io, report.failure + "; nothing was loaded");
  return kExitOk;
}

// SIGINT, SIGTERM and SIGHUP stop a load between rows: what it built is removed, one line says
// so, and the process ends by the signal. A load that was put in place whole stays.
int load(const Args& args, Io& io) {
  qx::InterruptScope interrupts;
  const int status = loadDictionary(args, io);
  if (status == kExitOk || !interrupts.caught()) return status;
  io.err << "qxadm: dict load was stopped by " << qx::signalName(qx::interruptSignal())
         << ": nothing was loaded; " << qx::escapeControls(args[1]) << " is as it was\n";
  interrupts.endProcess();
}

// ---- dump ---------------------------------------------------------------------------------

json jsonOf(const md::Column& c, xdo::Value& v) {
  switch (c.kind) {
    case md::ColumnKind::UChar:
      return v.getUChar(0);
    case md::ColumnKind::UShort:
      return v.getUShort(0);
    case md::ColumnKind::ULong:
      return v.getULong(0);
    case md::ColumnKind::Long:
      return v.getLong(0);
    case md::ColumnKind::Text: {
      std::string s = v.getAString(0);
      if (isUtf8(s)) return s;
      return json{{"hex", hexOf(s)}};
    }
    case md::ColumnKind::Binary: {
      uint32_t n = 0;
      const uint8_t* p = v.getBinary(0, &n);
      return json{{"hex", hexOf(std::string(reinterpret_cast<const char*>(p), n))}};
    }
    case md::ColumnKind::Stream: {
      auto* s = v.getInterface<xdo::IStream>(0);
      std::string bytes;
      uint32_t size = 0;
      if (s && s->GetSize(&size) >= 0 && s->Rewind() >= 0) {
        bytes.resize(size);
        uint32_t got = 0;
        if (size && s->Read(bytes.data(), size, &got) < 0) got = 0;
        bytes.resize(got);
      }
      if (!bytes.empty() && bytes.back() == '\0') {
        std::string text = bytes.substr(0, bytes.size() - 1);
        if (text.find('\0') == std::string::npos && isUtf8(text)) return text;
      }
      return json{{"hex", hexOf(bytes)}};
    }
    case md::ColumnKind::Ident:
      break;
  }
  return nullptr;
}

// Reads every row of `set`, calling `each` with its values; the fetch status that ended it.
template <typename F>
QXRESULT forEachRow(xdo::IDataSet* set, F&& each) {
  const _Bookmark* pos = xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF);
  for (;;) {
    xdo::Value item;
    QXRESULT r = set->Fetch(pos, 1, 0, 1, IID_XDO_IDataItem, item.getRecord());
    pos = nullptr;
    if (r != 0) return r == xdo::XDO_S_ENDOFDATA ? 0 : r;
    xdo::Value values;
    if ((r = item.getInterface<xdo::IDataItem>(0)->GetValues(values.getRecord())) < 0) return r;
    each(values);
  }
}

// One table of a dictionary as read: the status of its open (QX_E_NOTFOUND: the table is
// missing) or of the fetch that stopped its rows, its rows in the shape dump writes (the
// dictionary's own rows included), and the dictionary's security flag.
struct TableRead {
  QXRESULT status = 0;
  json rows = json::array();
  bool secured = false;
};

TableRead readTable(Dictionary& dict, md::Table table, int gen) {
  const md::TableLayout& layout = md::layoutOf(table, gen);
  TableRead read;
  xdo::Value h;
  if ((read.status = dict.open(layout.name, false, h)) < 0) return read;
  auto* set = h.getInterface<xdo::IDataSet>(0);
  read.secured = getSecured(set);
  read.status = forEachRow(set, [&](xdo::Value& values) {
    json row = json::object();
    for (size_t i = 0; i < layout.columns.size(); ++i)
      row[std::string(layout.columns[i].name)] =
          jsonOf(layout.columns[i], values.getNamedValue(static_cast<unsigned>(i)).getValue());
    read.rows.push_back(std::move(row));
  });
  return read;
}

// A dictionary directory whose path is longer than dictionaries are read and built in is refused
// before anything is done, naming the limit.
bool directoryFits(const std::string& dir, Io& io) {
  if (dir.size() <= md::kMaxDirectoryBytes) return true;
  failure(io, "the path of the dictionary directory is " + std::to_string(dir.size()) +
                  " bytes long; dictionaries are read and built in directories whose path has at "
                  "most " +
                  std::to_string(md::kMaxDirectoryBytes) + " bytes");
  return false;
}

int dump(const Args& args, Io& io) {
  if (args.size() != 3) return usageError(io, kDictUsage, "dict dump needs DIR GEN");
  int gen = args[2] == "1" ? 1 : args[2] == "2" ? 2 : 0;
  if (!gen) return usageError(io, kDictUsage, "GEN must be 1 or 2");
  if (!directoryFits(args[1], io)) return kExitFailure;
  Dictionary dict(args[1], gen);
  json doc;
  doc["generation"] = gen;
  doc["secured"] = false;
  json tables = json::object();
  std::map<int64_t, md::Table> own;
  std::set<std::pair<int64_t, std::string>> ownFieldsSeen;
  for (int t = 0; t < md::kTableCount; ++t) {
    // Catalogue order with X$File first, so the dictionary's own tables are known before X$Field.
    const md::Table table = static_cast<md::Table>(t);
    const std::string name(md::tableName(table));
    TableRead read = readTable(dict, table, gen);
    if (read.status == QX_E_NOTFOUND && table == md::Table::File)
      return failure(io, args[1] + " holds no generation-" + std::to_string(gen) + " dictionary");
    if (read.status == QX_E_NOTFOUND) continue;
    // A table that is there but cannot be read fails the dump: a backup without it would lose it.
    if (read.status < 0)
      return failure(io, name + " (" + std::string(md::fileNameOf(table, gen)) +
                             "): " + statusText(read.status) + "; nothing was dumped");
    if (table == md::Table::File) {
      doc["secured"] = read.secured;
      own = ownFiles(read.rows);
    }
    // The dictionary's own rows are left out: load makes them again. Anything else is dumped,
    // also an unusual row (a field of an own table that is none of its columns).
    json rows = json::array();
    for (json& row : read.rows) {
      if (table == md::Table::File && isOwnFile(row)) continue;
      if (table == md::Table::Field && isOwnField(row, own, gen) &&
          ownFieldsSeen.emplace(row["Xe$File"].get<int64_t>(), row["Xe$Name"].get<std::string>())
              .second)
        continue;
      rows.push_back(std::move(row));
    }
    tables[name] = std::move(rows);
  }
  doc["tables"] = std::move(tables);
  io.out << doc.dump(2) << "\n";
  return kExitOk;
}

// ---- check --------------------------------------------------------------------------------

// Warns about each table file of the generation in `dir` that its group or others may write:
// whoever may write one can change the dictionary, rights and password records included.
void warnWritableFiles(const std::string& dir, int gen, Io& io) {
  for (int t = 0; t < md::kTableCount; ++t) {
    const std::string path =
        dir + "/" + std::string(md::layoutOf(static_cast<md::Table>(t), gen).fileName);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) == 0) continue;
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const std::string shown = qx::escapeControls(std::string_view(path));
    io.out << "Warning: " << shown << " may be written by its group or others (mode " << mode
           << "): they can change the dictionary, rights and passwords included. Take their "
              "write permission away: chmod go-w "
           << shown << "\n";
  }
}

int check(const Args& args, Io& io) {
  if (args.size() != 3) return usageError(io, kDictUsage, "dict check needs DIR GEN");
  int gen = args[2] == "1" ? 1 : args[2] == "2" ? 2 : 0;
  if (!gen) return usageError(io, kDictUsage, "GEN must be 1 or 2");
  if (!directoryFits(args[1], io)) return kExitFailure;
  Dictionary dict(args[1], gen);
  bool ok = true, whole = true;
  json tables = json::object();
  for (int t = 0; t < md::kTableCount; ++t) {
    const md::Table table = static_cast<md::Table>(t);
    const md::TableLayout& layout = md::layoutOf(table, gen);
    const bool key =
        table == md::Table::File || table == md::Table::Field || table == md::Table::Index;
    std::string name(layout.name);
    name += " (" + std::string(layout.fileName) + ")";
    TableRead read = readTable(dict, table, gen);
    if (read.status == QX_E_NOTFOUND) {
      io.out << name << ": " << statusText(read.status) << "\n";
      ok = ok && !key;
      continue;
    }
    if (read.status < 0) {
      // A table that is there but does not open, or whose rows cannot all be read.
      io.out << name << ": " << statusText(read.status);
      if (!read.rows.empty()) io.out << " after " << read.rows.size() << " rows";
      io.out << "\n";
      ok = whole = false;
      continue;
    }
    io.out << name << ": " << read.rows.size() << " rows\n";
    tables[std::string(layout.name)] = std::move(read.rows);
  }
  // The rows are looked through only when every table could be read: without one, its children
  // would all seem to have no parent.
  if (whole) {
    for (const IntegrityFinding& f : checkIntegrity(tables, gen)) {
      // The rows' names and values are shown escaped: each finding stays on its line.
      io.out << qx::escapeControls(rowText(f) + ": " + f.what) << "\n";
      ok = false;
    }
  }
  warnWritableFiles(args[1], gen, io);
  return ok ? kExitOk : kExitFailure;
}

// The rows a load wrote into `staging` (the rows of `plan` behind the dictionary's own, made
// first) that `dict check` would name: each on standard error, as the row of the document. True
// when there is none.
bool loadedRowsSound(const std::string& staging, int gen, const Plan& plan, const std::string& file,
                     Io& io) {
  Dictionary dict(staging, gen);
  json tables = json::object();
  std::map<md::Table, size_t> own;
  for (int t = 0; t < md::kTableCount; ++t) {
    const md::Table table = static_cast<md::Table>(t);
    TableRead read = readTable(dict, table, gen);
    if (read.status == QX_E_NOTFOUND) continue;
    if (read.status < 0)
      throw DictError{std::string(md::tableName(table)) + ": cannot be read back (" +
                      statusText(read.status) + ")"};
    size_t loaded = 0;
    for (const auto& [planned, rows] : plan.tables)
      if (planned == table) loaded = rows.size();
    own[table] = read.rows.size() - std::min(loaded, read.rows.size());
    tables[std::string(md::tableName(table))] = std::move(read.rows);
  }
  const std::vector<IntegrityFinding> found = checkIntegrity(tables, gen);
  for (const IntegrityFinding& f : found)
    io.err << "qxadm: " << qx::escapeControls(file + ": " + rowText(f, own[f.table]) + ": " + f.what)
           << "\n";
  return found.empty();
}

// ---- plan ---------------------------------------------------------------------------------

std::string sizeText(uint64_t bytes) {
  const char* units[] = {"bytes", "KiB", "MiB", "GiB", "TiB"};
  double value = static_cast<double>(bytes);
  int unit = 0;
  while (value >= 1024 && unit < 4) {
    value /= 1024;
    ++unit;
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, unit == 0 ? "%.0f %s" : "%.1f %s", value, units[unit]);
  return buf;
}

json planJson(const std::string& dir, const mdconv::ConversionPlan& plan) {
  json doc;
  doc["directory"] = dir;
  doc["sourceGeneration"] = plan.sourceGeneration;
  doc["targetGeneration"] = plan.targetGeneration;
  doc["secured"] = plan.secured;
  doc["securityFromEngine"] = plan.securityFromEngine;
  json databases = json::array();
  for (const mdconv::PlanDatabase& db : plan.databases)
    databases.push_back(
        {{"name", db.name}, {"generation", db.generation}, {"secured", db.secured}});
  doc["databases"] = databases;
  if (!plan.catalogueFailure.empty()) doc["catalogueFailure"] = plan.catalogueFailure;
  doc["obstacles"] = plan.obstacles;
  doc["filesNeeded"] = plan.filesNeeded;
  doc["inodesFree"] = plan.inodesFree;
  json tables = json::object();
  for (const auto& [name, t] : plan.tables)
    tables[name] = {{"read", t.read},
                    {"written", t.written},
                    {"passedOver", t.passedOver},
                    {"leftOut", t.leftOut},
                    {"holds", t.holds}};
  doc["tables"] = tables;
  // Every row on its own, also those the text tells in one line with others.
  json findings = json::array();
  for (const mdconv::PlanFinding& f : plan.findings)
    if (!f.summary) findings.push_back({{"message", f.message}, {"text", f.text}});
  doc["findings"] = findings;
  doc["leftOut"] = plan.leftOut;
  doc["dangling"] = plan.dangling;
  doc["wouldFail"] = plan.failure != 0;
  if (plan.failure != 0) doc["failure"] = plan.failureText;
  doc["existingTarget"] = plan.existingTarget;
  doc["leftovers"] = plan.leftovers;
  doc["cryptoProvider"] = plan.cryptoProvider;
  doc["bytesNeeded"] = plan.bytesNeeded;
  doc["bytesFree"] = plan.bytesFree;
  doc["losesSomething"] = plan.losesSomething();
  return doc;
}

void planText(std::ostream& out, const std::string& dir, const mdconv::ConversionPlan& plan) {
  out << "Plan: the generation-" << plan.sourceGeneration << " dictionary in "
      << qx::escapeControls(dir) << " converted to generation " << plan.targetGeneration
      << (plan.secured ? " (secured" : " (not secured")
      << (plan.securityFromEngine ? ", as the engine keeps the database)"
                                  : ", as the dictionary says)")
      << "\n\n";
  if (!plan.catalogueFailure.empty())
    out << "Databases: the engine catalogue cannot be read: "
        << qx::escapeControls(plan.catalogueFailure) << "\n";
  else if (plan.databases.empty())
    out << "Databases: the engine keeps no database on this directory; nothing would be "
           "switched.\n";
  for (const mdconv::PlanDatabase& db : plan.databases)
    out << "Database: " << qx::escapeControls(db.name) << " uses generation " << db.generation
        << (db.secured ? ", secured" : ", not secured") << "\n";
  out << "\nRows by table (read, written, passed over, left out; the new table holds):\n";
  for (const auto& [name, t] : plan.tables) {
    char line[128];
    std::snprintf(line, sizeof line, "  %-10s %8llu %8llu %8llu %8llu %8llu\n", name.c_str(),
                  static_cast<unsigned long long>(t.read),
                  static_cast<unsigned long long>(t.written),
                  static_cast<unsigned long long>(t.passedOver),
                  static_cast<unsigned long long>(t.leftOut),
                  static_cast<unsigned long long>(t.holds));
    out << line;
  }
  out << "Read: the rows of the source table, as dict check counts them; each is written, passed "
         "over or left out. Written: rows copied (and, in X$Rights, the rights rows made for views "
         "and procedures). Passed over: the dictionary's rows about its own tables, which the new "
         "dictionary enters itself, and rows already there. Left out: rows the target cannot "
         "hold, each named below. Holds: the rows written and the new dictionary's rows about its "
         "own tables, as dict check will count them.\n\n";
  if (plan.findings.empty() && plan.failure == 0) out << "Every row would arrive as it is.\n";
  for (const mdconv::PlanFinding& f : plan.findings)
    if (!f.grouped) out << f.text << "\n";
  out << "\n";
  if (!plan.existingTarget.empty()) {
    std::string names;
    for (const std::string& n : plan.existingTarget) names += (names.empty() ? "" : ", ") + n;
    out << "Target: files of generation " << plan.targetGeneration
        << " already stand in the directory (" << names
        << "); the conversion would refuse to run (message -13).\n";
  } else {
    out << "Target: no file of generation " << plan.targetGeneration << " in the directory.\n";
  }
  if (!plan.leftovers.empty())
    out << "Leftovers of stopped runs: " << plan.leftovers.size()
        << " build directories; the conversion removes them first.\n";
  out << "Crypto provider: " << (plan.cryptoProvider ? "installed" : "not available") << "\n";
  out << "Disk: the new dictionary needs " << sizeText(plan.bytesNeeded) << " in "
      << plan.filesNeeded << " files; " << sizeText(plan.bytesFree) << " free";
  if (plan.inodesFree != UINT64_MAX) out << ", " << plan.inodesFree << " inodes free";
  out << ".\n";
  for (const std::string& obstacle : plan.obstacles)
    out << "Place: " << qx::escapeControls(obstacle) << ".\n";
  if (plan.failure != 0)
    out << "Outcome: the conversion would fail: " << qx::escapeControls(plan.failureText) << "\n";
  else if (!plan.obstacles.empty())
    out << "Outcome: the conversion would fail: " << qx::escapeControls(plan.obstacles.front())
        << "\n";
  else if (!plan.existingTarget.empty())
    out << "Outcome: the conversion would refuse to run: a target stands in the directory.\n";
  else if (plan.losesSomething())
    out << "Outcome: the conversion would not carry everything across as it is (see above).\n";
  else
    out << "Outcome: nothing would be lost.\n";
}

// What krmdconv -o GEN would do with the dictionary in DIR; writes nothing there.
int plan(const Args& args, Io& io) {
  bool asJson = false;
  const Args rest = withoutFlag(args, "--json", &asJson);
  if (rest.size() != 2) return usageError(io, kDictUsage, "dict plan needs DIR GEN [--json]");
  const std::string& dir = rest[0];
  const int gen = rest[1] == "1" ? 1 : rest[1] == "2" ? 2 : 0;
  if (!gen) return usageError(io, kDictUsage, "GEN (the target generation) must be 1 or 2");
  if (!directoryFits(dir, io)) return kExitUsage;
  // SIGINT, SIGTERM and SIGHUP stop the plan's scratch conversion between rows; its scratch
  // copy is removed, one line says so, and the process ends by the signal.
  qx::InterruptScope interrupts;
  mdconv::ConversionPlan result;
  const QXRESULT r = mdconv::planConversion(gen, dir, &result);
  if (interrupts.caught()) {
    io.err << "qxadm: dict plan was stopped by " << qx::signalName(qx::interruptSignal())
           << ": its scratch copy was removed, and nothing was written to "
           << qx::escapeControls(dir) << "\n";
    interrupts.endProcess();
  }
  if (r < 0) {
    failure(io, dir + ": no plan can be made: " + result.failureText);
    return kExitUsage;
  }
  if (asJson)
    io.out << planJson(dir, result).dump(2) << "\n";
  else
    planText(io.out, dir, result);
  return result.losesSomething() ? kExitFailure : kExitOk;
}

}  // namespace

int RunDict(const Args& args, Io& io) {
  if (args.empty()) return usageError(io, kDictUsage, "dict needs a command");
  try {
    if (args[0] == "load") return load(args, io);
    if (args[0] == "dump") return dump(args, io);
    if (args[0] == "check") return check(args, io);
    if (args[0] == "plan") return plan(args, io);
  } catch (const DictError& e) {
    return failure(io, e.message);
  } catch (const xdo::XdoError& e) {
    return failure(io, "unexpected value (error " + std::to_string(e.getErrorCode()) + ")");
  }
  return usageError(io, kDictUsage, "unknown dict command '" + args[0] + "'");
}

}  // namespace qxadm
