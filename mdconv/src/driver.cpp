// The run sequence of krmdconv.
#include "mdconv/driver.h"

#include <stdio.h>
#include <sys/time.h>
#include <wchar.h>

#include <exception>

#include "conversion_internal.h"
#include "credentials.h"
#include "database_switch.h"
#include "findings.h"
#include "mdconv/compare.h"
#include "mdconv/conversion.h"
#include "mdconv/logger.h"
#include "mdconv/message_bundle.h"
#include "messages.h"
#include "qx/cmdline.h"
#include "qx/dbmgmt.h"
#include "qx/exception.h"
#include "qx/io.h"
#include "qx/number.h"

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

int64_t nowMicroseconds() {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

// Prints the elapsed seconds and "press return" on standard output, then waits for one line of
// standard input (end of input counts as a line).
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
  auto input = qx::adopt(new qx::io::StdioInputStream());
  auto decoder = qx::adopt(new qx::io::InputStreamReader(input.get(), nullptr, kReaderBufferSize));
  auto reader = qx::adopt(new qx::io::BufferedReader(decoder.get(), kReaderBufferSize));
  qx::String line;
  reader->readLine(line);
}

// Whether `name` (as written, any letter case) is one of the twelve options or "print".
bool isKnownOption(const qx::String& name) {
  if (wcscasecmp(name.getData(), L"print") == 0) return true;
  for (const wchar_t* option : kOptions)
    if (wcscasecmp(name.getData(), option) == 0) return true;
  return false;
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
  parser.parse(argc, argv);

  // An option name that is none of the program's (a typo such as -DFF or -log) stops the run
  // before anything is done, naming it.
  for (int i = 1; i < parser.getElementCount(); ++i) {
    const qx::String& name = parser.getElement(i).getName();
    if (!isKnownOption(name)) {
      logMessage(*messages, kMsgUnknownOption, {name});
      printUsage();
      return 0;
    }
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
    CLogger::SetLogFilename(logFile);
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
  // A directory longer than dictionaries are read and built in is refused in every mode.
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
  // The user names and passwords off the command line, and the password read when asked for.
  if (!takeSecretsOffCommandLine(argc, argv, parser, *messages, connectionUser, connectionPassword,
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
  if (context.answered()) {
    if (!isDatabasesDirectory(firstHandle, *messages, databaseName, dictionaryDir)) return 0;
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

  // 11. Conversion. The references to nothing it reports are counted on their way to the log.
  int32_t result = 0;
  uint64_t references = 0;
  if (mode != Mode::kVersionSwitch) {
    CountingLog log;
    ScopedFindingSink counting(&log);
    result = conversion.convert(sourceGen, targetGen, dictionaryDir);
    references = log.references;
  }

  // 12. Timing report.
  if (parser.isPresent(L"t")) timingReport(start);

  // 13. Failed conversion. The conversion has removed what it built of the target; the files
  // in the dictionary directory are not its to delete.
  DatabaseSwitch databaseSwitch(*messages, conversion, context);
  if (result < 0) {
    if (isTargetIncomplete == 1) {
      logMessage(*messages, kMsgConversionFailed);
    } else if (result != QX_E_FAIL) {
      logMessage(*messages, kMsgConversionFailed);
    } else if (mode == Mode::kFull) {
      // The target dictionary exists (message -13 told so): say what became of the switch.
      databaseSwitch.explainExistingTarget();
    }
    return 0;
  }

  // 14 - 16.
  if (mode == Mode::kDictionaryOnly) logMessage(*messages, kMsgDictionaryConverted);
  if (isTargetIncomplete != 0) {
    logMessage(*messages, kMsgIncompleteWithoutError);
    return 0;
  }
  if (mode == Mode::kDictionaryOnly) return 0;

  // Full mode switches only a conversion that carried every row across: the new dictionary is
  // in place, and -V switches to it once the administrator has seen what it lacks.
  if (mode == Mode::kFull) {
    const uint64_t rows = conversion.rowsLeftOut();
    if (rows != 0 || references != 0) {
      logMessage(*messages, kMsgRowsNotCarried,
                 {numberText(rows), numberText(references), dictionaryDir});
      return 0;
    }
  }

  // 17 - 19. The switch.
  databaseSwitch.run(mode == Mode::kVersionSwitch);
  return 0;
}

int krmdconvMain(int argc, char** argv) {
  try {
    return runKrmdconv(argc, argv, defaultConversion());
  } catch (const std::exception& e) {
    fflush(stdout);
    fprintf(stderr, "krmdconv: the run stopped on an unexpected failure: %s\n", e.what());
  } catch (...) {
    fflush(stdout);
    fprintf(stderr, "krmdconv: the run stopped on an unexpected failure\n");
  }
  return 1;
}

}  // namespace mdconv
