// The start of every fuzz target's process: the scratch directory and its runtime home exist (and
// QX_HOME and the locale are set) before the first input runs, so no input pays for them and none
// sees the process's own home. Linked into each target beside its <name>_fuzz.cpp.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qxfuzz::Scratch::get();
  return 0;
}
