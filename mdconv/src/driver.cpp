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
};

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
    text = messageOf(kMsgCopyConverted,
                     {context.dir, context.login.database, messageText(state.copyOf)});
  else if (state.rowsLeftOut != 0 || state.references != 0)
    text = messageOf(kMsgRowsNotCarried,
                     {numberText(state.rowsLeftOut), numberText(state.references), context.dir});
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

// The rows the last conversion left out, over all tables.
uint64_t rowsLeftOutOfConversion() {
  uint64_t rows = 0;
  for (const auto& [table, tally] : copyTallies) rows += tally.leftOut;
  return rows;
}

}  // namespace

ConversionEntry defaultConversion() {
  return ConversionEntry{convertData, keyDDFExists, dictionarySecured, rowsLeftOutOfConversion,
                         compareWithConversion};
}

int runKrmdconv(int argc, char** argv, const ConversionEntry& conversion) {
  // 1. Catalogue, parser, options.
  auto messages = qx::adopt(new CMessageBundle());
  CQXCmdLineParser parser;
  parser.setIgnoreCase(true);
  for (const wchar_t* option : kOptions) parser.defineOption(option, 1, nullptr);
  if (!dictionaryPathIsText(argc, argv, *messages)) return 0;
  parser.parse(argc, argv);
  // The login's names and passwords off the process list at once.
  scrubCommandLine(argc, argv);

  // A fault of the command line stops the run before anything is done, naming it.
  if (!commandLineSound(parser, *messages)) {
    printUsage();
    return 0;
  }

  // 2, 3. Required options and mode. What is missing is said on standard error, so that standard
  // output holds the banner and usage as always.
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
    return 0;
  }
  Mode mode = parser.isPresent(L"V")     ? Mode::kVersionSwitch
              : parser.isPresent(L"DDF") ? Mode::kDictionaryOnly
                                         : Mode::kFull;

  // 4. Log file.
  if (parser.isPresent(L"l")) {
    qx::String logFile;
    if (!readText(parser, L"l", logFile)) {
      logMessage(*messages, kMsgBadLogOrTarget);
      return 0;
    }
    if (!openLogFile(parser, *messages, logFile)) return 0;
  }

  // 5. Target and source generation.
  int32_t targetGen = 0;
  try {
    targetGen = static_cast<int32_t>(parser.getValueLong(L"o", 0));
  } catch (const qx::Exception&) {
    logMessage(*messages, kMsgBadLogOrTarget);
    return 0;
  }
  if (targetGen != 1 && targetGen != 2) {
    logMessage(*messages, kMsgTargetNotOneOrTwo);
    return 0;
  }
  const int32_t sourceGen = targetGen == 1 ? 2 : 1;

  // 6. Dictionary directory and database name.
  qx::String dictionaryDir, databaseName;
  if (!readText(parser, L"d", dictionaryDir)) {
    logMessage(*messages, kMsgBadDirectory);
    return 0;
  }
  if (!readText(parser, L"n", databaseName)) {
    logMessage(*messages, kMsgBadDatabase);
    return 0;
  }
  // A directory longer than dictionaries are read and built in is refused in every mode, and so
  // is one that is missing or not text the engine can keep.
  if (!dictionaryDirectoryUsable(*messages, dictionaryDir)) return 0;
  if (!dictionaryDirectoryFits(dictionaryDir)) return 0;

  // 7. Server and credentials. The second user name and password are read and not used.
  qx::String serverName(kLoopbackServerName);
  qx::String secondUser, secondPassword, connectionUser, connectionPassword;
  struct {
    const wchar_t* option;
    qx::String* setting;
    int32_t message;
  } const credentials[] = {
      {L"s", &serverName, kMsgBadServer},           {L"u", &secondUser, kMsgBadUser},
      {L"p", &secondPassword, kMsgBadPassword},     {L"i", &connectionUser, kMsgBadUser},
      {L"c", &connectionPassword, kMsgBadPassword},
  };
  for (const auto& c : credentials) {
    if (parser.isPresent(c.option) && !readText(parser, c.option, *c.setting)) {
      logMessage(*messages, c.message);
      return 0;
    }
  }
  // The passwords the parser keeps wiped, and the password read when asked for.
  if (!takeSecretsOffCommandLine(parser, *messages, connectionUser, connectionPassword,
                                 secondPassword))
    return 0;

  // 8. Switches of the copy.
  isPrint = parser.isPresent(L"print") ? 1 : 0;
  printLevel = 0;
  currentParentId = 0;

  // 9. Start time.
  const int64_t start = nowMicroseconds();

  // 10. First conversation: is the database secured? Only "not found" stops the run. When the
  // engine cannot tell (it cannot be started, refuses the login), the answer is not guessed:
  // the source dictionary's own security flag is used, and the log says so.
  SwitchContext context;
  context.targetGen = targetGen;
  context.dir = dictionaryDir;
  context.login = EngineLogin{serverName, connectionUser, connectionPassword, databaseName};
  const WipeAtEnd wiped{&connectionPassword, &context.login.password};
  int32_t firstHandle = -1;
  int16_t engineStatus = connectEngine(context.login, &firstHandle);
  if (engineStatus == 0) {
    int32_t secured = -1;
    engineStatus = KrIsDatabaseSecured(firstHandle, databaseName.getBytes(), &secured);
    if (engineStatus == 0) {
      isSecure = secured != 0 ? 1 : 0;
      context.firstHandle = firstHandle;
    } else if (engineStatus == kStatusDatabaseNotFound) {
      logMessage(*messages, kMsgDatabaseNotFound);
      return 0;
    }
  }
  context.firstStatus = engineStatus;
  // The engine's own directory of the database, when -d names another: a copy of its
  // dictionary, which -DDF may convert; a run that switches is refused (-52).
  RunState state;
  if (context.answered()) {
    state.copyOf = otherDictionaryDirectory(firstHandle, databaseName, dictionaryDir);
    if (!state.copyOf.empty() && mode != Mode::kDictionaryOnly) {
      logMessage(*messages, kMsgDirectoryDiffers,
                 {databaseName, messageText(state.copyOf), dictionaryDir});
      return 0;
    }
  } else if (mode != Mode::kVersionSwitch) {
    bool flag = false;
    if (conversion.dictionarySecured(sourceGen, dictionaryDir, &flag)) {
      isSecure = flag ? 1 : 0;
      logMessage(*messages, kMsgSecurityFromDictionary,
                 {engineWords(engineStatus),
                  qx::String(flag ? L"the database is taken as secured"
                                  : L"the database is taken as not secured")});
    }
  }

  if (qx::interrupted()) return stoppedByInterrupt(context, state);

  // 11. Conversion. The references to nothing it reports are counted on their way to the log.
  int32_t result = 0;
  if (mode != Mode::kVersionSwitch) {
    CountingLog log;
    ScopedFindingSink counting(&log);
    result = conversion.convert(sourceGen, targetGen, dictionaryDir);
    state.published = result >= 0 && isTargetIncomplete == 0;
    if (state.published) {
      state.rowsLeftOut = conversion.rowsLeftOut();
      state.references = log.references;
    }
  }
  // What an interrupted conversion built is gone; a finished one is in place.
  if (qx::interrupted()) return stoppedByInterrupt(context, state);

  // 12. Timing report.
  if (parser.isPresent(L"t")) {
    timingReport(start);
    if (qx::interrupted()) return stoppedByInterrupt(context, state);
  }

  // 13. Failed conversion. The conversion has removed what it built of the target; the files
  // in the dictionary directory are not its to delete.
  DatabaseSwitch databaseSwitch(*messages, conversion, context);
  if (result < 0) {
    if (isTargetIncomplete == 1) {
      logMessage(*messages, kMsgConversionFailed);
    } else if (result != QX_E_FAIL) {
      logMessage(*messages, kMsgConversionFailed);
    } else if (mode == Mode::kFull &&
               databaseSwitch.explainExistingTarget() == SwitchEnd::kInterrupted) {
      // The target dictionary exists (message -13 told so): what became of the switch is said,
      // unless the check of the target was interrupted.
      return stoppedByInterrupt(context, state);
    }
    return 0;
  }

  // 14 - 16.
  if (mode == Mode::kDictionaryOnly) {
    if (state.copyOf.empty())
      logMessage(*messages, kMsgDictionaryConverted);
    else
      logMessage(*messages, kMsgCopyConverted,
                 {dictionaryDir, databaseName, messageText(state.copyOf)});
  }
  if (isTargetIncomplete != 0) {
    logMessage(*messages, kMsgIncompleteWithoutError);
    return 0;
  }
  if (mode == Mode::kDictionaryOnly) return 0;

  // Full mode switches only a conversion that carried every row across: the new dictionary is
  // in place, and -V switches to it once the administrator has seen what it lacks.
  if (mode == Mode::kFull && (state.rowsLeftOut != 0 || state.references != 0)) {
    logMessage(*messages, kMsgRowsNotCarried,
               {numberText(state.rowsLeftOut), numberText(state.references), dictionaryDir});
    return 0;
  }

  // 17 - 19. The switch.
  if (databaseSwitch.run(mode == Mode::kVersionSwitch) == SwitchEnd::kInterrupted)
    return stoppedByInterrupt(context, state);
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
