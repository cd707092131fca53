// Splitting migration entries into their parts, and the version substitution.
#include <string.h>
#include <wchar.h>

#include <algorithm>
#include <string>

#include "confmig/processor.h"

namespace {

const wchar_t kSeparator = L'\\';
const wchar_t kFieldSeparator = L',';

struct RootKeyName {
  const wchar_t* name;
  ENUM_QX_HKEY code;
};
const RootKeyName kRootKeyNames[] = {
    {L"QX_HKEY_CONFIG", QX_HKEY_CONFIG},
    {L"QX_HKEY_CONFIG_32", QX_HKEY_CONFIG},
    {L"QX_HKEY_CONFIG_64", QX_HKEY_CONFIG_64},
};

// What every root-key name begins with; a first component that begins so is meant as one.
const wchar_t* const kRootNamePrefix = L"QX_HKEY_";

// Versions whose settings live under the configuration root; later ones under the 64-bit root.
const wchar_t* const kConfigRootVersions[] = {L"9", L"8", L"7"};

// The first component of a side that may name a root (after an optional leading backslash, up to
// the next backslash), and the position of that backslash; -1 when there is none.
int firstComponent(const qx::String& text, qx::String& component) {
  int start = 0;
  int first = text.indexOf(kSeparator);
  if (first == 0) {
    first = text.indexOf(kSeparator, 1);
    start = 1;
  }
  if (first <= 0) return -1;
  component = text.substring(start, first);
  return first;
}

// Where the key path starts: after a leading root-key name and its backslash (setting rootKey),
// otherwise at 0.
int keyPathStart(const qx::String& text, ENUM_QX_HKEY& rootKey) {
  qx::String component;
  int first = firstComponent(text, component);
  if (first < 0) return 0;
  for (const RootKeyName& root : kRootKeyNames) {
    if (component == qx::String(root.name)) {
      rootKey = root.code;
      return first + 1;
    }
  }
  return 0;
}

}  // namespace

bool namesUnknownRoot(const qx::String& text, qx::String& name) {
  const qx::String prefix(kRootNamePrefix);
  qx::String component;
  if (firstComponent(text, component) < 0) return false;
  if (!component.substring(0, std::min(component.getLength(), prefix.getLength()))
           .equalsIgnoreCase(prefix))
    return false;
  for (const RootKeyName& root : kRootKeyNames)
    if (component == qx::String(root.name)) return false;
  name = component;
  return true;
}

void parseLHS(const qx::String& text, ENUM_QX_HKEY& rootKey, qx::String& keyPath,
              qx::String& valueName, const qx::String& from) {
  rootKey = QX_HKEY_CONFIG_64;
  for (const wchar_t* version : kConfigRootVersions)
    if (from == qx::String(version)) rootKey = QX_HKEY_CONFIG;

  int start = keyPathStart(text, rootKey);
  int last = text.lastIndexOf(kSeparator);
  if (start >= last) return;
  keyPath = text.substring(start, last);
  valueName = text.substring(last + 1);
}

void parseRHS(const qx::String& text, ENUM_QX_HKEY& rootKey, qx::String& keyPath,
              qx::String& valueName, ENUM_QX_REG_TYPE& type) {
  rootKey = QX_HKEY_CONFIG_64;
  qx::String typeName(L"string");

  int start = keyPathStart(text, rootKey);
  int last = text.lastIndexOf(kSeparator);
  if (start < last) keyPath = text.substring(start, last);

  int comma = text.indexOf(kFieldSeparator);
  if (comma < 0) {
    valueName = text.substring(last + 1);
  } else {
    // A comma before the last backslash leaves no value name between them.
    valueName = comma > last ? text.substring(last + 1, comma) : qx::String();
    int nextComma = text.indexOf(kFieldSeparator, comma + 1);
    typeName = text.substring(comma + 1, nextComma);
  }
  type = typeName.equalsIgnoreCase(qx::String(L"uint")) ? QX_REG_UINT32 : QX_REG_STRING;
}

QXRESULT CRegistryProcessor::substituteString(wchar_t* buffer, int count, const qx::String& pattern,
                                              const qx::String& replacement) {
  if (buffer == nullptr || count <= 0 || pattern.isEmpty()) return 0;
  size_t limit = static_cast<size_t>(count);
  std::wstring text(buffer, wcsnlen(buffer, limit));
  const std::wstring& find = pattern.str();
  std::wstring result;
  size_t position = 0;
  for (size_t hit; (hit = text.find(find, position)) != std::wstring::npos;
       position = hit + find.size()) {
    result.append(text, position, hit - position);
    result.append(replacement.str());
  }
  result.append(text, position, std::wstring::npos);
  if (result.size() + 1 > limit) return QX_E_BUFFERTOOSMALL;
  wmemset(buffer, L'\0', limit);
  wmemcpy(buffer, result.data(), result.size());
  return 0;
}

QXRESULT CRegistryProcessor::substituteFromTo(wchar_t* buffer, int count, const qx::String& from,
                                              const qx::String& to) {
  QXRESULT r = substituteString(buffer, count, qx::String(L"$from"), from);
  if (r < 0) return r;
  return substituteString(buffer, count, qx::String(L"$to"), to);
}
