/*
 * Hands the command line to krmdconvMain and returns its result as the exit status.
 */
#include "mdconv/driver.h"

int main(int argc, char** argv) {
  return mdconv::krmdconvMain(argc, argv);
}
