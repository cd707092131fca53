// Components: objects created by prog id.
//
// A component lives in a loadable module named after its prog id, "<progid>.so", looked up in
// the runtime's module folder (lib/qx beside the program's lib folder; in the build tree, the
// tree's lib/qx). A module exports
//     extern "C" QXRESULT QXComModuleCreate(const wchar_t* progId, const _GUID& iid, void** out);
// which creates the object and hands out one reference for iid.
//
// Which components are installed is a fact of the runtime home: the file
// "$QX_HOME/components.conf" may hold lines "<progid> = off" (not installed) or
// "<progid> = /path/module.so" (loaded from that module). Blank lines and lines starting with '#'
// are ignored. Without an entry a prog id is looked up in the module folder. A program may also
// register an in-process factory (tests, statically linked tools); "off" disables it too.
//
// Errors: an unknown, uninstalled or unloadable prog id gives QX_E_CLASSNOTREG; an interface the
// object does not have gives QX_E_NOINTERFACE. Thread-safe.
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

// Registers an in-process factory for progId (replaces an earlier one). Returns 0.
QXRESULT QXComRegisterFactory(const wchar_t* progId, QXComCreateFn create);
QXRESULT QXComUnregisterFactory(const wchar_t* progId);
}

#endif  // QX_COMPONENT_H_
