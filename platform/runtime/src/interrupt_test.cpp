/*
 * Exercises InterruptScope with real signals raised in the test process. raise() returns only
 * after the handler has run, so the next line can already look at the result. Endings of the
 * process are tried in death tests, where a child is judged by the signal that killed it.
 */
#include "qx/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace {

TEST(InterruptTest, EachSignalIsRecordedWhileTheScopeLivesAndActsAsUsualAfter) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(qx::signalName(signal));
    {
      qx::InterruptScope scope;
      EXPECT_FALSE(qx::interrupted());
      ASSERT_EQ(raise(signal), 0);
      EXPECT_TRUE(scope.caught());
      EXPECT_EQ(qx::interruptSignal(), signal);
    }
    EXPECT_FALSE(qx::interrupted());
    struct sigaction now {};
    ASSERT_EQ(sigaction(signal, nullptr, &now), 0);
    // Holds only if the test was started with the default action for these signals, since the
    // scope puts back what it found.
    EXPECT_EQ(now.sa_handler, SIG_DFL);
  }
  // A new scope forgets the interrupt of an earlier one.
  qx::InterruptScope scope;
  EXPECT_FALSE(scope.caught());
}

TEST(InterruptTest, ASignalIgnoredBeforeStaysIgnored) {
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGHUP, &ignore, &previous), 0);
  {
    qx::InterruptScope scope;
    ASSERT_EQ(raise(SIGHUP), 0);
    EXPECT_FALSE(scope.caught());
  }
  struct sigaction now {};
  // Restores the earlier action and reads what the scope left behind in one call.
  ASSERT_EQ(sigaction(SIGHUP, &previous, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
}

TEST(InterruptDeathTest, TheProcessEndsByTheSignalAfterItsWorkOrAtOnceOnASecondSignal) {
  EXPECT_EXIT(
      {
        qx::InterruptScope scope;
        raise(SIGTERM);
        scope.endProcess();
      },
      ::testing::KilledBySignal(SIGTERM), "");
  EXPECT_EXIT(
      {
        qx::InterruptScope scope;
        raise(SIGINT);
        raise(SIGHUP);
        _exit(0);  // not reached: the second signal ended the process
      },
      ::testing::KilledBySignal(SIGHUP), "");
}

}  // namespace
