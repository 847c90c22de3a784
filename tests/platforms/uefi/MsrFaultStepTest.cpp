#include "platforms/uefi/MsrFaultStep.h"

#include <gtest/gtest.h>

namespace q64::uefi {
namespace {

constexpr uint64_t kRead = 0x10002;
constexpr uint64_t kWrite = 0x10040;

struct Case {
  const char* name;
  FaultedRegisters before;
  MsrFaultKind kind;
  FaultedRegisters after;
};

const Case kCases[] = {
    // A read resumes after the 2-byte instruction with EDX:EAX cleared, so
    // the value the caller assembles is 0, not stale register contents.
    {"read", {kRead, 0xDEADBEEF, 0xCAFE}, MsrFaultKind::Read, {kRead + 2, 0, 0}},
    // A write resumes after the instruction; the value registers stay as
    // they were (the caller does not look at them, the firmware restores them).
    {"write", {kWrite, 0x1234, 0x5678}, MsrFaultKind::Write, {kWrite + 2, 0x1234, 0x5678}},
    // Faults anywhere else, even one byte off, are not stepped over.
    {"elsewhere", {0x20000, 1, 2}, MsrFaultKind::NotOurs, {0x20000, 1, 2}},
    {"after read", {kRead + 1, 1, 2}, MsrFaultKind::NotOurs, {kRead + 1, 1, 2}},
    {"before write", {kWrite - 2, 1, 2}, MsrFaultKind::NotOurs, {kWrite - 2, 1, 2}},
};

TEST(MsrFaultStep, StepsOverOnlyTheGuardedInstructions) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    FaultedRegisters regs = c.before;
    EXPECT_EQ(StepOverMsrFault(regs, kRead, kWrite), c.kind);
    EXPECT_EQ(regs.Rip, c.after.Rip);
    EXPECT_EQ(regs.Rax, c.after.Rax);
    EXPECT_EQ(regs.Rdx, c.after.Rdx);
  }
}

}  // namespace
}  // namespace q64::uefi
