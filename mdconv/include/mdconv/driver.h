// The program entry of krmdconv: command line, run sequence, engine conversations, timing report
// and usage.
//
// runKrmdconv runs the sequence and returns 0 on every path but one: kStoppedByInterrupt when
// SIGINT, SIGTERM or SIGHUP stopped it (qx/interrupt.h), after the line that says where the
// dictionary and the database stand. It throws only for failures outside the reading of option
// values (parser, log, catalogue, conversion). krmdconvMain catches the signals while the run
// lives, ends the process by the signal when the run stopped on one, and turns an exception into
// a message on standard error and exit status 1.
#ifndef MDCONV_DRIVER_H_
#define MDCONV_DRIVER_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "qx/string.h"

namespace mdconv {

// The version numbers and copyright line printed with the banner (message -15).
constexpr int kBannerMajor = 11;
constexpr int kBannerMinor = 21;
extern const char kCopyrightLine[];

struct DictionaryComparison;

// The conversion entry points the run sequence calls; the program uses convertData,
// keyDDFExists, dictionarySecured and compareWithConversion (mdconv/compare.h), tests may stand
// in their own.
struct ConversionEntry {
  // The conversion; with the rows it left out of its new dictionary (each named in the log).
  int32_t (*convert)(int32_t sourceGen, int32_t targetGen, const qx::String& dir,
                     uint64_t* rowsLeftOut);
  bool (*keyTablesExist)(int32_t gen, const qx::String& dir);
  // The dictionary's own security flag into *secured; false when its X$File does not open.
  bool (*dictionarySecured)(int32_t gen, const qx::String& dir, bool* secured);
  // Whether the target dictionary of `targetGen` in `dir` holds what a conversion of the other
  // generation gives now: 0 with the differences, or a negative status with the reason.
  int32_t (*compareWithConversion)(int32_t targetGen, const std::string& dir, bool secured,
                                   DictionaryComparison* result);
};
ConversionEntry defaultConversion();

inline constexpr int kStoppedByInterrupt = -1;
int runKrmdconv(int argc, char** argv, const ConversionEntry& conversion);
int krmdconvMain(int argc, char** argv);

// Prints the banner (message -15 with 11, 21 and the copyright line) and logs the usage text
// (message -16).
void printUsage();

// Whether `text` is safe to hand to printf with (int, int, const char*): its conversions are,
// in order, exactly two integer conversions and one %s, besides "%%".
bool isBannerFormat(const char* text);

}  // namespace mdconv

#endif  // MDCONV_DRIVER_H_
