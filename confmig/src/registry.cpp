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
#include "inidocument.h"
#include "qx/home.h"
#include "qx/number.h"

namespace {

const wchar_t* const kPlatformRegistryName = L"QX_REGISTRY";

// The number a setting's text stands for: decimal digits of a value from 0 to 4294967295, or a
// minus sign and decimal digits of one from -2147483648 to -1, which the file format has always
// used for numbers of 2^31 and more and which reads as 2^32 less its size. Nothing else (no plus
// sign, no blank, no hexadecimal, no other character) is a number.
std::optional<uint32_t> parseNumber(const std::wstring& text) {
  return qx::parseUnsigned32(text, {.negativeWraps = true});
}

// Why the calling thread's last platform registry call failed, in words.
std::wstring lastFailureText() {
  return decodeKeepingBytes(QXRegistryLastFailure()).str();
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

QXRESULT QXRegistry::commit(std::vector<WriteOutcome>& outcomes) {
  const QXRESULT r = QXRegistryCommitBatch();
  outcomes = std::move(m_outcomes);
  m_outcomes.clear();
  if (r < 0) {
    // The transaction is lost: the writes that had succeeded are not stored either.
    const std::wstring why = lastFailureText();
    for (WriteOutcome& outcome : outcomes)
      if (outcome.result >= 0) outcome = WriteOutcome{r, why};
  }
  return r;
}

std::wstring QXRegistry::failureReason() const {
  return lastFailureText();
}

void QXRegistry::rollback() {
  QXRegistryRollbackBatch();
  m_outcomes.clear();
}

std::wstring QXRegistry::settingIdentity(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                                         const qx::String& valueName) const {
  // Roots are kept apart; names match ignoring case.
  return std::to_wstring(static_cast<int>(rootKey)) + L"\n" + IniDocument::fold(keyPath) + L"\n" +
         IniDocument::fold(valueName);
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

QXRESULT QXRegistry::write(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                           const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                           uint32_t size, bool replace) {
  // Bytes carried from an INI file that were not text are not stored as text.
  if (!isPlainText(keyPath.str()) || !isPlainText(valueName.str()) ||
      (isTextType(type) && data != nullptr &&
       !isPlainText(
           std::wstring_view(static_cast<const wchar_t*>(data), size / sizeof(wchar_t))))) {
    m_outcomes.push_back(WriteOutcome{
        QX_E_INVALIDARG, L"it holds bytes that are not text, which the platform registry does not "
                         L"take as text"});
    return QX_E_INVALIDARG;
  }
  auto* store = replace ? QXRegistrySetValue : QXRegistryCreateValue;
  const QXRESULT r = store(static_cast<uint32_t>(rootKey), keyPath.getData(), valueName.getData(),
                           static_cast<uint32_t>(type), data, size);
  m_outcomes.push_back(WriteOutcome{r, r < 0 ? lastFailureText() : std::wstring()});
  return r;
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

QXRESULT IniRegistry::write(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                            const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                            uint32_t size, bool replace) {
  if (data == nullptr) return QX_E_POINTER;
  WriteOutcome outcome;
  outcome.result = guarded([&]() -> QXRESULT {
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
        int32_t number;  // written signed, as the file format has it
        memcpy(&number, data, sizeof number);
        value = qx::String::valueOf(number);
        break;
      }
      default:
        outcome.reason = L"an INI file holds text and numbers only";
        return QX_E_FAIL;
    }
    QXRESULT r = m_file.AddKey(keyPath.getData(), valueName.getData(), value.getData(), replace);
    if (r == -1 && !replace) return QX_S_FALSE;  // the key exists
    // A setting the file refused or that did not reach the disk is not written.
    if (r >= 0 && m_file.getLastWriteResult() != 0) {
      outcome.reason = m_file.lastRefusal();
      return QX_E_FAIL;
    }
    return r >= 0 && m_deferred ? kPending : r;
  });
  m_outcomes.push_back(outcome);
  return outcome.result == kPending ? QX_S_OK : outcome.result;
}

QXRESULT IniRegistry::commit(std::vector<WriteOutcome>& outcomes) {
  std::vector<IniChangeResult> results;
  const QXRESULT r = m_file.commit(&results);
  // The kept writes, in order, are the file's changes.
  size_t next = 0;
  for (WriteOutcome& outcome : m_outcomes) {
    if (outcome.result != kPending) continue;
    const IniChangeResult& result = next < results.size() ? results[next++] : IniChangeResult();
    switch (result.kind) {
      case IniChangeResult::kWritten:
        outcome = WriteOutcome{QX_S_OK, {}};
        break;
      case IniChangeResult::kExists:
        outcome = WriteOutcome{QX_S_FALSE, {}};
        break;
      default:
        outcome = WriteOutcome{QX_E_FAIL, result.reason};
        break;
    }
  }
  outcomes = std::move(m_outcomes);
  m_outcomes.clear();
  return r;
}

std::wstring IniRegistry::settingIdentity(ENUM_QX_HKEY /*rootKey*/, const qx::String& keyPath,
                                          const qx::String& valueName) const {
  // The root is not stored: settings of two roots with the same names are one key.
  return IniDocument::fold(keyPath) + L"\n" + IniDocument::fold(valueName);
}

IniRegistry::IniRegistry(const wchar_t* fileName, IniAccess access)
    : m_file(fileName, access), m_deferred(access == IniAccess::kUpdate) {
  if (m_deferred) m_file.deferWrites();
}

Registry* CreateRegistry(const wchar_t* name, IniAccess access) {
  if (name != nullptr && wcscmp(name, kPlatformRegistryName) == 0) {
    // The runtime's own word when its home cannot be had, once, instead of a failure per entry.
    qx::homeDirectory();
    return new QXRegistry();
  }
  return new IniRegistry(name, access);
}
