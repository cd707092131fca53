// CQXCmdLineParser: see qx/cmdline.h for the rules.
#include "qx/cmdline.h"

#include <optional>
#include <string_view>
#include <utility>

#include "qx/exception.h"
#include "qx/number.h"

namespace {

// "-" followed by a character that is neither a digit nor "." starts an option name; "-", "-5"
// and "-.5" are values or bare words.
bool isOptionName(const qx::String& arg) {
  // A lone "-" is too short to be a name. "--help" is one and is stored as "-help", since parse
  // removes a single dash.
  if (arg.getLength() < 2 || arg.getCharAt(0) != L'-') return false;
  wchar_t c = arg.getCharAt(1);
  return !(c >= L'0' && c <= L'9') && c != L'.';
}

// Decimal text with an optional sign, nothing else, within 32 bits: the sign read here, the
// digits by the runtime's one number reader.
bool parseInt32(const qx::String& text, long* value) {
  std::wstring_view digits(text.getData());
  const bool negative = !digits.empty() && digits[0] == L'-';
  if (negative || (!digits.empty() && digits[0] == L'+')) digits.remove_prefix(1);
  const std::optional<uint32_t> magnitude = qx::parseUnsigned32(digits);
  // The negative range reaches one further: "-2147483648" is accepted, "2147483648" is not. On
  // failure *value keeps what it held.
  const uint32_t limit = negative ? uint32_t{1} << 31 : uint32_t{INT32_MAX};
  if (!magnitude || *magnitude > limit) return false;
  *value = negative ? -static_cast<long>(*magnitude) : static_cast<long>(*magnitude);
  return true;
}

}  // namespace

CQXCmdLineParser::CQXCmdLineParser() = default;
CQXCmdLineParser::~CQXCmdLineParser() = default;

// Options must be defined before parse, which reads their value counts. A negative count becomes
// 0. A null default means there is none, while an empty text is a real default that getValueString
// returns.
void CQXCmdLineParser::defineOption(const wchar_t* name, int valueCount,
                                    const wchar_t* defaultValue) {
  if (!name || !*name) throw qx::Exception(qx::String(L"option without a name"), QX_E_INVALIDARG);
  Option option{qx::String(name), valueCount > 0 ? valueCount : 0, defaultValue != nullptr,
                qx::String(defaultValue)};
  // Names are compared exactly here even when letter case is ignored, so "Out" and "out" can both
  // be defined.
  for (Option& existing : m_options) {
    if (existing.name == option.name) {
      existing = option;
      return;
    }
  }
  m_options.push_back(option);
}

bool CQXCmdLineParser::sameName(const qx::String& a, const qx::String& b) const {
  return m_ignoreCase ? a.compare(b, true) == 0 : a == b;
}

// The pointer leads into m_options and may dangle once defineOption adds an option. Null means the
// name is not defined; parse then gives the option no values.
const CQXCmdLineParser::Option* CQXCmdLineParser::findOption(const qx::String& name) const {
  // An exact match wins over one that differs only in letter case.
  for (const Option& option : m_options)
    if (option.name == name) return &option;
  if (m_ignoreCase) {
    for (const Option& option : m_options)
      if (sameName(option.name, name)) return &option;
  }
  return nullptr;
}

// Clears the earlier results, so it can be called again; the definitions stay. Undefined options
// and options with too few values are not errors here. Bare words give QX_S_FALSE, which still
// counts as success.
QXRESULT CQXCmdLineParser::parse(int argc, const char* const* argv) {
  m_elements.clear();
  m_arguments.clear();
  std::vector<qx::String> args;
  for (int i = 0; i < argc && argv; ++i)
    args.emplace_back(argv[i] ? qx::String(argv[i], -1, nullptr) : qx::String());

  // Element 0 stands for the program name and exists even for an empty command line, so the
  // searches by name start at 1.
  m_elements.emplace_back(args.empty() ? qx::String() : args[0]);
  for (size_t i = 1; i < args.size(); ++i) {
    const qx::String& arg = args[i];
    if (!isOptionName(arg)) {
      m_arguments.push_back(arg);
      continue;
    }
    CQXCmdLineElement element(arg.substring(1));
    const Option* option = findOption(element.getName());
    int wanted = option ? option->valueCount : 0;
    // Stops at the next option name or at the end. With size defined for two values, "-size 10 -5
    // file" takes 10 and -5, as "-5" is no option name, and leaves file as a bare word.
    while (wanted > 0 && i + 1 < args.size() && !isOptionName(args[i + 1])) {
      element.addValue(args[++i]);
      --wanted;
    }
    m_elements.push_back(std::move(element));
  }
  // The decoded arguments may hold passwords; the elements keep their own copies.
  for (qx::String& arg : args) arg.wipe();
  return m_arguments.empty() ? QX_S_OK : QX_S_FALSE;
}

void CQXCmdLineParser::wipeValues(const wchar_t* name) {
  if (!name) return;
  const qx::String wanted(name);
  for (size_t i = 1; i < m_elements.size(); ++i)
    if (sameName(m_elements[i].getName(), wanted)) m_elements[i].wipeValues();
}

// Joins the values of a repeated option in order: for "-i a -i b", with one value each, index 1 is
// b. The name is not checked here; getValueString rejects null first.
std::vector<const qx::String*> CQXCmdLineParser::valuesOf(const wchar_t* name) const {
  std::vector<const qx::String*> values;
  qx::String wanted(name);
  for (size_t i = 1; i < m_elements.size(); ++i) {
    const CQXCmdLineElement& element = m_elements[i];
    if (!sameName(element.getName(), wanted)) continue;
    for (int v = 0; v < element.getValueCount(); ++v) values.push_back(&element.getValue(v));
  }
  return values;
}

bool CQXCmdLineParser::isPresent(const wchar_t* name) const {
  if (!name) return false;
  qx::String wanted(name);
  for (size_t i = 1; i < m_elements.size(); ++i)
    if (sameName(m_elements[i].getName(), wanted)) return true;
  return false;
}

qx::String CQXCmdLineParser::getValueString(const wchar_t* name, int index) const {
  if (!name) throw qx::Exception(qx::String(L"option without a name"), QX_E_INVALIDARG);
  std::vector<const qx::String*> values = valuesOf(name);
  // An index outside the values given falls back to the default, whichever index was asked for.
  if (index >= 0 && static_cast<size_t>(index) < values.size()) return *values[index];
  const Option* option = findOption(qx::String(name));
  if (option && option->hasDefault) return option->defaultValue;
  throw qx::Exception(qx::String(L"option -") + qx::String(name) + qx::String(L" has no value"),
                      QX_E_NOTFOUND);
}

// A default goes through the same conversion, so one that is not a number throws as well.
long CQXCmdLineParser::getValueLong(const wchar_t* name, int index) const {
  qx::String text = getValueString(name, index);
  long value = 0;
  if (!parseInt32(text, &value))
    throw qx::Exception(
        qx::String(L"option -") + qx::String(name) + qx::String(L" is not a number: ") + text,
        QX_E_INVALIDARG);
  return value;
}

// Counts the program name and the options, not the bare words. The reference holds only until the
// next parse, which clears the elements.
const CQXCmdLineElement& CQXCmdLineParser::getElement(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_elements.size())
    throw qx::Exception(qx::String(L"no command-line element ") + qx::String::valueOf(index),
                        QX_E_INVALIDARG);
  return m_elements[static_cast<size_t>(index)];
}
