// What every offline command writes besides its console text: the JSON of
// --json FILE (or - for standard output) and the page of --html FILE.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "host/offline/Offline.h"
#include "host/report/ReportFile.h"

namespace q64::host::offline {

inline constexpr int kExitHostError = 2;

struct Outputs {
  const OfflineOptions& options;
  std::ostream& out;
  std::ostream& err;
  const ShowConsole& show;

  // --json -: the JSON alone goes to standard output.
  bool TextWanted() const { return !options.json || *options.json != "-"; }
  bool WriteJson(const report::Json& json) const;
  bool WriteHtml(const std::string& text) const;
};

// The text of console events, one entry per line, line ends dropped.
report::Json ConsoleLines(const std::vector<sim::ConsoleEvent>& events);

}  // namespace q64::host::offline
