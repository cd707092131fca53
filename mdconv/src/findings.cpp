#include "findings.h"

#include <wchar.h>

#include <map>
#include <set>
#include <utility>

#include "conversion_internal.h"
#include "mdconv/message_bundle.h"
#include "messages.h"
#include "qx/interrupt.h"
#include "xdo/namedvalue.h"
#include "xdo/value.h"

namespace mdconv {
namespace {

FindingSink* g_sink = nullptr;
qx::ProgressLine* g_progressLine = nullptr;
bool g_failureReported = false;
std::vector<RowPlace> g_places;

// A row left out, held back with the lines of the rows that went with it.
struct HeldRow {
  std::wstring table;
  Finding row;                  // message -32, or -54 standing on its own (reason 0)
  std::vector<Finding> withIt;  // -54 lines
  std::map<std::wstring, uint64_t> childRows;
};
std::vector<HeldRow> g_held;

std::string narrow(const std::wstring& text) {
  return std::string(text.begin(), text.end());  // table names are ASCII
}

// The value of the row's first text column named "...$Name", or "".
std::string nameOf(xdo::IDataItem* row) {
  xdo::Value columns;
  if (!row || QX_FAILED(row->GetValues(columns.getRecord()))) return {};
  for (unsigned i = 0; i < columns.getCount(); ++i) {
    xdo::NamedValue& column = columns.getNamedValue(i);
    const wchar_t* name = column.getWName(true);
    const size_t length = name ? wcslen(name) : 0;
    xdo::Value& value = column.getValue();
    if (length > 5 && wcscmp(name + length - 5, L"$Name") == 0 &&
        value.getType() == xdo::XDO_VT_ASTRING && value.getCount() != 0)
      return value.getAString(0);
  }
  return {};
}

std::string placeOf(const RowPlace& place) {
  std::string text = "row " + std::to_string(place.number);
  const std::string name = nameOf(place.row);
  if (!name.empty()) text += " (" + name + ")";
  return text;
}

}  // namespace

ScopedFindingSink::ScopedFindingSink(FindingSink* sink) : m_previous(g_sink) {
  g_sink = sink;
}

ScopedFindingSink::~ScopedFindingSink() {
  g_sink = m_previous;
}

ScopedProgressLine::ScopedProgressLine(qx::ProgressLine* line) : m_previous(g_progressLine) {
  g_progressLine = line;
}

ScopedProgressLine::~ScopedProgressLine() {
  g_progressLine = m_previous;
}

namespace {

void deliver(const Finding& finding) {
  if (finding.grouped && !(g_sink && g_sink->wantsGroupedRows())) return;
  if (g_progressLine) g_progressLine->clear();
  if (g_sink) {
    g_sink->add(finding);
    return;
  }
  auto messages = qx::adopt(new CMessageBundle());
  logMessage(*messages, finding.message, finding.args);  // the run's log
}

std::string rowsText(const std::map<std::wstring, uint64_t>& rows) {
  std::string text;
  for (const auto& [table, n] : rows)
    text += (text.empty() ? "" : ", ") + narrow(table) + " " + std::to_string(n);
  return text;
}

// Tells the rows of `held` whose table and reason are `key` in one line (and one line for the
// rows that went with them), each row reaching the sink as grouped.
void deliverGroup(const std::pair<std::wstring, int32_t>& key, size_t count) {
  std::wstring firstPlaces;
  qx::String firstReason;
  std::map<std::wstring, uint64_t> childRows;
  size_t named = 0;
  for (HeldRow& held : g_held) {
    if (held.table != key.first || held.row.reason != key.second) continue;
    if (named == 0) firstReason = held.row.args[2];
    if (named++ < kFirstRowsNamed)
      firstPlaces += (firstPlaces.empty() ? L"" : L"; ") + held.row.args[1].str();
    held.row.grouped = true;
    deliver(held.row);
    for (Finding& line : held.withIt) {
      line.grouped = true;
      deliver(line);
    }
    for (const auto& [child, rows] : held.childRows) childRows[child] += rows;
  }
  deliver(Finding{kMsgRowsLeftOutGrouped,
                  {qx::String(key.first.c_str()), numberText(count), firstReason,
                   qx::String(firstPlaces.c_str())}});
  if (!childRows.empty())
    deliver(Finding{kMsgRowsWithThemLeftOut,
                    {qx::String(key.first.c_str()), messageText(rowsText(childRows))}});
}

}  // namespace

void report(int32_t code, std::initializer_list<qx::String> args) {
  deliver(Finding{code, std::vector<qx::String>(args)});
}

void reportFailure(int32_t code, std::initializer_list<qx::String> args) {
  // A step stopped by an interrupt did not fail: the run ends with the line that says where the
  // dictionary and the database stand (the rows held back go with the new dictionary).
  if (!qx::interrupted()) {
    flushLeftOut();
    report(code, args);
  }
  g_failureReported = true;
}

void reportRowLeftOut(int32_t why, const qx::String& reason) {
  const std::wstring table = currentTable();
  g_held.push_back(
      {table, Finding{kMsgRowLeftOut, {qx::String(table.c_str()), currentPlace(), reason}, why},
       {}, {}});
}

void reportRowsWithIt(const std::wstring& child, uint64_t rows) {
  const std::wstring table = currentTable();
  const qx::String place = currentPlace();
  Finding line{kMsgRowsLeftWithParent,
               {qx::String(table.c_str()), place, qx::String(child.c_str()), numberText(rows)}};
  if (!g_held.empty() && g_held.back().table == table && g_held.back().row.reason != 0 &&
      g_held.back().row.args[1] == place) {
    g_held.back().withIt.push_back(std::move(line));
    g_held.back().childRows[child] += rows;
    return;
  }
  g_held.push_back({table, std::move(line), {}, {}});
}

void flushLeftOut() {
  std::map<std::pair<std::wstring, int32_t>, size_t> counts;
  for (const HeldRow& held : g_held)
    if (held.row.reason != 0) ++counts[{held.table, held.row.reason}];
  std::set<std::pair<std::wstring, int32_t>> told;
  for (const HeldRow& held : g_held) {
    const std::pair<std::wstring, int32_t> key{held.table, held.row.reason};
    if (held.row.reason == 0 || counts[key] <= kRowsNamedOneByOne) {
      deliver(held.row);
      for (const Finding& line : held.withIt) deliver(line);
    } else if (told.insert(key).second) {
      deliverGroup(key, counts[key]);
    }
  }
  g_held.clear();
}

bool failureReported() {
  return g_failureReported;
}

ScopedRowPlace::ScopedRowPlace(RowPlace place) {
  g_places.push_back(std::move(place));
}

ScopedRowPlace::~ScopedRowPlace() {
  if (!g_places.empty()) g_places.pop_back();
}

std::wstring currentTable() {
  return g_places.empty() ? std::wstring() : g_places.back().table;
}

qx::String currentPlace() {
  std::string text;
  for (size_t i = g_places.size(); i-- > 0;) {
    if (i + 1 == g_places.size())
      text = placeOf(g_places[i]);
    else
      text += " of " + narrow(g_places[i].table) + " " + placeOf(g_places[i]);
  }
  return messageText(text);
}

void clearFindings() {
  g_places.clear();
  g_held.clear();
  g_failureReported = false;
}

}  // namespace mdconv
