// Test hook of the metadata component: a fault point that lets crash tests stop a writing process
// at a chosen row.
//
// When the environment variable QX_FAULT_KILL_AFTER_INSERTS holds a positive number N, the
// process kills itself with SIGKILL right after the N-th row stored through any table file of
// the process (counted from the first insert). Unset, empty or not a positive number: no effect.
// The variable is read once. For tests only; nothing in normal use sets it.
#ifndef QX_METADATA_FAULT_POINT_H_
#define QX_METADATA_FAULT_POINT_H_

namespace qx::metadata {

inline constexpr const char* kFaultKillAfterInsertsVariable = "QX_FAULT_KILL_AFTER_INSERTS";

// Counts one stored row and raises SIGKILL when the count reaches the configured N.
void faultPointAfterInsert();

}  // namespace qx::metadata

#endif  // QX_METADATA_FAULT_POINT_H_
