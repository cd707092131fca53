// What the runtime trusts: the one rule for its home, the files in it, component modules and
// message catalogues, and the words of a refusal.
//
// The runtime uses each of them (and the folder that holds a module or a catalogue) only when it
// is owned by the running user or by root and neither its group nor others may write it. A
// symbolic link in such a place is followed only when the link itself is owned by the running
// user or root. Anything else is refused: the functions below throw qx::Exception with
// QX_E_UNTRUSTED, whose description names the path, its owner or mode, and what to do; the same
// line goes to standard error, once per process, because the callers that turn the exception
// into a status code lose its words.
//
// Explicit trust: root (or any user) may use a runtime home that another user owns, a service
// account say, by setting the environment variable QX_TRUSTED_HOME to the home's path, as
// QX_HOME gives it. For that home, the home's owner then counts as trusted for the home itself
// and the files in it (Trust::kHome); component modules must still be the running user's or
// root's, and nothing may be writable by group or others.
//
// Errors other than a refusal (a path that cannot be examined) throw qx::Exception with the
// system's error as its result code. Thread-safe.
#ifndef QX_TRUST_H_
#define QX_TRUST_H_

#include <sys/stat.h>

#include <string>

namespace qx {

// Whose files count: kSystem the running user's and root's; kHome also those of the owner of an
// explicitly trusted runtime home (see above).
enum class Trust { kSystem, kHome };

// Whether the running user trusts what `uid` owns under the rule above: its own and root's (and,
// for Trust::kHome, those of the owner of an explicitly trusted home).
bool isTrustedOwner(uid_t uid, Trust scope);
// Whether users other than the running user and root may write the folder `st` describes: it is
// another user's, or its group or others may write it. A symbolic link in such a folder is
// followed only when the running user or root owns it (qx::io::LinkRule::kTrusted).
bool othersMayWrite(const struct stat& folder);

// Throws (see above) unless the file or folder `st` describes, found at `path`, may be used.
// `what` names it in the refusal ("the component table").
void requireTrusted(const std::string& path, const struct stat& st, const char* what, Trust scope);

// The same for `path` as it stands: a final symbolic link must be trusted itself, and then what
// it names is checked. Throws qx::Exception (QX_E_NOTFOUND) when there is nothing at `path`.
void requireTrustedPath(const std::string& path, const char* what, Trust scope);

// Opens the regular file `path` for reading and checks it through the open descriptor, so that
// what was checked is what is read; a final symbolic link is followed only when it is trusted
// itself. Returns the descriptor (close-on-exec), which the caller closes, or -1 when there is no
// such file. Throws for anything else.
int openTrustedFile(const std::string& path, const char* what, Trust scope);

}  // namespace qx

#endif  // QX_TRUST_H_
