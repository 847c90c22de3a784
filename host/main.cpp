/*
 * Hands HostMain the arguments, both output streams, whether stdout is a terminal and whether
 * NO_COLOR is non-empty, then returns its status.
 */
#include <unistd.h>

#include <cstdlib>
#include <iostream>

#include "host/HostMain.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const char* noColor = std::getenv("NO_COLOR");
  q64::host::HostIo io{std::cout, std::cerr, isatty(STDOUT_FILENO) == 1,
                       noColor != nullptr && noColor[0] != 0};
  int status = q64::host::HostMain(args, io);
  std::cout.flush();
  return status;
}
