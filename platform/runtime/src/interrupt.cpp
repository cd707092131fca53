// Interrupts recorded by a handler that does nothing else (see qx/interrupt.h).
#include "qx/interrupt.h"

#include <stdio.h>
#include <stdlib.h>

#include <csignal>
#include <iostream>
#include <iterator>

namespace qx {
namespace {

// The signal caught, or 0. A signal handler may write nothing but an object of this type.
volatile std::sig_atomic_t g_signal = 0;
// Whether a scope lives (only the main thread changes it, never the handler).
volatile std::sig_atomic_t g_scopeLives = 0;

extern "C" void recordInterrupt(int signal) {
  if (g_signal != 0) {
    // A second signal: the program is asked to end at once. The signal stays pending while this
    // handler runs and is delivered with the default action when it returns.
    struct sigaction plain {};
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    sigaction(signal, &plain, nullptr);
    raise(signal);
    return;
  }
  g_signal = signal;
}

}  // namespace

bool interrupted() {
  return g_scopeLives != 0 && g_signal != 0;
}

int interruptSignal() {
  return interrupted() ? static_cast<int>(g_signal) : 0;
}

const char* signalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a signal";
  }
}

InterruptScope::InterruptScope() {
  g_signal = 0;
  struct sigaction action {};
  action.sa_handler = recordInterrupt;
  // Reads and writes go on after the handler; the waits that matter look at interrupted().
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) sigaddset(&action.sa_mask, signal);
  for (size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &m_previous[i]);
    // A signal ignored by whoever started the program (nohup, a background job) stays ignored.
    if (m_previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
  g_scopeLives = 1;
}

InterruptScope::~InterruptScope() {
  for (size_t i = 0; i < std::size(kSignals); ++i) sigaction(kSignals[i], &m_previous[i], nullptr);
  g_scopeLives = 0;
}

void InterruptScope::endProcess() {
  const int signal = static_cast<int>(g_signal);
  std::cout.flush();
  std::cerr.flush();
  fflush(nullptr);
  for (size_t i = 0; i < std::size(kSignals); ++i)
    if (kSignals[i] == signal) sigaction(signal, &m_previous[i], nullptr);
  if (signal != 0) {
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(signal);
  }
  // The earlier action did not end the process.
  exit(128 + signal);
}

}  // namespace qx
