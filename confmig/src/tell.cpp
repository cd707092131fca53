#include "tell.h"

#include <stdio.h>

#include <string>

#include "bytetext.h"

namespace {

const char* const kProgramPrefix = "confmig: ";

}  // namespace

void tellStandardError(const qx::String& text) {
  try {
    std::string bytes = kProgramPrefix + encodeKeepingBytes(text.str(), true) + "\n";
    fputs(bytes.c_str(), stderr);
    fflush(stderr);
  } catch (...) {
    // Out of memory: the line is lost, the run goes on.
  }
}
