// Opening a table file by its path: why a path that exists does not open, in the store's
// statuses, and the SQLite connection of a file whose full path is longer than SQLite takes.
//
// A name that exists is never reported as missing: a symbolic link that leads nowhere, a path
// longer than the system takes, a file this user may not read each have their own status
// (store.h). SQLite refuses a database whose full path (its links resolved) is longer than a few
// hundred bytes; such a file is opened through a descriptor of its directory instead, under the
// short name the kernel gives that directory in /proc/self/fd, so that a dictionary directory
// works at any path the system accepts.
//
// Errors are result codes; nothing here throws. Thread-safe.
#ifndef QX_METADATA_SRC_FILE_OPEN_H_
#define QX_METADATA_SRC_FILE_OPEN_H_

#include <string>

#include "qx/types.h"

struct sqlite3;

namespace qx::metadata {

// The status for `path`, whose stat or open failed with `error` (an errno): QX_E_NOTFOUND only
// when no entry of that name exists; kStatusBrokenLink for a symbolic link that leads to no
// file; kStatusPathTooLong; QX_E_OUTOFMEMORY; QX_E_ACCESSDENIED for the rest.
QXRESULT statusOfPath(const std::string& path, int error);

// Opens the SQLite connection of the existing file `path` with `flags` (sqlite3_open_v2's):
// through the path as given, or, when SQLite cannot take that path, through a descriptor of the
// file's directory, which *dirFd then holds (close it after the connection; -1 when none is
// needed). The SQLite result; on failure *db is closed and null.
int openConnection(const std::string& path, int flags, sqlite3** db, int* dirFd);

// Why SQLite could not open the file at `path` (openConnection failed with SQLITE_CANTOPEN):
// the status statusOfPath gives when the file cannot be opened, kStatusPathTooLong when its full
// path is longer than SQLite takes, else QX_E_ACCESSDENIED.
QXRESULT whyNotOpened(const std::string& path);

}  // namespace qx::metadata

#endif  // QX_METADATA_SRC_FILE_OPEN_H_
