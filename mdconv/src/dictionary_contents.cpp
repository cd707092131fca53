/*
 * Reads the tables of one dictionary generation and turns them into named objects with facts, so
 * that two dictionaries can be compared by name whatever identifiers they use. Each table is first
 * loaded into rows of cells keyed by column name; a builder then replaces identifiers by names and
 * adds the objects. Its steps must run in order, because they share lookup maps: files before
 * fields, both before whatever refers to them, and users, views and procedures before rights.
 * Files, fields and index parts of the dictionary's own tables are left out. Failures come back as
 * a status with words in *why.
 */
#include "dictionary_contents.h"

#include <stdio.h>

#include <exception>
#include <new>
#include <unordered_map>
#include <unordered_set>

#include "conversion_internal.h"
#include "qx/exception.h"
#include "qx/metadata/build.h"
#include "qx/metadata/layout.h"

namespace mdconv {
namespace {

namespace md = qx::metadata;

// The rank of each kind of object: the order of the lines of a comparison.
enum Rank {
  // The position is the rank, so moving an enumerator moves its objects within a comparison. The
  // rank is also part of an object's key, next to its name.
  kRankDictionary,
  kRankFile,
  kRankField,
  kRankIndex,
  kRankAttribute,
  kRankRelation,
  kRankTrigger,
  kRankOccurs,
  kRankVariant,
  kRankView,
  kRankProcedure,
  kRankDependency,
  kRankUser,
  kRankRight,
};

// One column's value: a number, or the bytes of a text, record or stream.
struct Cell {
  // `number` tells which of the two other fields was filled. A column without a value keeps these
  // defaults and so reads as 0 and as an empty text.
  bool number = false;
  int64_t n = 0;
  std::string bytes;
};

// One row: its columns by name.
class Row {
 public:
  void set(std::string name, Cell cell) { m_cells[std::move(name)] = std::move(cell); }
  bool has(const char* name) const { return m_cells.count(name) != 0; }
  // A missing column reads as 0, and as an empty string through bytes(). This lets the same
  // builder code take rows of both generations, whose columns are not all the same; only has()
  // tells a missing column from a zero one.
  int64_t number(const char* name) const {
    auto it = m_cells.find(name);
    return it == m_cells.end() ? 0 : it->second.n;
  }
  // Both sides of a reference go through this cast, the row that defines an identifier and the row
  // that uses it, so a negative stored value still matches: -1 becomes 4294967295 in both.
  uint32_t id(const char* name) const { return static_cast<uint32_t>(number(name)); }
  std::string bytes(const char* name) const {
    auto it = m_cells.find(name);
    return it == m_cells.end() ? std::string() : it->second.bytes;
  }
  std::string numberText(const char* name) const { return std::to_string(number(name)); }

 private:
  std::map<std::string, Cell> m_cells;
};

// The bytes of a stream, without the zero bytes that end it (a generation-1 text is stored in a
// generation-2 stream with its terminating zero).
std::string streamBytes(xdo::IStream* stream) {
  std::string bytes;
  uint32_t size = 0;
  // The stream is rewound first, so the position an earlier reader left does not matter. No
  // stream, or one that cannot give its size or be rewound, reads as an empty text.
  if (!stream || QX_FAILED(stream->GetSize(&size)) || QX_FAILED(stream->Rewind())) return bytes;
  bytes.resize(size);
  uint32_t got = 0;
  if (size != 0 && QX_FAILED(stream->Read(bytes.data(), size, &got))) got = 0;
  // A read that delivers less than the announced size leaves only the bytes that arrived. The loop
  // below strips zeros from the end alone: "AB\0\0" becomes "AB", while "A\0B" keeps the zero in
  // its middle.
  bytes.resize(got <= size ? got : size);
  while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
  return bytes;
}

// Brings the stored types down to the two forms a cell has. The width of a number is lost on
// purpose: 7 held as a short and 7 held as a long give the same cell and so compare as equal.
Cell cellOf(xdo::Value& value) {
  Cell cell;
  if (value.getCount() == 0) return cell;
  switch (value.getType()) {
    case xdo::XDO_VT_CHAR:
      cell.number = true, cell.n = value.getChar(0);
      break;
    case xdo::XDO_VT_SHORT:
      cell.number = true, cell.n = value.getShort(0);
      break;
    case xdo::XDO_VT_LONG:
      cell.number = true, cell.n = value.getLong(0);
      break;
    case xdo::XDO_VT_ASTRING:
      cell.bytes = value.getAString(0);
      break;
    case xdo::XDO_VT_BINARY: {
      uint32_t length = 0;
      const uint8_t* p = value.getBinary(0, &length);
      // Copied by length, not up to a zero, because a record may hold zero bytes anywhere.
      cell.bytes.assign(reinterpret_cast<const char*>(p), length);
      break;
    }
    case xdo::XDO_VT_STREAM:
      cell.bytes = streamBytes(value.getInterface<xdo::IStream>(0));
      break;
    default: {
      // Types not named above are tried as an unsigned number. The variable starts at 0, so it is
      // defined even if the conversion refuses the value; the cell is then not marked as a number.
      unsigned n = 0;
      cell.number = castValToUInt(value, 0, &n);
      cell.n = n;
      break;
    }
  }
  return cell;
}

std::string narrow(const wchar_t* wide) {
  std::string out;
  for (; wide && *wide; ++wide) out += static_cast<char>(*wide);  // column names are ASCII
  return out;
}

// Reads every row of `table`; a table that is not there has none. 0 or the failing status, with
// *why.
int32_t readRows(xdo::IOpenDataSet* opener, const qx::String& dir, int32_t gen, md::Table table,
                 std::vector<Row>* rows, std::string* why) {
  const std::string name(md::tableName(table));
  const qx::String wideName(name.c_str(), static_cast<int>(name.size()), nullptr);
  xdo::Value set;
  int32_t status = openTable(opener, dir.getData(), wideName.getData(), gen, 0, set, 1);
  // A dictionary may lack any table but File, and a missing one simply gives no rows. Without File
  // there is no dictionary at all, so that status goes back to readDictionary, which words it.
  if (status == QX_E_NOTFOUND && table != md::Table::File) return 0;
  if (status == 0)
    status = forEachRowOf(dataSetOf(set), [&](xdo::Value& columns) {
      Row row;
      // Cells are stored under their column names, so nothing later depends on the order of the
      // columns in the table.
      for (unsigned i = 0; i < columns.getCount(); ++i)
        row.set(narrow(columnWideName(columns, i)), cellOf(columns.getNamedValue(i).getValue()));
      rows->push_back(std::move(row));
    });
  if (status != 0)
    *why = name + " (" + std::string(md::fileNameOf(table, gen)) + ") of generation " +
           std::to_string(gen) + ": " + md::statusWords(status);
  return status;
}

bool isOwnTableName(const std::string& name) {
  md::Table table;
  return md::tableByName(name, &table);
}

// Builds the contents from the rows of each table: the names identifiers stand for, then the
// objects.
class ContentsBuilder {
 public:
  explicit ContentsBuilder(DictionaryContents* contents) : m_contents(contents) {}

  void files(const std::vector<Row>& rows);
  void fields(const std::vector<Row>& rows);
  void indexParts(const std::vector<Row>& rows);
  void attributes(const std::vector<Row>& rows);
  void relations(const std::vector<Row>& rows);
  void triggers(const std::vector<Row>& rows);
  void occurs(const std::vector<Row>& rows);
  void variants(const std::vector<Row>& rows);
  void viewsOrProcedures(const std::vector<Row>& rows, bool views);
  void dependencies(const std::vector<Row>& rows);
  void users(const std::vector<Row>& rows);
  void rights(const std::vector<Row>& rows);
  void security(bool secured);

 private:
  // Adds an object; a second one of the same name is told apart by " #2", " #3", ...
  void add(Rank rank, const std::string& name, std::vector<Fact> facts);
  std::string fileName(uint32_t id) const { return nameIn(m_files, id, "file"); }
  // "FILE.FIELD".
  std::string fieldName(uint32_t id) const;
  static std::string nameIn(const std::unordered_map<uint32_t, std::string>& names, uint32_t id,
                            const char* what);
  // Numbers become facts as decimal text, and a column the row lacks becomes "0", the same as a
  // stored zero.
  static Fact number(const char* name, const Row& row, const char* column) {
    return {name, FactKind::kNumber, row.numberText(column)};
  }
  // The bytes go into the fact as they are; unlike the names in object keys, they are not passed
  // through shownBytes here.
  static Fact text(const char* name, const Row& row, const char* column) {
    return {name, FactKind::kText, row.bytes(column)};
  }

  // Borrowed from the caller: the builder writes straight into it and must not outlive it.
  DictionaryContents* m_contents;
  // The names in these maps have already been through shownBytes. Passing one through it again
  // would escape its backslashes twice.
  std::unordered_map<uint32_t, std::string> m_files, m_users, m_views, m_procedures;
  // The identifiers of the dictionary's own tables, collected by files(). Both fields() and
  // indexParts() read the set, so they must run later.
  std::unordered_set<uint32_t> m_ownFiles;
  struct FieldName {
    uint32_t file;
    std::string name;
  };
  // Holds the identifier of the file, not its name; fieldName looks the name up when it is asked
  // for.
  std::unordered_map<uint32_t, FieldName> m_fields;
  std::unordered_set<uint32_t> m_ownFields;
};

void ContentsBuilder::add(Rank rank, const std::string& name, std::vector<Fact> facts) {
  // Numbers are given in the order the rows arrive, so when two dictionaries hold duplicates, the
  // second "relation A" of one is set against the second of the other.
  std::string key = name;
  for (int n = 2; m_contents->objects.count({rank, key}) != 0; ++n)
    key = name + " #" + std::to_string(n);
  m_contents->objects.emplace(ObjectKey{rank, key}, std::move(facts));
}

std::string ContentsBuilder::nameIn(const std::unordered_map<uint32_t, std::string>& names,
                                    uint32_t id, const char* what) {
  // An identifier that leads nowhere does not stop the reading. File 7, if unknown, becomes "<no
  // file 7>", which then takes part in the comparison like any name.
  auto it = names.find(id);
  if (it != names.end()) return it->second;
  return "<no " + std::string(what) + " " + std::to_string(id) + ">";
}

std::string ContentsBuilder::fieldName(uint32_t id) const {
  // A field NAME in file CUST gives "CUST.NAME". If the field is known but its file is not, only
  // the first half is replaced, as in "<no file 3>.NAME".
  auto it = m_fields.find(id);
  if (it == m_fields.end()) return "<no field " + std::to_string(id) + ">";
  return fileName(it->second.file) + "." + it->second.name;
}

void ContentsBuilder::files(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const uint32_t id = row.id("Xf$Id");
    const std::string name = row.bytes("Xf$Name");
    // Recorded before the test that skips own tables, so that a relation or right pointing at one
    // of them still shows its name.
    m_files[id] = shownBytes(name);
    // Both conditions are needed. A file that merely bears the name of a dictionary table but has
    // other flags is listed like any other.
    if (row.number("Xf$Flags") == md::kFileFlagSystem && isOwnTableName(name)) {
      m_ownFiles.insert(id);
      continue;
    }
    add(kRankFile, "file " + shownBytes(name),
        {text("location", row, "Xf$Loc"), number("flags", row, "Xf$Flags")});
  }
}

void ContentsBuilder::fields(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const uint32_t id = row.id("Xe$Id");
    const uint32_t file = row.id("Xe$File");
    m_fields[id] = FieldName{file, shownBytes(row.bytes("Xe$Name"))};
    if (m_ownFiles.count(file) != 0) m_ownFields.insert(id);
  }
  // By now the first pass has recorded the names of all fields. If two rows share an identifier,
  // the later row's name stands for both, and add() tells the two objects apart by number.
  for (const Row& row : rows) {
    const uint32_t id = row.id("Xe$Id");
    if (m_ownFields.count(id) != 0) continue;
    add(kRankField, "field " + fieldName(id),
        {number("type", row, "Xe$DataType"), number("offset", row, "Xe$Offset"),
         number("size", row, "Xe$Size"), number("decimals", row, "Xe$Dec"),
         number("flags", row, "Xe$Flags")});
  }
}

void ContentsBuilder::indexParts(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const uint32_t file = row.id("Xi$File");
    // Either one is enough to leave the part out: its file or its field belonging to the
    // dictionary's own tables. Parts that stay get names such as "index CUST.0 part 1".
    if (m_ownFiles.count(file) != 0 || m_ownFields.count(row.id("Xi$Field")) != 0) continue;
    add(kRankIndex,
        "index " + fileName(file) + "." + row.numberText("Xi$Number") + " part " +
            row.numberText("Xi$Part"),
        {{"field", FactKind::kName, fieldName(row.id("Xi$Field"))},
         number("flags", row, "Xi$Flags")});
  }
}

void ContentsBuilder::attributes(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const int64_t type = row.number("Xa$Type");
    // A type code that is a visible ASCII character is shown as that character, others as a
    // number: 72 gives "H", while 32 (a space) and 200 stay "32" and "200".
    const std::string shownType =
        type > 0x20 && type < 0x7F ? std::string(1, static_cast<char>(type)) : std::to_string(type);
    // These rows carry the file and field names themselves, so no identifier is looked up.
    add(kRankAttribute,
        "attribute " + shownType + " of " + shownBytes(row.bytes("Xa$FileName")) + "." +
            shownBytes(row.bytes("Xa$FieldName")),
        {text("text", row, "Xa$Attrs")});
  }
}

void ContentsBuilder::relations(const std::vector<Row>& rows) {
  // Each file appears twice among the facts, once found through its identifier and once as the
  // name stored in the row, so a change in either one shows.
  for (const Row& row : rows)
    add(kRankRelation, "relation " + shownBytes(row.bytes("Xr$Name")),
        {{"parent file", FactKind::kName, fileName(row.id("Xr$PId"))},
         number("parent index", row, "Xr$PIndex"),
         {"foreign file", FactKind::kName, fileName(row.id("Xr$FId"))},
         number("foreign index", row, "Xr$FIndex"),
         text("parent file name", row, "Xr$PFile"),
         text("foreign file name", row, "Xr$FFile"),
         number("update rule", row, "Xr$UpdateRule"),
         number("delete rule", row, "Xr$DeleteRule")});
}

void ContentsBuilder::triggers(const std::vector<Row>& rows) {
  // Event, time and order are facts and not part of the name. A trigger whose order changed is
  // therefore the same object with one fact different, not one object gone and another added.
  for (const Row& row : rows)
    add(kRankTrigger,
        "trigger " + fileName(row.id("Xt$File")) + "." + shownBytes(row.bytes("Xt$Name")),
        {number("event", row, "Xt$Event"), number("time", row, "Xt$Time"),
         number("order", row, "Xt$Order"), text("text", row, "Xt$Text")});
}

void ContentsBuilder::occurs(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    // Zero means none for both identifiers: without a mapping field the name ends after the file,
    // and without a parent the fact says "none" instead of "<no file 0>".
    const uint32_t mapping = row.id("Xo$MappingIndex");
    const uint32_t parent = row.id("Xo$ParentId");
    add(kRankOccurs,
        "occurs of " + fileName(row.id("Xo$FileId")) +
            (mapping != 0 ? " on field " + fieldName(mapping) : std::string()),
        {{"parent file", FactKind::kName, parent != 0 ? fileName(parent) : "none"},
         number("count", row, "Xo$Count"),
         number("offset", row, "Xo$Offset"),
         number("size", row, "Xo$Size")});
  }
}

void ContentsBuilder::variants(const std::vector<Row>& rows) {
  for (const Row& row : rows)
    add(kRankVariant,
        "variant " + fileName(row.id("Xvar$FileId")) + "." + shownBytes(row.bytes("Xvar$Name")),
        {text("definition", row, "Xvar$Pdf"), number("flags", row, "Xvar$Flags")});
}

void ContentsBuilder::viewsOrProcedures(const std::vector<Row>& rows, bool views) {
  // The two tables name their columns alike except for this prefix, so "Name" is looked up as
  // "Xv$Name" for a view and "Xp$Name" for a procedure.
  const char* prefix = views ? "Xv$" : "Xp$";
  auto column = [prefix](const char* name) { return std::string(prefix) + name; };
  for (const Row& row : rows) {
    const std::string name = shownBytes(row.bytes(column("Name").c_str()));
    (views ? m_views : m_procedures)[row.id(column("Id").c_str())] = name;
    // The strings column() returns are temporaries. They live until the end of this whole
    // statement, so the pointers from c_str() stay valid for the calls; kept in a pointer
    // variable, they would dangle.
    add(views ? kRankView : kRankProcedure, (views ? "view " : "procedure ") + name,
        {number("flags", row, column("Flags").c_str()), text("text", row, column("Text").c_str()),
         number("trustee", row, column("Trustee").c_str())});
  }
}

void ContentsBuilder::dependencies(const std::vector<Row>& rows) {
  // Trigger and object are stored by name in the row, so this step needs none of the lookup maps.
  for (const Row& row : rows)
    add(kRankDependency,
        "dependency of trigger " + shownBytes(row.bytes("Xd$TrigName")) + " on " +
            shownBytes(row.bytes("Xd$Name")),
        {number("type", row, "Xd$Type")});
}

void ContentsBuilder::users(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const std::string name = shownBytes(row.bytes("Xu$Name"));
    m_users[row.id("Xu$Id")] = name;
    // The stored password enters the contents as raw bytes under a fact kind of its own, which
    // lets code that handles facts tell it from ordinary text.
    add(kRankUser, "user " + name,
        {{"password", FactKind::kPassword, row.bytes("Xu$Password")},
         number("flags", row, "Xu$Flags")});
  }
}

// What a right is on, in words. Generation 1 names the file in Xr$Table; generation 2 the object
// in Xr$Object, of the kind in Xr$Type (0 file or database, 1 column, 3 procedure, 4 view).
void ContentsBuilder::rights(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    const int64_t type = row.number("Xr$Type");
    // The columns present decide, not the generation number. A row without Xr$Type reads as type 0
    // and falls to the last three branches below.
    const uint32_t object = row.id(row.has("Xr$Object") ? "Xr$Object" : "Xr$Table");
    const uint32_t column = row.id("Xr$Column");
    // Types 0 and 1 are treated alike, and the identifiers settle the rest: column 12 gives
    // "column" and the field's name, column 0 with object 0 gives "the database", column 0 with
    // object 5 gives "file" and the name of file 5.
    std::string on;
    if (type == 3)
      on = "procedure " + nameIn(m_procedures, object, "procedure");
    else if (type == 4)
      on = "view " + nameIn(m_views, object, "view");
    else if (type != 0 && type != 1)
      on = "object " + std::to_string(object) + " of type " + std::to_string(type);
    else if (column != 0)
      on = "column " + fieldName(column);
    else if (object == 0)
      on = "the database";
    else
      on = "file " + fileName(object);
    add(kRankRight, "right of " + nameIn(m_users, row.id("Xr$User"), "user") + " on " + on,
        {number("rights", row, "Xr$Rights")});
  }
}

void ContentsBuilder::security(bool secured) {
  // Stored as an object like the others, so that a difference in security comes out of the same
  // comparison.
  add(kRankDictionary, "dictionary", {{"security flag", FactKind::kName, secured ? "on" : "off"}});
}

}  // namespace

std::string shownBytes(const std::string& bytes) {
  std::string shown;
  for (unsigned char c : bytes) {
    // The backslash is escaped too, so that shown text has one meaning: a tab becomes \x09, while
    // a backslash followed by x09 becomes \x5Cx09. The byte is unsigned so that values from 0x80
    // up do not compare as negative; they pass unchanged, which keeps UTF-8 names readable.
    if (c < 0x20 || c == 0x7F || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      shown += hex;
    } else {
      shown += static_cast<char>(c);
    }
  }
  return shown;
}

int32_t readDictionary(const std::string& dir, int32_t gen, DictionaryContents* contents,
                       std::string* why) {
  *contents = DictionaryContents{};
  // The specific handlers must stay ahead of the last one: bad_alloc is itself a std::exception
  // and would otherwise end as a plain failure.
  try {
    const qx::String wideDir(dir.c_str(), static_cast<int>(dir.size()), nullptr);
    MetaData meta = createMetaData();
    // All tables are read before anything is built, so a table that cannot be read leaves
    // *contents empty rather than half filled.
    std::map<md::Table, std::vector<Row>> rows;
    for (int t = 0; t < md::kTableCount; ++t) {
      const md::Table table = static_cast<md::Table>(t);
      if (const int32_t status =
              readRows(meta.opener.get(), wideDir, gen, table, &rows[table], why);
          status != 0) {
        // Replaces the words readRows wrote: a missing File table means the directory has no
        // dictionary of this generation, which says more than a table that was not found.
        if (table == md::Table::File && status == QX_E_NOTFOUND)
          *why = dir + " holds no generation-" + std::to_string(gen) + " dictionary";
        return status;
      }
    }
    bool secured = false;
    if (const int32_t status = securityFlag(gen, wideDir, &secured); status != 0) {
      *why = "the security flag of generation " + std::to_string(gen) +
             " cannot be read: " + md::statusWords(status);
      return status;
    }
    ContentsBuilder build(contents);
    build.security(secured);
    build.files(rows[md::Table::File]);
    build.fields(rows[md::Table::Field]);
    build.indexParts(rows[md::Table::Index]);
    build.attributes(rows[md::Table::Attrib]);
    build.relations(rows[md::Table::Relate]);
    build.triggers(rows[md::Table::Trigger]);
    build.occurs(rows[md::Table::Occurs]);
    build.variants(rows[md::Table::Variant]);
    build.viewsOrProcedures(rows[md::Table::View], true);
    build.viewsOrProcedures(rows[md::Table::Proc], false);
    build.dependencies(rows[md::Table::Depend]);
    build.users(rows[md::Table::User]);
    build.rights(rows[md::Table::Rights]);
    return 0;
  } catch (const std::bad_alloc&) {
    *why = "out of memory";
    return QX_E_OUTOFMEMORY;
  } catch (const xdo::XdoError& e) {
    *why = "unexpected value (" + md::statusWords(e.getErrorCode()) + ")";
    // Callers take 0 as success, so a code that is not negative is turned into a general failure;
    // an exception must not come back looking like a dictionary that was read.
    return e.getErrorCode() < 0 ? e.getErrorCode() : QX_E_FAIL;
  } catch (const qx::Exception& e) {
    *why = md::statusWords(e.getResult());
    return e.getResult() < 0 ? e.getResult() : QX_E_FAIL;
  } catch (const std::exception& e) {
    *why = e.what();
    return QX_E_FAIL;
  }
}

}  // namespace mdconv
