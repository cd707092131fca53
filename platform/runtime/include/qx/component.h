// Components: objects created by prog id.
//
// A component lives in a loadable module named after its prog id, "<progid>.so", looked up in
// the runtime's module folder (lib/qx beside the program's lib folder; for a program run from
// the build tree, also the tree's lib/qx). A module is loaded only when it, its folder and the
// component table that names it are trusted (qx/trust.h); a refusal is QX_E_UNTRUSTED, with a
// line on standard error, and nothing of the module is loaded. A module exports
//     extern "C" QXRESULT QXComModuleCreate(const wchar_t* progId, const _GUID& iid, void** out);
// which creates the object and hands out one reference for iid.
//
// Which components are installed is a fact of the runtime home: the file
// "$QX_HOME/components.conf" may hold lines "<progid> = off" (not installed) or
// "<progid> = /path/module.so" (loaded from that module; the path must be absolute, any value
// other than an absolute path disables the component like "off"). Blank lines and lines starting
// with '#' are ignored; prog ids match exactly; the last line for a prog id counts. The table is
// read at every creation, so a change takes effect at once. Without an entry, an in-process
// factory registered by the program comes first (tests, statically linked tools), then
// "<progid>.so" in the module folders. Modules are loaded once and never unloaded.
//
// A prog id is 1 to 255 printable ASCII characters without blanks, '/', '\' or "..", so that
// it cannot name a file outside the module folders.
//
// Errors: a null or malformed prog id gives QX_E_INVALIDARG; an unknown, uninstalled or
// unloadable prog id gives QX_E_CLASSNOTREG; a runtime home, component table or module that is
// not trusted gives QX_E_UNTRUSTED; an interface the object does not have gives
// QX_E_NOINTERFACE. No exception leaves these functions. Thread-safe.
#ifndef QX_COMPONENT_H_
#define QX_COMPONENT_H_

#include "qx/types.h"
#include "qx/unknown.h"

extern "C" {

typedef QXRESULT (*QXComCreateFn)(const wchar_t* progId, const _GUID& iid, void** out);

// On success (>= 0) *out holds one reference for iid, owned by the caller. `outer` must be null
// (aggregation is not supported: QX_E_INVALIDARG otherwise).
QXRESULT QXComCreateObjectByProgID(const wchar_t* progId, IQXUnknown* outer, const _GUID& iid,
                                   void** out);

// Forgets cached module look-ups; modules stay loaded (objects may still live). Always 0.
QXRESULT QXComFlushFactoryCache(void);

// Registers an in-process factory for progId (replaces an earlier one). Returns 0;
// QX_E_INVALIDARG for a malformed prog id or a null function.
QXRESULT QXComRegisterFactory(const wchar_t* progId, QXComCreateFn create);
// Removes it: 0, or QX_S_FALSE when none was registered.
QXRESULT QXComUnregisterFactory(const wchar_t* progId);
}

#endif  // QX_COMPONENT_H_
