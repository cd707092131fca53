#include "findings.h"

#include <wchar.h>

#include "conversion_internal.h"
#include "mdconv/message_bundle.h"
#include "messages.h"
#include "qx/interrupt.h"
#include "xdo/namedvalue.h"
#include "xdo/value.h"

namespace mdconv {
namespace {

FindingSink* g_sink = nullptr;
bool g_failureReported = false;
std::vector<RowPlace> g_places;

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

void report(int32_t code, std::initializer_list<qx::String> args) {
  if (progress.line) progress.line->clear();
  if (g_sink) {
    g_sink->add(Finding{code, std::vector<qx::String>(args)});
    return;
  }
  auto messages = qx::adopt(new CMessageBundle());
  logMessage(*messages, code, args);  // the run's log
}

void reportFailure(int32_t code, std::initializer_list<qx::String> args) {
  // A step stopped by an interrupt did not fail: the run ends with the line that says where the
  // dictionary and the database stand.
  if (!qx::interrupted()) report(code, args);
  g_failureReported = true;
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
  g_failureReported = false;
}

}  // namespace mdconv
