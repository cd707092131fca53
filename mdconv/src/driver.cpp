// The run sequence of krmdconv.
#include "mdconv/driver.h"

#include <stdio.h>
#include <sys/time.h>

#include <exception>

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
constexpr uint32_t kGeneration2Flag = 0x20;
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

}  // namespace

ConversionEntry defaultConversion() {
  return ConversionEntry{convertData, keyDDFExists};
}

int runKrmdconv(int argc, char** argv, const ConversionEntry& conversion) {
  // 1. Catalogue, parser, options.
  auto messages = qx::adopt(new CMessageBundle());
  CQXCmdLineParser parser;
  parser.setIgnoreCase(true);
  for (const wchar_t* option : kOptions) parser.defineOption(option, 1, nullptr);
  parser.parse(argc, argv);

  // 2, 3. Required options and mode.
  if (!parser.isPresent(L"o") || !parser.isPresent(L"n") || !parser.isPresent(L"d")) {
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

  // 8. Switches of the copy.
  isPrint = parser.isPresent(L"print") ? 1 : 0;
  printLevel = 0;
  currentParentId = 0;

  // 9. Start time.
  const int64_t start = nowMicroseconds();

  // 10. First conversation: is the database secured? Only "not found" stops the run.
  int32_t firstHandle = -1;
  int32_t secured = -1;
  if (KrStart(0) >= 0 && KrConnectServer(serverName.getBytes(), connectionUser.getBytes(),
                                         connectionPassword.getBytes(), &firstHandle) == 0) {
    int16_t status = KrIsDatabaseSecured(firstHandle, databaseName.getBytes(), &secured);
    if (status == 0) {
      isSecure = secured != 0 ? 1 : 0;
    } else if (status == kStatusDatabaseNotFound) {
      logMessage(*messages, kMsgDatabaseNotFound);
      return 0;
    }
  }

  // 11. Conversion.
  int32_t result = 0;
  if (mode != Mode::kVersionSwitch)
    result = conversion.convert(sourceGen, targetGen, dictionaryDir);

  // 12. Timing report.
  if (parser.isPresent(L"t")) timingReport(start);

  // 13. Failed conversion. The conversion has removed what it built of the target; the files
  // in the dictionary directory are not its to delete.
  if (result < 0) {
    if (isTargetIncomplete == 1) {
      logMessage(*messages, kMsgConversionFailed);
    } else if (result != QX_E_FAIL) {
      logMessage(*messages, kMsgConversionFailed);
    }
    return 0;
  }

  // 14 - 16.
  if (mode == Mode::kDictionaryOnly) logMessage(*messages, kMsgDictionaryConverted);
  if (isTargetIncomplete != 0) return 0;
  if (mode == Mode::kDictionaryOnly) return 0;

  // 17. The target dictionary must open before the database is switched to it.
  if (!conversion.keyTablesExist(targetGen, dictionaryDir)) {
    logMessage(*messages, kMsgNoTargetDictionary);
    return 0;
  }

  // 18. Second conversation: switch the generation bit, keeping every other bit.
  int32_t secondHandle = -1;
  uint32_t flags = 0;
  if (KrStart(0) < 0) return 0;
  if (KrConnectServer(serverName.getBytes(), connectionUser.getBytes(),
                      connectionPassword.getBytes(), &secondHandle) < 0)
    return 0;
  if (KrGetDbFlags(secondHandle, databaseName.getBytes(), &flags) != 0) {
    logMessage(*messages, kMsgFlagsFailed);
    return 0;
  }
  if (targetGen == 2)
    flags |= kGeneration2Flag;
  else
    flags &= ~kGeneration2Flag;
  if (KrModifyDatabase(secondHandle, databaseName.getBytes(), nullptr, nullptr, nullptr, flags) !=
      0) {
    logMessage(*messages, kMsgFlagsFailed);
    return 0;
  }

  // 19. Outcome.
  logMessage(*messages,
             mode == Mode::kVersionSwitch ? kMsgVersionSwitched : kMsgConvertedAndSwitched);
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
