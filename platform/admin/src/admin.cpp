// The command table of qxadm and its dispatch.
#include "qx/admin.h"

#include <errno.h>
#include <stdlib.h>

#include <exception>
#include <ostream>

#include "commands.h"
#include "qx/dbmgmt.h"
#include "qx/interrupt.h"
#include "qx/number.h"
#include "qx/text.h"

namespace qxadm {

namespace {

// An entry without a command, the last field, serves its whole group; one with a command takes
// just that command over. So "dict plan" runs RunDict and "dict diff" runs RunDictDiff. Usage is
// printed in the order of this table.
const Command kCommands[] = {
    {"db",
     "  qxadm db create NAME --dict DIR [--secured] [--flags N]\n"
     "  qxadm db show NAME\n"
     "  qxadm db list\n"
     "  qxadm db drop NAME\n",
     RunDb},
    {"user",
     "  qxadm user add NAME        (the password, 8 bytes or more, is read from standard input)\n"
     "  qxadm user passwd NAME     (likewise)\n"
     "  qxadm user grant NAME DATABASE|--all    the right to switch a secured database\n"
     "  qxadm user revoke NAME DATABASE|--all   (--all: every database, an administrator)\n"
     "  qxadm user list\n"
     "  qxadm user remove NAME\n",
     RunUser},
    {"reg",
     "  qxadm reg set ROOT KEYPATH NAME TYPE VALUE...\n"
     "  qxadm reg get ROOT KEYPATH NAME\n"
     "  qxadm reg list [ROOT [KEYPATH]]\n"
     "  qxadm reg delete ROOT KEYPATH NAME\n"
     "      ROOT 1 or 4; TYPE 0 text, 1 number, 2 bytes in hex, 3 several texts (one VALUE\n"
     "      each), 4 expandable text, 5 link\n",
     RunReg},
    {"dict",
     "  qxadm dict load DIR GEN FILE.json | dump DIR GEN | check DIR GEN\n"
     "  qxadm dict plan DIR GEN [--json]   (GEN: the target generation)\n",
     RunDict},
    {"dict", "  qxadm dict diff DIR [--json]       (generation 1 and 2 side by side)\n",
     RunDictDiff, "diff"},
};

// The entry that runs `args` (group name first): the group's entry for its command, else the
// group's entry without one; null for an unknown group.
const Command* findCommand(const std::vector<std::string>& args) {
  const Command* group = nullptr;
  for (const Command& c : kCommands) {
    if (args.empty() || args[0] != c.name) continue;
    // Only remembered, not returned: an entry for the exact command may stand further down, as
    // "diff" does after the general "dict" entry.
    if (!c.command && !group) group = &c;
    if (c.command && args.size() > 1 && args[1] == c.command) return &c;
  }
  return group;
}

// The usage lines of every entry of `group` (every group when null).
void printUsageOf(std::ostream& os, const char* group) {
  for (const Command& c : kCommands)
    if (!group || std::string(group) == c.name) os << c.usage;
}

void printUsage(std::ostream& os) {
  os << "usage: qxadm GROUP COMMAND [ARGUMENTS]\n\n";
  printUsageOf(os, nullptr);
  os << "  qxadm --version\n";
}

}  // namespace

// Prints the message and then the usage on the error stream. A known group gets only its own
// lines; a null or unknown one gets the full text. The returned status lets handlers end with
// `return usageError(...)`.
int usageError(Io& io, const char* group, const std::string& message) {
  io.err << "qxadm: " << qx::escapeControls(message) << "\n";
  if (group && findCommand({group})) {
    io.err << "usage:\n";
    printUsageOf(io.err, group);
  } else {
    printUsage(io.err);
  }
  return kExitUsage;
}

// Here args starts with the command, as run has taken the group name off. The handler receives the
// same args, command name still in front.
int runGroupCommand(const Args& args, Io& io, const char* group,
                    std::initializer_list<GroupCommand> commands) {
  if (args.empty()) return usageError(io, group, std::string(group) + " needs a command");
  for (const GroupCommand& command : commands)
    if (args[0] == command.name) return command.run(args, io);
  return usageError(io, group, "unknown " + std::string(group) + " command '" + args[0] + "'");
}

// The one place where qxadm's errors, and the paths and names in them, reach the screen: control
// characters are shown escaped. A command stopped by an interrupt says so in one line of its own.
int failure(Io& io, const std::string& message) {
  if (!qx::interrupted()) io.err << "qxadm: " << qx::escapeControls(message) << "\n";
  return kExitFailure;
}

// Starts at 1 to drop the command name, and removes every occurrence of the flag. With flag
// "--json", {"diff", "D", "--json"} becomes {"D"} and *present is true.
Args withoutFlag(const Args& args, const char* flag, bool* present) {
  *present = false;
  Args rest;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == flag)
      *present = true;
    else
      rest.push_back(args[i]);
  }
  return rest;
}

// Takes decimal, or hex after 0x: "0x20" gives 32. On failure `value` keeps what it held.
bool parseUint32(const std::string& text, uint32_t& value) {
  const std::optional<uint32_t> number = qx::parseUnsigned32(text, {.hex = true});
  if (number) value = *number;
  return number.has_value();
}

// Falls back to the bare number when the engine has no words for the status, so the text is never
// empty.
std::string engineStatusText(int16_t status) {
  const std::string words = qx::engineStatusWords(status, qx::EngineStatusForm::kWhatFailed);
  return words.empty() ? "engine status " + std::to_string(status) : words;
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool terminalInput, bool terminalError) {
  Io io{in, out, err, terminalInput, terminalError};
  // Usage goes to the normal output here, since it is no complaint about an argument, yet the
  // status is still that of a bad command line.
  if (args.empty()) {
    printUsage(out);
    return kExitUsage;
  }
  // Counts only as the sole argument; with anything after it, "--version" is looked up as a group
  // and refused as unknown.
  if (args.size() == 1 && args[0] == "--version") {
    out << "qxadm " << QXADM_VERSION << "\n";
    return kExitOk;
  }
  const Command* command = findCommand(args);
  if (!command) return usageError(io, nullptr, "unknown command group '" + args[0] + "'");
  // Keeps the promise that nothing is thrown for whatever a handler lets escape: it ends as one
  // error line and the failure status.
  try {
    return command->run(Args(args.begin() + 1, args.end()), io);
  } catch (const std::exception& e) {
    return failure(io, e.what());
  } catch (...) {
    return failure(io, "unexpected failure");
  }
}

}  // namespace qxadm
