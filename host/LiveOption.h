// --live: the diagnostic on the machine it runs on, through the kernel
// (platforms/linux), with the host's console options and --record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/RunReport.h"
#include "host/HostIo.h"
#include "platforms/record/Recorder.h"
#include "platforms/profile/Transcript.h"

namespace q64::host {

// Exit statuses of a refused live run (one line on standard error says why).
inline constexpr int kExitLiveNotRoot = 4;
inline constexpr int kExitLiveMemoryRefused = 5;
inline constexpr int kExitLiveNoMsr = 6;
inline constexpr int kExitLiveCannotPin = 7;
inline constexpr int kExitLiveNoProcessors = 8;

struct LiveRequest {
  std::string root = "/";
  std::vector<std::string> programArgs;  // includes the program's name
  std::optional<std::string> record;
  // Saves a capture; false after reporting why it could not.
  bool (*saveCapture)(const record::Recorder& recorder, const std::string& path,
                      HostIo& io) = nullptr;
  RunReportSink* reportSink = nullptr;  // hears the run's end and takes its JSON report
};

int RunLive(const LiveRequest& request, sim::ConsoleObserver& console, HostIo& io);

}  // namespace q64::host
