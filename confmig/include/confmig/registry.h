// Registry: where the migration reads and writes settings, without knowing where they live.
//
//   QXRegistry   the platform registry of the runtime (QXRegistryGetValue/SetValue)
//   IniRegistry  an INI file standing in for a registry: the key path is the set, the value name
//                the key, and the root key is ignored (settings of two roots with the same path
//                and name are one key). Text is stored as written; a number (type 1) is written
//                as signed decimal text and read back as an unsigned number.
//
// Every operation returns a result code and throws nothing; only constructing an IniRegistry on
// a file that cannot be opened throws IniFileException (code 0). Objects are reference-counted:
// CreateRegistry hands out one reference, owned by the caller, who gives it back with Release.
// Not thread-safe.
#ifndef CONFMIG_REGISTRY_H_
#define CONFMIG_REGISTRY_H_

#include <stdint.h>

#include "confmig/inifile.h"
#include "qx/object.h"
#include "qx/registry.h"
#include "qx/unknown.h"

// {6A1E3C52-7F0B-4C1D-9E38-5B2D1A7C4F10}
inline constexpr _GUID IID_Registry = {
    0x6A1E3C52, 0x7F0B, 0x4C1D, {0x9E, 0x38, 0x5B, 0x2D, 0x1A, 0x7C, 0x4F, 0x10}};

// Wide characters of the text a number is read from in an INI registry, terminator included.
inline constexpr size_t kIniNumberTextChars = 12;
// Wide characters of the text a number is written as in an INI registry.
inline constexpr size_t kIniNumberWriteChars = 32;

class Registry : public IQXUnknown {
 public:
  // Reads a setting. *type says which type to read (a registry may report another); *size is
  // the room in `data` in bytes on entry and may be set to the value's size.
  virtual QXRESULT getValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                            const qx::String& valueName, ENUM_QX_REG_TYPE* type, void* data,
                            uint32_t* size) = 0;
  // Writes (creates or replaces) a setting of `size` bytes.
  virtual QXRESULT setValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                            const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                            uint32_t size) = 0;

 protected:
  ~Registry() = default;
};

// Reference counting and the interface map shared by both registries.
class RegistryObject : public qx::Object, public Registry {
 public:
  QXRESULT QueryInterface(const _GUID& iid, void** out) override {
    return qx::Object::QueryInterface(iid, out);
  }
  uint32_t AddRef() override { return qx::Object::AddRef(); }
  uint32_t Release() override { return qx::Object::Release(); }

 protected:
  void* getInterface(const _GUID& iid) override;
};

class QXRegistry : public RegistryObject {
 public:
  QXRESULT getValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE* type, void* data, uint32_t* size) override;
  QXRESULT setValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE type, const void* data, uint32_t size) override;
};

class IniRegistry : public RegistryObject {
 public:
  // Reads the file once. Throws IniFileException (code 0) when it cannot be opened.
  explicit IniRegistry(const wchar_t* fileName) : m_file(fileName) {}

  // Type 1: the key's text as an unsigned decimal number into the first 4 bytes of data (*size
  // must be at least 4; set to 4). Type 0: the key's text and terminator into data, within *size
  // bytes (QX_E_BUFFERTOOSMALL when it does not fit; *size unchanged). Other types:
  // QX_E_NOTIMPL. QX_E_NOTFOUND for a missing key path or value name. *type is never changed.
  QXRESULT getValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE* type, void* data, uint32_t* size) override;
  // Types 0 and 4: the terminated wide text in data (within `size` bytes); type 1: the first 4
  // bytes as a signed decimal number. Other types: QX_E_FAIL. A text that the file could not
  // hold in one line (key path, value name or value too long) is refused with QX_E_FAIL and
  // nothing is written. Each successful call rewrites the file; when that write fails the call
  // fails with QX_E_FAIL and the file is as it was.
  QXRESULT setValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE type, const void* data, uint32_t size) override;

 private:
  IniFile m_file;
};

// "QX_REGISTRY" (exactly) gives the platform registry, any other name an INI registry on the file
// of that path. The result holds one reference owned by the caller. Throws IniFileException
// (code 0) when the INI file cannot be opened.
Registry* CreateRegistry(const wchar_t* name);

#endif  // CONFMIG_REGISTRY_H_
