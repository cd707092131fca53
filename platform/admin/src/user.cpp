// qxadm user: the engine's users and what each may switch. Passwords come from standard input,
// never from the command line, and are never echoed or printed.
#include <istream>
#include <ostream>
#include <string>

#include "commands.h"
#include "qx/dbmgmt.h"
#include "qx/terminal.h"
#include "qx/text.h"

namespace qxadm {

namespace {

constexpr const char* kGroup = "user";
// Given in place of a database name, this becomes a null database pointer in changeRight.
constexpr const char* kAllDatabases = "--all";

// Reads one line of standard input as the password (on a terminal, asked for without echo).
bool readPassword(Io& io, const char* prompt, std::string& password) {
  bool ok;
  if (io.terminalInput) {
    // The prompt goes to the error stream, which keeps it out of redirected output, and is flushed
    // so that it shows before the read waits.
    io.err << prompt << std::flush;
    qx::NoEcho quiet;
    ok = static_cast<bool>(std::getline(io.in, password));
    // The user's own Enter is not echoed, so the line is ended here.
    io.err << "\n";
  } else {
    ok = static_cast<bool>(std::getline(io.in, password));
  }
  // Input lines ending in CR LF leave the CR after getline: "secret\r" becomes "secret". A single
  // CR is removed, and the length check sees the result.
  if (ok && !password.empty() && password.back() == '\r') password.pop_back();
  return ok;
}

// A name as the messages show it.
std::string quoted(const std::string& name) {
  // Control characters are escaped so that a name cannot break up the message it appears in.
  return "'" + qx::escapeControls(std::string_view(name)) + "'";
}

// The password for `name`, checked for length; false after the message.
bool newPassword(const Args& args, Io& io, std::string& password, int* status) {
  if (!readPassword(io, "Password: ", password) || password.empty()) {
    *status = failure(io, "no password on standard input");
    return false;
  }
  // The limits count bytes, not characters: a letter such as é takes two in UTF-8.
  if (password.size() < KR_MIN_PASSWORD || password.size() > KR_MAX_PASSWORD) {
    *status =
        failure(io, "the password of " + quoted(args[1]) + " must have " +
                        std::to_string(KR_MIN_PASSWORD) + " to " + std::to_string(KR_MAX_PASSWORD) +
                        " bytes, not " + std::to_string(password.size()));
    // The refused password is overwritten with zeros, but only after the message has used its
    // length.
    password.assign(password.size(), '\0');
    return false;
  }
  return true;
}

// user add NAME, user passwd NAME: a new user, or a user's new password.
int setPassword(const Args& args, Io& io) {
  // Both command words lead here, and only this flag tells them apart; a word other than "add"
  // changes an existing user's password.
  const bool add = args[0] == "add";
  if (args.size() != 2)
    return usageError(
        io, kGroup,
        "user " + args[0] + " needs one NAME (the password is read from standard input)");
  std::string password;
  int status = kExitFailure;
  if (!newPassword(args, io, password, &status)) return status;
  const int16_t st = add ? KrAdmAddUser(args[1].c_str(), password.c_str())
                         : KrAdmSetUserPassword(args[1].c_str(), password.c_str());
  // The password is overwritten once the engine call, which reads this buffer, has returned, and
  // before the status is tested, so success and failure both pass through it.
  password.assign(password.size(), '\0');
  if (st != 0)
    return failure(io, (add ? "cannot add user " : "cannot change the password of ") +
                           quoted(args[1]) + ": " + engineStatusText(st));
  return kExitOk;
}

// Serves two command words, "remove" and "del", so the usage text repeats the one that was typed.
int remove(const Args& args, Io& io) {
  if (args.size() != 2) return usageError(io, kGroup, "user " + args[0] + " needs one NAME");
  int16_t st = KrAdmDeleteUser(args[1].c_str());
  if (st != 0)
    return failure(io, "cannot remove user " + quoted(args[1]) + ": " + engineStatusText(st));
  return kExitOk;
}

// user grant | revoke NAME DATABASE|--all
int changeRight(const Args& args, Io& io) {
  const bool grant = args[0] == "grant";
  if (args.size() != 3)
    return usageError(io, kGroup, "user " + args[0] + " needs a NAME and a DATABASE (or --all)");
  const bool all = args[2] == kAllDatabases;
  // Null stands for every database in both engine calls. Otherwise the pointer refers to args[2],
  // which outlives them.
  const char* database = all ? nullptr : args[2].c_str();
  const int16_t st = grant ? KrAdmGrantSwitch(args[1].c_str(), database)
                           : KrAdmRevokeSwitch(args[1].c_str(), database);
  if (st == 0) return kExitOk;
  // Only failures get this far. A failed grant reads: cannot give user 'NAME' the right to switch
  // database 'DATABASE', followed by the engine's status text.
  const std::string what = all ? "every database" : "database " + quoted(args[2]);
  return failure(io, std::string(grant ? "cannot give " : "cannot take from ") + "user " +
                         quoted(args[1]) + " the right to switch " + what + ": " +
                         engineStatusText(st));
}

int printUser(void* context, const KRUSERINFO* info) {
  // The context must be the std::ostream pointer that list passes in; the void pointer carries no
  // type, so both sides have to change together.
  std::ostream& out = *static_cast<std::ostream*>(context);
  out << qx::escapeControls(std::string_view(info->name)) << "\t";
  // Tested first, so an administrator's own list of databases is not printed, whatever its count.
  if (info->administrator) {
    out << "administrator: may switch every database";
  } else if (info->databaseCount == 0) {
    out << "may switch no secured database";
  } else {
    out << "may switch";
    // The first name follows a space and later ones a comma: two databases A and B give "may
    // switch A, B".
    for (uint32_t i = 0; i < info->databaseCount; ++i)
      out << (i == 0 ? " " : ", ") << qx::escapeControls(std::string_view(info->databases[i]));
  }
  out << "\n";
  return 0;
}

int list(const Args& args, Io& io) {
  if (args.size() != 1) return usageError(io, kGroup, "user list takes no arguments");
  // Users are printed from the callback during this call, so lines may already be out when a
  // failure is reported.
  int16_t st = KrAdmListUsers(printUser, &io.out);
  if (st != 0) return failure(io, "cannot list users: " + engineStatusText(st));
  return kExitOk;
}

}  // namespace

// Several words share a handler, which reads args[0] to tell which was used; a new word for
// setPassword or changeRight therefore needs a look at their tests of it.
int RunUser(const Args& args, Io& io) {
  return runGroupCommand(args, io, kGroup,
                         {{"add", setPassword},
                          {"passwd", setPassword},
                          {"remove", remove},
                          {"del", remove},
                          {"grant", changeRight},
                          {"revoke", changeRight},
                          {"list", list}});
}

}  // namespace qxadm
