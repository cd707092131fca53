// A module that leaves a mark when it is loaded: the tests name it where a component module is
// looked for, to see whether the runtime loads it. Its constructor appends a line to the file
// that QX_TEST_MARKER names; it exports no component.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leaveMark() {
  const char* path = getenv("QX_TEST_MARKER");
  if (path == nullptr) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const char line[] = "loaded\n";
  if (write(fd, line, sizeof line - 1) < 0) {
    // Nothing to do: the missing mark tells.
  }
  close(fd);
}

}  // namespace
