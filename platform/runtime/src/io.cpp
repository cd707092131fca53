// Byte streams: standard output/input and files.
#include "qx/io.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "io_internal.h"
#include "qx/exception.h"
#include "qx/safeopen.h"

namespace qx {

QXRESULT resultFromErrno(int error) {
  switch (error) {
    // Callers ask only after something failed, so an errno of 0 must still give a failure code.
    case 0:
      return QX_E_FAIL;
    case ENOENT:
    case ENOTDIR:
      return QX_E_NOTFOUND;
    case EACCES:
    case EPERM:
      return QX_E_ACCESSDENIED;
    case EROFS:
      return QX_E_READONLYFS;
    case ENOSPC:
    case EDQUOT:
      return QX_E_DISKFULL;
    case ENOMEM:
      return QX_E_OUTOFMEMORY;
    case EINVAL:
    case ENAMETOOLONG:
    case EISDIR:
      return QX_E_INVALIDARG;
    default:
      return QX_E_FAIL;
  }
}

}  // namespace qx

namespace qx::internal {

String pathText(const std::string& path) {
  try {
    return String(path.c_str(), static_cast<int>(path.size()), nullptr);
  } catch (const Exception&) {
    std::wstring bytes;
    // Going through unsigned char keeps bytes from 0x80 up positive: 0xE9 becomes U+00E9 instead
    // of a sign-extended value.
    for (unsigned char ch : path) bytes += static_cast<wchar_t>(ch);
    return String(bytes);
  }
}

}  // namespace qx::internal

namespace qx::io {
namespace {

[[noreturn]] void throwErrno(const String& what, int error) {
  throw Exception(what, internal::resultFromErrno(error));
}

String describe(const char* action, int error) {
  std::string text = std::string(action) + ": " + strerror(error);
  return String(text.c_str(), -1, nullptr);
}

}  // namespace

void StdioOutputStream::write(const void* data, size_t size) {
  if (size == 0) return;
  if (fwrite(data, 1, size, m_stream) != size) {
    // Kept before clearerr and the building of the message, which may change errno.
    int error = errno;
    clearerr(m_stream);
    throwErrno(describe("write to standard stream", error), error);
  }
}

void StdioOutputStream::flush() {
  if (fflush(m_stream) != 0) {
    int error = errno;
    clearerr(m_stream);
    throwErrno(describe("flush of standard stream", error), error);
  }
}

// Only flushes; the stream itself stays open.
void StdioOutputStream::close() {
  flush();
}

// Reads what is there up to the end of the current line, so that an interactive reader gets each
// line as soon as it is typed instead of waiting for `size` bytes.
size_t StdioInputStream::read(void* data, size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  size_t count = 0;
  // One lock for the whole loop allows the unlocked calls and keeps other threads from taking
  // characters out of the middle of the line.
  flockfile(m_stream);
  while (count < size) {
    int c = getc_unlocked(m_stream);
    if (c == EOF) break;
    out[count++] = static_cast<unsigned char>(c);
    if (c == '\n') break;
  }
  // An error after some bytes is not reported by this call, which returns those bytes; with none
  // read, it throws. A return of 0 for a nonzero `size` thus means end of input.
  bool failed = count == 0 && ferror_unlocked(m_stream);
  int error = errno;
  if (failed) clearerr_unlocked(m_stream);
  funlockfile(m_stream);
  if (failed) throwErrno(describe("read from standard input", error), error);
  return count;
}

FileOutputStream::FileOutputStream(const String& path, bool append) {
  m_fd = openForWriting(path.toBytes(nullptr), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC),
                        0644);
}

// An error from close is lost here, as a destructor should not throw; call close() first to learn
// of it.
FileOutputStream::~FileOutputStream() {
  if (m_fd >= 0) ::close(m_fd);
}

void FileOutputStream::write(const void* data, size_t size) {
  if (m_fd < 0) throw Exception(String(L"write to a closed file"), QX_E_FAIL);
  const auto* p = static_cast<const char*>(data);
  // The kernel may take fewer bytes than offered: if 4096 of 10000 are written, the next round
  // offers the remaining 5904.
  while (size > 0) {
    ssize_t n = ::write(m_fd, p, size);
    if (n < 0) {
      // Interrupted before a byte was written, so the same range is simply offered again.
      if (errno == EINTR) continue;
      int error = errno;
      throwErrno(describe("write to file", error), error);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

// Nothing is held back in this class, as write() hands the bytes straight to the kernel; they are
// not forced to disk.
void FileOutputStream::flush() {}

void FileOutputStream::close() {
  if (m_fd < 0) return;
  // The member is cleared before closing, so that after a throw the destructor does not close the
  // same number again, which may by then belong to another file.
  int fd = m_fd;
  m_fd = -1;
  // The descriptor is gone after close() even when it reports an error, so it is never retried.
  if (::close(fd) != 0 && errno != EINTR) {
    int error = errno;
    throwErrno(describe("close of file", error), error);
  }
}

}  // namespace qx::io
