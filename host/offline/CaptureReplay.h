// A capture (or any platform profile) run as the host runs one, for the
// commands that read reports: its JSON report, or why there is none.
#pragma once

#include <string>

namespace q64::host::offline {

// Runs the diagnostic with the command line the capture records (format
// 3), or with no arguments (older captures, other profiles). False with a reason ("file:line: ..." for a profile that does
// not load) when there is no report.
bool ReplayCapture(const std::string& path, std::string* json, std::string* error);

}  // namespace q64::host::offline
