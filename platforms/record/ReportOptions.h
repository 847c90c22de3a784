// The firmware program's report options, taken out of the argument vector
// before the command line is read, as the capture option is: -j:FILE writes
// the JSON report to FILE, -x ends the program with a status that follows
// the verdict. Each has the four forms of every option (-j: -J: /j: /J:,
// -x -X /x /X); neither collides with a form of the program's own options.
#pragma once

#include <cstdint>

namespace q64::record {

struct ReportOptions {
  bool JsonGiven;
  const char16_t* JsonFileName;  // after the colon; may be empty
  bool ExitStatusVerdict;
};

// Copies argv into kept (room for argc + 1 entries; a null ends it; kept
// may be argv itself) without the report options; the last -j: names the
// file. Returns the number kept.
uint64_t TakeReportOptions(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                           ReportOptions& options);

}  // namespace q64::record
