/*
 * Writes and reads dictionary tables through the metadata component, and has two helpers that work
 * on the files directly. A Dictionary keeps no table open: every call goes through open(), which
 * fills an Opened that lives only for that call. insert() takes the column values of a new row,
 * lets setCell() replace the ones the caller named, and hands them back before inserting. rows()
 * and binaries() share the fetch loop in forEachRow() and differ only in what they keep of each
 * row. snapshot() and renameInFile() bypass the component, one reading plain file contents, the
 * other updating a table file with SQLite.
 */
#include "dictionary.h"

#include <dirent.h>
#include <sqlite3.h>

#include <stdexcept>

#include "qx/component.h"
#include "qx/object.h"
#include "qx/testsupport.h"
#include "xdo/bookmark.h"
#include "xdo/interfaces.h"
#include "xdo/namedvalue.h"
#include "xdo/value.h"

namespace conv_test {

namespace {

void check(int32_t status, const std::string& what) {
  if (status != 0) throw std::runtime_error(what + ": status " + std::to_string(status));
}

// Converts byte by byte without decoding, so only ASCII is sure to keep its meaning; narrow() goes
// back the same way and turns a null pointer into an empty string.
std::wstring wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }
std::string narrow(const wchar_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}

std::string hex(const uint8_t* bytes, uint32_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (uint32_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// Holds everything an open table depends on. Members are destroyed in reverse order, so `set` goes
// before the opener and the manager it came from.
struct Opened {
  qx::Ref<IMetaDataMgr> manager;
  qx::Ref<xdo::IOpenDataSet> opener;
  xdo::Value set;
};

// 0 and the table in `o.set`, or the open status.
int32_t open(Opened& o, const std::string& dir, const std::string& table, int gen, bool create) {
  // Failing to get the component or its opener throws, while the status of Open itself is
  // returned, so that callers can take a failed open as a missing table.
  check(QXComCreateObjectByProgID(L"Corvane.MetaDataMgr", nullptr, IID_IMetaDataMgr,
                                  o.manager.putVoid()),
        "create component");
  check(o.manager->GetOpenDataSet(o.opener.put()), "opener");
  // Named locals, because the c_str() pointers below must stay valid until Open returns.
  std::wstring wdir = wide(dir), wtable = wide(table);
  const xdo::NamedValue items[] = {
      xdo::NamedValue(L"DdfPath", xdo::Value(wdir.c_str())),
      xdo::NamedValue(L"TableName", xdo::Value(wtable.c_str())),
      xdo::NamedValue(L"Version", xdo::Value(gen)),
      xdo::NamedValue(L"Create", xdo::Value(create)),
      xdo::NamedValue(L"Migrate", xdo::Value(true)),
  };
  xdo::Value parameters;
  for (const auto& item : items) parameters.addObject(item.getRecord(), xdo::XDO_VT_NAMEDVALUE);
  return o.opener->Open(parameters.getRecord(), 0, IID_XDO_IDataSet, o.set.getRecord());
}

void setCell(xdo::Value& v, const Cell& c) {
  // Read before clear(), since the number case below still needs the type the column arrived with.
  const xdo::XDO_VALUE_TYPE kind = v.getType();
  // A text with a zero byte inside cannot travel as text: into a stream column it goes as bytes.
  if (kind == xdo::XDO_VT_STREAM && c.kind == Cell::kText &&
      c.bytes.find('\0') != std::string::npos) {
    // Writes into the stream the column already holds and returns before clear() would drop it.
    // "AB\0CD" is written as 5 bytes.
    xdo::IStream* s = v.getInterface<xdo::IStream>(0);
    if (!s || s->Reset() != 0 ||
        s->Write(c.bytes.data(), static_cast<uint32_t>(c.bytes.size())) != 0)
      throw std::runtime_error("stream cannot be written");
    return;
  }
  v.clear();
  switch (c.kind) {
    case Cell::kNumber:
      if (kind == xdo::XDO_VT_LONG) {
        int32_t n = static_cast<int32_t>(c.number);
        v.addPrimitive(&n, xdo::XDO_VT_LONG, 0);
      } else {
        // Every column type but LONG gets its number as ULONG, taken modulo 2^32: -1 becomes
        // 4294967295 here but stays -1 in a LONG column.
        uint32_t n = static_cast<uint32_t>(c.number);
        v.addPrimitive(&n, xdo::XDO_VT_ULONG, 0);
      }
      break;
    case Cell::kText:
      v.addPrimitive(c.bytes.c_str(), xdo::XDO_VT_ASTRING, static_cast<int>(c.bytes.size()));
      break;
    case Cell::kBinary:
      v.addPrimitive(c.bytes.data(), xdo::XDO_VT_BINARY, static_cast<int>(c.bytes.size()));
      break;
  }
}

// A column without a value prints as "", the same as an empty text; a type not listed here prints
// as "?".
std::string printed(xdo::Value& v) {
  if (v.getCount() == 0) return "";
  switch (v.getType()) {
    case xdo::XDO_VT_UCHAR: return std::to_string(v.getUChar(0));
    case xdo::XDO_VT_USHORT: return std::to_string(v.getUShort(0));
    case xdo::XDO_VT_ULONG: return std::to_string(v.getULong(0));
    case xdo::XDO_VT_LONG: return std::to_string(v.getLong(0));
    case xdo::XDO_VT_ASTRING: return v.getAString(0);
    case xdo::XDO_VT_BINARY: {
      uint32_t n = 0;
      const uint8_t* b = v.getBinary(0, &n);
      return hex(b, n);
    }
    case xdo::XDO_VT_STREAM: {
      xdo::IStream* s = v.getInterface<xdo::IStream>(0);
      std::string out;
      if (!s) return out;
      // Rewound before reading to get the whole content, and again afterwards so that a later
      // reader starts at the beginning.
      s->Rewind();
      char buf[512];
      uint32_t got = 0;
      while (s->Read(buf, sizeof buf, &got) == 0 && got > 0) out.append(buf, got);
      s->Rewind();
      return out;
    }
    default: return "?";
  }
}

// Calls `f` with the columns of each row in fetch order. A table that does not open counts as
// having no rows, whatever the status; once it is open, a failed fetch or read throws.
template <typename F>
void forEachRow(const std::string& dir, int gen, const std::string& table, F f) {
  Opened o;
  if (open(o, dir, table, gen, false) != 0) return;
  xdo::IDataSet* set = o.set.getInterface<xdo::IDataSet>(0);
  xdo::Value row;
  int32_t st = set->Fetch(xdo::Bookmark::getSpecialBmk(xdo::BMK_BOF), 1, 0, 1, IID_XDO_IDataItem,
                          row.getRecord());
  while (st == 0) {
    xdo::Value columns;
    check(row.getInterface<xdo::IDataItem>(0)->GetValues(columns.getRecord()), table + " values");
    f(columns);
    // The loop reads item 0, so the previous row must be gone before the next fetch fills `row`.
    row.clear();
    st = set->Fetch(nullptr, 1, 0, 1, IID_XDO_IDataItem, row.getRecord());
  }
  // Any non-zero status ends the loop, but only end of data is a normal end.
  if (st != static_cast<int32_t>(xdo::XDO_S_ENDOFDATA)) check(st, table + " fetch");
}

}  // namespace

uint32_t Dictionary::insert(const std::string& table,
                            const std::vector<std::pair<std::string, Cell>>& cells) {
  Opened o;
  check(open(o, m_dir, table, m_gen, true), "open " + table);
  xdo::Value row;
  check(o.set.getInterface<xdo::IDataSet>(0)->NewItem(0, IID_XDO_IDataItem, row.getRecord()),
        table + " new row");
  xdo::IDataItem* item = row.getInterface<xdo::IDataItem>(0);
  xdo::Value columns;
  check(item->GetValues(columns.getRecord()), table + " values");
  for (const auto& [name, cell] : cells) {
    bool found = false;
    for (unsigned i = 0; i < columns.getCount(); ++i) {
      xdo::NamedValue& c = columns.getNamedValue(i);
      if (narrow(c.getWName(true)) != name) continue;
      setCell(c.getValue(), cell);
      found = true;
    }
    // Thrown before Insert, so a misspelled column name adds no row, though the table may already
    // have been created.
    if (!found) throw std::runtime_error(table + " has no column " + name);
  }
  // setCell() changed only `columns`; the item gets the values here, which must happen before
  // Insert.
  check(item->SetValues(columns.getRecord()), table + " set values");
  xdo::Value error;
  check(item->Insert(error.getRecord()), table + " insert");
  // Stays 0 when the first column is neither USHORT nor ULONG, for example a text.
  unsigned id = 0;
  xdo::Value& first = columns.getNamedValue(0).getValue();
  if (first.getType() == xdo::XDO_VT_USHORT) id = first.getUShort(0);
  if (first.getType() == xdo::XDO_VT_ULONG) id = first.getULong(0);
  return id;
}

std::vector<Row> Dictionary::rows(const std::string& table) const {
  std::vector<Row> out;
  forEachRow(m_dir, m_gen, table, [&](xdo::Value& columns) {
    Row r;
    for (unsigned i = 0; i < columns.getCount(); ++i) {
      xdo::NamedValue& c = columns.getNamedValue(i);
      r[narrow(c.getWName(true))] = printed(c.getValue());
    }
    out.push_back(std::move(r));
  });
  return out;
}

std::vector<std::string> Dictionary::binaries(const std::string& table,
                                              const std::string& column) const {
  std::vector<std::string> out;
  forEachRow(m_dir, m_gen, table, [&](xdo::Value& columns) {
    for (unsigned i = 0; i < columns.getCount(); ++i) {
      xdo::NamedValue& c = columns.getNamedValue(i);
      if (narrow(c.getWName(true)) != column) continue;
      uint32_t n = 0;
      const uint8_t* b = c.getValue().getBinary(0, &n);
      // Built with an explicit length, so zero bytes inside the value are kept.
      out.emplace_back(reinterpret_cast<const char*>(b), n);
    }
  });
  return out;
}

bool Dictionary::exists(const std::string& table) const {
  Opened o;
  return open(o, m_dir, table, m_gen, false) == 0;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : qx::test::listDir(dir)) {
    std::string path = dir + "/" + name;
    // opendir() serves as the directory test. A subdirectory is recorded as "name/" with empty
    // content and is not descended into, so changes inside it do not show.
    DIR* d = opendir(path.c_str());
    if (d) {
      closedir(d);
      out[name + "/"] = "";
      continue;
    }
    out[name] = qx::test::readFile(path);
  }
  return out;
}

void renameInFile(const std::string& file, const std::string& from, const std::string& to) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database. The
  // handle is closed even after a failed open, as SQLite requires.
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    throw std::runtime_error("cannot open " + file);
  }
  // Texts are stored as blocks, in the columns of type BLOB.
  std::vector<std::string> columns;
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info('ddf_rows') WHERE type = 'BLOB'", -1,
                     &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW)
    columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  int changed = 0;
  for (const std::string& column : columns) {
    // Column names cannot be bound as parameters, so they are joined into the statement; the two
    // texts are bound.
    const std::string sql = "UPDATE ddf_rows SET " + column + " = ?1 WHERE " + column + " = ?2";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      // Bound as blobs because SQLite never finds a BLOB equal to a TEXT. The whole value must
      // match: "ORDERS" does not rename "ORDERS2".
      sqlite3_bind_blob(st, 1, to.data(), static_cast<int>(to.size()), SQLITE_TRANSIENT);
      sqlite3_bind_blob(st, 2, from.data(), static_cast<int>(from.size()), SQLITE_TRANSIENT);
      // Counted only after success, since sqlite3_changes() would otherwise still report an
      // earlier update.
      if (sqlite3_step(st) == SQLITE_DONE) changed += sqlite3_changes(db);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  // Also reached when the file has no ddf_rows table: no columns are found, so nothing is updated.
  if (changed == 0) throw std::runtime_error("no text " + from + " in " + file);
}

}  // namespace conv_test
