#include "host/offline/ConsoleCapture.h"

namespace q64::host::offline {

std::vector<sim::ConsoleEvent> CaptureConsole(const std::function<void(sim::SimPlatform&)>& body) {
  sim::SimPlatform platform{sim::Profile{}};
  platform.LocateTextOutput();  // colours, as the program's own run has them
  platform.RunGuarded([&] {
    body(platform);
    return uint64_t{0};
  });
  return platform.ConsoleEvents();
}

}  // namespace q64::host::offline
