// Echo off while a secret is typed, and the terminal restored on every way out.
#include "qx/terminal.h"

#include <unistd.h>

namespace qx {

size_t NoEcho::index(int sig) {
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kSignals[i] == sig) return i;
  return 0;
}

NoEcho::NoEcho() {
  if (s_active != nullptr || tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
  m_active = true;
  s_active = this;
  for (int sig : kSignals) {
    struct sigaction& previous = m_previous[index(sig)];
    sigaction(sig, nullptr, &previous);
    // A signal the program ignores stays ignored.
    if ((previous.sa_flags & SA_SIGINFO) != 0 || previous.sa_handler != SIG_IGN) install(sig);
  }
  quiet();
}

NoEcho::~NoEcho() {
  if (!m_active) return;
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
  for (int sig : kSignals) sigaction(sig, &m_previous[index(sig)], nullptr);
  s_active = nullptr;
}

// A stop lets a read go on after the program is continued; any other signal breaks it off.
void NoEcho::install(int sig) {
  struct sigaction action {};
  action.sa_handler = onSignal;
  action.sa_flags = sig == SIGTSTP ? SA_RESTART : 0;
  sigemptyset(&action.sa_mask);
  sigaction(sig, &action, nullptr);
}

void NoEcho::quiet() {
  termios silent = m_saved;
  silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
}

// Only async-signal-safe calls: tcsetattr, sigaction, sigprocmask, raise.
void NoEcho::onSignal(int sig) {
  NoEcho* self = s_active;
  if (self == nullptr) return;
  tcsetattr(STDIN_FILENO, TCSANOW, &self->m_saved);
  // The course the signal had before: the program's handler, or the default (its end or a stop).
  sigaction(sig, &self->m_previous[index(sig)], nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, sig);
  sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(sig);
  // The program goes on (continued after a stop, or its handler returned): echo off again.
  if (sig != SIGTSTP) self->m_interruptedBy = sig;
  self->install(sig);
  self->quiet();
}

}  // namespace qx
