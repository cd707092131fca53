// The crash-test fault points (see fault_point.h).
#include "fault_point.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>

namespace qx::metadata {
namespace {

long configuredLimit(const char* variable) {
  const char* text = getenv(variable);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  return *end == '\0' && n > 0 ? n : 0;
}

// The signal of the QX_FAULT_SIGNAL_* points: QX_FAULT_SIGNAL, or SIGINT.
int configuredSignal() {
  const long signal = configuredLimit(kFaultSignalVariable);
  return signal > 0 && signal < NSIG ? static_cast<int>(signal) : SIGINT;
}

// One fault point: the events counted, and the counts at which it raises SIGKILL and its signal.
class FaultPoint {
 public:
  FaultPoint(const char* killVariable, const char* signalVariable)
      : m_kill(configuredLimit(killVariable)),
        m_interrupt(configuredLimit(signalVariable)),
        m_signal(configuredSignal()) {}

  void reached() {
    const long n = ++m_count;
    if (m_kill > 0 && n == m_kill) raise(SIGKILL);
    if (m_interrupt > 0 && n == m_interrupt) raise(m_signal);
  }

 private:
  const long m_kill, m_interrupt;
  const int m_signal;
  std::atomic<long> m_count{0};
};

}  // namespace

void faultPointAfterInsert() {
  static FaultPoint point(kFaultKillAfterInsertsVariable, kFaultSignalAfterInsertsVariable);
  point.reached();
}

void faultPointBeforePublish() {
  static FaultPoint point(kFaultKillBeforeLinkVariable, kFaultSignalBeforeLinkVariable);
  point.reached();
}

}  // namespace qx::metadata
