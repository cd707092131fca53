// The command groups of qxadm. Each group is one entry of the command table in admin.cpp and one
// handler declared here, defined in the group's own file (db.cpp, user.cpp, reg.cpp, ...).
//
// A handler gets the arguments after its group name, writes results to io.out and errors to
// io.err, and returns the exit status (kExitOk, kExitFailure, kExitUsage). It throws nothing.
#ifndef QX_ADMIN_COMMANDS_H_
#define QX_ADMIN_COMMANDS_H_

#include <stdint.h>

#include <initializer_list>
#include <iosfwd>
#include <string>
#include <vector>

namespace qxadm {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

using Args = std::vector<std::string>;

struct Io {
  std::istream& in;
  std::ostream& out;
  std::ostream& err;
  bool terminalInput;
  bool terminalError;  // err is standard error, on a terminal
};

int RunDb(const Args& args, Io& io);
int RunUser(const Args& args, Io& io);
int RunReg(const Args& args, Io& io);
int RunDict(const Args& args, Io& io);
int RunDictDiff(const Args& args, Io& io);

// One entry of the command table: drives both dispatch and the usage text. An entry with a
// `command` takes that command of its group (its own file handles it); the group's entry without
// one takes the rest.
struct Command {
  const char* name;
  const char* usage;  // the entry's usage lines, each ending in "\n"
  int (*run)(const Args& args, Io& io);
  const char* command = nullptr;
};

// "qxadm: <message>" and the group's usage on io.err; returns kExitUsage.
int usageError(Io& io, const char* group, const std::string& message);

// One command of a group, by name, and its handler (given the group's arguments, the command's
// name first).
struct GroupCommand {
  const char* name;
  int (*run)(const Args& args, Io& io);
};
// Runs the command of `group` that args[0] names; the usage error when args names none of
// `commands`.
int runGroupCommand(const Args& args, Io& io, const char* group,
                    std::initializer_list<GroupCommand> commands);
// "qxadm: <message>" on io.err; returns kExitFailure.
int failure(Io& io, const std::string& message);
// The arguments after the command name (args[0]) without any `flag` ("--json"); *present says
// whether it was given.
Args withoutFlag(const Args& args, const char* flag, bool* present);
// Parses a 32-bit unsigned number, decimal or 0x-hexadecimal; false for anything else.
bool parseUint32(const std::string& text, uint32_t& value);
// A readable text for an engine status.
std::string engineStatusText(int16_t status);

}  // namespace qxadm

#endif  // QX_ADMIN_COMMANDS_H_
