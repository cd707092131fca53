// The crash-test fault point (see fault_point.h).
#include "fault_point.h"

#include <signal.h>
#include <stdlib.h>

#include <atomic>

namespace qx::metadata {
namespace {

long configuredLimit() {
  const char* text = getenv(kFaultKillAfterInsertsVariable);
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  long n = strtol(text, &end, 10);
  return *end == '\0' && n > 0 ? n : 0;
}

}  // namespace

void faultPointAfterInsert() {
  static const long limit = configuredLimit();
  static std::atomic<long> inserts{0};
  if (limit > 0 && ++inserts == limit) raise(SIGKILL);
}

}  // namespace qx::metadata
