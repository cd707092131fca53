// The report's destination: standard output or a log file, checked and given room.
#include "reportstream.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qx/safeopen.h"

ReportStream::ReportStream() : m_fd(STDOUT_FILENO), m_own(false), m_name("standard output") {
  check();
}

ReportStream::ReportStream(const std::string& path)
    : m_fd(qx::io::openForWriting(path, O_WRONLY | O_CREAT | O_APPEND, 0644)),
      m_own(true),
      m_name(path) {
  try {
    check();
  } catch (...) {
    ::close(m_fd);
    throw;
  }
}

ReportStream::~ReportStream() {
  if (m_own && m_fd >= 0) ::close(m_fd);
}

void ReportStream::check() {
  if (::write(m_fd, "", 0) < 0) throw qx::io::PathException(m_name, errno);
}

void ReportStream::write(const void* data, size_t size) {
  if (m_fd < 0) throw qx::io::PathException(m_name, EBADF);
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(m_fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw qx::io::PathException(m_name, errno);
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
}

void ReportStream::close() {
  if (m_own && m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

int ReportStream::reserve(size_t bytes) {
  struct stat st;
  if (bytes == 0 || m_fd < 0 || fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  // The room taken ahead does not count against the process's file size limit; writes do.
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<rlim_t>(st.st_size) + bytes > limit.rlim_cur)
    return EFBIG;
  if (fallocate(m_fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(bytes)) == 0) return 0;
  // A file system that cannot take room ahead is written as it comes.
  return errno == EOPNOTSUPP || errno == ENOSYS ? 0 : errno;
}
