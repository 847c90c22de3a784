#include "platforms/sim/SimPci.h"

namespace q64::sim {
namespace {

constexpr uint32_t kFeatureIndexRegister = 0xE4;
constexpr uint32_t kFeatureDataRegister = 0xE8;

// The address port value without the enable bit and the register: what the
// host bridge decodes. Out-of-range device or function numbers spill into
// the neighbouring fields exactly as they do on the port.
uint32_t PortKey(uint32_t bus, uint32_t device, uint32_t function) {
  return (bus << 16 | device << 11 | function << 8) & 0x7FFFFF00u;
}

}  // namespace

SimPci::SimPci(const std::vector<PciFunction>& functions) {
  for (const PciFunction& f : functions) {
    functions_[PortKey(f.Bus, f.Device, f.Function)] = FunctionState{f, f.FeatureIndex};
  }
}

const SimPci::FunctionState* SimPci::Find(uint32_t bus, uint32_t device, uint32_t function) const {
  auto found = functions_.find(PortKey(bus, device, function));
  return found == functions_.end() ? nullptr : &found->second;
}

uint32_t SimPci::Read(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) const {
  const FunctionState* state = Find(bus, device, function);
  if (state == nullptr) return 0xFFFFFFFF;  // master abort: no function claims the cycle
  reg &= 0xFC;
  if (state->Config.FeatureWindow) {
    if (reg == kFeatureIndexRegister) return state->FeatureIndex;
    if (reg == kFeatureDataRegister) {
      auto data = state->Config.FeatureData.find(state->FeatureIndex);
      return data == state->Config.FeatureData.end() ? 0 : data->second;
    }
  }
  auto value = state->Config.Registers.find(reg);
  // Registers a function does not implement read 0.
  return value == state->Config.Registers.end() ? 0 : value->second;
}

bool SimPci::Gives(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) const {
  const FunctionState* state = Find(bus, device, function);
  if (state == nullptr) return false;
  reg &= 0xFC;
  if (state->Config.FeatureWindow) {
    if (reg == kFeatureIndexRegister) return true;
    if (reg == kFeatureDataRegister) return state->Config.FeatureData.count(state->FeatureIndex) != 0;
  }
  return state->Config.Registers.count(reg) != 0;
}

void SimPci::Write(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value) {
  auto found = functions_.find(PortKey(bus, device, function));
  if (found == functions_.end()) return;
  // Only the window's index register takes writes; every other register
  // of the model is read-only (identification, BARs, locks).
  if (found->second.Config.FeatureWindow && (reg & 0xFC) == kFeatureIndexRegister) {
    found->second.FeatureIndex = value;
  }
}

}  // namespace q64::sim
