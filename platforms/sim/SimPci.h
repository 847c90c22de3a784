// PCI configuration space as configuration mechanism 1 sees it: functions
// by bus, device and function; an absent function reads all ones; the PCH
// feature window answers for the index last written.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platforms/profile/Profile.h"

namespace q64::sim {

class SimPci {
 public:
  explicit SimPci(const std::vector<PciFunction>& functions);

  uint32_t Read(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) const;
  void Write(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value);
  // Whether the profile gives what Read would answer (a capture holds only
  // the registers one run read).
  bool Gives(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) const;

 private:
  struct FunctionState {
    PciFunction Config;
    uint32_t FeatureIndex;
  };
  // The function a mechanism 1 address selects, or null when none answers.
  const FunctionState* Find(uint32_t bus, uint32_t device, uint32_t function) const;

  std::map<uint32_t, FunctionState> functions_;  // by the address port's bus/device/function bits
};

}  // namespace q64::sim
