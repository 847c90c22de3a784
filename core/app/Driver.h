// The program driver: one pass of options, banner, collect, test, display
// and report over the records of one run.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

// Build date and time as 8-bit strings in the compiler's forms
// "Oct  3 2014" and "10:04:24", and the source revision the build was made
// from ("git describe" of the checkout, "unknown" outside one).
struct BuildStamp {
  const char* Date;
  const char* Time;
  const char* Revision = "unknown";
};

// The stamp of this build (app/BuildStamp.cpp).
BuildStamp CurrentBuildStamp();

// The driver's entry: argument count and vector as the shell hands them
// (element 0 is the program's name). Returns 0 on every path that reaches
// its end; the help request, a bad selection letter and a platform without
// MP services or MADT end the application through Platform::ShellExit.
// A sink, when given, hears the run's outcome and receives its JSON report
// at the end of a run that returns (app/RunReport.h).
class RunReportSink;
uint64_t DriverMain(Platform& platform, uint64_t argc, const char16_t* const* argv,
                    const BuildStamp& stamp, RunReportSink* sink = nullptr);

}  // namespace q64
