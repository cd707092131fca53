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

// The one place where qxadm's errors, and the paths and names in them, reach the screen: control
// characters are shown escaped. A command stopped by an interrupt says so in one line of its own.
int failure(Io& io, const std::string& message) {
  if (!qx::interrupted()) io.err << "qxadm: " << qx::escapeControls(message) << "\n";
  return kExitFailure;
}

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

bool parseUint32(const std::string& text, uint32_t& value) {
  const std::optional<uint32_t> number = qx::parseUnsigned32(text, {.hex = true});
  if (number) value = *number;
  return number.has_value();
}

std::string engineStatusText(int16_t status) {
  switch (status) {
    case KR_S_DB_NOT_FOUND: return "database not found";
    case KR_S_USER_NOT_FOUND: return "user not found";
    case KR_E_STORE:
    case KR_E_BUSY:
      if (*KrLastFailure() != '\0')
        return std::string(KrLastFailure()) +
               (status == KR_E_BUSY ? "; wait until the other program has finished, then try again"
                                    : "");
      return status == KR_E_BUSY ? "the engine catalogue is busy; try again"
                                 : "the engine catalogue cannot be read or written";
    case KR_E_INVALIDARG: return "invalid name, path or password";
    case KR_E_EXISTS: return "the name is already in use";
    case KR_E_NOMEM: return "out of memory or no random bytes";
    case KR_S_RIGHT_NOT_FOUND: return "the user does not have that right";
    case KR_E_SHORTPASSWORD:
      return "the password must have at least " + std::to_string(KR_MIN_PASSWORD) + " bytes";
    case KR_E_UNTRUSTED:
      return "the runtime home or the engine catalogue is not trusted (see the line above)";
    default: return "engine status " + std::to_string(status);
  }
}

int run(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
        std::ostream& err, bool terminalInput, bool terminalError) {
  Io io{in, out, err, terminalInput, terminalError};
  if (args.empty()) {
    printUsage(out);
    return kExitUsage;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "qxadm " << QXADM_VERSION << "\n";
    return kExitOk;
  }
  const Command* command = findCommand(args);
  if (!command) return usageError(io, nullptr, "unknown command group '" + args[0] + "'");
  try {
    return command->run(Args(args.begin() + 1, args.end()), io);
  } catch (const std::exception& e) {
    return failure(io, e.what());
  } catch (...) {
    return failure(io, "unexpected failure");
  }
}

}  // namespace qxadm
