/*
 * Turns what happens to converted rows into numbered messages and passes them to the installed
 * sink or the log. ScopedRowPlace keeps a stack of the rows being converted; the report methods
 * read its top to word the place, and hold rows left out in m_held. flushLeftOut later tells these
 * singly or by group, while report delivers at once. The sink and progress scopes must end in
 * reverse order of their start, since each puts back the pointer it found.
 */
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

// Where findings go and the progress line they wipe, installed for a scope (findings.h says why
// these two are process-wide).
FindingSink* g_sink = nullptr;
qx::ProgressLine* g_progressLine = nullptr;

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
    // "$Name" has 5 characters, so a prefix is required: "Xf$Name" (7) is compared from offset 2.
    // A matching column without a value is passed over and the search goes on.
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
  // Tested before the progress line is wiped, so a grouped row that no sink wants leaves the
  // display untouched.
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

}  // namespace

// Marks the held rows in place and must not add or remove any, because flushLeftOut is iterating
// over m_held during the call.
void Findings::deliverGroup(const std::pair<std::wstring, int32_t>& key, size_t count) {
  std::wstring firstPlaces;
  qx::String firstReason;
  std::map<std::wstring, uint64_t> childRows;
  size_t named = 0;
  for (HeldRow& held : m_held) {
    if (held.table != key.first || held.row.reason != key.second) continue;
    // The arguments stand in the order reportRowLeftOut gives them: table, place, reason.
    if (named == 0) firstReason = held.row.args[2];
    if (named++ < kFirstRowsNamed)
      firstPlaces += (firstPlaces.empty() ? L"" : L"; ") + held.row.args[1].str();
    held.row.grouped = true;
    deliver(held.row);
    for (Finding& line : held.withIt) {
      line.grouped = true;
      deliver(line);
    }
    // Summed per child table: two rows that took 2 and 3 rows of one child give a single entry of
    // 5.
    for (const auto& [child, rows] : held.childRows) childRows[child] += rows;
  }
  // Not marked as grouped, so it also reaches the log and sinks that refused the rows above.
  deliver(Finding{kMsgRowsLeftOutGrouped,
                  {qx::String(key.first.c_str()), numberText(count), firstReason,
                   qx::String(firstPlaces.c_str())}});
  if (!childRows.empty())
    deliver(Finding{kMsgRowsWithThemLeftOut,
                    {qx::String(key.first.c_str()), messageText(rowsText(childRows))}});
}

void report(int32_t code, std::initializer_list<qx::String> args) {
  deliver(Finding{code, std::vector<qx::String>(args)});
}

void Findings::reportFailure(int32_t code, std::initializer_list<qx::String> args) {
  // A step stopped by an interrupt did not fail: the run ends with the line that says where the
  // dictionary and the database stand (the rows held back go with the new dictionary).
  if (!qx::interrupted()) {
    flushLeftOut();
    report(code, args);
  }
  // Set after an interrupt too, so callers that ask failureReported stay silent about it.
  m_failureReported = true;
}

void Findings::reportRowLeftOut(int32_t why, const qx::String& reason) {
  const std::wstring table = currentTable();
  // The place is put into words now, since the row's ScopedRowPlace can be gone by the time of the
  // flush.
  m_held.push_back(
      {table,
       Finding{kMsgRowLeftOut, {qx::String(table.c_str()), currentPlace(), reason}, why},
       {},
       {}});
}

void Findings::reportRowsWithIt(const std::wstring& child, uint64_t rows) {
  const std::wstring table = currentTable();
  const qx::String place = currentPlace();
  Finding line{kMsgRowsLeftWithParent,
               {qx::String(table.c_str()), place, qx::String(child.c_str()), numberText(rows)}};
  // Only the last held row is compared, so these lines must be reported before another row is
  // held.
  if (!m_held.empty() && m_held.back().table == table && m_held.back().row.reason != 0 &&
      m_held.back().row.args[1] == place) {
    m_held.back().withIt.push_back(std::move(line));
    m_held.back().childRows[child] += rows;
    return;
  }
  // The reason stays 0, which makes flushLeftOut tell this line singly.
  m_held.push_back({table, std::move(line), {}, {}});
}

void Findings::flushLeftOut() {
  // Counted in a first pass, because the choice between single lines and a group is made at a
  // key's first row. Five rows of one key give five lines; six give one group, told where the
  // first of them stood.
  std::map<std::pair<std::wstring, int32_t>, size_t> counts;
  for (const HeldRow& held : m_held)
    if (held.row.reason != 0) ++counts[{held.table, held.row.reason}];
  std::set<std::pair<std::wstring, int32_t>> told;
  for (const HeldRow& held : m_held) {
    const std::pair<std::wstring, int32_t> key{held.table, held.row.reason};
    if (held.row.reason == 0 || counts[key] <= kRowsNamedOneByOne) {
      deliver(held.row);
      for (const Finding& line : held.withIt) deliver(line);
    } else if (told.insert(key).second) {
      deliverGroup(key, counts[key]);
    }
  }
  m_held.clear();
}

ScopedRowPlace::ScopedRowPlace(Findings& findings, RowPlace place) : m_findings(findings) {
  m_findings.m_places.push_back(std::move(place));
}

ScopedRowPlace::~ScopedRowPlace() {
  if (!m_findings.m_places.empty()) m_findings.m_places.pop_back();
}

std::wstring Findings::currentTable() const {
  return m_places.empty() ? std::wstring() : m_places.back().table;
}

qx::String Findings::currentPlace() const {
  std::string text;
  // Runs from the innermost row outwards; the test lowers i before the body uses it, so index 0 is
  // included and an empty stack gives "".
  for (size_t i = m_places.size(); i-- > 0;) {
    if (i + 1 == m_places.size())
      text = placeOf(m_places[i]);
    else
      text += " of " + narrow(m_places[i].table) + " " + placeOf(m_places[i]);
  }
  return messageText(text);
}

}  // namespace mdconv
