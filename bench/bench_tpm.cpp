// Figures of a whole TPM 1.2 collection on the direct TIS path: simulated
// 1 ms stalls and TIS register accesses, against what the transport
// defines (two stalls per command whose burst count covers it).
#include <cstdio>
#include <string>

#include "report/Results.h"
#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"
#include "tpm/Tpm.h"

int main(int argc, char** argv) {
  std::string path = argc > 1 ? argv[1] : "examples/tpm12-direct.yaml";
  q64::sim::SimPlatform platform(q64::sim::LoadProfileFile(path));
  q64::TpmModuleState module{};
  q64::TpmState state{};
  q64::CheckResults results{};
  uint32_t status = q64::CollectTpm(platform, module, state, results, false);
  const auto& tis = platform.Tpm().Tis().Counters();
  size_t commands = platform.Tpm().Commands().size();
  std::printf("profile              %s\n", path.c_str());
  std::printf("status               %u\n", status);
  std::printf("commands             %zu\n", commands);
  std::printf("stalls (1 ms)        %llu (expected %zu)\n",
              static_cast<unsigned long long>(platform.StallCount()), 2 * commands);
  std::printf("simulated time       %llu us\n",
              static_cast<unsigned long long>(platform.SimulatedMicroseconds()));
  std::printf("TIS accesses         %llu\n", static_cast<unsigned long long>(tis.accesses));
  std::printf("  STS reads          %llu\n", static_cast<unsigned long long>(tis.stsReads));
  std::printf("  STS writes         %llu\n", static_cast<unsigned long long>(tis.stsWrites));
  std::printf("  FIFO writes        %llu\n", static_cast<unsigned long long>(tis.fifoWrites));
  std::printf("  FIFO reads         %llu\n", static_cast<unsigned long long>(tis.fifoReads));
  return platform.StallCount() == 2 * commands ? 0 : 1;
}
