// Runs one of the offline commands (host/offline/OfflineOptions.h).
#pragma once

#include <functional>
#include <ostream>
#include <vector>

#include "host/offline/OfflineOptions.h"
#include "platforms/profile/Transcript.h"

namespace q64::host::offline {

// Exit status of the offline commands besides 0 and the host's 2: the
// inputs were read and show a fault (an ACM file that fails its check, a
// diff with new findings). 4 to 8 are those of a refused live run, 10 to 13
// those of --exit-status=verdict.
inline constexpr int kExitFindings = 9;

// Shows console text as the host shows a run's (colours, encoding,
// transcript).
using ShowConsole = std::function<void(const std::vector<sim::ConsoleEvent>&)>;

int RunOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err,
               const ShowConsole& show);

}  // namespace q64::host::offline
