// What the #GP handler does with a fault: step over RDMSR (0F 32) or
// WRMSR (0F 30) at the two known addresses, leave anything else alone.
// Kept free of firmware types so it can be checked on the host.
#pragma once

#include <cstdint>

namespace q64::uefi {

// The interrupted processor's registers that matter here.
struct FaultedRegisters {
  uint64_t Rip;
  uint64_t Rax;
  uint64_t Rdx;
};

enum class MsrFaultKind : uint8_t { NotOurs, Read, Write };

inline constexpr uint64_t kMsrInstructionLength = 2;

// A faulting read resumes after the instruction with EDX:EAX = 0, so the
// caller sees the value 0; a faulting write resumes after it with nothing
// changed. Any other fault is not touched.
constexpr MsrFaultKind StepOverMsrFault(FaultedRegisters& regs, uint64_t readInstruction,
                                        uint64_t writeInstruction) {
  if (regs.Rip == readInstruction) {
    regs.Rax = 0;
    regs.Rdx = 0;
    regs.Rip += kMsrInstructionLength;
    return MsrFaultKind::Read;
  }
  if (regs.Rip == writeInstruction) {
    regs.Rip += kMsrInstructionLength;
    return MsrFaultKind::Write;
  }
  return MsrFaultKind::NotOurs;
}

}  // namespace q64::uefi
