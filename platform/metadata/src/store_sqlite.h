// What the table files' sources share: the constants of a table file, the SQL of each table
// layout, the file checks and the cache of files known sound, and SQLite results as result codes.
// Internal to the metadata component.
#ifndef QX_METADATA_STORE_SQLITE_H_
#define QX_METADATA_STORE_SQLITE_H_

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "file_open.h"
#include "qx/metadata/store.h"

namespace qx::metadata {

constexpr char kSqliteMagic[] = "SQLite format 3";  // 16 bytes with its zero
constexpr size_t kFileHeaderSize = 100;
constexpr uint32_t kApplicationId = 0x51584444;  // "QXDD"
constexpr char kHeaderMagic[] = "QXDDF";
constexpr int kPageSize = 4096;
constexpr int kBusyTimeoutMs = 2000;
// Every connection: no function of a file's schema runs, every cell is checked as it is read,
// and a page cache that holds a whole dictionary table file of tens of thousands of rows, so a
// table read or written once is not read again from the disk (the cache grows only as pages
// are used).
constexpr char kConnectionPragmas[] =
    "PRAGMA trusted_schema=OFF; PRAGMA cell_size_check=ON; PRAGMA cache_size=-16384;";

inline uint32_t be32(const unsigned char* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

inline int32_t userVersion(const TableLayout& layout) {
  return (kLayoutVersion << 16) | (layout.generation << 8) | static_cast<int>(layout.table);
}

QXRESULT fromSqlite(int rc);
QXRESULT exec(sqlite3* db, const char* sql);
// A failed step or prepare as a failure status (never success).
QXRESULT failedWith(int rc);

inline std::string columnName(int i) {
  return "c" + std::to_string(i);
}

inline bool isNumeric(ColumnKind k) {
  return k == ColumnKind::UChar || k == ColumnKind::UShort || k == ColumnKind::ULong ||
         k == ColumnKind::Long;
}

// The text of column `i` of the current row of `st`, or empty.
inline std::string_view textColumn(sqlite3_stmt* st, int i) {
  const unsigned char* p = sqlite3_column_text(st, i);
  return p ? std::string_view(reinterpret_cast<const char*>(p),
                              static_cast<size_t>(sqlite3_column_bytes(st, i)))
           : std::string_view();
}

// One object of a table file's schema, as sqlite_schema holds it.
struct SchemaObject {
  std::string type;
  std::string name;
  std::string sql;
};

// The SQL of one table layout, made once: the schema a new file gets (and the only one an
// existing file may have) and the statements the store runs.
struct TableSql {
  std::vector<SchemaObject> schema;  // in the order of creation
  std::string header;                // the header row of a new file
  std::string scan;                  // rows after ?1, in stored order
  std::string scanWhere[kMaxTableColumns];   // ... whose column i holds ?2
  std::string countWhere[kMaxTableColumns];  // number of rows whose column i holds ?1
  std::string insert;
  std::vector<std::string> keyChecks;  // by unique key: is the key taken
  std::string nextId, gapId;           // for the identifier column
  std::string parentValues;            // the distinct values of the parent column
};

const TableSql& sqlOf(const TableLayout& layout);

// The file's first bytes, before SQLite reads it: a SQLite database in rollback-journal mode,
// whole (its size is the page count the header states), of our application, table and
// generation.
QXRESULT checkFileHeader(const PinnedFile& pin, const TableLayout& layout);
// The state of a pinned file that any change to it changes; false when it cannot be read.
bool stateOf(const PinnedFile& pin, FileState* out);

// The files known sound in this process, in the state they had then: their integrity check
// passed, or this process built them (a new file in a build directory, every page written by
// SQLite and committed). A file opened again unchanged (a conversion reads its source twice: to
// copy it, then to count what is still there; and reads what it built to check it) is not
// checked again; any change to it, by SQLite or by anything else, changes its state. Shared by
// the component objects of the process.
class CheckedFiles {
 public:
  bool has(const FileState& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const FileState& s : m_states)
      if (s == state) return true;
    return false;
  }
  void add(const FileState& state) {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (FileState& s : m_states) {
      if (s.device == state.device && s.inode == state.inode) {
        s = state;
        return;
      }
    }
    if (m_states.size() < kMaxFiles) m_states.push_back(state);
  }

 private:
  static constexpr size_t kMaxFiles = 256;  // the tables of a few dictionaries
  std::mutex m_mutex;
  std::vector<FileState> m_states;
};

CheckedFiles& checkedFiles();

}  // namespace qx::metadata

#endif  // QX_METADATA_STORE_SQLITE_H_
