// What the runtime trusts, and the words of a refusal.
#include "qx/trust.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "io_internal.h"
#include "qx/exception.h"
#include "qx/home.h"
#include "qx/text.h"

namespace qx {
namespace {

constexpr const char* kTrustedHomeVariable = "QX_TRUSTED_HOME";
// Either bit is enough for a refusal: 0664 leaves 0020 under this mask, 0644 leaves 0.
constexpr mode_t kOthersWrite = S_IWGRP | S_IWOTH;

// A user as the messages show it: "nobody (uid 65534)", or the number alone.
std::string userText(uid_t uid) {
  // Holds the strings that entry points to, so it must live until the name has been copied into
  // the result.
  std::vector<char> buffer(16384);
  passwd entry;
  passwd* found = nullptr;
  std::string number = "uid " + std::to_string(uid);
  // An unknown uid also returns 0 but leaves found null, so both are tested; a failed lookup falls
  // back to the number.
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
    return escapeControls(std::string_view(found->pw_name)) + " (" + number + ")";
  return number;
}

// Who may own what the runtime uses, in words: "root", or "you (alice) or root".
std::string trustedOwnersText() {
  const uid_t me = geteuid();
  if (me == 0) return "root";
  return "you (" + userText(me) + ") or root";
}

// Reports the text and throws it with QX_E_UNTRUSTED, so no caller goes on after a refusal.
[[noreturn]] void refuse(const std::string& text) {
  internal::throwReported(text, QX_E_UNTRUSTED);
}

// The owner of an explicitly trusted runtime home, when QX_TRUSTED_HOME names the home in use.
bool trustedHomeOwner(uid_t* owner) {
  const char* named = getenv(kTrustedHomeVariable);
  if (named == nullptr || *named == '\0') return false;
  // The comparison below is textual, so trailing slashes are dropped first: "/srv/home/" matches
  // "/srv/home". A lone "/" is kept.
  std::string trusted = named;
  while (trusted.size() > 1 && trusted.back() == '/') trusted.pop_back();
  std::string home;
  try {
    home = homeDirectoryPath();
  } catch (const Exception&) {
    return false;
  }
  struct stat st;
  // stat follows a link, so the owner is that of the folder itself. The output is set only when
  // the result is true.
  if (trusted != home || stat(home.c_str(), &st) != 0) return false;
  *owner = st.st_uid;
  return true;
}

// What the refused owner can do about it.
std::string ownerAdvice(const std::string& shown, const char* what, Trust scope) {
  // The advice to trust the home depends on this exact wording of what; any other wording gets the
  // chown advice.
  if (scope == Trust::kHome && strcmp(what, "the runtime home") == 0)
    return "Use a runtime home of your own (set QX_HOME), or, if you trust that user with this "
           "program, trust the home explicitly: " +
           std::string(kTrustedHomeVariable) + "=" + shown;
  return "Give it to root or to yourself (chown), or remove it";
}

// For system failures, not refusals: the code comes from errno and the text does not pass through
// throwReported.
[[noreturn]] void throwErrno(const std::string& what, const std::string& path, int error) {
  throw Exception(internal::pathText(what + " " + path + ": " + strerror(error)),
                  resultFromErrno(error));
}

}  // namespace

bool isTrustedOwner(uid_t uid, Trust scope) {
  if (uid == 0 || uid == geteuid()) return true;
  uid_t homeOwner = 0;
  // The environment and the home are consulted only for kHome, and afresh on each call, so a
  // changed variable takes effect at once.
  return scope == Trust::kHome && trustedHomeOwner(&homeOwner) && uid == homeOwner;
}

// A foreign owner counts even with mode 0700, since an owner can change the mode at will. The
// scope is kSystem, so QX_TRUSTED_HOME makes no difference here.
bool othersMayWrite(const struct stat& folder) {
  return !isTrustedOwner(folder.st_uid, Trust::kSystem) || (folder.st_mode & kOthersWrite) != 0;
}

void requireTrusted(const std::string& path, const struct stat& st, const char* what, Trust scope) {
  const std::string shown = escapeControls(std::string_view(path));
  const char* kind = S_ISLNK(st.st_mode) ? "the symbolic link" : what;
  if (!isTrustedOwner(st.st_uid, scope)) {
    refuse("refused " + std::string(kind) + " " + shown + ": it is owned by " +
           userText(st.st_uid) + ", not by " + trustedOwnersText() +
           ", and whoever owns it could make this program run their code or change what it "
           "stores; nothing of it was used. " +
           ownerAdvice(shown, what, scope) + ".");
  }
  // Links are exempt because their own permission bits mean nothing on Linux, where they normally
  // read 0777. The sticky bit does not excuse a folder: 01777 is refused.
  if (!S_ISLNK(st.st_mode) && (st.st_mode & kOthersWrite) != 0) {
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    refuse("refused " + std::string(kind) + " " + shown +
           ": its group or others may write it (mode " + mode +
           "); nothing of it was used. Take their write permission away: chmod go-w " + shown +
           ".");
  }
}

void requireTrustedPath(const std::string& path, const char* what, Trust scope) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) throwErrno("cannot examine", path, errno);
  // A link must pass by its own owner before it is followed; st is then overwritten with its
  // target, which is checked the same way.
  if (S_ISLNK(st.st_mode)) {
    requireTrusted(path, st, what, scope);
    if (stat(path.c_str(), &st) != 0) throwErrno("cannot examine", path, errno);
  }
  requireTrusted(path, st, what, scope);
}

int openTrustedFile(const std::string& path, const char* what, Trust scope) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which is refused
  // only after opening.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
  int fd = open(path.c_str(), kFlags | O_NOFOLLOW);
  if (fd < 0 && errno == ELOOP) {
    // A link: followed only when it is trusted itself; what it names is checked below.
    struct stat link;
    if (lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      requireTrusted(path, link, what, scope);
      fd = open(path.c_str(), kFlags);
    } else {
      // ELOOP can also come from links earlier in the path. lstat may have changed errno, so it is
      // put back for the report below.
      errno = ELOOP;
    }
  }
  if (fd < 0) {
    const int error = errno;
    // Only a missing file gives -1 instead of an exception; a trusted link whose target is missing
    // ends here too.
    if (error == ENOENT) return -1;
    throwErrno("cannot open", path, error);
  }
  struct stat st;
  // Examines the open descriptor, not the path, so the file checked is the file read even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    close(fd);
    throwErrno("cannot examine", path, error);
  }
  try {
    if (!S_ISREG(st.st_mode))
      refuse("refused " + std::string(what) + " " + escapeControls(std::string_view(path)) +
             ": it is not a regular file; nothing of it was used.");
    requireTrusted(path, st, what, scope);
  } catch (...) {
    // The caller has no descriptor yet, so it is closed here on any exception; after a normal
    // return the caller must close it.
    close(fd);
    throw;
  }
  return fd;
}

}  // namespace qx

namespace qx::internal {

void throwReported(const std::string& text, QXRESULT code) {
  static std::mutex mutex;
  static std::set<std::string> shown;  // the texts already on standard error
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Each text is printed once per process but thrown every time. The lock covers the set and the
    // print, and is released before the throw.
    if (shown.insert(text).second) fprintf(stderr, "qx: %s\n", text.c_str());
  }
  throw Exception(pathText(text), code);
}

}  // namespace qx::internal
