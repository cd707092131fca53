// Writing a file without being led elsewhere by a link or a file that another user planted.
//
// An administrator (often root) may name a file in a directory that other users can write to,
// such as /tmp, or below one. Another user can plant a symbolic link there, as the file itself or
// as a directory on the way, so that the program creates, truncates, appends to or replaces a
// file of the planter's choosing; or plant a file or a FIFO of their own under the name, so that
// the program writes its report to them or waits for ever. The rule applied here, to every
// component of the path:
//   - a directory is shared when its group or everyone may write to it;
//   - a symbolic link in a shared directory is followed only when the program's user owns it;
//   - a file (of any kind) in a shared directory is opened for writing only when the program's
//     user or the directory's owner owns it.
// Links elsewhere are followed as usual. A file that a program reads and relies on (a dictionary's
// table, whose rows and owner decide what it writes) is reached under the rule of qx/trust.h
// instead (LinkRule::kTrusted): a symbolic link in a directory that anyone but the program's user
// and root may write (another user's, or one its group or others may write) is followed only when
// the program's user or root owns it. A FIFO is opened without waiting: one that no process
// reads is refused at once. Links in /proc (such as /proc/self/fd/1, which may lead to a pipe) are
// followed by the kernel, once the rule has allowed them.
//
//   int fd = qx::io::openForWriting(path, O_WRONLY | O_CREAT | O_APPEND, 0644);
//   qx::io::WritePlace place = qx::io::resolveWritePlace(path);  // to replace it with renameat(2)
//
// Errors: UnsafeLinkException or UnsafeFileException (result QX_E_ACCESSDENIED) for what the rule
// refuses; PathException (the path as description, the system's error number) for any other
// failure. Thread-safe.
#ifndef QX_SAFEOPEN_H_
#define QX_SAFEOPEN_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "qx/exception.h"
#include "qx/string.h"

namespace qx::io {

// Why a link was not followed, and why a file was not opened, as the programs show it after the
// path.
extern const wchar_t* const kUnsafeLinkReason;
extern const wchar_t* const kUnsafeFileReason;

// A path that cannot be resolved or opened. Description: the path.
class PathException : public Exception {
 public:
  PathException(const std::string& path, int error);
  // The system's error number (errno).
  int error() const { return m_error; }
  // What went wrong, in words ("No such file or directory", "a FIFO that no process reads").
  String reason() const;

 private:
  int m_error;
};

class UnsafeLinkException : public Exception {
 public:
  // Description: "<path>: <kUnsafeLinkReason>".
  explicit UnsafeLinkException(const std::string& path);
  const String& getPath() const { return m_path; }

 private:
  String m_path;
};

class UnsafeFileException : public Exception {
 public:
  // Description: "<path>: <kUnsafeFileReason>".
  explicit UnsafeFileException(const std::string& path);
  const String& getPath() const { return m_path; }

 private:
  String m_path;
};

// Whether users other than a directory's owner may write to it (its group or everyone).
bool isSharedDirectory(const struct stat& dir);

// Where a file of a path lies: the directory, held open (O_PATH), and the name in it, once every
// link on the way, the last component's included, has been followed as the rule allows. The name
// may not exist yet. Move-only; the directory is closed with the object.
class WritePlace {
 public:
  WritePlace() = default;
  WritePlace(int dir, std::string name, bool kernelFollows, std::string path);
  ~WritePlace();
  WritePlace(WritePlace&& other) noexcept;
  WritePlace& operator=(WritePlace&& other) noexcept;
  WritePlace(const WritePlace&) = delete;
  WritePlace& operator=(const WritePlace&) = delete;

  int dir() const { return m_dir; }
  const std::string& name() const { return m_name; }
  // The path as given, for messages.
  const std::string& path() const { return m_path; }
  // The name is a link in /proc that only the kernel can follow (to a pipe, a deleted file).
  bool kernelFollows() const { return m_kernelFollows; }
  // Throws UnsafeFileException when `file` (the status of what the name holds) may not be opened
  // for writing under the rule; PathException when the directory's status cannot be taken.
  void checkOwner(const struct stat& file) const;

 private:
  int m_dir = -1;
  std::string m_name;
  bool m_kernelFollows = false;
  std::string m_path;
};

// Which links a resolution follows (see above).
enum class LinkRule {
  kPlanted,  // a file written: links in a shared directory only when the program's user owns them
  kTrusted,  // a file relied on: links in a directory others may write only when the program's
             // user or root owns them
};

// Resolves `path` (narrow bytes) under the rule for files written.
WritePlace resolveWritePlace(const std::string& path);
// Resolves `path` under `rule`: the place's directory holds the file the path leads to and its
// name (which is no link, unless kernelFollows()).
WritePlace resolvePlace(const std::string& path, LinkRule rule);

// openat(2) of the place's name with `flags` and `mode`, under the rule: never through a link
// (O_NOFOLLOW, unless the kernel must follow it), never blocking on a FIFO, never a file of
// another user in a shared directory. O_TRUNC takes effect only once the file has passed. The
// descriptor blocks as usual unless `flags` holds O_NONBLOCK; the caller closes it.
int openForWriting(const WritePlace& place, int flags, mode_t mode);
// The same for a path, resolved first (and again, should a link be put in place meanwhile).
int openForWriting(const std::string& path, int flags, mode_t mode);

inline constexpr int kMaxLinksFollowed = 40;

}  // namespace qx::io

#endif  // QX_SAFEOPEN_H_
