#include "qx/progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "qx/text.h"

namespace qx {
namespace {

std::chrono::steady_clock::time_point now(const ProgressLine::Clock& clock) {
  return clock ? clock() : std::chrono::steady_clock::now();
}

// Writes all of `text` to `fd`; a failure loses the rest.
void writeAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

ProgressLine::ProgressLine(Sink sink) : ProgressLine(std::move(sink), Options{}) {}

ProgressLine::ProgressLine(Sink sink, Options options)
    : m_sink(std::move(sink)), m_options(std::move(options)), m_start(now(m_options.clock)) {}

ProgressLine::~ProgressLine() {
  try {
    clear();
  } catch (...) {
    // The sink failed: the line stays, nothing else is lost.
  }
}

std::unique_ptr<ProgressLine> ProgressLine::onStandardError() {
  if (!::isatty(STDERR_FILENO)) return nullptr;
  Options options;
  struct winsize size {};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) options.width = size.ws_col;
  return std::make_unique<ProgressLine>([](std::string_view text) { writeAll(STDERR_FILENO, text); },
                                        options);
}

std::string ProgressLine::format(std::string_view what, uint64_t done, uint64_t total,
                                 std::chrono::steady_clock::duration elapsed) {
  const long long tenths =
      std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count() / 100;
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, ": %llu of %llu rows, %lld.%lld s",
                static_cast<unsigned long long>(done), static_cast<unsigned long long>(total),
                tenths / 10, tenths % 10);
  // What is shown may be a name from a file: it never moves the cursor or ends the line.
  return escapeControls(what) + numbers;
}

void ProgressLine::update(std::string_view what, uint64_t done, uint64_t total) {
  const auto t = now(m_options.clock);
  if (t - m_start < m_options.delay) return;
  if (m_shown && t - m_lastShown < m_options.interval) return;
  m_lastShown = t;
  show(format(what, done, total, t - m_start));
}

void ProgressLine::show(const std::string& text) {
  const size_t room = m_options.width > 1 ? m_options.width - 1 : 0;
  const size_t length = text.size() < room ? text.size() : room;
  // Blanks over what is left of a longer line before.
  std::string line = "\r" + text.substr(0, length);
  if (m_shownLength > length) line.append(m_shownLength - length, ' ');
  m_shown = true;
  m_shownLength = line.size() - 1;
  m_sink(line);
}

void ProgressLine::clear() {
  if (!m_shown) return;
  m_shown = false;
  const size_t length = m_shownLength;
  m_shownLength = 0;
  if (length) m_sink("\r" + std::string(length, ' ') + "\r");
}

}  // namespace qx
