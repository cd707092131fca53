// CQXCmdLineParser: options written "-name value".
//
// Rules of this parser:
//   - An argument that starts with "-" followed by a character that is not a digit or "." is an
//     option name ("-o", "-DDF", "-print"); "-" alone and "-5" are not names.
//   - A defined option that takes values (valueCount > 0) takes the arguments that follow it, up
//     to valueCount of them, as long as they are not option names. So "-o -1" gives "o" the
//     value "-1", and in "-V -d DIR" the option V has no value. A value that starts with "-" and
//     a letter ("-abc") cannot be given.
//   - An undefined option takes no value; a word after it is a bare word.
//   - A repeated option adds its values after the earlier ones; the getters return the first.
//   - A bare word (an argument that is neither an option name nor taken as a value) is kept as a
//     positional argument (getArgument) and is not an element.
//   - With setIgnoreCase(true) option names match in any letter case.
// Elements: element 0 is the program itself, then one element per option name given, in order,
// defined or not, repeated ones included; an element's getName() is the name as written.
//
// Values: getValueString(name, index) gives the index-th value given for the option over all its
// occurrences, or the option's default when there is none at that index.
// Errors: getValueString/getValueLong throw qx::Exception with QX_E_NOTFOUND when the option has
// no value at that index and no default; getValueLong throws with QX_E_INVALIDARG when the text
// is not a decimal number (optional sign, digits, nothing else) that fits 32 bits.
#ifndef QX_CMDLINE_H_
#define QX_CMDLINE_H_

#include <vector>

#include "qx/string.h"
#include "qx/types.h"

class CQXCmdLineElement {
 public:
  explicit CQXCmdLineElement(const qx::String& name) : m_name(name) {}
  const qx::String& getName() const { return m_name; }
  int getValueCount() const { return static_cast<int>(m_values.size()); }
  const qx::String& getValue(int index) const { return m_values.at(static_cast<size_t>(index)); }
  void addValue(const qx::String& v) { m_values.push_back(v); }
  void wipeValues() {
    for (qx::String& value : m_values) value.wipe();
  }

 private:
  qx::String m_name;
  std::vector<qx::String> m_values;
};

class CQXCmdLineParser {
 public:
  CQXCmdLineParser();
  virtual ~CQXCmdLineParser();

  void setIgnoreCase(bool ignoreCase) { m_ignoreCase = ignoreCase; }
  // valueCount: how many values the option takes (0 = a switch). defaultValue may be null.
  void defineOption(const wchar_t* name, int valueCount, const wchar_t* defaultValue);
  // Parses argv (narrow, default encoding). Returns 0, or 1 when bare words were found.
  // Parsing again starts afresh. Throws qx::Exception for an argument that cannot be decoded.
  QXRESULT parse(int argc, const char* const* argv);
  QXRESULT parse(int argc, char** argv) { return parse(argc, const_cast<const char* const*>(argv)); }

  bool isPresent(const wchar_t* name) const;
  // Wipes the values kept for `name` (qx::String::wipe): for a password, once it was read.
  void wipeValues(const wchar_t* name);
  qx::String getValueString(const wchar_t* name, int index) const;
  long getValueLong(const wchar_t* name, int index) const;

  int getElementCount() const { return static_cast<int>(m_elements.size()); }
  // Throws qx::Exception for an index out of range.
  const CQXCmdLineElement& getElement(int index) const;
  int getArgumentCount() const { return static_cast<int>(m_arguments.size()); }
  const qx::String& getArgument(int index) const { return m_arguments.at(static_cast<size_t>(index)); }

 private:
  struct Option {
    qx::String name;
    int valueCount;
    bool hasDefault;
    qx::String defaultValue;
  };
  const Option* findOption(const qx::String& name) const;
  bool sameName(const qx::String& a, const qx::String& b) const;
  // The values given for `name` over all its elements, in order.
  std::vector<const qx::String*> valuesOf(const wchar_t* name) const;

  bool m_ignoreCase = false;
  std::vector<Option> m_options;
  std::vector<CQXCmdLineElement> m_elements;
  std::vector<qx::String> m_arguments;
};

#endif  // QX_CMDLINE_H_
