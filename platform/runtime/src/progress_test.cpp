/*
 * Checks the text of a progress line and when it is written, rewritten and wiped. Recorded builds
 * a line whose sink stores each write and whose clock returns a time set by the test, so delays
 * and intervals are exact and nothing sleeps. Each update first moves the clock and then offers
 * new counts, which the line may ignore.
 */
#include "qx/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

TEST(ProgressLineTest, FormatNamesTheWorkTheRowsAndTheTime) {
  struct Case {
    const char* what;
    uint64_t done, total;
    milliseconds elapsed;
    const char* line;
  };
  // Times are cut to tenths, not rounded: 2450 ms gives 2.4 s. Control characters in the name come
  // out as visible escapes, so they cannot move the cursor.
  const Case cases[] = {
      {"X$Field", 12000, 46000, milliseconds(2450), "X$Field: 12000 of 46000 rows, 2.4 s"},
      {"X$File", 0, 0, milliseconds(0), "X$File: 0 of 0 rows, 0.0 s"},
      {"X$Index", 4000000000ull, 4294967295ull, milliseconds(754321),
       "X$Index: 4000000000 of 4294967295 rows, 754.3 s"},
      {"A\rB\x1b[2J", 1, 2, milliseconds(100), "A\\rB\\x1b[2J: 1 of 2 rows, 0.1 s"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(qx::ProgressLine::format(k.what, k.done, k.total, k.elapsed), k.line) << k.line;
}

// A progress line on a string, with a clock the test moves.
struct Recorded {
  Clock::time_point now{};
  std::vector<std::string> writes;
  // Must stay the last member: its constructor reads now, and its destructor may still write to
  // writes, so both have to be created before it and destroyed after it.
  std::unique_ptr<qx::ProgressLine> line;

  explicit Recorded(size_t width = 80) {
    qx::ProgressLine::Options options;
    options.width = width;
    options.delay = milliseconds(500);
    options.interval = milliseconds(100);
    options.clock = [this] { return now; };
    line = std::make_unique<qx::ProgressLine>(
        [this](std::string_view text) { writes.emplace_back(text); }, options);
  }
  void at(int ms, const char* what, uint64_t done, uint64_t total) {
    // The time is absolute, counted from the moment the line was created, not from the previous
    // call.
    now = Clock::time_point{} + milliseconds(ms);
    line->update(what, done, total);
  }
};

TEST(ProgressLineTest, ShowsNothingForAShortRun) {
  Recorded r;
  r.at(0, "X$File", 1, 10);
  r.at(499, "X$File", 10, 10);
  r.line.reset();
  EXPECT_TRUE(r.writes.empty());
}

TEST(ProgressLineTest, RewritesInPlaceAtMostOncePerIntervalAndWipesAtTheEnd) {
  Recorded r;
  r.at(500, "X$Field", 100, 46000);    // due: the delay is over
  r.at(550, "X$Field", 200, 46000);    // within the interval: nothing
  r.at(600, "X$Field", 300, 46000);    // due again
  r.at(2000, "X$Index", 7, 4000);      // shorter: blanks over the rest of the longer one
  r.line->clear();
  r.line->clear();                     // nothing shown: nothing to wipe
  const std::string first = "X$Field: 100 of 46000 rows, 0.5 s";
  const std::string second = "X$Field: 300 of 46000 rows, 0.6 s";
  const std::string third = "X$Index: 7 of 4000 rows, 2.0 s";
  // The second text has 33 characters and the third 30, so 3 blanks follow the third. Those blanks
  // count as shown, which is why the wipe covers 33 columns again.
  const std::vector<std::string> expected = {
      "\r" + first,
      "\r" + second,
      "\r" + third + std::string(second.size() - third.size(), ' '),
      "\r" + std::string(second.size(), ' ') + "\r",
  };
  EXPECT_EQ(r.writes, expected);
  r.at(3000, "X$User", 1, 50);  // shown again after a clear, at once
  ASSERT_EQ(r.writes.size(), 5u);
  EXPECT_EQ(r.writes[4], "\rX$User: 1 of 50 rows, 3.0 s");
}

TEST(ProgressLineTest, NeverWiderThanTheTerminal) {
  // One column is left free, so a width of 20 leaves room for 19 characters.
  Recorded r(20);
  r.at(1000, "X$Field", 12345, 67890);
  r.line.reset();
  // The second write comes from the destructor, which wipes the line that is still shown.
  ASSERT_EQ(r.writes.size(), 2u);
  EXPECT_EQ(r.writes[0], "\rX$Field: 12345 of 6");  // 19 columns: the cursor stays on the line
  EXPECT_EQ(r.writes[1], "\r" + std::string(19, ' ') + "\r");
}

}  // namespace
