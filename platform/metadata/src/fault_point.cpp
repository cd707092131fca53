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

void countAndMaybeKill(long limit, std::atomic<long>& count) {
  if (limit > 0 && ++count == limit) raise(SIGKILL);
}

}  // namespace

void faultPointAfterInsert() {
  static const long limit = configuredLimit(kFaultKillAfterInsertsVariable);
  static std::atomic<long> inserts{0};
  countAndMaybeKill(limit, inserts);
}

void faultPointBeforePublish() {
  static const long limit = configuredLimit(kFaultKillBeforeLinkVariable);
  static std::atomic<long> links{0};
  countAndMaybeKill(limit, links);
}

}  // namespace qx::metadata
