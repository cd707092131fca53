// The run of confmig: command line, then help, the migration or the complaint, then exit code.
#include <stdio.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "confmig/args.h"
#include "confmig/processor.h"
#include "confmig/strings.h"
#include "qx/component.h"
#include "qx/exception.h"
#include "tell.h"

namespace {

const int kStdoutBufferChars = 2048;
const int kExitOk = 0;
const int kExitFailure = 1;

// Templated over the writer so that each caller's static type picks the println overloads: `out`
// is a plain qx::io::PrintWriter, while the processor's printer is a CQXMSPrintWriter, whose lines
// end in a bare line feed.
template <typename Printer>
void printBanner(Printer& printer) {
  printer.println(CCMStrings::STR_CONFIGURATION_MIGRATION);
  printer.println(CCMStrings::STR_COPYRIGHT);
  printer.println();
}

}  // namespace

// Takes one of four paths, tested in this order: faulty arguments win over a help request, and
// help wins over a migration. Only the last three build a processor, so a faulty command line
// never opens the log file.
int confmigMain(int argc, char** argv) {
  qx::Ref<qx::io::PrintWriter> out;
  try {
    auto stream = qx::adopt(new qx::io::StdioOutputStream());
    auto writer =
        qx::adopt(new qx::io::OutputStreamWriter(stream.get(), nullptr, kStdoutBufferChars));
    out = qx::adopt(new qx::io::PrintWriter(writer.get(), true));
  } catch (...) {
    std::string text = CCMStrings::STR_UNABLE_TO_CREATE_OUTPUT_STREAM.toBytes(nullptr);
    fprintf(stdout, "%s\n", text.c_str());
    return kExitFailure;
  }

  // Only an exception changes this, so invalid arguments and a missing INI option also end with 0.
  int exitCode = kExitOk;
  {
    // Declared outside the try so that both outlive it and are destroyed in the order chosen
    // below.
    std::optional<CConfMigArgs> args;
    std::optional<CRegistryProcessor> processor;
    try {
      args.emplace();
      args->parse(argc, argv);
      const std::vector<qx::String> faults = args->invalidArguments();
      if (!faults.empty()) {
        out->println(CCMStrings::STR_INVALID_ARGUMENTS);
        // On a terminal each fault shows right under "Invalid arguments."; standard output keeps
        // its own texts.
        for (const qx::String& fault : faults) tellStandardError(fault);
        out->println();
        printBanner(*out);
        args->displayValidArguments(out.get());
      } else if (args->helpOptionPresents()) {
        processor.emplace(args->getLogFileName());
        // Holds its own reference, given back at the end of the branch, before the processor is
        // reset.
        auto printer = processor->getPrinter();
        printBanner(*printer);
        args->displayValidArguments(printer.get());
      } else if (args->iniOptionPresents()) {
        processor.emplace(args->getLogFileName());
        // The result is dropped because it is 0 even when entries failed; failures show in the
        // report and on standard error, not in the exit code.
        processor->migrateFromINIFile(args->getINIFileName(), args->migrateSettingsFrom(),
                                      args->migrateSettingsTo(), args->getSourceRegistry(),
                                      args->getTargetRegistry());
      } else {
        processor.emplace(args->getLogFileName());
        auto printer = processor->getPrinter();
        printer->println(CCMStrings::STR_INI_FILE_OPTION_NOT_PRESENT);
        printer->println();
        printBanner(*printer);
        args->displayValidArguments(printer.get());
      }
    } catch (const OutputStreamUnavailable&) {
      // Already told on standard output; the run ends here.
      return kExitFailure;
    } catch (const qx::Exception& e) {
      // Result codes are signed: 0x8007000D is negative and gives 1, while a code of 0 or 1 gives
      // 0.
      exitCode = e.getResult() < 0 ? kExitFailure : kExitOk;
    } catch (const std::bad_alloc&) {
      exitCode = kExitFailure;
    } catch (...) {
      exitCode = kExitFailure;
    }
    // Destroying the processor flushes the report.
    processor.reset();
    args.reset();
  }
  out.reset();
  QXComFlushFactoryCache();
  return exitCode;
}
