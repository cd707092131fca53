/*
 * Runs the programs under test as child processes and compares what they leave on disk and print.
 * Calls that need a finished result go through runProgram, which waits; those that interrupt a
 * program go through startProgram, which forks, and runAndSignal, which waits for the child after
 * signalling it. Directory helpers work on plain file names, so their results can be filtered by
 * the generation lists and compared as maps. Failures are reported through gtest inside the
 * helpers, so they are meant to be called from a running test.
 */
#include "reliability.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace reliability {

const std::vector<std::string> kGeneration1Files = {
    "FILE.DDF",    "FIELD.DDF",   "INDEX.DDF",  "ATTRIB.DDF", "PROC.DDF", "RELATE.DDF", "VIEW.DDF",
    "TRIGGER.DDF", "OCCURS.DDF", "VARIANT.DDF", "RIGHTS.DDF", "USER.DDF", "DEPEND.DDF"};
const std::vector<std::string> kGeneration2Files = {
    "KRFILE.DDF", "KRFIELD.DDF",   "KRINDEX.DDF",  "KRATTRIB.DDF", "KRPROC.DDF",
    "KRRELATE.DDF", "KRVIEW.DDF",  "KRTRIG.DDF",   "KROCCURS.DDF", "KRVARIANT.DDF",
    "KRRIGHTS.DDF", "KRUSER.DDF",  "KRDEPEND.DDF"};
const std::vector<std::string> kSideSuffixes = {"-journal", "-wal", "-shm"};

// The catalogue numbers messages without the sign, so -13 looks for a line starting
// "KRMDCONV_MSG_N13=". The "=" in the key keeps -1 from matching the line of -13.
std::string message(int code) {
  std::string key = "KRMDCONV_MSG_N" + std::to_string(-code) + "=";
  for (const std::string& line : qx::test::lines(qx::test::readFile(QX_MESSAGES_FILE)))
    if (line.rfind(key, 0) == 0) return line.substr(key.size());
  ADD_FAILURE() << "no message " << code;
  return "?";
}

// Looks in standard output only; a message printed to standard error does not count.
bool said(const qx::test::RunResult& r, int code) {
  return r.out.find(message(code)) != std::string::npos;
}

qx::test::RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& home,
                               const std::map<std::string, std::string>& env) {
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  qx::test::RunOptions options;
  options.home = home;
  options.env = env;
  options.timeoutSeconds = 300;
  return qx::test::run(argv, options);
}

// A failed ASSERT returns from this function, not from the calling test, which goes on unless it
// checks for fatal failures.
void makeSourceDictionary(const std::string& dir, const std::string& home, const std::string& db,
                          bool secured) {
  auto r = runProgram(QXADM_BIN,
                      {"dict", "load", dir, "1", std::string(QX_EXAMPLES_DIR) + "/dictionary-gen1.json"},
                      home);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
  std::vector<std::string> args = {"db", "create", db, "--dict", dir};
  if (secured) args.push_back("--secured");
  r = runProgram(QXADM_BIN, args, home);
  ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
}

std::map<std::string, std::string> snapshot(const std::string& dir) {
  std::map<std::string, std::string> out;
  for (const std::string& name : qx::test::listDir(dir)) {
    struct stat st;
    std::string path = dir + "/" + name;
    // lstat does not follow links, so symbolic links are left out, as directories are.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out[name] = qx::test::readFile(path);
  }
  return out;
}

// Names absent from `files` are skipped, so the size of the result tells how many of them exist.
std::map<std::string, std::string> only(const std::map<std::string, std::string>& files,
                                        const std::vector<std::string>& names) {
  std::map<std::string, std::string> out;
  for (const std::string& n : names) {
    auto it = files.find(n);
    if (it != files.end()) out.insert(*it);
  }
  return out;
}

std::vector<std::string> sideFiles(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : qx::test::listDir(dir))
    for (const std::string& suffix : kSideSuffixes)
      if (name.size() > suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        out.push_back(name);
  return out;
}

std::vector<std::string> buildDirs(const std::string& dir) {
  std::vector<std::string> out;
  for (const std::string& name : qx::test::listDir(dir))
    if (name.rfind(".qxddf-build", 0) == 0) out.push_back(name);
  return out;
}

// Any generation other than 1 selects the second list. Results of unlink are ignored, so files
// already absent do no harm.
void removeGeneration(const std::string& dir, int generation) {
  for (const std::string& name : generation == 1 ? kGeneration1Files : kGeneration2Files) {
    unlink((dir + "/" + name).c_str());
    for (const std::string& suffix : kSideSuffixes) unlink((dir + "/" + name + suffix).c_str());
  }
}

std::string dumpMasked(const std::string& dir, int generation, const std::string& home) {
  auto r = runProgram(QXADM_BIN, {"dict", "dump", dir, std::to_string(generation)}, home);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::string out;
  bool maskNext = false;
  for (const std::string& line : qx::test::lines(r.out)) {
    out += maskNext ? std::string("<password record>") : line;
    out += "\n";
    // Set after the line is written: the line with the column name stays and the one after it is
    // masked.
    maskNext = line.find("\"Xu$Password\"") != std::string::npos;
  }
  return out;
}

pid_t startProgram(const std::vector<std::string>& argv, const std::string& home,
                   const std::string& output) {
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    return pid;
  }
  if (pid == 0) {
    setenv("QX_HOME", home.c_str(), 1);
    int devnull = open("/dev/null", O_RDONLY);
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (devnull >= 0) dup2(devnull, 0);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // Reached only when execv fails; _exit keeps the child from running the test process's exit
    // handlers or flushing its copied buffers.
    _exit(127);
  }
  return pid;
}

bool runAndKill(const std::vector<std::string>& argv, const std::string& home, long delayMicros) {
  return runAndSignal(argv, home, delayMicros, SIGKILL, "/dev/null") == SIGKILL;
}

int runAndSignal(const std::vector<std::string>& argv, const std::string& home, long delayMicros,
                 int signal, const std::string& output) {
  pid_t pid = startProgram(argv, home, output);
  // Must come before kill: a pid of -1 there would signal every process this user may signal.
  if (pid < 0) return -1;
  // Splits into whole seconds and nanoseconds: 1,250,000 gives 1 s and 250,000,000 ns.
  timespec delay{delayMicros / 1000000, (delayMicros % 1000000) * 1000};
  nanosleep(&delay, nullptr);
  // A child that ended early stays a zombie until waitpid, so its pid cannot have been reused and
  // its own exit status is kept.
  kill(pid, signal);
  int status = 0;
  waitpid(pid, &status, 0);
  // A program that catches the signal and exits by itself is judged by its exit status instead.
  if (WIFSIGNALED(status)) return WTERMSIG(status);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : -1;
}

void copyFile(const std::string& from, const std::string& to) {
  qx::test::writeFile(to, qx::test::readFile(from));
}

}  // namespace reliability
