// The engine login's secrets on krmdconv's command line. The values of -i and -c (and of the
// unused -u and -p) are taken off the command line as soon as the options are read, so that the
// process list (/proc/PID/cmdline) no longer shows them to other users; the password can be given
// without showing it anywhere; and the plain copies of it that the run holds are wiped when the
// run ends.
//
//   -c PASSWORD   the password as given (taken off the command line at once)
//   -c -          one line of standard input: a file, a pipe, or, on a terminal, a prompt on
//                 standard error with echo off
//   -i USER without -c, standard input a terminal: the same prompt
//
// One thread. Nothing throws but what the catalogue and the runtime's strings throw.
#ifndef MDCONV_SRC_CREDENTIALS_H_
#define MDCONV_SRC_CREDENTIALS_H_

#include <initializer_list>
#include <vector>

#include "mdconv/message_bundle.h"
#include "qx/cmdline.h"
#include "qx/string.h"

namespace mdconv {

// The password given as the value of -c that asks for it to be read.
inline constexpr wchar_t kPasswordFromInput[] = L"-";

// Overwrites the values of -i, -c, -u and -p in argv with zero bytes: called as soon as the
// parser has read argv (it keeps its own copies).
void scrubCommandLine(int argc, char** argv);

// Wipes the passwords the parser keeps and `secondPassword` (read, never used). Then, when the
// command line asks for it (above), reads the connection password of `user` into `password`.
// False, after message -113, when it was asked for and none could be read.
bool takeSecretsOffCommandLine(CQXCmdLineParser& parser, CMessageBundle& messages,
                               const qx::String& user, qx::String& password,
                               qx::String& secondPassword);

// Wipes the strings it names when it goes out of scope (qx::String::wipe). The strings must
// outlive it.
class WipeAtEnd {
 public:
  WipeAtEnd(std::initializer_list<qx::String*> secrets) : m_secrets(secrets) {}
  ~WipeAtEnd() {
    for (qx::String* secret : m_secrets) secret->wipe();
  }
  WipeAtEnd(const WipeAtEnd&) = delete;
  WipeAtEnd& operator=(const WipeAtEnd&) = delete;

 private:
  std::vector<qx::String*> m_secrets;
};

}  // namespace mdconv

#endif  // MDCONV_SRC_CREDENTIALS_H_
