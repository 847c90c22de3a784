// A capture (or any platform profile) run as the host runs one, for the
// commands that read reports: its JSON report, or why there is none.
#pragma once

#include <string>

namespace q64::host::offline {

// Runs the diagnostic with no arguments, the command line every capture
// serves. False with a reason ("file:line: ..." for a profile that does
// not load) when there is no report.
bool ReplayCapture(const std::string& path, std::string* json, std::string* error);

}  // namespace q64::host::offline
