/*
 * Hands the command line to confmigMain and returns its result as exit status.
 */
#include "confmig/args.h"

int main(int argc, char** argv) {
  return confmigMain(argc, argv);
}
