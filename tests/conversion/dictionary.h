// Test helper: dictionaries written and read through the metadata component, as krmdconv sees
// them.
//
//   Dictionary d(dir, 1);
//   uint32_t id = d.insert("X$File", {{"Xf$Name", text("CUSTOMER")}, {"Xf$Flags", num(0)}});
//   auto rows = d.rows("X$File");          // every column as text, binary as hex
//
// Failures throw std::runtime_error with the table and status. Not thread-safe.
#ifndef TESTS_CONVERSION_DICTIONARY_H_
#define TESTS_CONVERSION_DICTIONARY_H_

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace conv_test {

struct Cell {
  enum Kind { kNumber, kText, kBinary } kind = kNumber;
  int64_t number = 0;
  std::string bytes;
};
inline Cell num(int64_t n) { return Cell{Cell::kNumber, n, {}}; }
inline Cell text(std::string s) { return Cell{Cell::kText, 0, std::move(s)}; }
inline Cell bin(std::string s) { return Cell{Cell::kBinary, 0, std::move(s)}; }

using Row = std::map<std::string, std::string>;  // column name -> printed value

class Dictionary {
 public:
  Dictionary(std::string dir, int generation) : m_dir(std::move(dir)), m_gen(generation) {}

  // Inserts a row (creating the table); columns not given keep the component's values.
  // Returns the row's identifier column value (first column) after the insert.
  uint32_t insert(const std::string& table, const std::vector<std::pair<std::string, Cell>>& cells);
  // The rows of a table, in stored order; empty when the table is missing.
  std::vector<Row> rows(const std::string& table) const;
  // The raw bytes of a binary column of every row.
  std::vector<std::string> binaries(const std::string& table, const std::string& column) const;
  bool exists(const std::string& table) const;

 private:
  std::string m_dir;
  int m_gen;
};

// Every file of a directory with its content.
std::map<std::string, std::string> snapshot(const std::string& dir);

// Renames the text `from` to `to` in every text column of the table file `file`, as an outside
// program would with SQLite, past the checks of the metadata component (two rows may then share
// a name). Throws std::runtime_error when nothing was renamed.
void renameInFile(const std::string& file, const std::string& from, const std::string& to);

}  // namespace conv_test

#endif  // TESTS_CONVERSION_DICTIONARY_H_
