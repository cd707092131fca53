// qxadm user: the engine's users. Passwords come from standard input, never from the command
// line, and are never echoed or printed.
#include <termios.h>
#include <unistd.h>

#include <istream>
#include <ostream>
#include <string>

#include "commands.h"
#include "qx/dbmgmt.h"

namespace qxadm {

namespace {

constexpr const char* kGroup = "user";

// Turns terminal echo off while it lives.
class NoEcho {
 public:
  NoEcho() {
    if (tcgetattr(STDIN_FILENO, &m_saved) != 0) return;
    termios quiet = m_saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    m_active = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~NoEcho() {
    if (m_active) tcsetattr(STDIN_FILENO, TCSAFLUSH, &m_saved);
  }

 private:
  termios m_saved{};
  bool m_active = false;
};

bool readPassword(Io& io, std::string& password) {
  bool ok;
  if (io.terminalInput) {
    io.err << "Password: " << std::flush;
    NoEcho quiet;
    ok = static_cast<bool>(std::getline(io.in, password));
    io.err << "\n";
  } else {
    ok = static_cast<bool>(std::getline(io.in, password));
  }
  if (ok && !password.empty() && password.back() == '\r') password.pop_back();
  return ok;
}

int add(const Args& args, Io& io) {
  if (args.size() != 2)
    return usageError(io, kGroup,
                      "user add needs one NAME (the password is read from standard input)");
  std::string password;
  if (!readPassword(io, password) || password.empty())
    return failure(io, "no password on standard input");
  if (password.size() > KR_MAX_PASSWORD) return failure(io, "the password is too long");
  int16_t st = KrAdmAddUser(args[1].c_str(), password.c_str());
  password.assign(password.size(), '\0');
  if (st != 0) return failure(io, "cannot add user '" + args[1] + "': " + engineStatusText(st));
  return kExitOk;
}

int del(const Args& args, Io& io) {
  if (args.size() != 2) return usageError(io, kGroup, "user del needs one NAME");
  int16_t st = KrAdmDeleteUser(args[1].c_str());
  if (st != 0) return failure(io, "cannot delete user '" + args[1] + "': " + engineStatusText(st));
  return kExitOk;
}

}  // namespace

int RunUser(const Args& args, Io& io) {
  if (args.empty()) return usageError(io, kGroup, "user needs a command");
  if (args[0] == "add") return add(args, io);
  if (args[0] == "del") return del(args, io);
  return usageError(io, kGroup, "unknown user command '" + args[0] + "'");
}

}  // namespace qxadm
