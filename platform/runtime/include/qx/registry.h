// The platform registry: settings kept in the runtime home ("$QX_HOME/registry.db", SQLite).
//
// A setting is addressed by a root, a key path (backslash-separated, compared without regard to
// letter case) and a value name (compared without regard to case, the same in every locale).
// Roots are kept apart. Each setting keeps its type and its bytes, and the spelling of its key
// path and name as first written. Only the store's owner may change it: it is created with mode
// 0644, and a store others may write is narrowed to that, with a line on standard error. The
// store is used only when the runtime trusts it and its home (qx/trust.h), and never through a
// symbolic link; a refusal is QX_E_UNTRUSTED, with a line on standard error.
//
// Concurrency: any number of processes and threads may read and write at once; each call opens
// the store for itself, each write is one transaction, and a writer waits (with a time-out of
// ten seconds) for another. A thread that writes many settings may group them in a batch (see
// QXRegistryBeginBatch). None of these functions throws.
#ifndef QX_REGISTRY_H_
#define QX_REGISTRY_H_

#include "qx/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum ENUM_QX_HKEY {
  QX_HKEY_CONFIG = 1,     // the configuration root
  QX_HKEY_CONFIG_64 = 4,  // the 64-bit configuration root
} ENUM_QX_HKEY;

typedef enum ENUM_QX_REG_TYPE {
  QX_REG_STRING = 0,         // wide text with terminator; size (chars + 1) * 4
  QX_REG_UINT32 = 1,         // unsigned 32-bit; size 4
  QX_REG_BINARY = 2,         // bytes
  QX_REG_MULTI_STRING = 3,   // wide texts, each terminated, ending with an empty one
  QX_REG_EXPAND_STRING = 4,  // wide text, as QX_REG_STRING
  QX_REG_LINK = 5,           // wide text naming another setting
} ENUM_QX_REG_TYPE;

#define QX_REG_MAX_TYPE 5
#define QX_REG_MAX_DATA (1u << 20)

// Reads a setting. On entry *size is the room in data (bytes); `type` may be null. On success
// (0) *type and *size are set to the stored type and size and at most the given room is filled;
// when the stored value is larger, only the bytes that fit are copied and QX_E_BUFFERTOOSMALL is
// returned with *size set to the real size. A missing setting gives QX_E_NOTFOUND; a root other
// than 1 or 4 or a null argument gives QX_E_INVALIDARG; a store failure QX_E_FAIL. With data
// null and *size 0 the call only reports the type and size (QX_E_BUFFERTOOSMALL when not empty).
QXRESULT QXRegistryGetValue(uint32_t root, const wchar_t* keyPath, const wchar_t* valueName,
                            uint32_t* type, void* data, uint32_t* size);
// Writes (creates or replaces) a setting. Types 0 to 5; at most QX_REG_MAX_DATA bytes; anything
// else gives QX_E_INVALIDARG.
QXRESULT QXRegistrySetValue(uint32_t root, const wchar_t* keyPath, const wchar_t* valueName,
                            uint32_t type, const void* data, uint32_t size);
// Writes a setting only when there is none of that root, key path and value name: QX_S_OK when
// it was written, QX_S_FALSE when one exists (it is left as it is). The look and the write are one
// step of the store, so a setting another process writes in between is never overwritten.
// Arguments as for QXRegistrySetValue.
QXRESULT QXRegistryCreateValue(uint32_t root, const wchar_t* keyPath, const wchar_t* valueName,
                               uint32_t type, const void* data, uint32_t size);
// Removes a setting; QX_E_NOTFOUND when there was none.
QXRESULT QXRegistryDeleteValue(uint32_t root, const wchar_t* keyPath, const wchar_t* valueName);

// Calls `visit` for every setting of `root` (0 = every root) whose key path equals `keyPath` or
// lies under it (null or empty = all), ordered by root, key path and name. Stops early when
// visit returns non-zero.
typedef int (*QXRegistryVisitFn)(void* context, uint32_t root, const wchar_t* keyPath,
                                 const wchar_t* valueName, uint32_t type, const void* data,
                                 uint32_t size);
QXRESULT QXRegistryEnumValues(uint32_t root, const wchar_t* keyPath, QXRegistryVisitFn visit,
                              void* context);

// Batches: from QXRegistryBeginBatch to the matching QXRegistryEndBatch, the calling thread's
// registry calls share one connection, and its writes go into one transaction, committed (made
// durable and visible to others) by QXRegistryCommitBatch or QXRegistryEndBatch; a batch that is
// never ended is rolled back when the thread ends. Until a commit, other writers wait for this
// one (with their time-out), so a long batch commits every fraction of a second. Batches nest;
// only the outermost end commits and closes. Other threads are not affected.
//
// Commit: 0 when every write of the batch since the last commit is stored (also when there was
// none, or outside a batch); a failure code when they are lost, among them writes that had
// succeeded (a failed write can end the whole transaction). End: the commit's result, or
// QX_E_FAIL without a batch.
QXRESULT QXRegistryBeginBatch(void);
QXRESULT QXRegistryCommitBatch(void);
QXRESULT QXRegistryEndBatch(void);
// Takes back the batch's writes since its last commit; 0 (also without a batch or writes).
QXRESULT QXRegistryRollbackBatch(void);

// Why the calling thread's last failed registry call failed, in words (the system's reason, such
// as "No space left on device", or the store's); empty when it is not known. Valid until the
// thread's next registry call.
const char* QXRegistryLastFailure(void);

#ifdef __cplusplus
}  // extern "C"
#endif

#endif  // QX_REGISTRY_H_
