// qxadm reg: settings of the platform registry.
#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "commands.h"
#include "qx/exception.h"
#include "qx/registry.h"
#include "qx/text.h"

namespace qxadm {

namespace {

constexpr const char* kGroup = "reg";
// First read size; a larger value is read again with its real size.
constexpr uint32_t kInitialReadSize = 4096;

std::wstring wide(const std::string& s) {
  return qx::decode(s.data(), s.size(), nullptr);
}
std::string narrow(const std::wstring& s) {
  return qx::encode(s.data(), s.size(), nullptr);
}

// Accepts exactly "1" or "4" and leaves root as it was on false.
bool parseRoot(const std::string& text, uint32_t& root) {
  if (text == "1")
    root = QX_HKEY_CONFIG;
  else if (text == "4")
    root = QX_HKEY_CONFIG_64;
  else
    return false;
  return true;
}

bool parseType(const std::string& text, uint32_t& type) {
  // The length is tested first so that text[0] exists and "03" or "3x" is refused; "3" then
  // becomes '3' - '0' = 3.
  if (text.size() != 1 || text[0] < '0' || text[0] > '0' + QX_REG_MAX_TYPE) return false;
  type = static_cast<uint32_t>(text[0] - '0');
  return true;
}

// The multi-string type is left out because it holds a list; encodeValue deals with it before
// asking here.
bool isTextType(uint32_t type) {
  return type == QX_REG_STRING || type == QX_REG_EXPAND_STRING || type == QX_REG_LINK;
}

// Appends the characters in the machine's own wchar_t form. With a wchar_t of 4 bytes, "ab" adds
// (2 + 1) * 4 = 12 bytes.
void appendWide(std::vector<uint8_t>& data, const std::wstring& text) {
  const auto* p = reinterpret_cast<const uint8_t*>(text.c_str());
  data.insert(data.end(), p, p + (text.size() + 1) * sizeof(wchar_t));  // with terminator
}

// The bytes of a setting of `type` from its VALUE arguments; an error text when they do not fit.
std::string encodeValue(uint32_t type, const Args& values, std::vector<uint8_t>& data) {
  if (type == QX_REG_MULTI_STRING) {
    if (values.empty()) return "type 3 needs at least one VALUE";
    for (const std::string& v : values) {
      // An empty text marks the end of the stored list, so one in the middle would hide the values
      // after it.
      if (v.empty()) return "type 3 values cannot be empty";
      appendWide(data, wide(v));
    }
    // The extra empty text closes the list: "a" and "b" are stored as a, 0, b, 0, 0, five wide
    // characters.
    appendWide(data, std::wstring());
    return "";
  }
  if (values.size() != 1) return "this type takes exactly one VALUE";
  const std::string& v = values[0];
  if (isTextType(type)) {
    appendWide(data, wide(v));
  } else if (type == QX_REG_UINT32) {
    uint32_t n = 0;
    if (!parseUint32(v, n)) return "type 1 needs a number from 0 to 4294967295";
    // The number is stored in the machine's byte order, and formatValue copies it back the same
    // way.
    data.resize(sizeof n);
    memcpy(data.data(), &n, sizeof n);
  } else {  // binary, as hex digits
    // An empty VALUE passes this test and gives zero bytes of data. "4f0A" gives the two bytes
    // 0x4F and 0x0A.
    if (v.size() % 2 != 0) return "type 2 needs an even number of hex digits";
    for (size_t i = 0; i < v.size(); i += 2) {
      uint32_t byte = 0;
      std::string pair = "0x" + v.substr(i, 2);
      // Both characters are checked as digits before the pair is parsed, so the outcome does not
      // depend on what else parseUint32 accepts. The casts are needed because isxdigit is
      // undefined for negative char values.
      if (!isxdigit(static_cast<unsigned char>(v[i])) ||
          !isxdigit(static_cast<unsigned char>(v[i + 1])) || !parseUint32(pair, byte))
        return "type 2 needs hex digits";
      data.push_back(static_cast<uint8_t>(byte));
    }
  }
  return "";
}

// Texts stored in `data` (each terminated); a missing terminator ends at the data's end.
std::vector<std::wstring> wideTexts(const void* data, uint32_t size) {
  std::vector<std::wstring> texts;
  // The size is in bytes; the division drops a last piece shorter than one wide character.
  size_t count = size / sizeof(wchar_t);
  std::vector<wchar_t> chars(count);
  // The bytes are copied because data need not be aligned for wchar_t, and the test avoids a
  // memcpy from a pointer that may be null when there is nothing to copy.
  if (count) memcpy(chars.data(), data, count * sizeof(wchar_t));
  std::wstring current;
  for (wchar_t c : chars) {
    if (c == L'\0') {
      // Each zero ends a text, even an empty one, so a, 0, b, 0, 0 gives "a", "b" and "".
      // formatValue relies on that last entry to find the end of a list.
      texts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) texts.push_back(current);
  return texts;
}

// The value as shown: text as is, a number in decimal, bytes in hex, several texts one per line
// (or joined by `separator`).
std::string formatValue(uint32_t type, const void* data, uint32_t size, const char* separator) {
  if (type == QX_REG_UINT32) {
    uint32_t n = 0;
    // A stored number of another size is reported in words, since copying four bytes from a
    // shorter value would read past its end.
    if (size != sizeof n) return "(bad number of " + std::to_string(size) + " bytes)";
    memcpy(&n, data, sizeof n);
    return std::to_string(n);
  }
  if (type == QX_REG_BINARY) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (uint32_t i = 0; i < size; ++i) {
      uint8_t b = static_cast<const uint8_t*>(data)[i];
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
    return out;
  }
  std::vector<std::wstring> texts = wideTexts(data, size);
  // The types with a single text show it up to the first zero; no texts at all give an empty line
  // of output.
  if (type != QX_REG_MULTI_STRING) return texts.empty() ? "" : narrow(texts[0]);
  std::string out;
  for (const std::wstring& t : texts) {
    if (t.empty()) break;  // the list's end
    if (!out.empty()) out += separator;
    out += narrow(t);
  }
  return out;
}

// A failed registry call in words: the store's reason when it gave one (the system's, with the
// store's path where it matters), else the words of its code; the code follows.
std::string registryError(QXRESULT rc) {
  // These codes get fixed words, without the store's reason or the code number. The commands call
  // this right after the failed registry call, before any other, so that the last failure fetched
  // below belongs to it.
  switch (rc) {
    case QX_E_NOTFOUND:
      return "setting not found";
    case QX_E_INVALIDARG:
      return "invalid root, key path, name or value";
    case QX_E_UNTRUSTED:
      return "the runtime home or the registry store is not trusted (see the line above)";
    default:
      break;
  }
  const std::string reason = QXRegistryLastFailure();
  const char* words = qx::resultWords(rc);
  // "0x", eight digits and the terminator take 11 of the 16 characters.
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(rc));
  return (reason.empty() ? std::string(words ? words : "registry failure") : reason) + " (" +
         code + ")";
}

int set(const Args& args, Io& io) {
  if (args.size() < 6) return usageError(io, kGroup, "reg set needs ROOT KEYPATH NAME TYPE VALUE");
  uint32_t root = 0, type = 0;
  if (!parseRoot(args[1], root)) return usageError(io, kGroup, "ROOT must be 1 or 4");
  if (!parseType(args[4], type)) return usageError(io, kGroup, "TYPE must be 0 to 5");
  std::vector<uint8_t> data;
  // The values start at index 5, after the command word, ROOT, KEYPATH, NAME and TYPE. An empty
  // result means success, and data is used only then.
  std::string problem = encodeValue(type, Args(args.begin() + 5, args.end()), data);
  if (!problem.empty()) return usageError(io, kGroup, problem);
  // The limit is checked before the size is narrowed to 32 bits for the call below.
  if (data.size() > QX_REG_MAX_DATA) return failure(io, "the value is too large");
  QXRESULT rc = QXRegistrySetValue(root, wide(args[2]).c_str(), wide(args[3]).c_str(), type,
                                   data.data(), static_cast<uint32_t>(data.size()));
  if (rc < 0)
    return failure(io, "cannot set " + args[2] + "\\" + args[3] + ": " + registryError(rc));
  return kExitOk;
}

int get(const Args& args, Io& io) {
  if (args.size() != 4) return usageError(io, kGroup, "reg get needs ROOT KEYPATH NAME");
  uint32_t root = 0;
  if (!parseRoot(args[1], root)) return usageError(io, kGroup, "ROOT must be 1 or 4");
  std::wstring key = wide(args[2]), name = wide(args[3]);
  std::vector<uint8_t> data(kInitialReadSize);
  uint32_t type = 0, size = static_cast<uint32_t>(data.size());
  QXRESULT rc = QXRegistryGetValue(root, key.c_str(), name.c_str(), &type, data.data(), &size);
  // On this code, size is taken as the room the value needs. The read is repeated once; if the
  // value has grown again in between, the second failure is reported like any other.
  if (rc == QX_E_BUFFERTOOSMALL && size <= QX_REG_MAX_DATA) {
    data.resize(size);
    rc = QXRegistryGetValue(root, key.c_str(), name.c_str(), &type, data.data(), &size);
  }
  if (rc < 0)
    return failure(io, "cannot read " + args[2] + "\\" + args[3] + ": " + registryError(rc));
  // The smaller of the two sizes keeps formatValue inside the buffer whatever size came back.
  io.out << formatValue(type, data.data(), std::min<uint32_t>(size, data.size()), "\n") << "\n";
  return kExitOk;
}

struct ListContext {
  Io* io;
};

int printSetting(void* context, uint32_t root, const wchar_t* keyPath, const wchar_t* valueName,
                 uint32_t type, const void* data, uint32_t size) {
  // Names and values from the store are shown escaped: one setting is one line, whatever it holds.
  std::ostream& out = static_cast<ListContext*>(context)->io->out;
  // Writes five fields split by tabs. A list is joined with ";" here, where get prints one text
  // per line. The view of formatValue's temporary string holds until the end of this statement, so
  // it must not be kept in a variable.
  out << root << "\t" << narrow(qx::escapeControls(keyPath)) << "\t"
      << narrow(qx::escapeControls(valueName)) << "\t" << type << "\t"
      << qx::escapeControls(std::string_view(formatValue(type, data, size, ";"))) << "\n";
  return 0;
}

int list(const Args& args, Io& io) {
  if (args.size() > 3) return usageError(io, kGroup, "reg list takes at most ROOT and KEYPATH");
  uint32_t root = 0;
  if (args.size() >= 2 && !parseRoot(args[1], root))
    return usageError(io, kGroup, "ROOT must be 1 or 4");
  std::wstring key = args.size() == 3 ? wide(args[2]) : std::wstring();
  ListContext context{&io};
  // Without ROOT the call gets 0, and without KEYPATH, or with an empty one, a null key. The
  // callback prints settings as they arrive, so output may precede a failure message. The context
  // lives in this function and must not be used after the call.
  QXRESULT rc =
      QXRegistryEnumValues(root, key.empty() ? nullptr : key.c_str(), printSetting, &context);
  if (rc < 0) return failure(io, "cannot list settings: " + registryError(rc));
  return kExitOk;
}

int remove(const Args& args, Io& io) {
  if (args.size() != 4) return usageError(io, kGroup, "reg delete needs ROOT KEYPATH NAME");
  uint32_t root = 0;
  if (!parseRoot(args[1], root)) return usageError(io, kGroup, "ROOT must be 1 or 4");
  QXRESULT rc = QXRegistryDeleteValue(root, wide(args[2]).c_str(), wide(args[3]).c_str());
  if (rc < 0)
    return failure(io, "cannot delete " + args[2] + "\\" + args[3] + ": " + registryError(rc));
  return kExitOk;
}

}  // namespace

// Each handler gets the command word as args[0], which is why their argument counts include it.
int RunReg(const Args& args, Io& io) {
  return runGroupCommand(args, io, kGroup,
                         {{"set", set}, {"get", get}, {"list", list}, {"delete", remove}});
}

}  // namespace qxadm
