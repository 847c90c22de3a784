// --summarize DIR|FILES... [--csv] [--jobs N] [--html FILE]: one table over
// many saved reports and captures (host/fleet/Summary.h).
#pragma once

namespace q64::host::offline {

struct Outputs;  // host/offline/OfflineOutputs.h

int RunSummarize(const Outputs& o);

}  // namespace q64::host::offline
