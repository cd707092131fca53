// The program entry of krmdconv: command line, run sequence, engine conversations, clean-up of a
// half-written target dictionary, timing report and usage.
//
// runKrmdconv runs the sequence and returns 0 on every path; it throws only for failures outside
// the reading of option values (parser, log, catalogue, conversion). krmdconvMain turns such an
// exception into a message on standard error and exit status 1.
#ifndef MDCONV_DRIVER_H_
#define MDCONV_DRIVER_H_

#include <stddef.h>
#include <stdint.h>

#include "qx/string.h"

namespace mdconv {

// Number of dictionary files of one generation.
constexpr int kDictionaryFileCount = 13;
// Longest dictionary file name, terminator included.
constexpr size_t kDictionaryFileNameSize = 32;
// Room for one path of a target dictionary file, terminator included.
constexpr size_t kPathBufferSize = 4096;
// Room for the name of the default character encoding, in wide characters.
constexpr int kEncodingNameSize = 4096;

// The dictionary files of each generation, in the order of deletion (lower case).
extern const char* const kGeneration1Files[kDictionaryFileCount];
extern const char* const kGeneration2Files[kDictionaryFileCount];

// The version numbers and copyright line printed with the banner (message -15).
constexpr int kBannerMajor = 11;
constexpr int kBannerMinor = 21;
extern const char kCopyrightLine[];

// The conversion entry points the run sequence calls; the program uses convertData and
// keyDDFExists, tests may stand in their own.
struct ConversionEntry {
  int32_t (*convert)(int32_t sourceGen, int32_t targetGen, const qx::String& dir);
  bool (*keyTablesExist)(int32_t gen, const qx::String& dir);
};
ConversionEntry defaultConversion();

int runKrmdconv(int argc, char** argv, const ConversionEntry& conversion);
int krmdconvMain(int argc, char** argv);

// Prints the banner (message -15 with 11, 21 and the copyright line) and logs the usage text
// (message -16).
void printUsage();

// Whether `text` is safe to hand to printf with (int, int, const char*): its conversions are,
// in order, exactly two integer conversions and one %s, besides "%%".
bool isBannerFormat(const char* text);

// Removes the 13 upper-case files of generation `targetGen` from `dir`; absent files are no
// error. Returns false, removing nothing, when a path would not fit kPathBufferSize.
bool deleteTargetDictionary(int32_t targetGen, const qx::String& dir);

}  // namespace mdconv

#endif  // MDCONV_DRIVER_H_
