// The driver's boot-integrity profile check: the ILP's FIRM_ARMOR_SACM_INFO
// (MSR 0x13A) against B0:D22:F0 register 0x6C, in whole runs on the
// reference platform with only those two values changed.
#include <gtest/gtest.h>

#include <iomanip>
#include <sstream>
#include <string>

#include "support/TestPlatform.h"

namespace q64 {
namespace {

// The cases look for this text anywhere in the transcript, so it has to match what the driver
// prints to the letter. If the wording drifts, the cases that expect the message fail, but those
// that expect none still pass.
constexpr char kProfileMessage[] = "Chipset Configuration: FmA Profile not supported with QEL.";

// One processor entry of the reference platform's model, with its own
// FIRM_ARMOR_SACM_INFO.
std::string Processors(uint64_t rlpSacmInfo, uint64_t ilpSacmInfo) {
  // `std::hex` stays in force on a stream once set, so the APIC id and the copy count are written
  // before it. An argument of 0x30 comes out as `0x13A: 0x30`; the prefix is part of the literal
  // because the stream adds none.
  auto entry = [](int apicId, int copies, uint64_t sacm) {
    std::ostringstream s;
    s << "    - apic-id: " << apicId << "\n      copies: " << copies
      << "\n      cpuid-1: {eax: 0x506E3, ecx: 0x7FFAFBFF}\n"
         "      cpuid-7: {ebx: 0x029C6FBF}\n      microcode: 0xD6\n"
         "      getsec-capabilities: 0x1FD\n"
         "      msrs: {0x17: 0x0004000000000000, 0x3A: 0xFF07, 0xFE: 0xD0A, 0x2E7: 0x1, 0x13A: 0x"
      << std::hex << sacm
      << ",\n             0x20: 0x2E92D8D2E9F2AF40, 0x21: 0x4967698E64D4AF47,\n"
         "             0x22: 0x70A81DBD5F785871, 0x23: 0x804894BF660211E7}\n";
    return s.str();
  };
  // The ILP is processor 3, between two groups of RLPs.
  return "processors:\n  ilp: 3\n  list:\n" + entry(0, 3, rlpSacmInfo) + entry(3, 1, ilpSacmInfo) +
         entry(4, 4, rlpSacmInfo);
}

// Only register 0x6C of device 22 varies; the rest of the section is fixed text. The value goes
// out in hex behind a literal prefix, so 0xC9 is written as `0x6C: 0xc9`.
std::string Pci(uint32_t d22Reg6C) {
  std::ostringstream s;
  s << "pci:\n"
       "  - {bus: 0, device: 0, function: 0, registers: {0x00: 0x19105143, 0x08: 0x06000007,\n"
       "     0x48: 0xFED10001, 0x5C: 0x7B800033, 0xB8: 0x7B800001}}\n"
       "  - {bus: 0, device: 22, function: 0, registers: {0x00: 0xA13A5143, 0x08: 0x07800031, "
       "0x6C: 0x"
    << std::hex << d22Reg6C
    << "}}\n"
       "  - bus: 0\n    device: 31\n    function: 0\n"
       "    registers: {0x00: 0x1E445143, 0x08: 0x06010004}\n"
       "    feature-window: {index: 0, data: {0: 0x10, 4: 0x40000000}}\n";
  return s.str();
}

// The table expects the message when bit 0 of the ILP's MSR value (P) is set, bit 3 of the
// register (F) is set, and at least one of F's bits 0, 6 and 7 is clear. 0xC9 has bits 7, 6, 3 and
// 0 set, so it passes; 0x49 lacks bit 7 and is reported. With bit 3 clear, as in 0x01, the missing
// bits 7:6 do not matter.
TEST(BootProfileCheck, SetWhenTheProcessorReportsAProfileTheChipsetDoesNotCarry) {
  struct Case {
    const char* name;
    // The ILP value comes first here, but `Processors` takes the RLP value first. Both are 64-bit
    // integers, so a swap would compile and only the rows with differing values could reveal it.
    uint64_t ilpSacm, rlpSacm;
    uint32_t reg6C;
    bool set;
  };
  const Case cases[] = {
      {"reference: measured and verified both set", 0x1, 0x1, 0xC9, false},
      {"P bit 0 clear: no profile to judge", 0x0, 0x0, 0x08, false},
      {"P bit 0 clear, other bits set", 0x30, 0x0, 0x08, false},
      {"F bit 3 clear: the profile is not active", 0x1, 0x1, 0x01, false},
      {"F bit 0 clear", 0x1, 0x1, 0xC8, true},
      {"F bit 7 clear", 0x1, 0x1, 0x49, true},
      {"F bit 6 clear", 0x1, 0x1, 0x89, true},
      {"F bits 7:6 both clear", 0x1, 0x1, 0x09, true},
      {"only bit 0 of P counts", 0xFFFFFFFF00000001ull, 0x0, 0x08, true},
      {"the ILP's record decides, not the RLPs'", 0x0, 0x1, 0x08, false},
      {"the ILP's record decides, whatever the RLPs report", 0x1, 0x0, 0x08, true},
  };
  for (const Case& k : cases) {
    auto sim = test::MakePlatform("format: 1\nbase: reference\n" +
                                  Processors(k.rlpSacm, k.ilpSacm) + Pci(k.reg6C));
    sim::RunResult result = test::RunProgram(*sim, {});
    ASSERT_EQ(result.ending, sim::RunResult::Ending::Returned) << k.name;
    std::string text = test::Transcript(*sim);
    EXPECT_EQ(text.find(kProfileMessage) != std::string::npos, k.set) << k.name << "\n" << text;
    // Nothing else of the reference run changes: the verdict follows.
    EXPECT_NE(text.find(k.set ? "FAILURE: QEL is enabled" : "SUCCESS: QEL is enabled"),
              std::string::npos)
        << k.name << "\n"
        << text;
    // The streamed part is evaluated only when the expectation fails, so `Faults()[0]` is not
    // reached on an empty list.
    EXPECT_TRUE(sim->Faults().empty()) << k.name << ": " << sim->Faults()[0];
  }
}

}  // namespace
}  // namespace q64
