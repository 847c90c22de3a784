// The Linux host program: parses its options (host/Options.h), then runs
// one command: a simulated run, a live run or an offline command.
#pragma once

#include <string>
#include <vector>

#include "host/HostIo.h"

namespace q64::host {

// args[0] is the program's name. Returns the process exit status.
int HostMain(const std::vector<std::string>& args, HostIo& io);

}  // namespace q64::host
