// Rows the new dictionary refuses because a row it holds has the same key: which key, in words,
// for the reason that names the row. The keys of the rows stored are remembered only for the
// tables where a row could collide on more than one key (X$User: identifier and name).
#include <wchar.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "conversion_internal.h"
#include "findings.h"
#include "messages.h"
#include "qx/metadata/layout.h"

namespace mdconv {
namespace {

// The value of a column as text for a key: a number in decimal, a text as it stands.
std::string keyValueText(xdo::Value& value) {
  unsigned number = 0;
  if (castValToUInt(value, 0, &number)) return std::to_string(number);
  if (value.getType() == xdo::XDO_VT_ASTRING && value.getCount() != 0) return value.getAString(0);
  return "?";
}

// The layout of a new table and the unique keys of its rows that a source row can collide on:
// those that the conversion copies, not the identifiers the new dictionary hands out afresh.
TableKeys findKeys(const std::wstring& table, int32_t gen) {
  TableKeys found;
  qx::metadata::Table t;
  if (!qx::metadata::tableByName(std::string(table.begin(), table.end()), &t)) return found;
  found.layout = &qx::metadata::layoutOf(t, gen);
  for (const std::vector<int>& key : found.layout->uniqueKeys) {
    bool fresh = false;
    for (int c : key) {
      const std::string_view name = found.layout->columns[c].name;
      fresh = fresh || (c == found.layout->idColumn &&
                        isComponentColumn(std::wstring(name.begin(), name.end()).c_str()));
    }
    if (!fresh) found.keys.push_back(key);
  }
  return found;
}

// The same, found once for each table of the conversion (a fact of the layouts, asked for every
// row stored; rows come table by table, so the table of the row before is tried first).
const TableKeys& keysOf(ConversionState& state, const wchar_t* table) {
  if (state.lastTableKeys && state.lastTableKeys->first == table)
    return state.lastTableKeys->second;
  auto it = state.tableKeys.find(table);
  if (it == state.tableKeys.end())
    it = state.tableKeys.emplace(table, findKeys(table, state.targetGen)).first;
  state.lastTableKeys = &*it;
  return it->second;
}

// The key `key` of a row with the new row's columns `columns`. With `shown`, as the message shows
// it: without the parent column, which the row's place names ("Xe$Name AMOUNT"); else whole.
std::string keyText(const qx::metadata::TableLayout& layout, const std::vector<int>& key,
                    xdo::Value& columns, bool shown) {
  std::string text;
  for (int c : key) {
    if (shown && c == layout.parentColumn) continue;
    const std::string name(layout.columns[c].name);
    xdo::Value* value = columnNamed(columns, std::wstring(name.begin(), name.end()).c_str());
    text += (text.empty() ? "" : ", ") + name + " " + (value ? keyValueText(*value) : "?");
  }
  return text;
}

}  // namespace

void rememberKeys(ConversionState& state, const wchar_t* table, xdo::Value& newColumns) {
  const TableKeys& found = keysOf(state, table);
  if (found.keys.size() < 2) return;
  auto& stored = state.storedKeys[table];
  for (const std::vector<int>& key : found.keys)
    stored.insert(keyText(*found.layout, key, newColumns, false));
}

Refusal refusalOf(ConversionState& state, const wchar_t* table, xdo::Value& columns) {
  const TableKeys& found = keysOf(state, table);
  const qx::metadata::TableLayout* layout = found.layout;
  const std::vector<std::vector<int>>& keys = found.keys;
  if (!layout || keys.empty())
    return {kWhyDuplicateKey, messageOf(kWhyDuplicateKey, {qx::String(L"key")}), false};
  const std::vector<int>* hit = &keys.front();
  if (keys.size() > 1) {
    const auto& stored = state.storedKeys[table];
    for (const std::vector<int>& key : keys)
      if (stored.count(keyText(*layout, key, columns, false))) {
        hit = &key;
        break;
      }
  }
  if (layout->table == qx::metadata::Table::File) {
    const std::string name = fileEntryOf(columns, state.places).name;
    if (ownTableNamed(name))
      return {kWhyOwnTableName, messageOf(kWhyOwnTableName, {messageText(name)}), false};
  }
  return {kWhyDuplicateKey,
          messageOf(kWhyDuplicateKey, {messageText(keyText(*layout, *hit, columns, true))}),
          hit->size() == 1 && hit->front() == layout->idColumn};
}

}  // namespace mdconv
