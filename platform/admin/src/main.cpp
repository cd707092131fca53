/*
 * Hands the arguments, standard streams and terminal checks to one run call and exits with its
 * result.
 */
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "qx/admin.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qxadm::run(args, std::cin, std::cout, std::cerr, isatty(STDIN_FILENO) != 0,
                    isatty(STDERR_FILENO) != 0);
}
