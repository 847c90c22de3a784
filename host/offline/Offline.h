// Runs the offline command that options name (host/offline/OfflineOptions.h).
#pragma once

#include <ostream>

#include "host/offline/OfflineOutputs.h"

namespace q64::host::offline {

int RunOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err,
               const ShowConsole& show);

}  // namespace q64::host::offline
