// A progress line for a long run on a terminal: one line, rewritten in place as the work goes on
// ("X$Field: 12000 of 46000 rows, 2.4 s"), and wiped when the work ends, so that what the program
// prints before and after stays as it would be without it.
//
//   std::unique_ptr<qx::ProgressLine> progress = qx::ProgressLine::onStandardError();
//   for (...) if (progress) progress->update("X$Field", done, total);
//   progress.reset();  // wipes the line
//
// The line appears only once the work has taken `delay` (a short run shows nothing) and is
// rewritten at most once per `interval`, so update may be called for every row. It is cut to
// the terminal's width, so it never wraps (a wrapped line cannot be rewritten). Text goes to a
// sink: standard error for a program, a string for tests. Nothing throws except std::bad_alloc
// and what the sink throws; a sink that fails to write only loses the line. Not thread-safe.
#ifndef QX_PROGRESS_H_
#define QX_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace qx {

class ProgressLine {
 public:
  using Sink = std::function<void(std::string_view)>;
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    size_t width = 80;  // columns of the terminal; the line takes at most width - 1
    std::chrono::milliseconds delay{500};
    std::chrono::milliseconds interval{100};
    Clock clock;  // default: std::chrono::steady_clock::now
  };

  explicit ProgressLine(Sink sink);
  ProgressLine(Sink sink, Options options);
  ~ProgressLine();  // wipes the line
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // A line on standard error when standard error is a terminal (as wide as it); else null.
  static std::unique_ptr<ProgressLine> onStandardError();

  // `done` of `total` rows of `what` are done: the line shows it when it is due.
  void update(std::string_view what, uint64_t done, uint64_t total);
  // Wipes the line if one is shown; the next update may show it again.
  void clear();

  // The line's text: "X$Field: 12000 of 46000 rows, 2.4 s"; control characters of `what` shown
  // escaped (qx::escapeControls).
  static std::string format(std::string_view what, uint64_t done, uint64_t total,
                            std::chrono::steady_clock::duration elapsed);

 private:
  void show(const std::string& text);

  Sink m_sink;
  Options m_options;
  std::chrono::steady_clock::time_point m_start;
  std::chrono::steady_clock::time_point m_lastShown;
  size_t m_shownLength = 0;  // characters of the line on the terminal; 0: none
  bool m_shown = false;
};

}  // namespace qx

#endif  // QX_PROGRESS_H_
