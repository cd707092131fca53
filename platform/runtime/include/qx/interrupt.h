// Interrupts (SIGINT, SIGTERM, SIGHUP) turned into a request to stop, for a program that has
// something of its own to remove before it ends: a dictionary build directory, a scratch copy.
//
//   int main(...) {
//     qx::InterruptScope interrupts;           // the three signals are caught while it lives
//     int status = run();                      // consults qx::interrupted() at its safe points
//     if (interrupts.caught() && stoppedEarly) {
//       ... say where things stand ...
//       interrupts.endProcess();               // ends as the signal would have ended it
//     }
//   }
//
// The handler only records the signal, which is all a signal handler may safely do. The work
// consults interrupted() at points where it can stop (between rows, while waiting for a lock,
// before putting a new dictionary in place) and returns kStatusInterrupted, so it unwinds through
// its ordinary failure paths, which remove what it built. A second signal of the three, while the
// first is being handled, ends the process at once as if no handler was installed. A signal
// that was ignored when the scope began (nohup, a background job) stays ignored. Without a live
// scope the signals act as usual and interrupted() is false.
//
// One scope at a time, on the main thread; interrupted() may be called from any thread.
#ifndef QX_INTERRUPT_H_
#define QX_INTERRUPT_H_

#include <signal.h>

#include "qx/types.h"

namespace qx {

// The status of an operation that stopped because the run was interrupted.
inline constexpr QXRESULT kStatusInterrupted = static_cast<QXRESULT>(0x800704C7);

// Whether one of the three signals arrived while a scope lives.
bool interrupted();
// That signal (SIGINT, SIGTERM or SIGHUP), or 0.
int interruptSignal();
// "SIGINT", "SIGTERM", "SIGHUP"; "a signal" for another.
const char* signalName(int signal);

class InterruptScope {
 public:
  // Installs the handlers (and forgets an earlier interrupt).
  InterruptScope();
  // Puts the earlier actions back.
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

  bool caught() const { return interrupted(); }
  // Flushes standard output and error, puts the signal's earlier action back and raises it
  // again, so the parent sees the process ended by it; should that action not end the process,
  // exits with 128 + the signal's number.
  [[noreturn]] void endProcess();

 private:
  static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction m_previous[3];
};

}  // namespace qx

#endif  // QX_INTERRUPT_H_
