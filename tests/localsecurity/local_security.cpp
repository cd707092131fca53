#include "local_security.h"

#include <gtest/gtest.h>

namespace local_security {

namespace {

RunResult runIn(const char* program, const std::vector<std::string>& args, const std::string& home,
                RunOptions options) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  options.home = home;
  return qx::test::run(argv, options);
}

}  // namespace

RunResult qxadm(const std::vector<std::string>& args, const std::string& home, RunOptions options) {
  return runIn(QXADM_BIN, args, home, options);
}

RunResult krmdconv(const std::vector<std::string>& args, const std::string& home,
                   RunOptions options) {
  return runIn(KRMDCONV_BIN, args, home, options);
}

void loadExample(const std::string& dir, const std::string& home) {
  RunResult r = qxadm(
      {"dict", "load", dir, "1", qx::test::sourcePath("examples/dictionary-gen1.json")}, home);
  ASSERT_EQ(r.exitCode, 0) << r.err;
}

std::string generation2WithPassword() {
  return R"({"generation": 2, "tables": {"X$File": [{"Xf$Name": "F", "Xf$Loc": "f.dat"}],)"
         R"( "X$User": [{"Xu$Name": "alice", "Xu$Password": {"plain": "secret-1"}}]}})";
}

std::string message(int code) {
  const std::string key = "KRMDCONV_MSG_N" + std::to_string(-code) + "=";
  for (const std::string& line :
       qx::test::lines(qx::test::readFile(qx::test::sourcePath("mdconv/KRMDCONVMSG.properties"))))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  ADD_FAILURE() << "no message " << code;
  return "?";
}

std::vector<std::pair<std::string, int>> modes(const std::string& dir, const std::string& prefix) {
  std::vector<std::pair<std::string, int>> found;
  for (const std::string& name : qx::test::listDir(dir))
    if (name.rfind(prefix, 0) == 0) found.emplace_back(name, qx::test::fileMode(dir + "/" + name));
  return found;
}

}  // namespace local_security
