// The run sequence of krmdconv.
#include "mdconv/driver.h"

#include <poll.h>
#include <stdio.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <wchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

#include "conversion_internal.h"
#include "credentials.h"
#include "database_switch.h"
#include "findings.h"
#include "log_place.h"
#include "mdconv/compare.h"
#include "mdconv/conversion.h"
#include "mdconv/logger.h"
#include "mdconv/message_bundle.h"
#include "messages.h"
#include "qx/cmdline.h"
#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/interrupt.h"
#include "qx/io.h"
#include "qx/number.h"
#include "qx/text.h"

namespace mdconv {

namespace {

// The declared options, in declaration order; each takes a value and has no default.
const wchar_t* const kOptions[] = {L"o", L"d", L"t", L"n",   L"s", L"u",
                                   L"p", L"i", L"c", L"DDF", L"V", L"l"};

constexpr int16_t kStatusDatabaseNotFound = 7013;
// Any name of the loopback host will do.
const wchar_t kLoopbackServerName[] = L"localhost";
constexpr int kWriterBufferSize = 2048;
constexpr int kReaderBufferSize = 2048;
// How often the wait for the Return key looks whether the run was interrupted.
constexpr int kInputPollMilliseconds = 100;

enum class Mode { kFull, kDictionaryOnly, kVersionSwitch };

// Reads a text option; false when the value cannot be read.
bool readText(const CQXCmdLineParser& parser, const wchar_t* name, qx::String& out) {
  try {
    out = parser.getValueString(name, 0);
    return true;
  } catch (const qx::Exception&) {
    return false;
  }
}

// False, after message -97, when the value of -d is not text in the locale's encoding: the
// engine keeps dictionary directories as text, so such a directory is refused before anything is
// read (the other arguments are read as text by the parser).
bool dictionaryPathIsText(int argc, char** argv, CMessageBundle& messages) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (strcasecmp(argv[i], "-d") != 0) continue;
    const std::string_view value(argv[i + 1]);
    try {
      qx::decode(value.data(), value.size(), nullptr);
    } catch (const qx::Exception&) {
      logMessage(messages, kMsgDirectoryNotText,
                 {messageText(std::string(value)), messageText(qx::defaultEncoding())});
      return false;
    }
  }
  return true;
}

// False, after message -93, when the -d path names no directory this user can use.
bool dictionaryDirectoryUsable(CMessageBundle& messages, const qx::String& dir) {
  const std::string path = dir.toBytes();
  struct stat st;
  int32_t why = 0;
  std::vector<qx::String> args;
  if (::stat(path.c_str(), &st) != 0) {
    const int error = errno;
    const char* words = qx::resultWords(qx::resultFromErrno(error));
    why = error == ENOENT ? kWhyDirectoryMissing
          : error == ENOTDIR ? kWhyNotADirectory
                             : kWhyDirectoryUnusable;
    args = {messageText(words && qx::resultFromErrno(error) != QX_E_FAIL ? words
                                                                          : std::strerror(error))};
  } else if (!S_ISDIR(st.st_mode)) {
    why = kWhyNotADirectory;
  } else {
    return true;
  }
  logMessage(messages, kMsgBadDirectoryPath, {dir, messageOf(why, args)});
  return false;
}

int64_t nowMicroseconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Whether a line (or the end) of standard input can be read, waiting for it; false when the run
// is interrupted first.
bool inputArrives() {
  pollfd input{STDIN_FILENO, POLLIN, 0};
  while (!qx::interrupted()) {
    const int ready = poll(&input, 1, kInputPollMilliseconds);
    if (ready != 0 && !(ready < 0 && errno == EINTR)) return true;
  }
  return false;
}

// Prints the elapsed seconds and "press return" on standard output, then waits for one line of
// standard input (end of input counts as a line) or an interrupt.
void timingReport(int64_t start) {
  double seconds = static_cast<double>(nowMicroseconds() - start) / 1000000.0;
  {
    auto stream = qx::adopt(new qx::io::StdioOutputStream());
    auto encoder =
        qx::adopt(new qx::io::OutputStreamWriter(stream.get(), nullptr, kWriterBufferSize));
    auto writer = qx::adopt(new qx::io::PrintWriter(encoder.get(), false));
    writer->println(qx::Double(seconds).toString());
    writer->println(L"press return");
    writer->flush();
  }
  if (!inputArrives()) return;
  auto input = qx::adopt(new qx::io::StdioInputStream());
  auto decoder = qx::adopt(new qx::io::InputStreamReader(input.get(), nullptr, kReaderBufferSize));
  auto reader = qx::adopt(new qx::io::BufferedReader(decoder.get(), kReaderBufferSize));
  qx::String line;
  reader->readLine(line);
}

// The option `name` (as written, any letter case) stands for: one of the twelve or "print"; null
// when it is none of them.
const wchar_t* knownOption(const qx::String& name) {
  if (wcscasecmp(name.getData(), L"print") == 0) return L"print";
  for (const wchar_t* option : kOptions)
    if (wcscasecmp(name.getData(), option) == 0) return option;
  return nullptr;
}

// The faults of the command line, each named: an option name that is none of the program's (a
// typo such as -DFF or -log), and an option given twice (the run would take one of its values
// and drop the other without a word). True when there is none.
bool commandLineSound(const CQXCmdLineParser& parser, CMessageBundle& messages) {
  bool sound = true;
  std::vector<const wchar_t*> given, repeated;
  for (int i = 1; i < parser.getElementCount(); ++i) {
    const qx::String& name = parser.getElement(i).getName();
    const wchar_t* option = knownOption(name);
    if (!option) {
      logMessage(messages, kMsgUnknownOption, {name});
      sound = false;
    } else if (std::find(given.begin(), given.end(), option) == given.end()) {
      given.push_back(option);
    } else if (std::find(repeated.begin(), repeated.end(), option) == repeated.end()) {
      repeated.push_back(option);
      logMessage(messages, kMsgOptionRepeated, {name});
      sound = false;
    }
  }
  return sound;
}

// The log file named with -l, checked against the files the run works on and then opened, so
// that a log that cannot be written is said before the work starts. False, after message -81,
// when it must not be written.
bool openLogFile(const CQXCmdLineParser& parser, CMessageBundle& messages,
                 const qx::String& logFile) {
  qx::String dir;
  const std::string dictionaryDir = readText(parser, L"d", dir) ? dir.toBytes() : std::string();
  const qx::String conflict = logFileConflict(logFile.toBytes(), dictionaryDir);
  if (conflict.getLength() > 0) {
    logMessage(messages, kMsgLogRefused, {logFile, conflict});
    return false;
  }
  CLogger::SetLogFilename(logFile);
  CLogger::getLogfileInstance();
  return true;
}

// What a run has done when an interrupt stops it, for the line it ends with.
struct RunState {
  bool published = false;  // the new dictionary is in place
  std::string copyOf;      // -DDF on a copy: the directory the engine keeps the database's in
  uint64_t rowsLeftOut = 0, references = 0;  // what the new dictionary lacks (full mode)

  bool newDictionaryLacksRows() const { return rowsLeftOut != 0 || references != 0; }
  // The placeholders of the line that counts what the new dictionary in `dir` lacks.
  std::vector<qx::String> rowsNotCarried(const qx::String& dir) const {
    return {numberText(rowsLeftOut), numberText(references), dir};
  }
  // The placeholders of the line that says a copy of the database's dictionary was converted.
  std::vector<qx::String> copyConverted(const qx::String& dir, const qx::String& database) const {
    return {dir, database, messageText(copyOf)};
  }
};

// What a run reads from its command line and learns as it goes; each step below reads and
// changes this alone (and the conversion's process-wide switches, where it says so).
struct Run {
  Run(CMessageBundle& catalogue, const ConversionEntry& entry)
      : messages(catalogue), conversion(entry) {}
  CMessageBundle& messages;
  const ConversionEntry& conversion;
  CQXCmdLineParser parser;
  Mode mode = Mode::kFull;
  int32_t sourceGen = 0;
  SwitchContext context;  // target generation, directory, login and the first conversation
  RunState state;
  int64_t start = 0;   // when the run began to work, for the timing report
  int32_t result = 0;  // of the conversion
};

// How a step leaves the run: it goes on, it ends (its message said), or an interrupt stopped it.
enum class Next { kGoOn, kEnd, kInterrupted };

// An interrupted run ends with one line that says where the dictionary and the database stand:
// nothing changed; or the new dictionary in place and the database not switched, with what the
// dictionary lacks when it lacks something (as a full run that does not switch says it). The line
// goes to the log and, when the log is a file, to standard error as well.
int stoppedByInterrupt(const SwitchContext& context, const RunState& state) {
  const qx::String signal = messageText(qx::signalName(qx::interruptSignal()));
  qx::String text;
  if (!state.published)
    text = messageOf(kMsgInterruptedNothingChanged, {signal, context.dir});
  else if (!state.copyOf.empty())
    text = messageOf(kMsgCopyConverted, state.copyConverted(context.dir, context.login.database));
  else if (state.newDictionaryLacksRows())
    text = messageOf(kMsgRowsNotCarried, state.rowsNotCarried(context.dir));
  else
    text = messageOf(kMsgInterruptedAfterPublish,
                     {signal, numberText(static_cast<uint64_t>(context.targetGen)), context.dir});
  try {
    qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
    logger->logError(text);
    if (logger->writesToFile()) fprintf(stderr, "krmdconv: %s\n", text.toBytes().c_str());
  } catch (const std::exception&) {
    // The terminal is gone (SIGHUP): the line is lost, what it says stays true.
  }
  return kStoppedByInterrupt;
}

// Logs each finding of the conversion, as the conversion does by itself, and counts the
// references to nothing among them.
class CountingLog : public FindingSink {
 public:
  void add(const Finding& finding) override {
    if (finding.message == kMsgDanglingReference) ++references;
    qx::Ref<CLogger> logger = CLogger::getLogfileInstance();
    logger->logError(messageOf(finding.message, finding.args));
  }
  uint64_t references = 0;
};

// The command line read and its faults named, each step false when the run ends there (with
// exit status 0, after its message or the usage).

// The options parsed, the login's secrets taken off the process list, and the mode. A fault of
// the command line, or a required option missing, stops the run before anything is done.
bool parseCommandLine(int argc, char** argv, Run& run) {
  CQXCmdLineParser& parser = run.parser;
  parser.setIgnoreCase(true);
  for (const wchar_t* option : kOptions) parser.defineOption(option, 1, nullptr);
  if (!dictionaryPathIsText(argc, argv, run.messages)) return false;
  parser.parse(argc, argv);
  // The login's names and passwords off the process list at once.
  scrubCommandLine(argc, argv);
  if (!commandLineSound(parser, run.messages)) {
    printUsage();
    return false;
  }
  // What is missing is said on standard error, so that standard output holds the banner and
  // usage as always.
  if (!parser.isPresent(L"o") || !parser.isPresent(L"n") || !parser.isPresent(L"d")) {
    if (parser.getElementCount() > 1) {
      const struct {
        const wchar_t* option;
        const char* words;
      } required[] = {{L"o", "-o (target generation)"},
                      {L"d", "-d (dictionary directory)"},
                      {L"n", "-n (database name)"}};
      for (const auto& r : required)
        if (!parser.isPresent(r.option)) fprintf(stderr, "krmdconv: option %s is missing\n", r.words);
    }
    printUsage();
    return false;
  }
  run.mode = parser.isPresent(L"V")     ? Mode::kVersionSwitch
             : parser.isPresent(L"DDF") ? Mode::kDictionaryOnly
                                        : Mode::kFull;
  return true;
}

// The log file of -l, opened before the work starts.
bool openLog(Run& run) {
  if (!run.parser.isPresent(L"l")) return true;
  qx::String logFile;
  if (!readText(run.parser, L"l", logFile)) {
    logMessage(run.messages, kMsgBadLogOrTarget);
    return false;
  }
  return openLogFile(run.parser, run.messages, logFile);
}

// The target generation (-o) and the source generation it implies.
bool readGenerations(Run& run) {
  int32_t targetGen = 0;
  try {
    targetGen = static_cast<int32_t>(run.parser.getValueLong(L"o", 0));
  } catch (const qx::Exception&) {
    logMessage(run.messages, kMsgBadLogOrTarget);
    return false;
  }
  if (targetGen != 1 && targetGen != 2) {
    logMessage(run.messages, kMsgTargetNotOneOrTwo);
    return false;
  }
  run.context.targetGen = targetGen;
  run.sourceGen = targetGen == 1 ? 2 : 1;
  return true;
}

// The dictionary directory (-d) and the database name (-n). A directory longer than dictionaries
// are read and built in is refused in every mode, and so is one that is missing or not text the
// engine can keep.
bool readDictionaryAndDatabase(Run& run) {
  if (!readText(run.parser, L"d", run.context.dir)) {
    logMessage(run.messages, kMsgBadDirectory);
    return false;
  }
  if (!readText(run.parser, L"n", run.context.login.database)) {
    logMessage(run.messages, kMsgBadDatabase);
    return false;
  }
  return dictionaryDirectoryUsable(run.messages, run.context.dir) &&
         dictionaryDirectoryFits(run.context.dir);
}

// The server and the login. The second user name and password are read and not used.
bool readLogin(Run& run) {
  EngineLogin& login = run.context.login;
  login.server = qx::String(kLoopbackServerName);
  qx::String secondUser, secondPassword;
  struct {
    const wchar_t* option;
    qx::String* setting;
    int32_t message;
  } const credentials[] = {
      {L"s", &login.server, kMsgBadServer},      {L"u", &secondUser, kMsgBadUser},
      {L"p", &secondPassword, kMsgBadPassword},  {L"i", &login.user, kMsgBadUser},
      {L"c", &login.password, kMsgBadPassword},
  };
  for (const auto& c : credentials) {
    if (run.parser.isPresent(c.option) && !readText(run.parser, c.option, *c.setting)) {
      logMessage(run.messages, c.message);
      return false;
    }
  }
  // The passwords the parser keeps wiped, and the password read when asked for.
  return takeSecretsOffCommandLine(run.parser, run.messages, login.user, login.password,
                                   secondPassword);
}

// The conversion's process-wide switches of printing, and the start of the timing.
void startWork(Run& run) {
  isPrint = run.parser.isPresent(L"print") ? 1 : 0;
  printLevel = 0;
  currentParentId = 0;
  run.start = nowMicroseconds();
}

// The steps of the work, each ending the run or letting it go on.

// The first conversation: is the database secured (the conversion's isSecure)? Only "not found"
// stops the run. When the engine answers, the database's own directory is known: when -d names
// another, it is a copy of its dictionary, which -DDF may convert and a run that switches may
// not (-52). When the engine cannot tell (it cannot be started, refuses the login), the answer
// is not guessed: the source dictionary's own security flag is used, and the log says so.
Next askEngine(Run& run) {
  SwitchContext& context = run.context;
  const qx::String& database = context.login.database;
  int32_t handle = -1;
  int16_t status = connectEngine(context.login, &handle);
  if (status == 0) {
    int32_t secured = -1;
    status = KrIsDatabaseSecured(handle, database.getBytes(), &secured);
    if (status == 0) {
      isSecure = secured != 0 ? 1 : 0;
      context.firstAnswer = DatabaseAnswer{handle, secured != 0};
    } else if (status == kStatusDatabaseNotFound) {
      logMessage(run.messages, kMsgDatabaseNotFound);
      return Next::kEnd;
    }
  }
  context.firstStatus = status;
  if (context.firstAnswer) {
    run.state.copyOf = otherDictionaryDirectory(handle, database, context.dir);
    if (!run.state.copyOf.empty() && run.mode != Mode::kDictionaryOnly) {
      logMessage(run.messages, kMsgDirectoryDiffers,
                 {database, messageText(run.state.copyOf), context.dir});
      return Next::kEnd;
    }
  } else if (run.mode != Mode::kVersionSwitch) {
    bool flag = false;
    if (run.conversion.dictionarySecured(run.sourceGen, context.dir, &flag)) {
      isSecure = flag ? 1 : 0;
      logMessage(run.messages, kMsgSecurityFromDictionary,
                 {engineWords(status),
                  qx::String(flag ? L"the database is taken as secured"
                                  : L"the database is taken as not secured")});
    }
  }
  return qx::interrupted() ? Next::kInterrupted : Next::kGoOn;
}

// The conversion (not with -V). The references to nothing it reports are counted on their way to
// the log. What an interrupted conversion built is gone; a finished one is in place.
Next convert(Run& run) {
  if (run.mode != Mode::kVersionSwitch) {
    CountingLog log;
    ScopedFindingSink counting(&log);
    uint64_t rowsLeftOut = 0;
    run.result = run.conversion.convert(run.sourceGen, run.context.targetGen, run.context.dir,
                                        &rowsLeftOut);
    run.state.published = run.result >= 0 && isTargetIncomplete == 0;
    if (run.state.published) {
      run.state.rowsLeftOut = rowsLeftOut;
      run.state.references = log.references;
    }
  }
  return qx::interrupted() ? Next::kInterrupted : Next::kGoOn;
}

// With -t: the seconds the run took, and the wait for the Return key.
Next reportTiming(Run& run) {
  if (!run.parser.isPresent(L"t")) return Next::kGoOn;
  timingReport(run.start);
  return qx::interrupted() ? Next::kInterrupted : Next::kGoOn;
}

// A failed conversion ends the run. The conversion has removed what it built of the target; the
// files in the dictionary directory are not its to delete.
Next endFailedConversion(Run& run) {
  if (run.result >= 0) return Next::kGoOn;
  if (isTargetIncomplete == 1 || run.result != QX_E_FAIL) {
    logMessage(run.messages, kMsgConversionFailed);
  } else if (run.mode == Mode::kFull &&
             DatabaseSwitch(run.messages, run.conversion, run.context).explainExistingTarget() ==
                 SwitchEnd::kInterrupted) {
    // The target dictionary exists (message -13 told so): what became of the switch is said,
    // unless the check of the target was interrupted.
    return Next::kInterrupted;
  }
  return Next::kEnd;
}

// What the conversion built, said; the run goes on to the switch only when it may: not with
// -DDF, not after an incomplete target, and in full mode only after a conversion that carried
// every row across (the new dictionary is in place, and -V switches to it once the administrator
// has seen what it lacks).
Next tellWhatWasBuilt(Run& run) {
  const RunState& state = run.state;
  if (run.mode == Mode::kDictionaryOnly) {
    if (state.copyOf.empty())
      logMessage(run.messages, kMsgDictionaryConverted);
    else
      logMessage(run.messages, kMsgCopyConverted,
                 state.copyConverted(run.context.dir, run.context.login.database));
  }
  if (isTargetIncomplete != 0) {
    logMessage(run.messages, kMsgIncompleteWithoutError);
    return Next::kEnd;
  }
  if (run.mode == Mode::kDictionaryOnly) return Next::kEnd;
  if (run.mode == Mode::kFull && state.newDictionaryLacksRows()) {
    logMessage(run.messages, kMsgRowsNotCarried, state.rowsNotCarried(run.context.dir));
    return Next::kEnd;
  }
  return Next::kGoOn;
}

// The switch of the database to the target generation, the second conversation.
Next switchDatabase(Run& run) {
  DatabaseSwitch databaseSwitch(run.messages, run.conversion, run.context);
  return databaseSwitch.run(run.mode == Mode::kVersionSwitch) == SwitchEnd::kInterrupted
             ? Next::kInterrupted
             : Next::kEnd;
}

}  // namespace

ConversionEntry defaultConversion() {
  return ConversionEntry{convertData, keyDDFExists, dictionarySecured, compareWithConversion};
}

int runKrmdconv(int argc, char** argv, const ConversionEntry& conversion) {
  auto messages = qx::adopt(new CMessageBundle());
  Run run(*messages, conversion);
  const WipeAtEnd wiped{&run.context.login.password};
  if (!parseCommandLine(argc, argv, run) || !openLog(run) || !readGenerations(run) ||
      !readDictionaryAndDatabase(run) || !readLogin(run))
    return 0;
  startWork(run);
  for (Next (*step)(Run&) : {askEngine, convert, reportTiming, endFailedConversion,
                             tellWhatWasBuilt, switchDatabase}) {
    const Next next = step(run);
    if (next == Next::kInterrupted) return stoppedByInterrupt(run.context, run.state);
    if (next == Next::kEnd) return 0;
  }
  return 0;
}

int krmdconvMain(int argc, char** argv) {
  // SIGINT, SIGTERM and SIGHUP let the run remove what it built and say where things stand; the
  // process then ends by the signal, as it would have without the handler.
  qx::InterruptScope interrupts;
  int status = 1;
  try {
    status = runKrmdconv(argc, argv, defaultConversion());
  } catch (const std::exception& e) {
    fflush(stdout);
    fprintf(stderr, "krmdconv: the run stopped on an unexpected failure: %s\n",
            qx::escapeControls(std::string_view(e.what())).c_str());
  } catch (...) {
    fflush(stdout);
    fprintf(stderr, "krmdconv: the run stopped on an unexpected failure\n");
  }
  if (status != kStoppedByInterrupt) return status;
  CLogger::releaseInstance();  // its teardown writes out what it holds
  interrupts.endProcess();
}

}  // namespace mdconv
