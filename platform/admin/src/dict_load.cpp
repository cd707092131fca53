// qxadm dict load: a dictionary from JSON (the shape dump writes, dict.cpp), built beside the
// dictionary's tables and put in place whole.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "dict_integrity.h"
#include "dict_json.h"
#include "dict_shared.h"
#include "qx/interrupt.h"
#include "qx/metadata/build.h"
#include "qx/progress.h"
#include "qx/text.h"
#if defined(QX_ADMIN_HAVE_SECURITY)
#include "security/password_record.h"
#endif

namespace qxadm::dict {
namespace {

// A column's value from JSON, checked against the column; throws DictError naming `where`.
md::Datum datumFromJson(const md::Column& c, const json& j, int gen, const std::string& where) {
  md::Datum d;
  // Builds the error without throwing it; the `throw` stays at the place of use, where the
  // compiler sees that the path ends.
  auto fail = [&](const std::string& why) { return DictError{where + ": " + why}; };
  switch (c.kind) {
    case md::ColumnKind::UChar:
    case md::ColumnKind::UShort:
    case md::ColumnKind::ULong:
    case md::ColumnKind::Long: {
      // True for signed and unsigned integers alike, but not for a number written with a fraction:
      // 3.0 is a float to the parser and is refused.
      if (!j.is_number_integer()) throw fail("an integer is expected");
      if (j.is_number_unsigned()) {
        uint64_t u = j.get<uint64_t>();
        // Compared while still unsigned: a number of 2^63 or more would turn negative in the cast
        // below. 4294967295 passes here and goes on to the column's own check, 4294967296 does
        // not. Negative numbers take the other branch.
        if (u > 0xFFFFFFFFull) throw fail("the number does not fit the column");
        d.number = static_cast<int64_t>(u);
      } else {
        d.number = j.get<int64_t>();
      }
      // insertRow later casts the number to the column's type, which would drop high bits without
      // a word, so one that does not fit has to be stopped here.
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
      // Checked after the terminator went in, so for a Stream given as a string the bytes measured
      // include it.
      if (md::checkDatum(c, d) < 0)
        throw fail((c.kind == md::ColumnKind::Text ? "text" : "stream") +
                   std::string(" longer than ") + std::to_string(c.size) + " bytes");
      return d;
    case md::ColumnKind::Binary:
      if (j.is_object() && j.size() == 1 && j.contains("hex") && j["hex"].is_string()) {
        if (!fromHex(j["hex"].get<std::string>(), &d.bytes)) throw fail("invalid hex digits");
      } else if (c.name == "Xu$Password" && j.is_object() && j.size() == 1 && j.contains("plain") &&
                 j["plain"].is_string()) {
        // Of the Binary columns just this one takes {"plain": ...}. The text is turned into a
        // stored record, whose layout depends on the generation, and that record then passes the
        // same size check as one given in hex.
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
        // The record was copied into `d` before its status is looked at; the throw discards `d`,
        // so a half-made record goes nowhere.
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
  // Reached by an Ident column, whose case breaks out of the switch: a document cannot give a
  // value for one.
  throw fail("unsupported column");
}

// One row to insert: the columns given, by position.
using RowValues = std::map<int, md::Datum>;

// The whole document after checking, ready to be written: planFromJson fills it before the
// directory is touched, and both writeTables and loadedRowsSound work from it.
struct Plan {
  bool secured = false;
  std::vector<std::pair<md::Table, std::vector<RowValues>>> tables;  // in catalogue order
};

// Turns the document into a Plan, or throws DictError at the first thing wrong, naming the table,
// row and column as far as they are known.
Plan planFromJson(const json& doc, int gen) {
  Plan plan;
  if (!doc.is_object()) throw DictError{"the document must be a JSON object"};
  // Unknown keys are refused rather than passed over, since a misspelt "secured" would otherwise
  // load the dictionary as not secured without a word.
  for (auto it = doc.begin(); it != doc.end(); ++it)
    if (it.key() != "generation" && it.key() != "tables" && it.key() != "secured")
      throw DictError{"unknown key \"" + it.key() + "\""};
  // The key may be left out. When it is given, the type is tested first, so get is not called on a
  // string or an object.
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
  // Keyed by the table's number, so that going through the map gives catalogue order, whatever
  // order the document has its tables in.
  std::map<int, std::vector<RowValues>> byTable;
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    md::Table table;
    if (!md::tableByName(it.key(), &table)) throw DictError{"unknown table \"" + it.key() + "\""};
    const md::TableLayout& layout = md::layoutOf(table, gen);
    if (!it.value().is_array()) throw DictError{it.key() + ": an array of rows is expected"};
    std::vector<RowValues> rows;
    // Rows are counted from 1 in messages: the first element of X$File is "X$File row 1".
    // writeTables counts the same way, so both name the same row of the document.
    int number = 0;
    for (const json& row : it.value()) {
      ++number;
      std::string rowWhere = it.key() + " row " + std::to_string(number);
      if (!row.is_object()) throw DictError{rowWhere + ": an object of columns is expected"};
      RowValues values;
      // A column the row does not mention gets no entry, and insertRow then leaves that value as
      // the new row came with it.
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
  // try_emplace adds an empty list where the document had no such table and leaves given rows
  // alone. The empty list matters: writeTables opens a table for each entry of the plan, with or
  // without rows.
  byTable.try_emplace(static_cast<int>(md::Table::Field));
  byTable.try_emplace(static_cast<int>(md::Table::Index));
  for (auto& [t, rows] : byTable)
    plan.tables.emplace_back(static_cast<md::Table>(t), std::move(rows));
  return plan;
}

// Takes a new row from the set, reads its record of values, overwrites the columns given, hands
// the record back and inserts the row. Nothing reaches the table before Insert, so a throw on the
// way stores no part of the row.
void insertRow(xdo::IDataSet* set, const md::TableLayout& layout, const RowValues& row,
               const std::string& where) {
  xdo::Value item;
  QXRESULT r = set->NewItem(0, IID_XDO_IDataItem, item.getRecord());
  if (r < 0) throw DictError{where + ": no new row (" + statusText(r) + ")"};
  auto* it = item.getInterface<xdo::IDataItem>(0);
  xdo::Value values;
  if ((r = it->GetValues(values.getRecord())) < 0) throw DictError{where + ": " + statusText(r)};
  // `index` is the column's position in the layout and serves for both the layout and the row's
  // record, so the two must have the same order of columns.
  for (const auto& [index, d] : row) {
    const md::Column& c = layout.columns[index];
    xdo::Value& v = values.getNamedValue(index).getValue();
    // The column's value becomes `value`, of the column's type.
    const auto store = [&v](const xdo::Value& value) {
      v.clear();
      v.append(value);
    };
    switch (c.kind) {
      case md::ColumnKind::UChar:
        // The casts choose the constructor of xdo::Value and with it the type stored. The number's
        // range was checked in datumFromJson.
        store(xdo::Value(static_cast<unsigned char>(d.number)));
        break;
      case md::ColumnKind::UShort:
        store(xdo::Value(static_cast<unsigned short>(d.number)));
        break;
      case md::ColumnKind::ULong:
        store(xdo::Value(static_cast<unsigned int>(d.number)));
        break;
      case md::ColumnKind::Long:
        store(xdo::Value(static_cast<int>(d.number)));
        break;
      case md::ColumnKind::Text:
        store(xdo::Value(d.bytes.c_str()));
        break;
      case md::ColumnKind::Binary:
        v.clear();
        // Passed with an explicit length, since a record may hold zero bytes anywhere.
        v.addPrimitive(d.bytes.data(), xdo::XDO_VT_BINARY, static_cast<int>(d.bytes.size()));
        break;
      case md::ColumnKind::Stream: {
        // Unlike the other kinds the value is not cleared: the new row's value already holds the
        // stream object, and the bytes are written into that one from its start.
        auto* s = v.getInterface<xdo::IStream>(0);
        if (s->Reset() < 0 || s->Write(d.bytes.data(), static_cast<uint32_t>(d.bytes.size())) < 0)
          throw DictError{where + ", column " + std::string(c.name) +
                          ": the stream cannot be written"};
        break;
      }
      // No such entry gets here, as datumFromJson throws for this kind.
      case md::ColumnKind::Ident:
        break;
    }
  }
  if ((r = it->SetValues(values.getRecord())) < 0)
    throw DictError{where + ": the values are refused (" + statusText(r) + ")"};
  xdo::Value error;
  if ((r = it->Insert(error.getRecord())) < 0) {
    // The error record may be empty, so its count is looked at before its first error. A duplicate
    // key gets words of its own because the document's writer can mend it.
    if (error.getCount() && error.getXdoError(0).getAppError() == md::kAppErrorDuplicate)
      throw DictError{where + ": a row with the same key is already stored"};
    throw DictError{where + ": the row cannot be stored (" + statusText(r) + ")"};
  }
}

// Commits by setting a property on the set. The pointer from QueryInterface carries a reference of
// its own and is released whether or not SetProperty succeeded; `r` keeps that outcome.
QXRESULT commitWrites(xdo::IDataSet* set) {
  xdo::IPropertySet* props = nullptr;
  QXRESULT r = set->QueryInterface(IID_XDO_IPropertySet, reinterpret_cast<void**>(&props));
  if (r < 0) return r;
  r = props->SetProperty(xdo::Value(kPropertyCommit).getRecord(), xdo::Value(true).getRecord(), 0);
  props->Release();
  return r;
}

// Throws when the call fails and also when it succeeds without giving a count, so a caller never
// takes a missing count for zero.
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
  // The number of rows each table must hold at the end, by table name; filled while writing and
  // compared after the commit.
  std::map<std::string, uint64_t> expected;
  uint64_t total = 0, done = 0;
  for (const auto& [table, rows] : plan.tables) total += rows.size();
  {
    // This scope closes the sets and the dictionary before the check below, which opens the tables
    // anew and so does not count through the handles that wrote them.
    Dictionary dict(staging, gen);
    // Holds the sets open until the commit after the last table; a handle local to the loop would
    // close its set before that.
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
      // Counted before the first insert, when the table holds just what the component made itself:
      // 30 such rows and 5 in the document make 35 expected. Counting later would take loaded rows
      // twice.
      expected[name] = rowCount(set, name) + rows.size();
      int number = 0;
      for (const RowValues& row : rows) {
        insertRow(set, layout, row, name + " row " + std::to_string(++number));
        if (progress) progress->update(name, ++done, total);
      }
    }
    if (!open.empty()) {
      // One commit, through the first set, after the rows of all tables are in; the read-back
      // below then shows whether every table has its rows.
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
    // A table that was not made is no fault here: the plan does not have to name every table.
    if (read.status == QX_E_NOTFOUND) continue;
    if (read.status < 0)
      throw DictError{std::string(md::tableName(table)) + ": cannot be read back (" +
                      statusText(read.status) + ")"};
    // Stays 0 for a table the plan does not name, so all of its rows count as the dictionary's
    // own.
    size_t loaded = 0;
    for (const auto& [planned, rows] : plan.tables)
      if (planned == table) loaded = rows.size();
    // With 35 rows read and 5 loaded, the first 30 are the dictionary's own, and the 31st is row 1
    // of the document. The min keeps the unsigned subtraction from wrapping when fewer rows are
    // read than were loaded. Taken before the rows are moved away below.
    own[table] = read.rows.size() - std::min(loaded, read.rows.size());
    tables[std::string(md::tableName(table))] = std::move(read.rows);
  }
  const std::vector<IntegrityFinding> found = checkIntegrity(tables, gen);
  for (const IntegrityFinding& f : found)
    io.err << "qxadm: " << qx::escapeControls(file + ": " + rowText(f, own[f.table]) + ": " + f.what)
           << "\n";
  return found.empty();
}

// The dictionary is built in a private directory beside its tables and put in place whole, its
// X$File last; a failed or interrupted load leaves nothing of it (qx/metadata/build.h). Rows that
// `dict check` would name (a row whose parent does not exist, a reference to nothing, a key two
// rows share, a row unusual for the dictionary's own tables) are refused, each named.
int loadDictionary(const Args& args, Io& io) {
  if (args.size() != 4) return usageError(io, kDictUsage, "dict load needs DIR GEN FILE.json");
  const std::string& dir = args[1];
  // Just the exact words "1" and "2" are taken, so "01" is refused; 0 stands for no valid
  // generation.
  int gen = args[2] == "1" ? 1 : args[2] == "2" ? 2 : 0;
  if (!gen) return usageError(io, kDictUsage, "GEN must be 1 or 2");
  // Shown while the rows are written; its time counts from here.
  std::unique_ptr<qx::ProgressLine> progress;
  if (io.terminalError) progress = qx::ProgressLine::onStandardError();
  std::ifstream in(args[3], std::ios::binary);
  if (!in) return failure(io, args[3] + ": cannot be read");
  json doc;
  std::string why;
  // The document is read and checked in full before the directory is looked at, so a bad file
  // neither waits for another build nor starts one.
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
  // Called by begin while another build holds the directory. The process is named when its number
  // is above zero and left out otherwise.
  options.onWait = [&io, &dir](long holder) {
    io.err << "qxadm: another dictionary build in " << qx::escapeControls(dir) << " is running"
           << (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string())
           << "; waiting for it\n";
  };
  md::BuildReport report;
  std::unique_ptr<md::DictionaryBuild> build;
  QXRESULT r = md::DictionaryBuild::begin(dir, gen, options, &build, &report);
  // What begin removed or left alone is told before its status is judged, so the user learns of it
  // even when the load then fails.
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
    // The progress line is ended before findings are written, since both go to standard error. The
    // handler below does the same for a throw in the middle of the rows; a reset of an empty
    // pointer does nothing.
    progress.reset();
    if (!loadedRowsSound(build->stagingDir(), gen, plan, args[3], io))
      return failure(io, args[3] + ": the rows named above were refused; nothing was loaded");
  } catch (const DictError& e) {
    progress.reset();
    return failure(io, args[3] + ": " + e.message + "; nothing was loaded");
  }
  // The one step that puts the tables in place. The returns before it leave `build` unpublished,
  // which is why they can say that nothing was loaded.
  if ((r = build->publish(&report)) < 0)
    return failure(io, report.failure + "; nothing was loaded");
  return kExitOk;
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP stop a load between rows: what it built is removed, one line says
// so, and the process ends by the signal. A load that was put in place whole stays.
int load(const Args& args, Io& io) {
  // Set up before the load starts and kept until its outcome is known, so that a signal during the
  // load is noted here and the build can be cleaned up first.
  qx::InterruptScope interrupts;
  const int status = loadDictionary(args, io);
  // A signal that came too late to stop the load is passed over: the dictionary is in place and
  // the status says so.
  if (status == kExitOk || !interrupts.caught()) return status;
  // loadDictionary has returned by now, and its build object is gone with it, so the line is
  // written after the cleanup it speaks of.
  io.err << "qxadm: dict load was stopped by " << qx::signalName(qx::interruptSignal())
         << ": nothing was loaded; " << qx::escapeControls(args[1]) << " is as it was\n";
  interrupts.endProcess();
}

}  // namespace qxadm::dict
