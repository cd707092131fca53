// qxbench: the helper of the conversion benchmark (bench/conversion/run.sh).
//
//   qxbench gen FILES FIELDS OUT.json   a generation-1 dictionary for `qxadm dict load`
//   qxbench copy SRC DST                the baseline: every table file of SRC copied into a new
//                                       SQLite file in DST, as fast as SQLite copies rows
//   qxbench rows SRC DST                the least any row-by-row conversion does: every row read
//                                       by one statement and written by another, the indexes
//                                       after the rows, each user's password key derived once,
//                                       each new file flushed to disk
//   qxbench run OUT -- PROGRAM ARGS...  runs PROGRAM (standard output and error into OUT) and
//                                       prints "cpu_seconds wall_seconds peak_kib exit_status"
//
// Not part of the product: built only by `make bench`.
#include <nettle/pbkdf2.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "qxcsp/provider.h"

namespace {

// ---- gen ------------------------------------------------------------------------------------

constexpr int kUsers = 50;
constexpr int kViews = 300;
constexpr int kProcedures = 300;
constexpr int kFirstFileId = 14;     // after the dictionary's 13 own tables
constexpr int kFirstFieldId = 1000;  // above the dictionary's own fields
constexpr int kFieldSize = 8;
// Data types of the fields after the first (data type 255, a COBOL group over the record).
constexpr int kDataTypes[] = {0, 1, 14, 2, 0, 1};

// A dictionary of `files` files of `fields` fields each: the first field of each file of data
// type 255, one index of two parts per file, a few rows in every other table, `kUsers` users with
// plain passwords and rights, `kViews` views and `kProcedures` procedures. Field names repeat in
// every file, as they do in real dictionaries.
std::string generate(int files, int fields) {
  std::string j = "{\"generation\": 1, \"secured\": true, \"tables\": {\n";
  auto fileName = [](int f) {
    char name[16];
    std::snprintf(name, sizeof name, "F%05d", f);
    return std::string(name);
  };
  auto fieldName = [](int c) {
    char name[16];
    std::snprintf(name, sizeof name, "COL_%03d", c);
    return std::string(name);
  };
  auto fieldId = [&](int f, int c) { return kFirstFieldId + f * fields + c; };
  auto rows = [&](const char* table, int count, auto&& row) {
    j += std::string("\"") + table + "\": [\n";
    for (int i = 0; i < count; ++i) j += (i ? ",\n" : "") + row(i);
    j += "\n]";
  };
  const std::string sep = ",\n";
  rows("X$File", files, [&](int f) {
    return "{\"Xf$Id\": " + std::to_string(kFirstFileId + f) + ", \"Xf$Name\": \"" + fileName(f) +
           "\", \"Xf$Loc\": \"" + fileName(f) + ".mkd\", \"Xf$Flags\": 0}";
  });
  j += sep;
  rows("X$Field", files * fields, [&](int i) {
    const int f = i / fields, c = i % fields;
    const int type = c == 0 ? 255 : kDataTypes[c % (sizeof kDataTypes / sizeof *kDataTypes)];
    const int size = c == 0 ? kFieldSize * (fields - 1) : kFieldSize;
    const int offset = c == 0 ? 0 : kFieldSize * (c - 1);
    return "{\"Xe$Id\": " + std::to_string(fieldId(f, c)) +
           ", \"Xe$File\": " + std::to_string(kFirstFileId + f) + ", \"Xe$Name\": \"" +
           fieldName(c) + "\", \"Xe$DataType\": " + std::to_string(type) +
           ", \"Xe$Offset\": " + std::to_string(offset) + ", \"Xe$Size\": " + std::to_string(size) +
           ", \"Xe$Dec\": 0, \"Xe$Flags\": 0}";
  });
  j += sep;
  rows("X$Index", files * 2, [&](int i) {
    const int f = i / 2, part = i % 2;
    return "{\"Xi$File\": " + std::to_string(kFirstFileId + f) +
           ", \"Xi$Field\": " + std::to_string(fieldId(f, 1 + part)) +
           ", \"Xi$Number\": 0, \"Xi$Part\": " + std::to_string(part) + ", \"Xi$Flags\": " +
           std::to_string(part ? 16 : 0) + "}";
  });
  j += sep;
  const int some = files / 100 + 1;  // rows of the smaller tables
  rows("X$Attrib", some, [&](int i) {
    return "{\"Xa$Id\": " + std::to_string(i + 1) + ", \"Xa$FileName\": \"" + fileName(i) +
           "\", \"Xa$FieldName\": \"COL_001\", \"Xa$Type\": 68, \"Xa$Attrs\": \"'NONE'\"}";
  });
  j += sep;
  rows("X$Relate", some, [&](int i) {
    const int p = i % files, c = (i + 1) % files;
    return "{\"Xr$PId\": " + std::to_string(kFirstFileId + p) +
           ", \"Xr$PIndex\": 0, \"Xr$FId\": " + std::to_string(kFirstFileId + c) +
           ", \"Xr$FIndex\": 0, \"Xr$Name\": \"FK_" + std::to_string(i) + "\", \"Xr$PFile\": \"" +
           fileName(p) + "\", \"Xr$FFile\": \"" + fileName(c) +
           "\", \"Xr$UpdateRule\": 1, \"Xr$DeleteRule\": 2}";
  });
  j += sep;
  rows("X$Trigger", some, [&](int i) {
    return "{\"Xt$Name\": \"T_" + std::to_string(i) + "\", \"Xt$File\": " +
           std::to_string(kFirstFileId + i % files) +
           ", \"Xt$Event\": 1, \"Xt$Time\": 2, \"Xt$Order\": 0, \"Xt$Text\": \"FOR EACH ROW CALL "
           "P_" + std::to_string(i % kProcedures) + "(NEW.COL_001)\"}";
  });
  j += sep;
  rows("X$Occurs", some, [&](int i) {
    const int f = i % files;
    return "{\"Xo$FileId\": " + std::to_string(kFirstFileId + f) +
           ", \"Xo$ParentId\": 0, \"Xo$MappingIndex\": " + std::to_string(fieldId(f, 0)) +
           ", \"Xo$Count\": 4, \"Xo$Offset\": 0, \"Xo$Size\": " + std::to_string(kFieldSize) + "}";
  });
  j += sep;
  rows("X$Variant", some, [&](int i) {
    return "{\"Xvar$FileId\": " + std::to_string(kFirstFileId + i % files) + ", \"Xvar$Name\": \"V_" +
           std::to_string(i) + "\", \"Xvar$Pdf\": \"COL_001(1:1) = 'A'\", \"Xvar$Flags\": 0}";
  });
  j += sep;
  rows("X$User", kUsers, [&](int i) {
    char name[16], password[16];
    std::snprintf(name, sizeof name, "user%02d", i + 1);
    std::snprintf(password, sizeof password, "pw%04d", i + 1);
    return "{\"Xu$Id\": " + std::to_string(i + 1) + ", \"Xu$Name\": \"" + name +
           "\", \"Xu$Password\": {\"plain\": \"" + password + "\"}, \"Xu$Flags\": 0}";
  });
  j += sep;
  rows("X$Rights", kUsers * 4, [&](int i) {
    const int user = i / 4 + 1, k = i % 4;
    const int file = (user * 7 + k) % files;
    return "{\"Xr$User\": " + std::to_string(user) + ", \"Xr$Table\": " +
           std::to_string(k == 0 ? 0 : kFirstFileId + file) + ", \"Xr$Column\": " +
           std::to_string(k == 3 ? fieldId(file, 1) : 0) + ", \"Xr$Rights\": " +
           std::to_string(k == 0 ? 1 : 3) + "}";
  });
  j += sep;
  rows("X$View", kViews, [&](int i) {
    return "{\"Xv$Name\": \"VIEW_" + std::to_string(i) + "\", \"Xv$Id\": " + std::to_string(i + 1) +
           ", \"Xv$Flags\": 0, \"Xv$Text\": \"SELECT COL_001, COL_002 FROM " + fileName(i % files) +
           "\", \"Xv$Trustee\": -1}";
  });
  j += sep;
  rows("X$Proc", kProcedures, [&](int i) {
    return "{\"Xp$Name\": \"P_" + std::to_string(i) + "\", \"Xp$Id\": " + std::to_string(i + 1) +
           ", \"Xp$Flags\": 0, \"Xp$Text\": \"CREATE PROCEDURE P_" + std::to_string(i) +
           "(IN :ID INTEGER) AS BEGIN DELETE FROM " + fileName(i % files) +
           " WHERE COL_001 = :ID; END\", \"Xp$Trustee\": -1}";
  });
  j += sep;
  rows("X$Depend", some, [&](int i) {
    return "{\"Xd$Trigger\": " + std::to_string(i + 1) + ", \"Xd$TrigName\": \"T_" +
           std::to_string(i) + "\", \"Xd$Type\": 1, \"Xd$Name\": \"P_" +
           std::to_string(i % kProcedures) + "\"}";
  });
  j += "\n}}\n";
  return j;
}

int gen(int argc, char** argv) {
  if (argc != 5) return 2;
  const int files = std::atoi(argv[2]), fields = std::atoi(argv[3]);
  // Generation-1 identifiers are 16-bit.
  if (files < 1 || fields < 3 || kFirstFieldId + static_cast<long>(files) * fields > 65535) {
    std::fprintf(stderr, "qxbench: %d files of %d fields do not fit generation 1\n", files, fields);
    return 2;
  }
  std::ofstream out(argv[4], std::ios::binary);
  out << generate(files, fields);
  return out.good() ? 0 : 1;
}

// ---- copy -----------------------------------------------------------------------------------

bool exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return true;
  std::fprintf(stderr, "qxbench: %s: %s\n", sql.c_str(), error ? error : "?");
  sqlite3_free(error);
  return false;
}

// Makes in `to` the tables whose schema `schema` (a query on a sqlite_schema table of `from`)
// lists, and gives their names and the SQL of their indexes.
bool makeTables(sqlite3* from, const char* schema, sqlite3* to, std::vector<std::string>* tables,
                std::vector<std::string>* indexes) {
  sqlite3_stmt* st = nullptr;
  bool ok = sqlite3_prepare_v2(from, schema, -1, &st, nullptr) == SQLITE_OK;
  while (ok && sqlite3_step(st) == SQLITE_ROW) {
    const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    const std::string name = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    const unsigned char* sql = sqlite3_column_text(st, 2);
    if (!sql) continue;
    if (type == "table") {
      ok = exec(to, reinterpret_cast<const char*>(sql));
      tables->push_back(name);
    } else if (type == "index") {
      indexes->push_back(reinterpret_cast<const char*>(sql));
    }
  }
  sqlite3_finalize(st);
  return ok;
}

// Copies the SQLite file `from` into the new file `to`: its tables made from their stored
// schema, the rows of each in one INSERT ... SELECT, the indexes after the rows, no flushes.
bool copyFile(const std::string& from, const std::string& to) {
  sqlite3* db = nullptr;
  char* attach = sqlite3_mprintf("ATTACH %Q AS src", ("file:" + from + "?mode=ro").c_str());
  bool ok = attach &&
            sqlite3_open_v2(to.c_str(), &db,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI,
                            nullptr) == SQLITE_OK &&
            exec(db, "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                     " PRAGMA locking_mode=EXCLUSIVE;") &&
            exec(db, attach) && exec(db, "BEGIN");
  sqlite3_free(attach);
  std::vector<std::string> tables, indexes;
  ok = ok && makeTables(db, "SELECT type, name, sql FROM src.sqlite_schema", db, &tables, &indexes);
  for (const std::string& t : tables)
    ok = ok && exec(db, "INSERT INTO main.\"" + t + "\" SELECT * FROM src.\"" + t + "\"");
  for (const std::string& sql : indexes) ok = ok && exec(db, sql);
  ok = ok && exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// Copies `from` into the new file `to` row by row: one prepared SELECT reads the rows, one
// prepared INSERT writes each with its columns bound one by one. The indexes come after the rows,
// a key is derived for each row of the users' file (the cost of re-encoding a password), and the
// file is flushed to disk at the end.
bool copyRows(const std::string& from, const std::string& to, bool users) {
  sqlite3* src = nullptr;
  sqlite3* db = nullptr;
  bool ok = sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
            sqlite3_open_v2(to.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                            nullptr) == SQLITE_OK &&
            exec(db, "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;") &&
            exec(src, "BEGIN") && exec(db, "BEGIN");
  std::vector<std::string> tables, indexes;
  ok = ok && makeTables(src, "SELECT type, name, sql FROM sqlite_schema", db, &tables, &indexes);
  for (const std::string& t : tables) {
    sqlite3_stmt* read = nullptr;
    sqlite3_stmt* write = nullptr;
    ok = ok && sqlite3_prepare_v2(src, ("SELECT * FROM \"" + t + "\"").c_str(), -1, &read,
                                  nullptr) == SQLITE_OK;
    const int columns = ok ? sqlite3_column_count(read) : 0;
    std::string insert = "INSERT INTO \"" + t + "\" VALUES (";
    for (int i = 0; i < columns; ++i) insert += i ? ",?" : "?";
    ok = ok && sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &write, nullptr) == SQLITE_OK;
    while (ok && sqlite3_step(read) == SQLITE_ROW) {
      for (int i = 0; i < columns; ++i) sqlite3_bind_value(write, i + 1, sqlite3_column_value(read, i));
      if (users) {
        uint8_t key[QXCSP_KEY_BYTES];
        const uint8_t* material = static_cast<const uint8_t*>(sqlite3_column_blob(read, 0));
        pbkdf2_hmac_sha256(material ? sqlite3_column_bytes(read, 0) : 0, material,
                           QXCSP_KDF_ITERATIONS, sizeof QXCSP_KDF_LABEL - 1,
                           reinterpret_cast<const uint8_t*>(QXCSP_KDF_LABEL), sizeof key, key);
      }
      ok = sqlite3_step(write) == SQLITE_DONE && sqlite3_reset(write) == SQLITE_OK;
    }
    sqlite3_finalize(read);
    sqlite3_finalize(write);
  }
  for (const std::string& sql : indexes) ok = ok && exec(db, sql);
  ok = ok && exec(db, "COMMIT") && exec(src, "COMMIT");
  sqlite3_close(db);
  sqlite3_close(src);
  if (ok) {
    const int fd = ::open(to.c_str(), O_RDONLY | O_CLOEXEC);
    ok = fd >= 0 && ::fsync(fd) == 0;
    if (fd >= 0) ::close(fd);
  }
  return ok;
}

// Copies every table file of SRC (argv[2]) into DST (argv[3]), in bulk or row by row.
int copy(int argc, char** argv) {
  if (argc != 4) return 2;
  const bool rowByRow = std::strcmp(argv[1], "rows") == 0;
  const std::string from = argv[2], to = argv[3];
  int copied = 0;
  for (const char* prefix : {"", "KR"}) {
    for (const char* name : {"FILE", "FIELD", "INDEX", "ATTRIB", "PROC", "RELATE", "VIEW",
                             "TRIGGER", "TRIG", "OCCURS", "VARIANT", "RIGHTS", "USER",
                             "DEPEND"}) {
      const std::string file = std::string(prefix) + name + ".DDF";
      struct stat st;
      if (::stat((from + "/" + file).c_str(), &st) != 0) continue;
      const bool done = rowByRow ? copyRows(from + "/" + file, to + "/" + file,
                                              std::strcmp(name, "USER") == 0)
                                   : copyFile(from + "/" + file, to + "/" + file);
      if (!done) {
        std::fprintf(stderr, "qxbench: %s cannot be copied\n", file.c_str());
        return 1;
      }
      ++copied;
    }
  }
  return copied ? 0 : 1;
}

// ---- run ------------------------------------------------------------------------------------

int run(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[3], "--") != 0) return 2;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int fd = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0 || null < 0) _exit(126);
    ::dup2(null, 0);
    ::dup2(fd, 1);
    ::dup2(fd, 2);
    ::execv(argv[4], argv + 4);
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid) return 1;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  const double cpu = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  std::printf("%.3f %.3f %ld %d\n", cpu, wall, usage.ru_maxrss,
              WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  int r = 2;
  if (command == "gen") r = gen(argc, argv);
  if (command == "copy" || command == "rows") r = copy(argc, argv);
  if (command == "run") r = run(argc, argv);
  if (r == 2)
    std::fprintf(stderr,
                 "usage: qxbench gen FILES FIELDS OUT.json | copy SRC DST | rows SRC DST | "
                 "run OUT -- PROGRAM ARGS...\n");
  return r;
}
