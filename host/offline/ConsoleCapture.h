// Runs core code that only prints on a platform that has nothing else: a
// simulated platform with an empty profile, whose console is recorded.
// Anything the code read from hardware would show as a fault.
#pragma once

#include <functional>
#include <vector>

#include "platforms/sim/SimPlatform.h"

namespace q64::host::offline {

std::vector<sim::ConsoleEvent> CaptureConsole(const std::function<void(sim::SimPlatform&)>& body);

}  // namespace q64::host::offline
