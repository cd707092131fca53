// The key index of a table file being written: the hashes of the stored rows' unique keys and
// the bits of their identifiers, so a writer of many rows does not ask the file for each key.
//
// HashSet is a set of our own because it beats the standard one on this work, measured with
// `bench/key_index_bench.sh build` (release build, thread CPU time, best of 15 runs, 2 shared
// cores): 200,000 row keys of X$Field, each looked up and then added as insert does, take 6.9 ms
// against 52.5 ms for std::unordered_set<uint64_t>; looking up the 200,000 again and 200,000 that
// are not there, 5.0 ms against 14.6 ms; the set holds 10.5 bytes a row against 46. For 50,000
// rows: 1.3 against 3.7 ms, 0.9 against 2.1 ms.
#include <algorithm>
#include <functional>

#include "store_sqlite.h"

namespace qx::metadata {

bool HashSet::contains(uint64_t hash) const {
  if (m_slots.empty()) return false;
  const uint32_t value = slotValue(hash);
  const size_t mask = m_slots.size() - 1;
  for (size_t i = value & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == value) return true;
    if (m_slots[i] == 0) return false;
  }
}

void HashSet::insert(uint64_t hash) {
  if ((m_count + 1) * 2 > m_slots.size()) grow();
  const uint32_t value = slotValue(hash);
  const size_t mask = m_slots.size() - 1;
  for (size_t i = value & mask;; i = (i + 1) & mask) {
    if (m_slots[i] == value) return;
    if (m_slots[i] == 0) {
      m_slots[i] = value;
      ++m_count;
      return;
    }
  }
}

void HashSet::clear() {
  std::vector<uint32_t>().swap(m_slots);
  m_count = 0;
}

void HashSet::grow() {
  std::vector<uint32_t> old;
  old.swap(m_slots);
  m_slots.assign(old.empty() ? 64 : old.size() * 2, 0);
  m_count = 0;
  const size_t mask = m_slots.size() - 1;
  for (uint32_t value : old) {
    if (value == 0) continue;
    size_t i = value & mask;
    while (m_slots[i] != 0) i = (i + 1) & mask;
    m_slots[i] = value;
    ++m_count;
  }
}

void IdBits::insert(int64_t id) {
  const size_t word = static_cast<size_t>(id) >> 6;
  if (word >= m_words.size()) m_words.resize(std::max(word + 1, m_words.size() * 2));
  m_words[word] |= uint64_t{1} << (id & 63);
}

uint64_t TableFile::keyHash(size_t k, const Row& row) {
  m_keyBytes.clear();
  for (int column : m_layout->uniqueKeys[k]) {
    const Datum& d = row.cells[column];
    if (isNumeric(m_layout->columns[column].kind)) {
      m_keyBytes.append(reinterpret_cast<const char*>(&d.number), sizeof d.number);
    } else {
      const uint32_t size = static_cast<uint32_t>(d.bytes.size());
      m_keyBytes.append(reinterpret_cast<const char*>(&size), sizeof size);
      m_keyBytes.append(d.bytes);
    }
  }
  return std::hash<std::string_view>()(m_keyBytes);
}

QXRESULT TableFile::keyTaken(size_t k, const Row& row, bool* taken) {
  *taken = false;
  if (m_keyIndexLoaded && m_inTransaction) {
    // An identifier above every stored one is free (the common case: new rows numbered by
    // nextFreeId), one below the limit is known exactly; other keys are looked up among the
    // hashes.
    if (static_cast<int>(k) == m_idKey) {
      const int64_t id = row.cells[m_layout->idColumn].number;
      if (id > m_largestId) return QX_S_OK;
      if (IdBits::holds(id)) {
        *taken = m_idBits.contains(id);
        return QX_S_OK;
      }
    }
    if (!m_keyHashes[k].contains(keyHash(k, row))) return QX_S_OK;
    // A key that may be taken, among many rows: looked up through its index.
    QXRESULT r = ensureIndexes();
    if (r < 0) return r;
  }
  QXRESULT r = prepareOnce(sqlOf(*m_layout).keyChecks[k], &m_keyChecks[k]);
  if (r < 0) return r;
  sqlite3_stmt* st = m_keyChecks[k];
  const auto& key = m_layout->uniqueKeys[k];
  for (size_t i = 0; i < key.size(); ++i) bindDatum(st, static_cast<int>(i) + 1, key[i], row);
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);
  sqlite3_clear_bindings(st);
  if (rc == SQLITE_ROW) {
    *taken = true;
    return QX_S_OK;
  }
  return rc == SQLITE_DONE ? QX_S_OK : failedWith(rc);
}

QXRESULT TableFile::loadKeyIndex() {
  dropKeyIndex();
  const TableLayout& layout = *m_layout;
  m_keyHashes.resize(layout.uniqueKeys.size());
  m_idKey = -1;
  for (size_t k = 0; k < layout.uniqueKeys.size(); ++k)
    if (layout.uniqueKeys[k].size() == 1 && layout.uniqueKeys[k][0] == layout.idColumn)
      m_idKey = static_cast<int>(k);
  sqlite3_stmt* st = nullptr;
  QXRESULT r = prepare(sqlOf(layout).scan, &st);
  if (r < 0) return r;
  sqlite3_bind_int64(st, 1, 0);
  Row row;
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    if ((r = readRow(st, &row)) < 0) break;
    noteStoredRow(row);
  }
  sqlite3_finalize(st);
  if (r >= 0 && rc != SQLITE_DONE) r = failedWith(rc);
  if (r < 0) {
    dropKeyIndex();
    return r;
  }
  m_keyIndexLoaded = true;
  return QX_S_OK;
}

void TableFile::noteStoredRow(const Row& row) {
  const TableLayout& layout = *m_layout;
  for (size_t k = 0; k < layout.uniqueKeys.size(); ++k) {
    if (static_cast<int>(k) == m_idKey && IdBits::holds(row.cells[layout.idColumn].number)) {
      m_idBits.insert(row.cells[layout.idColumn].number);
      continue;
    }
    m_keyHashes[k].insert(keyHash(k, row));
  }
  if (layout.idColumn >= 0 && row.cells[layout.idColumn].number > m_largestId)
    m_largestId = row.cells[layout.idColumn].number;
}

void TableFile::dropKeyIndex() {
  m_keyIndexLoaded = false;
  m_keyHashes.clear();
  m_idBits.clear();
  m_largestId = 0;
}

}  // namespace qx::metadata
