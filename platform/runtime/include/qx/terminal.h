// A secret typed at the terminal on standard input: echo off while it is typed, and the terminal
// as it was however the program ends or stops meanwhile.
//
//   {
//     qx::NoEcho quiet;           // echo off, if standard input is a terminal
//     ... read the line ...
//   }                             // echo back on
//
// NoEcho turns the echo of the terminal on standard input off while it lives. Each catchable
// signal that would end or stop the program restores the terminal first and then takes the
// course it had before NoEcho (the program's own handler, or the default: the program ends, or
// stops until continued). After a stop, echo goes off again and a read under way goes on. A
// signal whose course lets the program go on (its own handler returned) also turns echo off
// again, breaks off a read under way (EINTR) and is kept in interruptedBy(). Without a terminal
// on standard input, NoEcho does nothing.
//
// One at a time (the handlers reach it through one static pointer); the thread that made it
// reads. Nothing throws.
#ifndef QX_TERMINAL_H_
#define QX_TERMINAL_H_

#include <signal.h>
#include <termios.h>

#include <cstddef>

namespace qx {

class NoEcho {
 public:
  NoEcho();
  ~NoEcho();
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

  // The last signal that broke off a read while this object lived and let the program go on;
  // 0 when none did.
  int interruptedBy() const { return m_interruptedBy; }

 private:
  static constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                                     SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP};
  static constexpr size_t kSignalCount = sizeof kSignals / sizeof kSignals[0];
  static size_t index(int sig);
  static void onSignal(int sig);
  void quiet();
  void install(int sig);

  static inline NoEcho* s_active = nullptr;
  bool m_active = false;
  termios m_saved{};
  struct sigaction m_previous[kSignalCount]{};
  volatile sig_atomic_t m_interruptedBy = 0;
};

}  // namespace qx

#endif  // QX_TERMINAL_H_
