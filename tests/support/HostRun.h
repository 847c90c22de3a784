// One whole run of the host program in process, its two streams kept.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "host/HostMain.h"

namespace q64::test {

struct HostRun {
  int status;
  std::string out;
  std::string err;
};

// args without the program's name; standard output is not a terminal and
// NO_COLOR is not set.
inline HostRun RunHost(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  host::HostIo io{out, err, false, false};
  std::vector<std::string> full{"quorlin64"};
  full.insert(full.end(), args.begin(), args.end());
  int status = host::HostMain(full, io);
  return HostRun{status, out.str(), err.str()};
}

}  // namespace q64::test
