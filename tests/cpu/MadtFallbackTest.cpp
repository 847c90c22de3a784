// Without MP services the processor count and the ILP's position come from
// the MADT: which structures count, and the guards of the walk.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cpu/Processors.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// A platform without MP services whose program runs on a processor of APIC
// ID `ownApicId`; `madt` holds the keys of the MADT entry.
std::string Profile(uint32_t ownApicId, const std::string& madt) {
  return "format: 1\nfirmware:\n  mp-services: none\n"
         "memory:\n  - base: 0xFED30000\n    size: 0x1000\n"
         "processors:\n  list:\n    - apic-id: " +
         std::to_string(ownApicId) +
         "\n"
         "acpi:\n  tables:\n    - signature: APIC\n" +
         madt;
}

struct Fallback {
  uint32_t status;
  uint64_t count, ilp;
  uint8_t noMp;
  std::vector<std::string> faults;
  size_t outstanding;
};

Fallback Collect(const std::string& yaml) {
  auto sim = test::MakePlatform(yaml);
  Fallback f{};
  ProcessorTable table{};
  sim->RunGuarded([&] {
    f.status = CollectProcessors(*sim, table);
    return 0;
  });
  f.count = table.ProcessorCount;
  f.ilp = table.IlpIndex;
  f.noMp = table.NoMpServices;
  ReleaseProcessors(*sim, table);
  f.faults = sim->Faults();
  f.outstanding = sim->OutstandingAllocations();
  return f;
}

TEST(CollectProcessorsFromMadt, CountsEnabledLocalApicsAndFindsTheIlp) {
  struct Case {
    const char* name;
    uint32_t own;
    std::string madt;
    uint64_t count, ilp;
  };
  // Local APIC structure (type 0, length 8): processor ID, APIC ID, flags.
  const Case cases[] = {
      {"two enabled entries and a disabled one before the ILP's: index 2", 3,
       "      processors:\n        - {apic-id: 0}\n        - {apic-id: 1, enabled: false}\n"
       "        - {apic-id: 2}\n        - {apic-id: 3}\n        - {apic-id: 4}\n",
       4, 2},
      {"no enabled entry has the own APIC ID: index stays 0", 9,
       "      processors:\n        - {apic-id: 0}\n        - {apic-id: 1}\n        - {apic-id: 9, "
       "enabled: false}\n",
       2, 0},
      {"other types do not count (I/O APIC, x2APIC of the own ID)", 5,
       "      processors:\n        - {apic-id: 0}\n        - {apic-id: 5}\n"
       "      structures:\n        hex: |\n"
       "          01 0C 08 00 00 00 C0 FE  00 00 00 00\n"
       "          09 10 00 00 05 00 00 00  01 00 00 00 07 00 00 00\n",
       2, 1},
      {"a structure of length 0 ends the walk", 7,
       "      processors:\n        - {apic-id: 0}\n"
       "      structures:\n        hex: '00 00 00 00 00 00 00 00  00 08 01 07 01 00 00 00'\n",
       1, 0},
      {"a structure past the table's Length is not read", 2,
       "      length: 64\n"  // 44 + two structures + 4 bytes of the third
       "      processors:\n        - {apic-id: 0}\n        - {apic-id: 1}\n        - {apic-id: "
       "2}\n",
       2, 0},
      {"a structure whose length byte reaches past the Length", 3,
       "      processors:\n        - {apic-id: 0}\n"
       "      structures:\n        hex: '00 FF 01 03 01 00 00 00'\n",
       1, 0},
      {"a local APIC structure too short for its flags is skipped", 4,
       "      processors:\n        - {apic-id: 0}\n"
       "      structures:\n        hex: '00 02  00 08 02 04 01 00 00 00'\n",
       2, 1},
      {"a Length below the header's: no structures at all", 0,
       "      length: 40\n      processors:\n        - {apic-id: 0}\n", 0, 0},
  };
  for (const Case& k : cases) {
    Fallback f = Collect(Profile(k.own, k.madt));
    EXPECT_EQ(f.status, 0u) << k.name;
    EXPECT_EQ(f.noMp, 1) << k.name;
    EXPECT_EQ(f.count, k.count) << k.name;
    EXPECT_EQ(f.ilp, k.ilp) << k.name;
    EXPECT_TRUE(f.faults.empty()) << k.name << ": " << f.faults[0];
    EXPECT_EQ(f.outstanding, 0u) << k.name;
  }
}

TEST(CollectProcessorsFromMadt, NoMadtEndsTheProgram) {
  auto sim = test::MakePlatform(
      "format: 1\nfirmware:\n  mp-services: none\n"
      "memory:\n  - base: 0xFED30000\n    size: 0x1000\n"
      "acpi:\n  tables:\n    - signature: DMAR\n");
  sim::RunResult result = test::RunProgram(*sim, {});
  EXPECT_EQ(result.ending, sim::RunResult::Ending::Exited);
  EXPECT_EQ(result.status, 1u);
  std::string text = test::Transcript(*sim);
  EXPECT_NE(
      text.find("Collecting CPU...ERROR: ACPI MADT table not found and MpService not present.\n"),
      std::string::npos)
      << text;
  EXPECT_EQ(sim->OutstandingAllocations(), 0u);
}

// Everything a whole run on the reference platform writes, outside the TPM
// interface registers (0xFED40000-0xFED44FFF), which the TPM tests audit:
// 0 to IA32_BIOS_SIGN_ID on every processor as it is described, CR4.SMXE on
// every processor that executes GETSEC, and the PCH feature index register,
// 0 then 4.
TEST(WholeRun, WritesOnlyWhatTheDesignAllows) {
  auto sim = test::MakePlatform("base: reference\nformat: 1\n");
  sim::RunResult result = test::RunProgram(*sim, {"-c:A"});
  ASSERT_EQ(result.ending, sim::RunResult::Ending::Returned);
  std::vector<std::string> writes;
  for (const sim::WriteRecord& w : sim->Writes()) {
    if (w.target == sim::WriteRecord::Target::Memory && w.address >= 0xFED40000 &&
        w.address <= 0xFED44FFF) {
      continue;
    }
    std::ostringstream s;
    s << "P" << w.processor
      << (w.target == sim::WriteRecord::Target::Msr   ? " msr "
          : w.target == sim::WriteRecord::Target::Cr4 ? " cr4 "
          : w.target == sim::WriteRecord::Target::Pci ? " pci "
                                                      : " mem ")
      << std::hex << std::uppercase << w.address << "=" << w.value;
    writes.push_back(s.str());
  }
  // B0:D31:F0 register 0xE4 is compact address 0xF80E4.
  std::vector<std::string> expected = {"P3 pci F80E4=0", "P3 pci F80E4=4", "P3 msr 8B=0",
                                       "P3 cr4 0=4668"};
  for (int p : {0, 1, 2, 4, 5, 6, 7}) expected.push_back("P" + std::to_string(p) + " msr 8B=0");
  for (int p : {0, 1, 2, 4, 5, 6, 7}) expected.push_back("P" + std::to_string(p) + " cr4 0=4668");
  EXPECT_EQ(writes, expected);
  EXPECT_TRUE(sim->Faults().empty()) << sim->Faults()[0];
  EXPECT_EQ(sim->OutstandingAllocations(), 0u);
}

}  // namespace
}  // namespace q64
