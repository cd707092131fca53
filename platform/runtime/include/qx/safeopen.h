// Opening a file to write it without being led elsewhere by a symbolic link someone else planted.
//
// An administrator (often root) may name a file in a directory that other users can write to,
// such as /tmp. Another user can plant a symbolic link there under that name, so that the program
// creates, truncates, appends to or replaces a file of the planter's choosing. The rule applied
// here is the one the kernel's protected-symlinks setting applies, also in directories without
// the sticky bit: a symbolic link in a directory that others can write to (world-writable) is
// followed only when the process's effective user owns the link, or the directory's owner does.
// Links elsewhere are followed as usual. The rule is applied to the last component of the path;
// the directories on the way are resolved by the kernel.
//
//   int fd = qx::io::openForWriting(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
//   std::string real = qx::io::resolveWritePath(path);   // to replace it with rename(2)
//
// Errors: UnsafeLinkException (result QX_E_ACCESSDENIED) for a link the rule refuses; a
// qx::Exception with the path as description and a result code from errno for any other failure.
// Thread-safe.
#ifndef QX_SAFEOPEN_H_
#define QX_SAFEOPEN_H_

#include <sys/types.h>

#include <string>

#include "qx/exception.h"
#include "qx/string.h"

namespace qx::io {

// Why a link was not followed, as the programs show it after the path.
extern const wchar_t* const kUnsafeLinkReason;

class UnsafeLinkException : public Exception {
 public:
  // Description: "<path>: <kUnsafeLinkReason>".
  explicit UnsafeLinkException(const std::string& path);
  const String& getPath() const { return m_path; }

 private:
  String m_path;
};

// Where writing to `path` (narrow bytes) lands: `path` itself when its last component does not
// exist or is not a symbolic link; otherwise the file each link leads to, followed one by one
// while the rule allows (at most kMaxLinksFollowed). The result may not exist yet. A link that
// leads to something no path names (/proc/self/fd/1 of a pipe) is itself the result.
std::string resolveWritePath(const std::string& path);

// open(2) of resolveWritePath(path) with O_NOFOLLOW and O_CLOEXEC added, so a link put in place
// after the check is not followed either (the check is then repeated); a link to something no
// path names is opened through the kernel. `flags` and `mode` are open(2)'s. Returns the
// descriptor, which the caller closes.
int openForWriting(const std::string& path, int flags, mode_t mode);

inline constexpr int kMaxLinksFollowed = 40;

}  // namespace qx::io

#endif  // QX_SAFEOPEN_H_
