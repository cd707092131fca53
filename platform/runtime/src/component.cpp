// Component creation by prog id: the component table of the runtime home, in-process factories
// and loadable modules.
#include "qx/component.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>

#include "qx/exception.h"
#include "qx/home.h"
#include "qx/trust.h"

namespace {

constexpr size_t kMaxProgIdLength = 255;
constexpr const char* kComponentTable = "components.conf";
constexpr const char* kModuleSuffix = ".so";
constexpr const char* kModuleEntry = "QXComModuleCreate";
// A component table is a few lines; anything larger is not one.
constexpr size_t kMaxTableSize = 1u << 20;

// Process-wide state. Never destroyed: objects of loaded modules may outlive static destruction,
// and their code must stay mapped.
struct ComponentState {
  std::recursive_mutex mutex;  // recursive: a module's initialisers may register a factory
  std::map<std::wstring, QXComCreateFn> factories;  // in-process, by prog id
  std::map<std::string, QXComCreateFn> modules;     // loaded modules by path; never unloaded
  std::map<std::wstring, std::string> lookups;      // prog id -> module found in the folders
};

ComponentState& state() {
  static ComponentState* instance = new ComponentState;
  return *instance;
}

// A prog id names a module file, so it must not be able to name a path: printable ASCII without
// blanks, slashes or "..", of a bounded length. Gives its narrow form.
bool validProgId(const wchar_t* progId, std::string* narrow) {
  if (progId == nullptr) return false;
  narrow->clear();
  for (const wchar_t* p = progId; *p; ++p) {
    if (narrow->size() == kMaxProgIdLength) return false;
    if (*p <= L' ' || *p > L'~' || *p == L'/' || *p == L'\\') return false;
    *narrow += static_cast<char>(*p);
  }
  return !narrow->empty() && narrow->find("..") == std::string::npos;
}

std::string trimmed(const std::string& s) {
  size_t begin = s.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(" \t\r\n");
  return s.substr(begin, end - begin + 1);
}

enum class TableEntry { kNone, kDisabled, kModule };

// The component table of the runtime home as it stands, checked (qx/trust.h); empty when there
// is no home or no table.
std::string tableText() {
  const std::string home = qx::homeDirectoryPath();
  struct stat st;
  if (stat(home.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::string();
  qx::requireTrustedPath(home, "the runtime home", qx::Trust::kHome);
  const std::string path = home + "/" + kComponentTable;
  const int fd = qx::openTrustedFile(path, "the component table", qx::Trust::kHome);
  if (fd < 0) return std::string();
  std::string text;
  char block[8192];
  ssize_t n;
  while ((n = read(fd, block, sizeof block)) != 0) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || text.size() + static_cast<size_t>(n) > kMaxTableSize) {
      close(fd);
      throw qx::Exception(qx::String(L"the component table cannot be read: ") +
                              qx::String(path.c_str(), -1, nullptr),
                          QX_E_FAIL);
    }
    text.append(block, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The component table's entry for progId: none, or an absolute module path. Any other value
// ("off" is the one to write) leaves the component unavailable. The last entry for a prog id
// counts.
TableEntry readTable(const std::string& progId, std::string* modulePath) {
  const std::string table = tableText();
  TableEntry entry = TableEntry::kNone;
  size_t begin = 0;
  while (begin < table.size()) {
    size_t end = table.find('\n', begin);
    if (end == std::string::npos) end = table.size();
    std::string line = trimmed(table.substr(begin, end - begin));
    begin = end + 1;
    if (line.empty() || line[0] == '#') continue;
    size_t equals = line.find('=');
    if (equals == std::string::npos || trimmed(line.substr(0, equals)) != progId) continue;
    std::string value = trimmed(line.substr(equals + 1));
    if (!value.empty() && value[0] == '/') {
      entry = TableEntry::kModule;
      *modulePath = value;
    } else {
      entry = TableEntry::kDisabled;
    }
  }
  return entry;
}

bool isRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

// The module at `path` as it is to be loaded: the file it names, after checking that file, its
// folder, and the link and folder `path` names it by (qx/trust.h); "" when there is none.
// Throws for a refusal.
std::string trustedModule(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return std::string();
  qx::requireTrustedPath(path, "the component module", qx::Trust::kSystem);
  qx::requireTrustedPath(folderOf(path), "the folder of the component module", qx::Trust::kSystem);
  std::unique_ptr<char, decltype(&free)> real(realpath(path.c_str(), nullptr), &free);
  if (!real) throw qx::Exception(qx::String(L"the component module cannot be found"), QX_E_FAIL);
  const std::string resolved = real.get();
  if (folderOf(resolved) != folderOf(path))
    qx::requireTrustedPath(folderOf(resolved), "the folder of the component module",
                           qx::Trust::kSystem);
  const int fd = qx::openTrustedFile(resolved, "the component module", qx::Trust::kSystem);
  if (fd < 0) throw qx::Exception(qx::String(L"the component module is gone"), QX_E_FAIL);
  close(fd);
  return resolved;
}

// The module's creation function, loading the module once. Null when it cannot be loaded or
// does not export the entry point; throws when it is not trusted. Called with the state locked.
QXComCreateFn loadModule(ComponentState& s, const std::string& path) {
  auto found = s.modules.find(path);
  if (found != s.modules.end()) return found->second;
  const std::string module = trustedModule(path);
  if (module.empty()) return nullptr;
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  // Never closed: the module's objects may be alive anywhere in the process.
  auto create = reinterpret_cast<QXComCreateFn>(dlsym(handle, kModuleEntry));
  if (create != nullptr) s.modules.emplace(path, create);
  return create;
}

// Finds "<progid>.so" in the module folders, most specific first. Called with the state locked.
QXComCreateFn findModule(ComponentState& s, const std::wstring& progId, const std::string& name) {
  auto cached = s.lookups.find(progId);
  if (cached != s.lookups.end()) return loadModule(s, cached->second);
  for (const std::string& folder : {qx::installedModuleDirectory(), qx::buildModuleDirectory()}) {
    if (folder.empty()) continue;
    std::string path = folder + "/" + name + kModuleSuffix;
    if (!isRegularFile(path)) continue;
    if (QXComCreateFn create = loadModule(s, path)) {
      s.lookups[progId] = path;
      return create;
    }
  }
  return nullptr;
}

QXComCreateFn resolve(const std::wstring& progId, const std::string& name) {
  ComponentState& s = state();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  std::string modulePath;
  switch (readTable(name, &modulePath)) {
    case TableEntry::kDisabled:
      return nullptr;
    case TableEntry::kModule:
      return loadModule(s, modulePath);
    case TableEntry::kNone:
      break;
  }
  auto factory = s.factories.find(progId);
  if (factory != s.factories.end()) return factory->second;
  return findModule(s, progId, name);
}

QXRESULT resultOf(const qx::Exception& e) {
  return e.getResult() < 0 ? e.getResult() : QX_E_FAIL;
}

}  // namespace

extern "C" {

QXRESULT QXComCreateObjectByProgID(const wchar_t* progId, IQXUnknown* outer, const _GUID& iid,
                                   void** out) {
  if (out == nullptr) return QX_E_POINTER;
  *out = nullptr;
  if (outer != nullptr) return QX_E_INVALIDARG;
  try {
    std::string name;
    if (!validProgId(progId, &name)) return QX_E_INVALIDARG;
    QXComCreateFn create = resolve(progId, name);
    if (create == nullptr) return QX_E_CLASSNOTREG;
    // Outside the lock: the new object may create components of its own.
    QXRESULT result = create(progId, iid, out);
    if (result < 0) {
      *out = nullptr;
      return result;
    }
    return *out != nullptr ? result : QX_E_FAIL;
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (const qx::Exception& e) {
    return resultOf(e);
  } catch (...) {
    return QX_E_FAIL;
  }
}

QXRESULT QXComFlushFactoryCache(void) {
  try {
    ComponentState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.lookups.clear();
  } catch (...) {
    // Nothing to report: the cache only saves look-ups.
  }
  return QX_S_OK;
}

QXRESULT QXComRegisterFactory(const wchar_t* progId, QXComCreateFn create) {
  try {
    std::string name;
    if (!validProgId(progId, &name) || create == nullptr) return QX_E_INVALIDARG;
    ComponentState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.factories[progId] = create;
    return QX_S_OK;
  } catch (const std::bad_alloc&) {
    return QX_E_OUTOFMEMORY;
  } catch (...) {
    return QX_E_FAIL;
  }
}

QXRESULT QXComUnregisterFactory(const wchar_t* progId) {
  try {
    if (progId == nullptr) return QX_E_INVALIDARG;
    ComponentState& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    return s.factories.erase(progId) > 0 ? QX_S_OK : QX_S_FALSE;
  } catch (...) {
    return QX_E_FAIL;
  }
}

}  // extern "C"
