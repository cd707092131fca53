// Registry: where the migration reads and writes settings, without knowing where they live.
//
//   QXRegistry   the platform registry of the runtime (QXRegistryGetValue/SetValue). Its writes
//                are grouped in one batch per object (qx/registry.h) and stored for good by
//                commit(); only valid text is written as text.
//   IniRegistry  an INI file standing in for a registry: the key path is the set, the value name
//                the key, and the root key is ignored (settings of two roots with the same path
//                and name are one key). Text is stored byte for byte as read (bytetext.h); a
//                number (type 1) is written as signed decimal text (2^31 and more as negative
//                numbers, as the file format has always had it) and read from decimal text of
//                either form: unsigned, from 0 to 4294967295, or negative, from -2147483648 to
//                -1, through the unsigned conversion. Opened as a target, it holds the file's
//                lock while it lives, and its writes are kept until commit() writes them in one
//                replacement of the file (see IniFile::commit).
//
// Every operation returns a result code and throws nothing; only constructing an IniRegistry on
// a file that cannot be read throws IniFileException (codes 0, 3, 4, 5). Objects are
// reference-counted: CreateRegistry hands out one reference, owned by the caller, who gives it
// back with Release. Not thread-safe.
#ifndef CONFMIG_REGISTRY_H_
#define CONFMIG_REGISTRY_H_

#include <stdint.h>

#include <string>
#include <vector>

#include "confmig/inifile.h"
#include "qx/object.h"
#include "qx/registry.h"
#include "qx/unknown.h"

// {6A1E3C52-7F0B-4C1D-9E38-5B2D1A7C4F10}
inline constexpr _GUID IID_Registry = {
    0x6A1E3C52, 0x7F0B, 0x4C1D, {0x9E, 0x38, 0x5B, 0x2D, 0x1A, 0x7C, 0x4F, 0x10}};

// The result of reading a number (type 1) whose text is not a decimal number of 32 bits.
inline constexpr QXRESULT kRegInvalidNumber = static_cast<QXRESULT>(0x8007000D);

// What became of one write (setValue or createValue) once the writes were committed.
struct WriteOutcome {
  // QX_S_OK: stored; QX_S_FALSE: a create that found the setting there (left as it was);
  // negative: not stored.
  QXRESULT result = QX_S_OK;
  std::wstring reason;  // why it was not stored, in words, when known
};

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
  // Writes a setting as setValue does, but only when the registry has none of that name:
  // QX_S_FALSE when it has one (left as it is). The look and the write are one step, so a setting
  // another writer made since the caller looked is never overwritten.
  virtual QXRESULT createValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                               const qx::String& valueName, ENUM_QX_REG_TYPE type,
                               const void* data, uint32_t size) = 0;
  // Stores the writes made since the last commit for good (durable, and visible to others), and
  // gives what became of each of them, in the order made. A failure means that writes since the
  // last commit may be lost, also those that succeeded (their outcomes say so).
  virtual QXRESULT commit(std::vector<WriteOutcome>& outcomes) = 0;
  // Takes back the writes made since the last commit, as far as the registry can.
  virtual void rollback() = 0;
  // Why the last read or write that failed did so, in words, when the registry knows (empty
  // otherwise).
  virtual std::wstring failureReason() const = 0;
  // The same text for two settings exactly when they are one setting of this registry.
  virtual std::wstring settingIdentity(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                                       const qx::String& valueName) const = 0;

 protected:
  ~Registry() = default;
};

// Reference counting, the interface map and the two writes shared by both registries: setValue
// and createValue are one write that replaces a setting or leaves one it finds.
class RegistryObject : public qx::Object, public Registry {
 public:
  QX_UNKNOWN_IMPL()
  QXRESULT setValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE type, const void* data, uint32_t size) final {
    return write(rootKey, keyPath, valueName, type, data, size, true);
  }
  QXRESULT createValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                       ENUM_QX_REG_TYPE type, const void* data, uint32_t size) final {
    return write(rootKey, keyPath, valueName, type, data, size, false);
  }

 protected:
  void* getInterface(const _GUID& iid) override;
  // Writes a setting of `size` bytes: replacing one of that name when `replace`, else only when
  // there is none (QX_S_FALSE when there is one, left as it is).
  virtual QXRESULT write(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                         const qx::String& valueName, ENUM_QX_REG_TYPE type, const void* data,
                         uint32_t size, bool replace) = 0;
};

class QXRegistry : public RegistryObject {
 public:
  // Begins a batch of the calling thread's registry calls; the destructor ends it.
  QXRegistry();
  ~QXRegistry() override;
  QXRESULT getValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE* type, void* data, uint32_t* size) override;
  QXRESULT commit(std::vector<WriteOutcome>& outcomes) override;
  void rollback() override;
  std::wstring failureReason() const override;
  std::wstring settingIdentity(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                               const qx::String& valueName) const override;

 private:
  // Text types (0, 3, 4, 5) must hold only Unicode characters (no bytes carried from a file
  // that were not text): QX_E_INVALIDARG otherwise, and nothing is written.
  QXRESULT write(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                 ENUM_QX_REG_TYPE type, const void* data, uint32_t size, bool replace) override;

  std::vector<WriteOutcome> m_outcomes;  // of the writes since the last commit
};

class IniRegistry : public RegistryObject {
 public:
  // Reads the file once (for kUpdate, under its lock, held until the object goes, and with its
  // writes kept until commit()). Throws IniFileException when it cannot be read.
  explicit IniRegistry(const wchar_t* fileName, IniAccess access = IniAccess::kRead);

  // Type 1: the key's text as a number into the first 4 bytes of data (*size must be at least 4;
  // set to 4): decimal digits of a value from 0 to 4294967295, or "-" and decimal digits of one
  // from -2147483648 to -1 (taken as 2^32 less its size); any other text (hexadecimal too) gives
  // kRegInvalidNumber. Type 0: the key's text and terminator into data, within *size bytes
  // (QX_E_BUFFERTOOSMALL when it does not fit; *size unchanged). Other types: QX_E_NOTIMPL.
  // QX_E_NOTFOUND for a missing key path or value name; kIniValueHoldsNul for a value holding a
  // NUL byte. *type is never changed.
  QXRESULT getValue(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                    ENUM_QX_REG_TYPE* type, void* data, uint32_t* size) override;
  // Writes the kept writes to the file (see IniFile::commit).
  QXRESULT commit(std::vector<WriteOutcome>& outcomes) override;
  // Writes not yet committed are dropped with the object; until then they stay in memory.
  void rollback() override {}
  std::wstring failureReason() const override { return std::wstring(); }
  std::wstring settingIdentity(ENUM_QX_HKEY rootKey, const qx::String& keyPath,
                               const qx::String& valueName) const override;
  // The file as read.
  const IniFile& iniFile() const { return m_file; }

 private:
  // Types 0 and 4: the terminated wide text in data (within `size` bytes); type 1: the first 4
  // bytes as a signed decimal number. Other types: QX_E_FAIL. A setting the file cannot hold as
  // it is (see IniFile::AddKey) is refused with QX_E_FAIL and nothing is written. Unless the
  // writes are kept for commit(), each successful call rewrites the file; when that write fails
  // the call fails with QX_E_FAIL and file and content are as they were.
  QXRESULT write(ENUM_QX_HKEY rootKey, const qx::String& keyPath, const qx::String& valueName,
                 ENUM_QX_REG_TYPE type, const void* data, uint32_t size, bool replace) override;

  IniFile m_file;
  bool m_deferred;
  // Of the writes since the last commit; a kept write's result is kPending until commit().
  static constexpr QXRESULT kPending = 2;
  std::vector<WriteOutcome> m_outcomes;
};

// "QX_REGISTRY" (exactly) gives the platform registry, any other name an INI registry on the file
// of that path, opened with `access` (kUpdate for a target). The result holds one reference
// owned by the caller. Throws IniFileException when the INI file cannot be read, and the
// runtime's qx::Exception when the platform registry's home cannot be had.
Registry* CreateRegistry(const wchar_t* name, IniAccess access = IniAccess::kRead);

#endif  // CONFMIG_REGISTRY_H_
