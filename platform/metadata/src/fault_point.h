// Test hooks of the metadata component: fault points that let crash tests stop a writing process
// at a chosen row or at a chosen step of putting a new dictionary in place.
//
// When the environment variable QX_FAULT_KILL_AFTER_INSERTS holds a positive number N, the
// process kills itself with SIGKILL right after the N-th row stored through any table file of
// the process (counted from the first insert). When QX_FAULT_KILL_BEFORE_LINK holds a positive
// number N, it kills itself right before the N-th table file is linked into a dictionary
// directory. QX_FAULT_SIGNAL_AFTER_INSERTS and QX_FAULT_SIGNAL_BEFORE_LINK do the same with the
// signal numbered by QX_FAULT_SIGNAL (default SIGINT) instead of SIGKILL, so interrupt tests can
// stop a run at a chosen row or link. Unset, empty or not a positive number: no effect. The
// variables are read once. For tests only; nothing in normal use sets them.
#ifndef QX_METADATA_FAULT_POINT_H_
#define QX_METADATA_FAULT_POINT_H_

namespace qx::metadata {

inline constexpr const char* kFaultKillAfterInsertsVariable = "QX_FAULT_KILL_AFTER_INSERTS";
inline constexpr const char* kFaultKillBeforeLinkVariable = "QX_FAULT_KILL_BEFORE_LINK";
inline constexpr const char* kFaultSignalAfterInsertsVariable = "QX_FAULT_SIGNAL_AFTER_INSERTS";
inline constexpr const char* kFaultSignalBeforeLinkVariable = "QX_FAULT_SIGNAL_BEFORE_LINK";
inline constexpr const char* kFaultSignalVariable = "QX_FAULT_SIGNAL";

// Counts one stored row and raises SIGKILL (or the signal) when the count reaches the configured N.
void faultPointAfterInsert();
// Counts one table file about to be linked and raises SIGKILL (or the signal) when the count
// reaches N.
void faultPointBeforePublish();

}  // namespace qx::metadata

#endif  // QX_METADATA_FAULT_POINT_H_
