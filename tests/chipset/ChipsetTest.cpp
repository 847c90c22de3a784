/*
 * Tests how a chipset is identified and how the result is printed. Small builders assemble a YAML
 * profile of PCI functions and memory; Identify builds a simulated platform from it, runs
 * IdentifyChipset there and hands back the identity, the result bits and the simulator with its
 * record of writes and faults. The section tests skip identification: they fill a ChipsetIdentity
 * by hand, run ShowChipsetSection and compare the whole console transcript. Each case gets a fresh
 * platform, so an index left in the PCH window by one case cannot affect the next.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "chipset/Chipset.h"
#include "support/RecordingPlatform.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// The form in which a PCI write record gives its address: the device number starts at bit 15 and
// the register is in the low bits, so this is 0xF8000 | 0xE4 = 0xF80E4. Bus 0 and function 0 add
// nothing.
constexpr uint64_t kPchIndexCompact = 31 << 15 | 0xE4;  // B0:D31:F0 register 0xE4

// The longest result is "0x", 16 digits and the terminating null, 19 bytes, so 24 are enough for
// any value.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// A PCI function of bus 0 as a profile list item, registers as "0x00: 0x...".
std::string Function(uint32_t device, uint32_t function, const std::string& registers,
                     const std::string& extra = "") {
  // The extra text lands inside the item's braces, right after the registers map, so it must bring
  // its own leading comma, as ", feature-window: {...}" does.
  return "  - {bus: 0, device: " + std::to_string(device) +
         ", function: " + std::to_string(function) + ", registers: {" + registers + "}" + extra +
         "}\n";
}

std::string Host(uint32_t did, const std::string& more = "") {
  // PCI register 0 holds the device ID in its upper half and the vendor ID in its lower half:
  // device ID 0x0040 becomes 0x00405143. Further registers join the same map, so the comma is
  // added only when there are some.
  return Function(0, 0, "0x00: " + Hex(did << 16 | 0x5143) + (more.empty() ? "" : ", " + more));
}

std::string Lpc(uint32_t did, const std::string& more = "", const std::string& extra = "") {
  // Unlike the further registers, which go into the registers map, the extra text becomes a key of
  // the function itself; that is how a test gives the bridge a feature window.
  return Function(31, 0, "0x00: " + Hex(did << 16 | 0x5143) + (more.empty() ? "" : ", " + more),
                  extra);
}

// The QEL public register at 0xFED30010 with its enable bit as given.
std::string QelPublic(bool enabled) {
  // Sixteen zero bytes come first, so the byte chosen here sits at 0xFED30000 + 0x10.
  return std::string(
             "  - {base: 0xFED30000, hex: '00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ") +
         (enabled ? "01" : "00") + "', size: 0x1000}\n";
}

// The public register is enabled by default, so a case about something else does not pick up error
// bit 0x100 from it.
std::string Profile(const std::string& pci, const std::string& memory = QelPublic(true)) {
  return "format: 1\npci:\n" + pci + "memory:\n" + memory;
}

// Owns the simulator, so a test can still ask it for writes, faults and register values after
// Identify has returned.
struct Identified {
  ChipsetIdentity Chipset{};
  CheckResults Results{};
  std::unique_ptr<sim::SimPlatform> Sim;
};

Identified Identify(const std::string& yaml, uint32_t signature = 0,
                    std::map<uint32_t, uint64_t> msrs = {}) {
  // The recording platform is a local that refers to the simulator. The simulator itself is on the
  // heap, so returning the struct does not move it.
  Identified run;
  run.Sim = test::MakePlatform(yaml);
  test::RecordingPlatform platform(*run.Sim);
  platform.Signature = signature;
  platform.Msrs = std::move(msrs);
  IdentifyChipset(platform, run.Chipset, run.Results);
  return run;
}

// Each range is probed at its ends and, where listed, just outside them, so a bound that is off by
// one fails. 777 is the unknown family.
TEST(IdentifyChipset, MapsDeviceIdsToFamiliesByInclusiveRanges) {
  struct Case {
    uint32_t did;
    uint64_t family;
  };
  // For example 0x0040 and 0x006F are the ends of family 1, while 0x003F and 0x0070 belong to no
  // family. Family 7 takes both 0x1910 and 0x1924, and 0x1925 is outside again.
  const std::vector<Case> mch = {
      {0xD12F, 777}, {0xD130, 0},   {0xD137, 0}, {0xD138, 777}, {0x003F, 777}, {0x0040, 1},
      {0x006F, 1},   {0x0070, 777}, {0x0100, 2}, {0x0108, 2},   {0x0109, 777}, {0x0150, 3},
      {0x0158, 3},   {0x0C00, 4},   {0x0D0F, 4}, {0x0D10, 777}, {0x0A00, 5},   {0x0A0F, 5},
      {0x1603, 777}, {0x1604, 6},   {0x1618, 6}, {0x1904, 7},   {0x1910, 7},   {0x1924, 7},
      {0x1925, 777}, {0xFFFF, 777},
  };
  for (const Case& c : mch) {
    // Families with the memory controller in the processor read its base
    // MSR; the processor has it.
    Identified run = Identify(Profile(Host(c.did)), 0, {{0x300, 0}});
    EXPECT_EQ(run.Chipset.MchDid, c.did);
    EXPECT_EQ(run.Chipset.MchFamily, c.family) << "MchDid " << Hex(c.did);
  }
  // The PCH has a family numbering of its own: 0x3B16 is the last ID of family 0 and 0x8C41 the
  // first of family 3, with 0x3B17 and 0x8C40 unknown.
  const std::vector<Case> pch = {
      {0x3AFF, 777}, {0x3B00, 0},   {0x3B16, 0}, {0x3B17, 777}, {0x1C41, 777}, {0x1C42, 1},
      {0x1C60, 1},   {0x1C61, 777}, {0x1E40, 2}, {0x1E60, 2},   {0x8C40, 777}, {0x8C41, 3},
      {0x8C50, 3},   {0x9CC1, 4},   {0x9CC9, 4}, {0x9CCA, 777},
  };
  for (const Case& c : pch) {
    // This profile has no host bridge, so the PCH family has to come from the LPC bridge alone.
    Identified run = Identify(Profile(Lpc(c.did)));
    EXPECT_EQ(run.Chipset.PchDid, c.did);
    EXPECT_EQ(run.Chipset.PchFamily, c.family) << "PchDid " << Hex(c.did);
  }
}

// A read of a missing PCI function returns all ones, which gives device ID 0xFFFF and revision
// 0xFF. No family range contains 0xFFFF, so both families are unknown.
TEST(IdentifyChipset, AbsentBridgesAreUnknownAndSetNoBits) {
  Identified run = Identify("format: 1\n");
  EXPECT_EQ(run.Chipset.MchDid, 0xFFFFu);
  EXPECT_EQ(run.Chipset.MchRid, 0xFFu);
  EXPECT_EQ(run.Chipset.MchFamily, kFamilyUnknown);
  EXPECT_EQ(run.Chipset.PchFamily, kFamilyUnknown);
  // The OR is 0 only if all three words are 0, so one check covers them.
  EXPECT_EQ(run.Results.Errors | run.Results.Errors2 | run.Results.Warnings, 0u);
  EXPECT_TRUE(run.Sim->Writes().empty());
  EXPECT_TRUE(run.Sim->Faults().empty());
}

// Device ID 0x1234 belongs to no family, so whatever is filled in here does not depend on the
// family.
TEST(IdentifyChipset, ReadsIdentityAndMemoryControllerRegistersForEveryFamily) {
  Identified run =
      Identify(Profile(Host(0x1234, "0x08: 0x06000011, 0x5C: 0x7B800033, 0xB8: 0x7B800001") +
                       Lpc(0x4321, "0x08: 0x06010022")),
               0x506E3, {{0x17, 0x0004000000000000}});
  EXPECT_EQ(run.Chipset.MchFamily, kFamilyUnknown);
  // The revision is the low byte of register 0x08: 0x06000011 gives 0x11, and the class code above
  // it is dropped.
  EXPECT_EQ(run.Chipset.MchRid, 0x11u);
  EXPECT_EQ(run.Chipset.PchRid, 0x22u);
  EXPECT_EQ(run.Chipset.McDpr, 0x7B800033u);
  EXPECT_EQ(run.Chipset.TsegBase, 0x7B800001u);
  EXPECT_EQ(run.Chipset.PlatformId, 0x0004000000000000u);
  EXPECT_EQ(run.Chipset.CpuSignature, 0x506E3u);
}

// Family details: which fields each family reads and which bits it sets.
TEST(IdentifyChipset, FamilyDetailsAndResultBits) {
  using Field = uint64_t ChipsetIdentity::*;
  // The fields list names just the members a case cares about; the others go unchecked. The D22
  // value and the three result words are compared in each case, so an unexpected bit fails even
  // where the case is about something else.
  struct Case {
    const char* name;
    std::string yaml;
    uint32_t signature;
    std::map<uint32_t, uint64_t> msrs;
    std::vector<std::pair<Field, uint64_t>> fields;
    uint32_t d22;
    uint64_t warnings, errors, errors2;
  };
  // Device 8 and device 20 both answer, with different values, so the
  // choice between them shows.
  const std::string imc = Function(8, 2, "0xD8: 0x00000000, 0xD4: 0x00000040") +
                          Function(20, 2, "0xD8: 0x00000020, 0xD4: 0x00000001");
  // The base comes from MSR 0x300, given as 0xE0012345; its low bits do not reach the address,
  // which starts from 0xE0000000. Device 20 adds 0xA0000 and device 8 adds 0x40000, and the
  // different bytes tell which was read. Bytes are in little-endian order, so '88 ... 11' reads as
  // 0x1122334455667788.
  const std::string imcMemory =
      "  - {base: 0xE00A0180, hex: '88 77 66 55 44 33 22 11'}\n"   // base + 20 * 0x8000 + 0x180
      "  - {base: 0xE0040180, hex: '08 07 06 05 04 03 02 01'}\n";  // base + 8 * 0x8000 + 0x180
  const std::string mchbar28 = "  - {base: 0xFED10028, hex: '01 00 00 00 00 00 00 00'}\n";
  // The lock register is at MCHBAR + 0x50FC, and 0xFED10000 + 0x50FC is 0xFED150FC. Values 0x87
  // and 0xFF pass, so bits 3 to 6 do not matter; 0x07 lacks bit 7 and 0x86 lacks bit 0, and both
  // fail.
  auto lock = [](const char* low) {
    return "  - {base: 0xFED150FC, hex: '" + std::string(low) + " 00 00 00 00 00 00 00'}\n";
  };
  // The family 4 case has this device too but expects 0, which shows that the register is left
  // unread there rather than absent.
  const std::string d22 = Function(22, 0, "0x6C: 0x000000C9");
  // clang-format off
  const std::vector<Case> cases = {
      {"family 0, signature 0x106E0 selects device 20",
       Profile(Host(0xD130) + imc, QelPublic(true) + imcMemory), 0x106E0,
       {{0x300, 0xE0012345}},
       {{&ChipsetIdentity::ImcCfgD8, 0x20}, {&ChipsetIdentity::ImcCfgD4, 0x1},
        {&ChipsetIdentity::ImcRemapBar, 0x1122334455667788}},
       0, 0, 0x100, 0},
      {"family 0, signature 0x106E1 selects device 8",
       Profile(Host(0xD137) + imc, QelPublic(true) + imcMemory), 0x106E1,
       {{0x300, 0xE0012345}},
       {{&ChipsetIdentity::ImcCfgD8, 0x0}, {&ChipsetIdentity::ImcCfgD4, 0x40},
        {&ChipsetIdentity::ImcRemapBar, 0x0102030405060708}},
       0, 0, 0, 0},
      {"family 1, MCHBAR enabled",
       Profile(Host(0x0040, "0x08: 0x06000002, 0x48: 0xFED10001"), QelPublic(false) + mchbar28), 0,
       {},
       {{&ChipsetIdentity::MchBar, 0xFED10000}, {&ChipsetIdentity::MchQelEnable, 1},
        {&ChipsetIdentity::MchProductionKey, 1}, {&ChipsetIdentity::QelEnable, 0}},
       0, 0, 0, 0},
      {"family 1, MCHBAR disabled still reads MCHBAR + 0x28",
       Profile(Host(0x006F, "0x48: 0xFED10000"),
               QelPublic(true) + "  - {base: 0xFED10028, size: 8}\n"),
       0, {},
       {{&ChipsetIdentity::MchBar, 0xFED10000}, {&ChipsetIdentity::MchQelEnable, 0},
        {&ChipsetIdentity::MchProductionKey, 0}},
       0, 0x400, 0x100, 0},
      {"family 2, MCHBAR enabled: no lock check",
       Profile(Host(0x0100, "0x48: 0xFED10001"), QelPublic(true) + lock("00")), 0, {},
       {{&ChipsetIdentity::MchBar, 0xFED10000}, {&ChipsetIdentity::MchBar50FC, 0},
        {&ChipsetIdentity::QelEnable, 1}},
       0, 0, 0, 0},
      {"family 3, lock 0x87 passes", Profile(Host(0x0150, "0x48: 0xFED10001"), QelPublic(true) + lock("87")),
       0, {}, {{&ChipsetIdentity::MchBar50FC, 0x87}}, 0, 0, 0, 0},
      {"family 7, lock 0xFF passes", Profile(Host(0x1910, "0x48: 0xFED10001") + d22, QelPublic(true) + lock("FF")),
       0, {}, {{&ChipsetIdentity::MchBar50FC, 0xFF}}, 0xC9, 0, 0, 0},
      {"family 7, lock 0x07 fails", Profile(Host(0x1910, "0x48: 0xFED10001") + d22, QelPublic(true) + lock("07")),
       0, {}, {{&ChipsetIdentity::MchBar50FC, 0x07}}, 0xC9, 0, 0, 0x100000000000},
      {"family 6, lock 0x86 fails and QEL disabled",
       Profile(Host(0x1604, "0x48: 0xFED10001") + d22, QelPublic(false) + lock("86")), 0, {},
       {{&ChipsetIdentity::MchBar50FC, 0x86}, {&ChipsetIdentity::QelEnable, 0}}, 0xC9, 0, 0x100,
       0x100000000000},
      {"family 5, MCHBAR disabled: MchBar 0, QEL enable still read",
       Profile(Host(0x0A00, "0x48: 0xFED10000") + d22, QelPublic(false) + lock("87")), 0, {},
       {{&ChipsetIdentity::MchBar, 0}, {&ChipsetIdentity::MchBar50FC, 0},
        {&ChipsetIdentity::QelEnable, 0}},
       0xC9, 0x400, 0x100, 0},
      {"family 4 does not read B0:D22:F0",
       Profile(Host(0x0C00, "0x48: 0xFED10001") + d22, QelPublic(true) + lock("87")), 0, {},
       {{&ChipsetIdentity::MchBar50FC, 0x87}}, 0, 0, 0, 0},
      {"PCH family 0, bit 30 set", Profile(Lpc(0x3B00, "0xE8: 0x40000000, 0xE4: 0x00000010")), 0,
       {}, {{&ChipsetIdentity::PchLpcE8, 0x40000000}, {&ChipsetIdentity::PchLpcE4, 0x10}}, 0, 0, 0,
       0},
      {"PCH family 0, bit 30 clear", Profile(Lpc(0x3B16, "0xE8: 0xBFFFFFFF")), 0, {},
       {{&ChipsetIdentity::PchLpcE8, 0xBFFFFFFF}}, 0, 0, 0x200, 0},
      {"PCH family 1 window", Profile(Lpc(0x1C42, "", ", feature-window: {data: {0: 0xFFFFFFFF, 4: 0xFFFFFFFF}}")),
       0, {}, {{&ChipsetIdentity::PchFeatureBits, 0x40000010}}, 0, 0, 0, 0},
      {"PCH family 2 window answers for the index written",
       Profile(Lpc(0x1E60, "", ", feature-window: {index: 4, data: {0: 0x40000000, 4: 0x10}}")), 0,
       {}, {{&ChipsetIdentity::PchFeatureBits, 0}}, 0, 0, 0x200, 0},
      {"PCH family 3 reads nothing", Profile(Lpc(0x8C41, "0xE8: 0x40000000")), 0, {},
       {{&ChipsetIdentity::PchLpcE8, 0}, {&ChipsetIdentity::PchFeatureBits, 0}}, 0, 0, 0, 0},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Names the case in every failure below, down to the end of this loop pass.
    SCOPED_TRACE(c.name);
    Identified run = Identify(c.yaml, c.signature, c.msrs);
    for (const auto& [field, value] : c.fields) EXPECT_EQ(run.Chipset.*field, value);
    EXPECT_EQ(run.Chipset.D22Reg6C, c.d22);
    EXPECT_EQ(run.Results.Warnings, c.warnings);
    // Bit 0x100 stands for QEL not enabled and is reached from different sources: the device 8 or
    // 20 registers in family 0, MCHBAR bit 0 in family 1, the public register in families 5 and 6.
    // Bit 0x200 is the PCH's, set when its bit 30 reads 0.
    EXPECT_EQ(run.Results.Errors, c.errors);
    EXPECT_EQ(run.Results.Errors2, c.errors2);
    // The message is evaluated only when the check fails, so the first element is not touched
    // while the list is empty.
    EXPECT_TRUE(run.Sim->Faults().empty()) << run.Sim->Faults()[0];
  }
}

// The window takes an index at 0xE4 and then answers for that index. Bit 4 is taken from index 0
// and bit 30 from index 4: in the family 2 case above the two values are swapped, and the result
// is 0.
TEST(IdentifyChipset, PchFeatureWindowWritesZeroThenFourAndLeavesIndexAtFour) {
  for (uint32_t did : {0x1C42u, 0x1E40u}) {
    // The index starts at 7, a value the code does not write, so reading 4 at the end can only
    // come from the second write.
    Identified run =
        Identify(Profile(Lpc(did, "", ", feature-window: {index: 7, data: {4: 0x40000000}}")));
    const auto& writes = run.Sim->Writes();
    ASSERT_EQ(writes.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(writes[i].target, sim::WriteRecord::Target::Pci);
      EXPECT_EQ(writes[i].address, kPchIndexCompact);
      EXPECT_EQ(writes[i].width, 4u);
    }
    EXPECT_EQ(writes[0].value, 0u);
    EXPECT_EQ(writes[1].value, 4u);
    EXPECT_EQ(run.Sim->PciConfigRead32(0, 31, 0, 0xE4), 4u);
  }
  // No other PCH family touches the window.
  for (uint32_t did : {0x3B00u, 0x8C41u, 0x9CC9u, 0xFFFFu}) {
    // 0xFFFF is an unknown ID on a bridge that is present. The index must still be the 7 it
    // started with.
    Identified run = Identify(Profile(Lpc(did, "", ", feature-window: {index: 7}")));
    EXPECT_TRUE(run.Sim->Writes().empty()) << Hex(did);
    EXPECT_EQ(run.Sim->PciConfigRead32(0, 31, 0, 0xE4), 7u);
  }
}

// ---- the section ----

const std::string kStars = "********************************************\n";
// Built from kStars, which must stay defined above it: globals of one source file are initialised
// in the order they appear.
const std::string kHeader = "\n[[WHITE]]" + kStars +
                            "*            Chipset Information           *\n" + kStars +
                            "[[LIGHTGRAY]]";

// No profile is needed, because the expected lines follow from the identity passed in.
std::string Section(const ChipsetIdentity& chipset) {
  auto platform = test::MakePlatform();
  platform->LocateTextOutput();
  ShowChipsetSection(*platform, chipset);
  return test::Transcript(*platform);
}

// The families are set apart from the device IDs, so 0x1910 can go with family 4 or 777: the lines
// printed follow the family fields. Other fields start at 0.
ChipsetIdentity Identity(uint64_t mchFamily, uint64_t pchFamily) {
  ChipsetIdentity c{};
  c.MchDid = 0x1910;
  c.MchRid = 0x7;
  c.PchDid = 0x1E44;
  c.PchRid = 0x4;
  c.MchFamily = mchFamily;
  c.PchFamily = pchFamily;
  return c;
}

const std::string kIdLines =
    "MCH DID                                     = 0x1910\n"
    "MCH RID                                     = 0x7\n"
    "PCH DID                                     = 0x1E44\n"
    "PCH RID                                     = 0x4\n";

TEST(ShowChipsetSection, PrintsTheLinesOfEachFamily) {
  struct Case {
    const char* name;
    ChipsetIdentity chipset;
    std::string lines;  // after the four ID lines
  };
  // Bits 30 and 4 of PchFeatureBits become the two PCH lines, so 0x40000010 prints 1 and 1. McDpr
  // has a bit above the low 32 and prints as 0x7B800033.
  ChipsetIdentity f7 = Identity(7, 2);
  f7.QelEnable = 1;
  f7.MchBar = 0xFED10000;
  f7.MchBar50FC = 0x1200000087;  // only the low 32 bits print
  f7.McDpr = 0x17B800033;
  f7.TsegBase = 0x7B800001;
  f7.D22Reg6C = 0xC9;
  f7.PchFeatureBits = 0x40000010;
  // A copy that keeps MchBar and the lock value, so the missing lock line can only be due to the
  // family.
  ChipsetIdentity f2 = f7;
  f2.MchFamily = 2;
  f2.PchFeatureBits = 0x40000000;
  ChipsetIdentity f4 = Identity(4, 1);
  f4.MchBar50FC = 0x87;  // MchBar 0: MCHBAR disabled, no lock line
  f4.PchFeatureBits = 0x10;
  // Inverted masks such as 0xFFFFFFDF set each bit but the one under test, so a 0 in the output
  // shows that no other bit is looked at.
  ChipsetIdentity f0 = Identity(0, 0);
  f0.ImcCfgD8 = 0xFFFFFFDF;  // bit 5 clear
  f0.ImcCfgD4 = 0x40;
  f0.PchLpcE8 = 0x40000000;
  f0.PchLpcE4 = 0xFFFFFFEF;  // bit 4 clear
  ChipsetIdentity f1 = Identity(1, 3);
  f1.MchProductionKey = 1;
  f1.MchQelEnable = 0;
  const std::vector<Case> cases = {
      {"family 7, PCH family 2", f7,
       "QEL Enable                                  = 1\n"
       "MCHBAR + 0x50FC                             = 0x87\n"
       "B0:D0:F0:0x5C                               = 0x7B800033\n"
       "B0:D0:F0:0xB8                               = 0x7B800001\n"
       "B0:D22:F0:0x6C                             = 0xC9\n"
       "PCH: QEL Enable                             = 1\n"
       "PCH: QEL Debug Disable                      = 1\n"},
      {"family 2 has no lock line", f2,
       "QEL Enable                                  = 1\n"
       "B0:D0:F0:0x5C                               = 0x7B800033\n"
       "B0:D0:F0:0xB8                               = 0x7B800001\n"
       "B0:D22:F0:0x6C                             = 0xC9\n"
       "PCH: QEL Enable                             = 1\n"
       "PCH: QEL Debug Disable                      = 0\n"},
      {"family 4 with MCHBAR disabled, PCH family 1", f4,
       "QEL Enable                                  = 0\n"
       "B0:D0:F0:0x5C                               = 0x0\n"
       "B0:D0:F0:0xB8                               = 0x0\n"
       "B0:D22:F0:0x6C                             = 0x0\n"
       "PCH: QEL Enable                             = 0\n"
       "PCH: QEL Debug Disable                      = 1\n"},
      {"family 0, PCH family 0", f0,
       "QEL disable                                 = 0\n"
       "QEL Production                              = 1\n"
       "QEL Enabled PCH                             = 1\n"
       "PCH Production Bit                          = 0\n"},
      {"family 1, PCH family 3", f1,
       "QEL Production Key                          = 1\n"
       "MCH: QEL Enable                             = 0\n"},
      {"unknown MCH and PCH", Identity(777, 777), ""},
      {"unknown MCH, PCH family 0", Identity(777, 0),
       "QEL Enabled PCH                             = 0\n"
       "PCH Production Bit                          = 0\n"},
  };
  for (const Case& c : cases) {
    // Comparing the whole transcript also catches lines that are extra, missing or out of order.
    EXPECT_EQ(Section(c.chipset), kHeader + kIdLines + c.lines) << c.name;
  }
}

}  // namespace
}  // namespace q64
