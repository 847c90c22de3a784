#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/SimulatedFaults.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// What a routine started on another processor may do: MSRs, CPUID, CR4,
// GETSEC and physical reads of 8 and 32 bits. Anything else is a fault of
// the program, which the simulated platform records.
TEST(SimApRoutine, OnlyTheOperationsAnApMayUse) {
  struct Case {
    const char* what;
    std::function<void(Platform&)> body;
    bool faults;
  };
  const std::vector<Case> cases = {
      {"8-bit read of the APIC ID", [](Platform& p) { p.PhysRead8(0xFEE00023); }, false},
      {"32-bit read of the APIC ID", [](Platform& p) { p.PhysRead32(0xFEE00020); }, false},
      {"MSR and CPUID", [](Platform& p) { p.MsrRead(0x1B); p.CpuidQuery(1, 0); }, false},
      {"16-bit read", [](Platform& p) { p.PhysRead16(0xFEE00020); }, true},
      {"64-bit read", [](Platform& p) { p.PhysRead64(0xFEE00020); }, true},
      {"pool", [](Platform& p) { p.FreeBuffer(p.AllocateBuffer(16)); }, true},
      {"console", [](Platform& p) { p.ConsoleWrite(u"x", 1); }, true},
  };
  test::ExpectSimulatedFaults();
  for (const Case& c : cases) {
    auto platform = test::MakePlatform(
        "format: 1\nprocessors:\n  list:\n    - {apic-id: 0}\n    - {apic-id: 5}\n");
    ASSERT_TRUE(platform->MpLocate(MpProtocol::Pi));
    auto body = c.body;
    EfiStatus status = platform->RunOnProcessor(
        MpProtocol::Pi, 1,
        [](Platform& p, void* argument) { (*static_cast<std::function<void(Platform&)>*>(argument))(p); },
        &body);
    EXPECT_EQ(status, 0u) << c.what;
    EXPECT_EQ(!platform->Faults().empty(), c.faults) << c.what;
  }
}

}  // namespace
}  // namespace q64
