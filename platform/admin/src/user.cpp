// qxadm user: the engine's users and what each may switch. Passwords come from standard input,
// never from the command line, and are never echoed or printed.
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>

#include "commands.h"
#include "qx/dbmgmt.h"
#include "qx/text.h"

namespace qxadm {

namespace {

constexpr const char* kGroup = "user";
constexpr const char* kAllDatabases = "--all";

// Turns terminal echo off while it lives, and back on whatever signal ends or stops the program
// meanwhile: each catchable signal that would end it restores the terminal and then takes its
// usual course; a stop (Ctrl-Z) restores it while stopped and turns echo off again on return.
// One at a time (the signal handlers reach it through one static pointer).
class NoEcho {
 public:
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    s_active = this;
    for (int sig : kSignals) {
      struct sigaction action {};
      action.sa_handler = onSignal;
      sigemptyset(&action.sa_mask);
      sigaction(sig, &action, &m_previous[index(sig)]);
    }
    quiet();
  }
  ~NoEcho() {
    if (s_active != this) return;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
    for (int sig : kSignals) sigaction(sig, &m_previous[index(sig)], nullptr);
    s_active = nullptr;
  }
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

 private:
  static constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGHUP,  SIGQUIT, SIGPIPE,
                                     SIGALRM, SIGUSR1, SIGUSR2, SIGTSTP};
  static constexpr size_t index(int sig) {
    for (size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
      if (kSignals[i] == sig) return i;
    return 0;
  }

  void quiet() {
    termios silent = m_saved;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }

  // Only async-signal-safe calls: tcsetattr, sigaction, raise.
  static void onSignal(int sig) {
    NoEcho* self = s_active;
    if (self == nullptr) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &self->m_saved);
    struct sigaction usual {};
    usual.sa_handler = SIG_DFL;
    sigemptyset(&usual.sa_mask);
    sigaction(sig, &usual, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    sigprocmask(SIG_UNBLOCK, &unblock, nullptr);
    raise(sig);  // ends the program, or stops it until SIGCONT
    // Continued after a stop: echo off and the handler back in place.
    struct sigaction again {};
    again.sa_handler = onSignal;
    sigemptyset(&again.sa_mask);
    sigaction(sig, &again, nullptr);
    self->quiet();
  }

  static inline NoEcho* s_active = nullptr;
  termios m_saved{};
  struct sigaction m_previous[sizeof kSignals / sizeof kSignals[0]]{};
};

// Reads one line of standard input as the password (on a terminal, asked for without echo).
bool readPassword(Io& io, const char* prompt, std::string& password) {
  bool ok;
  if (io.terminalInput) {
    io.err << prompt << std::flush;
    NoEcho quiet;
    ok = static_cast<bool>(std::getline(io.in, password));
    io.err << "\n";
  } else {
    ok = static_cast<bool>(std::getline(io.in, password));
  }
  if (ok && !password.empty() && password.back() == '\r') password.pop_back();
  return ok;
}

// A name as the messages show it.
std::string quoted(const std::string& name) {
  return "'" + qx::escapeControls(std::string_view(name)) + "'";
}

// The password for `name`, checked for length; false after the message.
bool newPassword(const Args& args, Io& io, std::string& password, int* status) {
  if (!readPassword(io, "Password: ", password) || password.empty()) {
    *status = failure(io, "no password on standard input");
    return false;
  }
  if (password.size() < KR_MIN_PASSWORD || password.size() > KR_MAX_PASSWORD) {
    *status =
        failure(io, "the password of " + quoted(args[1]) + " must have " +
                        std::to_string(KR_MIN_PASSWORD) + " to " + std::to_string(KR_MAX_PASSWORD) +
                        " bytes, not " + std::to_string(password.size()));
    password.assign(password.size(), '\0');
    return false;
  }
  return true;
}

// user add NAME, user passwd NAME: a new user, or a user's new password.
int setPassword(const Args& args, Io& io) {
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
  password.assign(password.size(), '\0');
  if (st != 0)
    return failure(io, (add ? "cannot add user " : "cannot change the password of ") +
                           quoted(args[1]) + ": " + engineStatusText(st));
  return kExitOk;
}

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
  const char* database = all ? nullptr : args[2].c_str();
  const int16_t st = grant ? KrAdmGrantSwitch(args[1].c_str(), database)
                           : KrAdmRevokeSwitch(args[1].c_str(), database);
  if (st == 0) return kExitOk;
  const std::string what = all ? "every database" : "database " + quoted(args[2]);
  return failure(io, std::string(grant ? "cannot give " : "cannot take from ") + "user " +
                         quoted(args[1]) + " the right to switch " + what + ": " +
                         engineStatusText(st));
}

int printUser(void* context, const KRUSERINFO* info) {
  std::ostream& out = *static_cast<std::ostream*>(context);
  out << qx::escapeControls(std::string_view(info->name)) << "\t";
  if (info->administrator) {
    out << "administrator: may switch every database";
  } else if (info->databaseCount == 0) {
    out << "may switch no secured database";
  } else {
    out << "may switch";
    for (uint32_t i = 0; i < info->databaseCount; ++i)
      out << (i == 0 ? " " : ", ") << qx::escapeControls(std::string_view(info->databases[i]));
  }
  out << "\n";
  return 0;
}

int list(const Args& args, Io& io) {
  if (args.size() != 1) return usageError(io, kGroup, "user list takes no arguments");
  int16_t st = KrAdmListUsers(printUser, &io.out);
  if (st != 0) return failure(io, "cannot list users: " + engineStatusText(st));
  return kExitOk;
}

}  // namespace

int RunUser(const Args& args, Io& io) {
  if (args.empty()) return usageError(io, kGroup, "user needs a command");
  const std::string& sub = args[0];
  if (sub == "add" || sub == "passwd") return setPassword(args, io);
  if (sub == "remove" || sub == "del") return remove(args, io);
  if (sub == "grant" || sub == "revoke") return changeRight(args, io);
  if (sub == "list") return list(args, io);
  return usageError(io, kGroup, "unknown user command '" + sub + "'");
}

}  // namespace qxadm
