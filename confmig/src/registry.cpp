#include "confmig/registry.h"

#include <limits.h>
#include <stdint.h>
#include <string.h>
#include <wchar.h>

#include <exception>
#include <string>

#include "qx/text.h"

namespace {

const wchar_t* const kPlatformRegistryName = L"QX_REGISTRY";

// Whether `text` fits in `bytes` narrow bytes (terminator included) as the INI file writes it.
bool fitsNarrow(const qx::String& text, int bytes) {
  return text.toBytes(nullptr).size() + 1 <= static_cast<size_t>(bytes);
}

// The unsigned reading of a decimal text: a negative number wraps within 32 bits, a number
// outside 32 bits gives the largest value.
uint32_t toUnsigned32(const wchar_t* text) {
  unsigned long long value = QXStrToULW(text, nullptr, 10);
  const wchar_t* p = text;
  while (*p == L' ' || *p == L'\t') ++p;
  bool negative = *p == L'-';
  unsigned long long magnitude = negative ? (0ULL - value) : value;
  if (magnitude > UINT32_MAX || value == ULLONG_MAX) return UINT32_MAX;
  return static_cast<uint32_t>(value);
}

}  // namespace

void* RegistryObject::getInterface(const _GUID& iid) {
  if (iid == IID_Registry) return static_cast<Registry*>(this);
  return qx::Object::getInterface(iid);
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
  return QXRegistrySetValue(static_cast<uint32_t>(rootKey), keyPath.getData(), valueName.getData(),
                            static_cast<uint32_t>(type), data, size);
}

QXRESULT IniRegistry::getValue(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                               const qx::String& valueName, ENUM_QX_REG_TYPE* type, void* data,
                               uint32_t* size) {
  if (type == nullptr || size == nullptr || data == nullptr) return QX_E_POINTER;
  try {
    switch (*type) {
      case QX_REG_UINT32: {
        wchar_t text[kIniNumberTextChars];
        // A text too long for the buffer is refused (QX_E_BUFFERTOOSMALL), never cut.
        QXRESULT r =
            m_file.GetValue(keyPath.getData(), valueName.getData(), text, kIniNumberTextChars);
        if (r < 0) return r;
        if (*size < sizeof(uint32_t)) return QX_E_FAIL;
        uint32_t value = toUnsigned32(text);
        memcpy(data, &value, sizeof value);
        *size = sizeof value;
        return 0;
      }
      case QX_REG_STRING:
        return m_file.GetValue(keyPath.getData(), valueName.getData(), static_cast<wchar_t*>(data),
                               *size / sizeof(wchar_t));
      default:
        return QX_E_NOTIMPL;
    }
  } catch (const qx::Exception& e) {
    return e.getResult() < 0 ? e.getResult() : QX_E_FAIL;
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (...) {
    return QX_E_FAIL;
  }
}

QXRESULT IniRegistry::setValue(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                               const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                               uint32_t size) {
  if (data == nullptr) return QX_E_POINTER;
  try {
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
        if (size < sizeof(int32_t)) return QX_E_INVALIDARG;
        int32_t number;
        memcpy(&number, data, sizeof number);
        wchar_t text[kIniNumberWriteChars];
        QXLToStrW(number, text, 10);
        value = qx::String(text);
        break;
      }
      default:
        return QX_E_FAIL;
    }
    // The INI file keeps a set name, a key and a value only within its line limits; a longer
    // text would be cut when written, so it is refused instead.
    if (!fitsNarrow(keyPath, kIniSetNameBytes) || !fitsNarrow(valueName, kIniKeyBytes) ||
        !fitsNarrow(value, kIniValueBytes))
      return QX_E_FAIL;
    QXRESULT r = m_file.AddKey(keyPath.getData(), valueName.getData(), value.getData(), true);
    // A setting that did not reach the file is not written, whatever the content in memory.
    if (r >= 0 && m_file.getLastWriteResult() != 0) return QX_E_FAIL;
    return r;
  } catch (const qx::Exception& e) {
    return e.getResult() < 0 ? e.getResult() : QX_E_FAIL;
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (...) {
    return QX_E_FAIL;
  }
}

Registry* CreateRegistry(const wchar_t* name) {
  if (name != nullptr && wcscmp(name, kPlatformRegistryName) == 0) return new QXRegistry();
  return new IniRegistry(name);
}
