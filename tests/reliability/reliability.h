// Helpers of the reliability tests: source dictionaries made with qxadm from the example, the
// programs run in a runtime home, snapshots of directories, and a child process killed after a
// delay.
#ifndef TESTS_RELIABILITY_RELIABILITY_H_
#define TESTS_RELIABILITY_RELIABILITY_H_

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "qx/testsupport.h"

namespace reliability {

// The 13 table files of each generation, as they are stored.
extern const std::vector<std::string> kGeneration1Files;
extern const std::vector<std::string> kGeneration2Files;
// Side files SQLite may leave beside a table file.
extern const std::vector<std::string> kSideSuffixes;

// The catalogue text of krmdconv's message `code` (e.g. -13).
std::string message(int code);
bool said(const qx::test::RunResult& r, int code);

// Runs a program of the build with the runtime home `home`.
qx::test::RunResult runProgram(const std::string& program, const std::vector<std::string>& args,
                               const std::string& home,
                               const std::map<std::string, std::string>& env = {});

// The example generation-1 dictionary loaded into `dir`, registered as database `db`.
void makeSourceDictionary(const std::string& dir, const std::string& home, const std::string& db,
                          bool secured);

// Every file of `dir` with its bytes, by name.
std::map<std::string, std::string> snapshot(const std::string& dir);
// The subset of `files` whose names are in `names`.
std::map<std::string, std::string> only(const std::map<std::string, std::string>& files,
                                        const std::vector<std::string>& names);
// Names in `dir` that end in one of kSideSuffixes.
std::vector<std::string> sideFiles(const std::string& dir);
// Entries of `dir` that are build directories of dictionaries (".qxddf-build...").
std::vector<std::string> buildDirs(const std::string& dir);
// Removes the target generation's table files and the side files beside them.
void removeGeneration(const std::string& dir, int generation);

// `qxadm dict dump` of a generation, with the salted password records masked (they hold the
// time of the conversion).
std::string dumpMasked(const std::string& dir, int generation, const std::string& home);

// Starts argv with the runtime home `home`, its standard output and error into the file
// `output`, and returns its pid without waiting.
pid_t startProgram(const std::vector<std::string>& argv, const std::string& home,
                   const std::string& output);
// Runs argv and kills it with SIGKILL after `delayMicros` unless it ended before. True when the
// kill ended it; false when it had exited on its own.
bool runAndKill(const std::vector<std::string>& argv, const std::string& home, long delayMicros);
// Runs argv with its standard output and error into the file `output` and sends it `signal` after
// `delayMicros` unless it ended before. The signal that ended it, or 0 when it exited with
// status 0 (-1 for any other status).
int runAndSignal(const std::vector<std::string>& argv, const std::string& home, long delayMicros,
                 int signal, const std::string& output);

void copyFile(const std::string& from, const std::string& to);

}  // namespace reliability

#endif  // TESTS_RELIABILITY_RELIABILITY_H_
