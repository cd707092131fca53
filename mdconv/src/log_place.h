// Where krmdconv must not write its log: onto a file the run reads or writes, or into a place that
// holds such files. The log file named with -l is refused, before anything is done, when it
//   - is, or would become, a table file of either generation (or a journal beside one) in the
//     dictionary directory;
//   - is the same file as one of those or as a file of the runtime home (a hard link to it, or a
//     symbolic link that leads to it);
//   - lies in the runtime home (the engine catalogue, the registry store) or below it;
//   - lies in a dictionary's build directory or in a scratch directory of a check.
// Symbolic links are followed as opening the log would follow them (qx/safeopen.h). Throws only
// std::bad_alloc.
#ifndef MDCONV_SRC_LOG_PLACE_H_
#define MDCONV_SRC_LOG_PLACE_H_

#include <string>

#include "qx/string.h"

namespace mdconv {

// Why the log must not be written at `logFile` (narrow bytes), as the reason that message -81
// gives (one of messages -82 to -85, filled in); empty when it may be. `dictionaryDir` is the
// value of -d ("" when it cannot be read).
qx::String logFileConflict(const std::string& logFile, const std::string& dictionaryDir);

}  // namespace mdconv

#endif  // MDCONV_SRC_LOG_PLACE_H_
