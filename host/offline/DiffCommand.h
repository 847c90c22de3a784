// --diff A B: what changed from one saved report (or capture) to another
// (host/fleet/Diff.h); exit status 9 (kExitFindings) when findings appeared.
#pragma once

namespace q64::host::offline {

struct Outputs;  // host/offline/OfflineOutputs.h

int RunDiff(const Outputs& o);

}  // namespace q64::host::offline
