// The engine login's secrets taken off krmdconv's command line, the password read without being
// shown, and wiped after use.
#include "credentials.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cctype>
#include <string>

#include "messages.h"
#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/terminal.h"
#include "qx/text.h"

namespace mdconv {
namespace {

// Whether `arg` names -i, -c, -u or -p (in any letter case), whose value is a secret or names the
// login.
bool namesSecretOption(const char* arg) {
  if (arg == nullptr || arg[0] != '-' || arg[1] == '\0' || arg[2] != '\0') return false;
  const int name = std::tolower(static_cast<unsigned char>(arg[1]));
  return name == 'i' || name == 'c' || name == 'u' || name == 'p';
}

// One line of standard input, read a byte at a time (nothing after it is taken from the input)
// into a buffer that is wiped when it ends.
class SecretLine {
 public:
  SecretLine() = default;
  ~SecretLine() { explicit_bzero(m_bytes, sizeof m_bytes); }
  SecretLine(const SecretLine&) = delete;
  SecretLine& operator=(const SecretLine&) = delete;

  // Reads the line (without its end, "\r\n" or "\n"); an empty text, or why it was not read.
  // `quiet`, when the input is a terminal, tells a signal that broke the read off.
  std::string read(const qx::NoEcho* quiet) {
    bool any = false;
    for (;;) {
      char byte = 0;
      const ssize_t n = ::read(STDIN_FILENO, &byte, 1);
      if (n == 1) {
        any = true;
        if (byte == '\n') break;
        if (m_length == sizeof m_bytes) {
          explicit_bzero(&byte, sizeof byte);
          return "the line is longer than " + std::to_string(sizeof m_bytes) + " bytes";
        }
        m_bytes[m_length++] = byte;
        continue;
      }
      if (n == 0) {
        if (!any) return "standard input ended before a line";
        break;
      }
      if (errno == EINTR && (quiet == nullptr || quiet->interruptedBy() == 0)) continue;
      return errno == EINTR ? "a signal broke the reading off" : strerror(errno);
    }
    if (m_length > 0 && m_bytes[m_length - 1] == '\r') --m_length;
    return {};
  }

  // The line as text in the default encoding; throws qx::Exception when it is not.
  qx::String text() const { return qx::String(m_bytes, static_cast<int>(m_length), nullptr); }

 private:
  char m_bytes[KR_MAX_PASSWORD];
  size_t m_length = 0;
};

// Reads the password of `user` from standard input, with the prompt and echo off on a terminal.
// An empty text, or why none was read.
std::string readPassword(const qx::String& user, qx::String& password) {
  SecretLine line;
  std::string why;
  if (isatty(STDIN_FILENO)) {
    const qx::String prompt =
        messageOf(kMsgPasswordPrompt, {qx::String(qx::escapeControls(std::wstring_view(user.str())))});
    fputs(prompt.toBytes().c_str(), stderr);
    fflush(stderr);
    {
      const qx::NoEcho quiet;
      why = line.read(&quiet);
    }
    fputs("\n", stderr);  // the line end the terminal did not show
  } else {
    why = line.read(nullptr);
  }
  if (!why.empty()) return why;
  try {
    password = line.text();
  } catch (const qx::Exception&) {
    return "the line is not text in the default character encoding";
  }
  return {};
}

}  // namespace

void scrubCommandLine(int argc, char** argv) {
  for (int i = 2; i < argc; ++i)
    if (namesSecretOption(argv[i - 1]) && argv[i] != nullptr)
      explicit_bzero(argv[i], strlen(argv[i]));
}

bool takeSecretsOffCommandLine(CQXCmdLineParser& parser, CMessageBundle& messages,
                               const qx::String& user, qx::String& password,
                               qx::String& secondPassword) {
  parser.wipeValues(L"c");
  parser.wipeValues(L"p");
  secondPassword.wipe();

  const bool given = parser.isPresent(L"c");
  const bool fromInput = given && password == qx::String(kPasswordFromInput);
  const bool prompted = !given && parser.isPresent(L"i") && isatty(STDIN_FILENO);
  if (!fromInput && !prompted) return true;
  password.wipe();
  const std::string why = readPassword(user, password);
  if (why.empty()) return true;
  logMessage(messages, kMsgPasswordNotRead, {messageText(why)});
  return false;
}

}  // namespace mdconv
