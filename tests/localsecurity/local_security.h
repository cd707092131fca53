// Shared helpers of the local-security tests: running qxadm and krmdconv in a runtime home, and
// the files the tests build on.
#ifndef TESTS_LOCALSECURITY_LOCAL_SECURITY_H_
#define TESTS_LOCALSECURITY_LOCAL_SECURITY_H_

#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace local_security {

using qx::test::RunOptions;
using qx::test::RunResult;

// qxadm or krmdconv with `args`, in the runtime home `home` (and whatever else `options` says).
RunResult qxadm(const std::vector<std::string>& args, const std::string& home,
                RunOptions options = {});
RunResult krmdconv(const std::vector<std::string>& args, const std::string& home,
                   RunOptions options = {});

// Loads the example generation-1 dictionary (secured, with users) into `dir`.
void loadExample(const std::string& dir, const std::string& home);

// A generation-2 dictionary document with one user whose password is given in plain text: loading
// it needs the crypto provider.
std::string generation2WithPassword();

// The catalogue text of krmdconv's message `code`.
std::string message(int code);

// The permission bits of every file of `dir` whose name starts with `prefix`, by name.
std::vector<std::pair<std::string, int>> modes(const std::string& dir, const std::string& prefix);

}  // namespace local_security

#endif  // TESTS_LOCALSECURITY_LOCAL_SECURITY_H_
