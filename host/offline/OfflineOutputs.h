// What every offline command writes besides its console text: the JSON of
// --json FILE (or - for standard output) and the page of --html FILE.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "host/offline/OfflineOptions.h"
#include "host/report/ReportFile.h"
#include "platforms/profile/Transcript.h"

namespace q64::host::offline {

inline constexpr int kExitHostError = 2;
// Exit status of the offline commands besides 0 and the host's 2: the
// inputs were read and show a fault (an ACM file that fails its check, a
// diff with new findings). 4 to 8 are those of a refused live run, 10 to 13
// those of --exit-status=verdict.
inline constexpr int kExitFindings = 9;

// Shows console text as the host shows a run's (colours, encoding,
// transcript).
using ShowConsole = std::function<void(const std::vector<sim::ConsoleEvent>&)>;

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
