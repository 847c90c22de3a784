// RDMSR and WRMSR that survive an MSR the processor does not implement.
//
// Such an access raises #GP, and the firmware's default #GP handler halts
// the machine. While a fault window is open, a handler registered through
// the CPU architecture protocol (vector 13) recognises a fault on exactly
// these two instructions and steps over them: the read yields 0, the write
// has no effect. Faults anywhere else are not touched.
#pragma once

#include <cstdint>

#include "platforms/uefi/EfiProtocols.h"

namespace q64::uefi {

uint64_t RawMsrRead(uint32_t index);
void RawMsrWrite(uint32_t index, uint64_t value);

// Number of MSR accesses the handler has stepped over since the image
// started (any processor).
uint64_t MsrFaultCount();

// Registers the #GP handler for its lifetime when no window is open yet and
// the CPU architecture protocol accepts it. Only the processor that runs
// the program may open a window (boot services are not callable on the
// others); the others rely on a window the ILP holds open around their run.
class MsrFaultWindow {
 public:
  explicit MsrFaultWindow(CpuArchProtocol* cpuArch);
  ~MsrFaultWindow();
  MsrFaultWindow(const MsrFaultWindow&) = delete;
  MsrFaultWindow& operator=(const MsrFaultWindow&) = delete;

  // True while some window has the handler registered.
  static bool Open();

 private:
  CpuArchProtocol* cpuArch_;
  bool registered_;
};

}  // namespace q64::uefi
