// The Linux host program: runs the diagnostic on a simulated platform.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace q64::host {

struct HostIo {
  std::ostream& out;
  std::ostream& err;
  bool outIsTerminal;
  bool noColorSet;  // NO_COLOR present and not empty
};

// args[0] is the program's name. Returns the process exit status.
int HostMain(const std::vector<std::string>& args, HostIo& io);

}  // namespace q64::host
