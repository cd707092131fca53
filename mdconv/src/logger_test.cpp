/*
 * Checks the timestamp format, the contents of a log file, the move to standard output when a
 * write fails, and the sharing of one logger. The logger and its file name are static, and the
 * logger is made on first request, so a test sets the name, drops any existing instance and only
 * then asks for one. The timestamp test calls the static formatter directly and needs no logger.
 */
#include "mdconv/logger.h"

#include <gtest/gtest.h>

#include <string>

#include "qx/testsupport.h"

namespace {

std::string narrow(const qx::String& s) {
  return s.toBytes("UTF-8");
}

// Numbers carry no leading zeros, so 45 milliseconds end in .45, and the day of the week is not
// printed: {2012, 1, 4, 5, ...} gives 5-JAN-2012.
TEST(Timestamp, PlainNumbersAndMonthNames) {
  struct Case {
    QXTIME time;  // year, month, day of week, day, hour, minute, second, millisecond
    const char* expected;
  } cases[] = {
      {{2012, 1, 4, 5, 9, 3, 7, 45}, "5-JAN-2012 9:3:7.45"},
      {{2012, 12, 1, 31, 23, 59, 59, 999}, "31-DEC-2012 23:59:59.999"},
      {{2013, 1, 2, 1, 0, 0, 0, 0}, "1-JAN-2013 0:0:0.0"},
      {{2020, 2, 0, 29, 12, 30, 5, 100}, "29-FEB-2020 12:30:5.100"},
      {{2021, 6, 0, 10, 1, 1, 1, 1}, "10-JUN-2021 1:1:1.1"},
  };
  for (const Case& c : cases) {
    qx::String out;
    CLogger::formatTimestamp(c.time, out);
    EXPECT_EQ(narrow(out), c.expected);
  }
  const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                          "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (uint16_t m = 1; m <= 12; ++m) {
    qx::String out;
    CLogger::formatTimestamp(QXTIME{2000, m, 0, 1, 0, 0, 0, 0}, out);
    EXPECT_EQ(narrow(out), std::string("1-") + months[m - 1] + "-2000 0:0:0.0");
  }
}

class LoggerFile : public ::testing::Test {
 protected:
  // Both are static, so a name left set would make a later logger in this process write into the
  // directory of a finished test.
  void TearDown() override {
    CLogger::releaseInstance();
    CLogger::SetLogFilename(qx::String());
  }
  qx::test::TempDir m_dir;
};

TEST_F(LoggerFile, LinesCarryATimestampAndTheFileStartsAfresh) {
  const std::string path = m_dir.file("run.log");
  qx::test::writeFile(path, "old content of an earlier run\n");
  CLogger::SetLogFilename(qx::String(path.c_str(), -1, nullptr));
  CLogger::releaseInstance();
  {
    qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
    logger->logError(qx::String(L"first message"));
    logger->logError(qx::String(L"second message"));
  }
  // A later name does not move an existing logger.
  CLogger::SetLogFilename(qx::String(m_dir.file("other.log").c_str(), -1, nullptr));
  // The static reference outlives the block above, so this is the same logger, still writing to
  // run.log.
  CLogger::getLogfileInstance()->logError(qx::String(L"third"));
  EXPECT_FALSE(qx::test::fileExists(m_dir.file("other.log")));

  auto lines = qx::test::lines(qx::test::readFile(path));
  ASSERT_EQ(lines.size(), 3u);
  const char* texts[] = {"first message", "second message", "third"};
  for (size_t i = 0; i < lines.size(); ++i) {
    size_t bar = lines[i].find(" | ");
    ASSERT_NE(bar, std::string::npos) << lines[i];
    EXPECT_EQ(lines[i].substr(bar + 3), texts[i]);
    // d-MON-yyyy h:m:s.ms
    std::string stamp = lines[i].substr(0, bar);
    int day, year, hour, minute, second, ms;
    char month[4] = {};
    // All seven conversions must succeed; %3[A-Z] stores at most three letters and a terminator,
    // which just fits month.
    ASSERT_EQ(sscanf(stamp.c_str(), "%d-%3[A-Z]-%d %d:%d:%d.%d", &day, month, &year, &hour, &minute,
                     &second, &ms),
              7)
        << stamp;
    EXPECT_GE(year, 2000);
  }
}

// A log file that stops taking lines: the failure is named once on standard error, and the message
// that failed and every later one reach standard output, none lost.
TEST_F(LoggerFile, ALogThatCannotBeWrittenSendsTheRestToStandardOutput) {
  // /dev/full can be opened but refuses writes with ENOSPC, so the failure arises in logError and
  // not in the constructor.
  CLogger::SetLogFilename(qx::String(L"/dev/full"));
  CLogger::releaseInstance();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
    EXPECT_TRUE(logger->writesToFile());
    logger->logError(qx::String(L"converted"));
    EXPECT_FALSE(logger->writesToFile());
    logger->logError(qx::String(L"switched"));
  }
  // The block above has given up its reference, so this release destroys the logger, and the
  // destructor flushes the console writer, which was made without automatic flushing.
  CLogger::releaseInstance();  // writes out what the screen's writer holds
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "converted\nswitched\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "krmdconv: the log file /dev/full cannot be written (write to file: No space left on "
            "device); this message and the ones after it go to standard output\n");
}

TEST_F(LoggerFile, SameInstanceUntilReleased) {
  qx::Ref<CLogger> a = CLogger::getLogfileInstance();
  qx::Ref<CLogger> b = CLogger::getLogfileInstance();
  EXPECT_EQ(a.get(), b.get());
}

}  // namespace
