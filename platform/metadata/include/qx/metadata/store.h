// The storage of dictionary tables: one SQLite file per table and generation in the dictionary
// directory, named as layout.h names it ("FILE.DDF", "KRTRIG.DDF", ...).
//
// A table file holds a header (table, generation, layout version, the dictionary's security
// flag) and the table's rows. TableFile is one open table file; FileCache shares one TableFile
// per file among the data sets of one component object, so opening a child table per row costs
// a map look-up. RowCursor reads the rows of one file forward, one per data set.
//
// Opening never trusts the file: its first bytes are checked before SQLite sees it (size, page
// size, journal mode, application id, table and generation), then SQLite opens it with its
// defences for untrusted files (trusted_schema off, cell_size_check on, defensive mode), checks
// that its schema is exactly the one this store writes for the table and generation (the stored
// text of every table and index, the columns; nothing generated, nothing else) before any row is
// read, and runs a quick integrity check (left out only for a file known sound in this process
// and unchanged since: one it checked before, or built and committed itself). A file that fails
// any of these is refused with kStatusBadFile. An existing file is opened read-only and
// query-only; it is reopened for writing only when a row or a property is first written, so a
// table that is only read is never opened for writing and stays byte for byte unchanged.
//
// A file opened read-only is read in one read transaction, taken at open and held until the file
// is closed or reopened for writing: its rows are read from one consistent state, its pages stay
// cached, and no row costs a lock or a look for a journal. Another program that wants to write the
// file meanwhile waits for it (up to its own time-out).
//
// Writes to an existing file go into one transaction per use (see beginUse/endUse), committed
// when the last data set using the file lets go. A file created by this object is built in one
// transaction, with its journal in memory and synchronous writes off (a crash leaves a broken file
// that later opens refuse, never a journal beside it), committed by commit() or when the object
// closes; its writer calls commit() and checks it before anyone else reads the file (a dictionary
// is built in a private directory and flushed to disk when it is put in place: build.h). An
// existing file in such a build directory is written the same way, in one transaction until
// commit(), journal in memory, no flushes: only its build uses it, the build flushes it when it
// puts it in place, and a build that dies is thrown away whole. A new file in a build
// directory is filled without the SQL indexes of its rows, which are made in one pass before
// it is committed or read through them.
// A failed commit is kept: every later write and commit of the file gives the same failure, so
// it reaches whoever asks next and is never lost.
// No side file (-journal, -wal, -shm) outlives a TableFile.
//
// Errors are result codes; nothing here throws. Not thread-safe: one thread per component object.
#ifndef QX_METADATA_STORE_H_
#define QX_METADATA_STORE_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "qx/metadata/layout.h"
#include "qx/types.h"

struct sqlite3;
struct sqlite3_stmt;

namespace qx::metadata {

// The file exists but is not a sound dictionary file of the asked table and generation (empty,
// foreign, another table or generation, damaged or truncated).
inline constexpr QXRESULT kStatusBadFile = static_cast<QXRESULT>(0x8007000D);
// The file's name is a symbolic link that leads to no file (its target is missing, or links lead
// to each other).
inline constexpr QXRESULT kStatusBrokenLink = static_cast<QXRESULT>(0x80070781);
// The file's name, or a directory on its way, is a symbolic link that another user owns in a
// directory others may write (qx/safeopen.h, LinkRule::kTrusted): it is not followed.
inline constexpr QXRESULT kStatusUnsafeLink = static_cast<QXRESULT>(0x80070780);
// The file's path is longer than the system (or SQLite) takes.
inline constexpr QXRESULT kStatusPathTooLong = static_cast<QXRESULT>(0x800700CE);
// The disk (or the file system's quota) is full.
inline constexpr QXRESULT kStatusDiskFull = static_cast<QXRESULT>(0x80070070);
// A write to the file was cut short and its rollback journal lies beside it; a reader cannot use
// the file until a program that may write it rolls the journal back.
inline constexpr QXRESULT kStatusUnfinishedWrite = static_cast<QXRESULT>(0x800703EE);
// Another program holds a lock on the file for longer than the wait allows.
inline constexpr QXRESULT kStatusBusy = static_cast<QXRESULT>(0x800700AA);
// A value does not fit its column (kind, size or range).
inline constexpr QXRESULT kStatusBadValue = QX_E_INVALIDARG;
// A new row finds no free identifier: every number the table's identifier column holds is taken
// (65,535 in the 16-bit columns of generation 1).
inline constexpr QXRESULT kStatusTableFull = static_cast<QXRESULT>(0x80070718);
// The reason given with a refused insert: a row with the same key exists.
inline constexpr int32_t kAppErrorDuplicate = 5;
// The most columns a table layout has room for in the store.
inline constexpr int kMaxTableColumns = 16;
// Layout version written into every table file; raised when a layout changes.
inline constexpr int kLayoutVersion = 1;

// What identifies one state of a table file: the file itself, its size, its times of change and
// the change counter SQLite raises with each commit.
struct FileState {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  int64_t modified = 0, changed = 0;  // ns
  uint32_t counter = 0;
  bool operator==(const FileState&) const = default;
};

// One column's stored value: numbers in `number`, texts, blocks and streams in `bytes`.
struct Datum {
  int64_t number = 0;
  std::string bytes;
  bool operator==(const Datum&) const = default;
};

struct Row {
  int64_t rowId = 0;  // position in the file; 0 for a row not yet stored
  std::vector<Datum> cells;
};

// The default value of each column of `layout`: 0, empty text, empty block or stream.
Row defaultRow(const TableLayout& layout);
// Makes `row` that (its storage kept).
void resetToDefault(const TableLayout& layout, Row* row);
// kStatusBadValue when `d` does not fit column `c` (number range, text or block length).
QXRESULT checkDatum(const Column& c, const Datum& d);

class RowCursor;
class PinnedFile;

// What the rows of a table hold, in any order: their number and two sums of a 64-bit digest of
// each row's values (each value with its length, so no two rows run into each other). Equal
// digests mean the same rows; it tells accidents and swapped files apart, it is no seal against
// a forger.
struct RowsDigest {
  uint64_t rows = 0;
  uint64_t sum = 0;
  uint64_t mixedSum = 0;
  void add(const Row& row);
  bool operator==(const RowsDigest&) const = default;
};

// A set of hashes in one array (open addressing): what the key index of a table file holds for
// each unique key, one per stored row. It keeps 32 bits of each hash: a set of 100,000 rows
// answers "maybe" for a key it does not hold about once in 40,000 look-ups, and a "maybe" is
// only ever a reason to look in the file; half the bits keep the array small enough to stay in
// the processor's caches. It is ours rather than std::unordered_set because it measured several
// times faster and four times smaller on this work (the figures are in key_index.cpp).
class HashSet {
 public:
  bool contains(uint64_t hash) const;
  void insert(uint64_t hash);
  void clear();

 private:
  static uint32_t slotValue(uint64_t hash) {
    const uint32_t v = static_cast<uint32_t>(hash ^ (hash >> 32));
    return v == 0 ? 1 : v;  // 0: empty slot
  }
  void grow();
  std::vector<uint32_t> m_slots;
  size_t m_count = 0;
};

// A set of identifiers from 0 to kLimit - 1, one bit each: exact, and a few kilobytes for the
// identifiers of a dictionary table.
class IdBits {
 public:
  static constexpr int64_t kLimit = int64_t{1} << 22;
  static bool holds(int64_t id) { return id >= 0 && id < kLimit; }  // ids this set can take
  bool contains(int64_t id) const {
    const size_t word = static_cast<size_t>(id) >> 6;
    return word < m_words.size() && (m_words[word] >> (id & 63) & 1) != 0;
  }
  void insert(int64_t id);
  void clear() { std::vector<uint64_t>().swap(m_words); }

 private:
  std::vector<uint64_t> m_words;
};

class TableFile {
 public:
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Opens the table file `layout.fileName` in `directory`. Missing file: QX_E_NOTFOUND, unless
  // `create`, which makes it (then *created is true). A name that exists but does not open is
  // never QX_E_NOTFOUND: kStatusBrokenLink, kStatusPathTooLong, QX_E_ACCESSDENIED,
  // kStatusBadFile. Never destroys rows.
  static QXRESULT open(const std::string& directory, const TableLayout& layout, bool create,
                       std::shared_ptr<TableFile>* out, bool* created);

  const TableLayout& layout() const { return *m_layout; }
  const std::string& path() const { return m_path; }
  // The owner, group and mode of the file opened (fstat of the open file, never a look-up by
  // name); QX_E_ACCESSDENIED when they cannot be read.
  QXRESULT fileStatus(struct stat* out) const;
  // Whether the rows of the file opened for reading changed (by anyone, through SQLite or not)
  // since then: its size, time of last write or commit counter. False when that cannot be told.
  bool changedSinceOpened() const;
  // The digest of the rows stored now (read through this object), or of the rows stored through
  // this object since it opened the file.
  QXRESULT storedDigest(RowsDigest* out);
  const RowsDigest& writtenDigest() const { return m_written; }
  bool writable() const { return m_db != nullptr && m_writable; }

  // Number of rows; with filterColumn >= 0, of the rows whose column holds filterValue.
  QXRESULT count(int filterColumn, int64_t filterValue, uint64_t* out);
  // The next free identifier of the table's identifier column.
  QXRESULT nextFreeId(uint32_t* out);
  // Stores a new row. A row whose unique key is taken is refused: a negative status and
  // *appError = kAppErrorDuplicate; nothing is stored. Sets row->rowId.
  QXRESULT insert(Row* row, int32_t* appError);

  // The dictionary's security flag (the header's, or one set but not yet written).
  QXRESULT getSecured(bool* out);
  // Sets the flag: written at once when the file is open for writing, else kept and written
  // with the first row written through this object (never written by itself).
  QXRESULT setSecured(bool value);

  // Marks the start and end of a data set's use. Writes of one use share a transaction; it is
  // committed when the last use ends.
  void beginUse() { ++m_uses; }
  QXRESULT endUse();
  // Commits the writes made so far; the first failed commit of the file, kept.
  QXRESULT commit();

 private:
  friend class RowCursor;
  // Prepared statements kept for the file's life, one per kind of request.
  enum Slot {
    kCount,
    kNextId,
    kGapId,
    kInsert,
    kGetSecured,
    kSetSecured,
    kDataVersion,
    kSlotCount
  };

  TableFile() = default;
  QXRESULT openExisting(bool readOnly);
  QXRESULT checkSchema();
  QXRESULT createNew();
  QXRESULT prepareForWrite();
  QXRESULT prepare(const std::string& sql, sqlite3_stmt** out);
  // The statement kept in `*kept`, prepared from `sql` the first time.
  QXRESULT prepareOnce(const std::string& sql, sqlite3_stmt** kept);
  QXRESULT slot(Slot which, sqlite3_stmt** out);
  QXRESULT readRow(sqlite3_stmt* st, Row* out);
  // Ends the transaction (commit or rollback); statements of the cursors are reset first.
  QXRESULT endTransaction(const char* how);
  // A statement that reads the rows after ?1 (and whose filter column holds ?2), from the idle
  // ones or newly prepared; and one given back.
  QXRESULT takeScan(int filterColumn, sqlite3_stmt** out);
  void giveBackScan(int filterColumn, sqlite3_stmt* st);
  // Cursors keep their statement stepping only while the file holds a transaction.
  bool holdsTransaction() const { return m_readTransaction || m_inTransaction; }
  // True when no row holds `value` in `column`, known without a look-up: for the parent column
  // of a file read in its read transaction (it cannot change meanwhile), whose parent values are
  // read once. False when there may be such rows.
  bool knownToLackRowsWith(int column, int64_t value);
  void resetCursors();
  void close();
  // Whether the unique key `k` of `row` is taken: from the key index when it has none of the
  // key's hash, else from the file.
  QXRESULT keyTaken(size_t k, const Row& row, bool* taken);
  uint64_t keyHash(size_t k, const Row& row);
  void bindDatum(sqlite3_stmt* st, int n, size_t column, const Row& row) const;
  // Reads the keys and the largest identifier of every stored row into the key index.
  QXRESULT loadKeyIndex();
  // Adds a row now stored to the key index.
  void noteStoredRow(const Row& row);
  void dropKeyIndex();
  // The SQL indexes of the row table, made again when the build of a new file dropped them; the
  // first failure.
  QXRESULT ensureIndexes();

  const TableLayout* m_layout = nullptr;
  std::string m_path;
  sqlite3* m_db = nullptr;
  std::unique_ptr<PinnedFile> m_pin;  // the file, opened once, and its directory (file_open.h)
  FileState m_openedState;            // when it was opened for reading
  bool m_openedStateKnown = false;
  RowsDigest m_written;
  bool m_writable = false;
  bool m_createdHere = false;
  bool m_inBuildDirectory = false;
  // A file made here in a build directory and not yet written: its first write transaction drops
  // the SQL indexes of the row table and makes them again, each in one pass, before the file is
  // committed or read by them (SQLite builds an index from sorted rows far faster than it keeps
  // it up to date row by row). The file is never committed without them.
  bool m_freshBuild = false;
  bool m_indexesDropped = false;
  bool m_inTransaction = false;    // a write transaction
  bool m_readTransaction = false;  // the read transaction of a file opened read-only
  int m_uses = 0;
  int m_pendingSecured = -1;  // -1: none pending
  QXRESULT m_failure = QX_S_OK;  // a failed commit, kept
  uint64_t m_writes = 0;  // rows written and transactions ended; a cursor finds its place again
  sqlite3_stmt* m_slots[kSlotCount] = {};
  sqlite3_stmt* m_keyChecks[kMaxTableColumns] = {};    // by unique key
  sqlite3_stmt* m_countWhere[kMaxTableColumns] = {};   // by filter column
  std::map<int, std::vector<sqlite3_stmt*>> m_idleScans;  // by filter column (-1: none)
  std::vector<RowCursor*> m_cursors;
  // What a writer that stores many rows would otherwise ask the file for each row: the hashes of
  // the stored rows' unique keys (one set per key) and the largest identifier. Made after
  // kKeyIndexAfter rows were stored in one write transaction, kept up to date by insert, valid
  // while this connection holds the file or no other connection has written it (PRAGMA
  // data_version, read when a write transaction begins); dropped otherwise.
  static constexpr uint32_t kKeyIndexAfter = 64;
  bool m_keyIndexLoaded = false;
  std::vector<HashSet> m_keyHashes;
  // The identifiers of the stored rows that IdBits holds, when the identifier is a unique key of
  // its own (m_idKey, else -1): an exact answer where the hashes only tell "maybe". Other
  // identifiers go to the key's hashes.
  int m_idKey = -1;
  IdBits m_idBits;
  // The distinct values of the parent column, sorted, while the read transaction lasts (a child
  // table of a file read is opened for every parent row, and most parents of some tables have
  // no child rows: a field without index parts). Not loaded, loaded, or not to be had.
  enum class Parents { kNotLoaded, kLoaded, kUnavailable };
  Parents m_parentsState = Parents::kNotLoaded;
  std::vector<int64_t> m_parents;
  int64_t m_largestId = 0;
  uint32_t m_insertsInTransaction = 0;
  int64_t m_dataVersion = -1;  // -1: not read since the file was opened
  std::string m_keyBytes;      // the bytes of the key being hashed
};

// A forward position in one table file: the rows after a row id in stored order, restricted to
// the rows whose column `filterColumn` holds `filterValue` when filterColumn >= 0. Several may be
// open on one file. While the file holds a transaction the cursor keeps one statement stepping,
// so a row costs one step; after rows were written through the file, or its transaction ended,
// it finds its place again by row id (a row written after its position is still seen).
// Without a transaction, each look-up is a transaction of its own (a lock, a look for a journal),
// so the cursor reads up to kReadAhead rows in one and hands them out in turn; rows written
// through the file meanwhile throw them away, and the cursor looks again after the last row it
// gave. The file must outlive the cursor.
class RowCursor {
 public:
  RowCursor(TableFile& file, int filterColumn, int64_t filterValue);
  ~RowCursor();
  RowCursor(const RowCursor&) = delete;
  RowCursor& operator=(const RowCursor&) = delete;

  // The next row read is the first after `afterRowId` (0: the first row).
  void seek(int64_t afterRowId);
  // 0 with the next row, 0x00700001 at the end, or a negative status (kStatusBadFile for a
  // damaged row).
  QXRESULT next(Row* out);

 private:
  friend class TableFile;
  void stop();  // the statement reset: the next row is looked up by row id
  // Reads rows after the one just read into m_ahead, while they come and fit.
  void readAhead();

  static constexpr size_t kReadAhead = 64;
  TableFile& m_file;
  const int m_filterColumn;
  const int64_t m_filterValue;
  sqlite3_stmt* m_stmt = nullptr;
  bool m_stepping = false;   // m_stmt is positioned after m_after
  uint64_t m_writesSeen = 0; // the file's m_writes when m_stmt was positioned
  int64_t m_after = 0;
  std::vector<Row> m_ahead;   // rows read ahead: [m_aheadAt, m_aheadCount) not handed out yet
  size_t m_aheadAt = 0;
  size_t m_aheadCount = 0;
  uint64_t m_aheadWrites = 0; // the file's m_writes when they were read
};

// One TableFile per file path, shared by the data sets of one component object. Files stay
// open while the cache or a data set holds them.
class FileCache {
 public:
  QXRESULT open(const std::string& directory, const TableLayout& layout, bool create,
                std::shared_ptr<TableFile>* out, bool* created);
  // Commits every file of the cache; the first failure.
  QXRESULT commitAll();

 private:
  struct Entry {
    std::string directory;
    const TableLayout* layout;
    std::shared_ptr<TableFile> file;
  };
  std::vector<Entry> m_files;  // few: the tables of one or two dictionaries
};

}  // namespace qx::metadata

#endif  // QX_METADATA_STORE_H_
