#include "confmig/registry.h"

#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "bytetext.h"

namespace {

const wchar_t* const kPlatformRegistryName = L"QX_REGISTRY";

// The number a setting's text stands for: decimal digits, or "0x" (or "0X") and hexadecimal
// digits, of a value that fits 32 bits unsigned. Nothing else (no sign, no blank, no other
// character) is a number.
std::optional<uint32_t> parseNumber(const std::wstring& text) {
  unsigned base = 10;
  size_t start = 0;
  if (text.size() > 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X')) {
    base = 16;
    start = 2;
  }
  if (start == text.size()) return std::nullopt;
  uint64_t value = 0;
  for (size_t i = start; i < text.size(); ++i) {
    wchar_t c = text[i];
    unsigned digit;
    if (c >= L'0' && c <= L'9')
      digit = static_cast<unsigned>(c - L'0');
    else if (base == 16 && c >= L'a' && c <= L'f')
      digit = static_cast<unsigned>(c - L'a' + 10);
    else if (base == 16 && c >= L'A' && c <= L'F')
      digit = static_cast<unsigned>(c - L'A' + 10);
    else
      return std::nullopt;
    value = value * base + digit;
    if (value > UINT32_MAX) return std::nullopt;
  }
  return static_cast<uint32_t>(value);
}

bool isTextType(ENUM_QX_REG_TYPE type) {
  return type == QX_REG_STRING || type == QX_REG_EXPAND_STRING || type == QX_REG_MULTI_STRING ||
         type == QX_REG_LINK;
}

// Turns whatever a registry operation throws into its result code.
template <typename F>
QXRESULT guarded(F&& body) {
  try {
    return body();
  } catch (...) {
    return qx::resultOfException();
  }
}

}  // namespace

void* RegistryObject::getInterface(const _GUID& iid) {
  if (iid == IID_Registry) return static_cast<Registry*>(this);
  return qx::Object::getInterface(iid);
}

QXRegistry::QXRegistry() {
  QXRegistryBeginBatch();
}

QXRegistry::~QXRegistry() {
  QXRegistryEndBatch();
}

QXRESULT QXRegistry::commit() {
  return QXRegistryCommitBatch();
}

QXRESULT QXRegistry::getValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                              const qx::String& valueName, ENUM_QX_REG_TYPE* type, void* data,
                              uint32_t* size) {
  if (type == nullptr) return QX_E_POINTER;
  uint32_t stored = static_cast<uint32_t>(*type);
  QXRESULT r = QXRegistryGetValue(static_cast<uint32_t>(rootKey), keyPath.getData(),
                                  valueName.getData(), &stored, data, size);
  if (r >= 0) *type = static_cast<ENUM_QX_REG_TYPE>(stored);
  return r;
}

QXRESULT QXRegistry::setValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                              const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                              uint32_t size) {
  return write(rootKey, keyPath, valueName, type, data, size, true);
}

QXRESULT QXRegistry::createValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                                 const qx::String& valueName, ENUM_QX_REG_TYPE type,
                                 const void* data, uint32_t size) {
  return write(rootKey, keyPath, valueName, type, data, size, false);
}

QXRESULT QXRegistry::write(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                           const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                           uint32_t size, bool replace) {
  // Bytes carried from an INI file that were not text are not stored as text.
  if (isTextType(type) && data != nullptr &&
      !isPlainText(std::wstring_view(static_cast<const wchar_t*>(data), size / sizeof(wchar_t))))
    return QX_E_INVALIDARG;
  auto* store = replace ? QXRegistrySetValue : QXRegistryCreateValue;
  return store(static_cast<uint32_t>(rootKey), keyPath.getData(), valueName.getData(),
               static_cast<uint32_t>(type), data, size);
}

QXRESULT IniRegistry::getValue(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                               const qx::String& valueName, ENUM_QX_REG_TYPE* type, void* data,
                               uint32_t* size) {
  if (type == nullptr || size == nullptr || data == nullptr) return QX_E_POINTER;
  return guarded([&]() -> QXRESULT {
    switch (*type) {
      case QX_REG_UINT32: {
        qx::String text;
        QXRESULT r = m_file.GetValue(keyPath.getData(), valueName.getData(), text);
        if (r < 0) return r;
        if (*size < sizeof(uint32_t)) return QX_E_FAIL;
        std::optional<uint32_t> value = parseNumber(text.str());
        if (!value) return kRegInvalidNumber;
        memcpy(data, &*value, sizeof *value);
        *size = sizeof *value;
        return 0;
      }
      case QX_REG_STRING:
        return m_file.GetValue(keyPath.getData(), valueName.getData(), static_cast<wchar_t*>(data),
                               *size / sizeof(wchar_t));
      default:
        return QX_E_NOTIMPL;
    }
  });
}

QXRESULT IniRegistry::setValue(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                               const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                               uint32_t size) {
  return write(keyPath, valueName, type, data, size, true);
}

QXRESULT IniRegistry::createValue(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                                  const qx::String& valueName, ENUM_QX_REG_TYPE type,
                                  const void* data, uint32_t size) {
  return write(keyPath, valueName, type, data, size, false);
}

QXRESULT IniRegistry::write(const qx::String& keyPath, const qx::String& valueName,
                            ENUM_QX_REG_TYPE type, const void* data, uint32_t size, bool replace) {
  if (data == nullptr) return QX_E_POINTER;
  return guarded([&]() -> QXRESULT {
    qx::String value;
    switch (type) {
      case QX_REG_STRING:
      case QX_REG_EXPAND_STRING: {
        // The text must end within the bytes it was given.
        size_t room = size / sizeof(wchar_t);
        const wchar_t* text = static_cast<const wchar_t*>(data);
        size_t length = wcsnlen(text, room);
        if (length == room) return QX_E_INVALIDARG;
        value = qx::String(text, static_cast<int>(length));
        break;
      }
      case QX_REG_UINT32: {
        if (size < sizeof(uint32_t)) return QX_E_INVALIDARG;
        uint32_t number;
        memcpy(&number, data, sizeof number);
        value = qx::String::valueOf(number);
        break;
      }
      default:
        return QX_E_FAIL;
    }
    QXRESULT r = m_file.AddKey(keyPath.getData(), valueName.getData(), value.getData(), replace);
    if (r == -1 && !replace) return QX_S_FALSE;  // the key exists
    // A setting the file refused or that did not reach the disk is not written.
    if (r >= 0 && m_file.getLastWriteResult() != 0) return QX_E_FAIL;
    return r;
  });
}

Registry* CreateRegistry(const wchar_t* name, IniAccess access) {
  if (name != nullptr && wcscmp(name, kPlatformRegistryName) == 0) return new QXRegistry();
  return new IniRegistry(name, access);
}
