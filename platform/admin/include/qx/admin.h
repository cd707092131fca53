// qxadm, the platform's administration tool, as a function: the program's main and the tests
// call the same entry.
//
//   qxadm db create NAME --dict DIR [--secured] [--flags N]   and db show | list | drop
//   qxadm user add NAME (password on standard input)          and user passwd | grant | revoke |
//                                                             list | remove
//   qxadm reg set | get | list | delete                       the platform registry
//   qxadm --version                                           "qxadm" and the package's version
//
// Returns the exit status: 0 done, 1 the operation failed, 2 bad command line (usage shown).
// Nothing is thrown. Not thread-safe (one command at a time).
#ifndef QX_ADMIN_H_
#define QX_ADMIN_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace qxadm {

// `args` are the arguments after the program name. `terminalInput` says that `in` is a terminal
// (a password is then asked for without echo); `terminalError` that `err` is the process's
// standard error and a terminal (a long dictionary load then shows its progress there).
int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool terminalInput = false, bool terminalError = false);

}  // namespace qxadm

#endif  // QX_ADMIN_H_
