// The simulated PCI configuration space, low memory and ACPI tables as
// the profile describes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "support/TestPlatform.h"

namespace q64::sim {
namespace {

// Returns the loader's message for a profile it refuses, and an empty string for one it accepts.
// An accepted profile then fails the caller's comparison, since no expected message there is
// empty.
std::string ErrorOf(const std::string& yaml) {
  try {
    LoadProfileText(yaml, "p.yaml", Q64_SOURCE_DIR "/tests/platforms/sim");
  } catch (const ProfileError& e) {
    return e.what();
  }
  return "";
}

// The feature window is an index and data pair: a write to 0xE4 chooses which entry 0xE8 reads
// back. The profile starts it at index 2, which has no data and reads 0, until 4 and then 0 are
// written.
TEST(SimPci, AnswersAsConfigurationMechanismOne) {
  auto platform = test::MakePlatform(
      "pci:\n"
      "  - bus: 0\n"
      "    device: 31\n"
      "    function: 0\n"
      "    registers: {0x00: 0x1E445143, 0x08: 0x06010004}\n"
      "    feature-window: {index: 2, data: {0: 0x10, 4: 0x40000000}}\n");
  SimPlatform& p = *platform;
  EXPECT_EQ(p.PciConfigRead32(0, 30, 0, 0x00), 0xFFFFFFFFu);  // no such function
  EXPECT_EQ(p.PciConfigRead32(0, 31, 1, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0x00), 0x1E445143u);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0x02), 0x1E445143u);  // the port drops bits 1:0
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0x40), 0u);           // not implemented
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0xE4), 2u);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0xE8), 0u);  // index 2 has no data
  p.PciConfigWrite32(0, 31, 0, 0xE4, 4);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0xE8), 0x40000000u);
  p.PciConfigWrite32(0, 31, 0, 0xE4, 0);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0xE8), 0x10u);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0xE4), 0u);
  // Identification registers are read-only; the write is still logged.
  p.PciConfigWrite32(0, 31, 0, 0x00, 0);
  EXPECT_EQ(p.PciConfigRead32(0, 31, 0, 0x00), 0x1E445143u);
  // Two index writes and the ignored one to register 0, which is therefore the last entry. Its
  // logged address has the device number at bit 15, as in memory-mapped configuration space: 31 <<
  // 15 is 0xF8000.
  ASSERT_EQ(p.Writes().size(), 3u);
  EXPECT_EQ(p.Writes()[2].address, (31u << 15) | 0x00);
}

TEST(SimLowMemory, EveryPlatformHasMemoryBelowOneMegabyteAroundTheProfilesOwn) {
  auto platform = test::MakePlatform("memory:\n  - {base: 0x9FC00, hex: 'AA BB'}\n");
  EXPECT_EQ(platform->PhysRead16(0x9FC00), 0xBBAAu);
  EXPECT_EQ(platform->PhysRead64(0x0), 0u);
  EXPECT_EQ(platform->PhysRead64(0xFFFF8), 0u);
  // Straddles the start of the profile's region: a zero byte at 0x9FBFF, then AA as the high byte,
  // since reads are little-endian.
  EXPECT_EQ(platform->PhysRead16(0x9FBFF), 0xAA00u);
  EXPECT_EQ(platform->PhysRead32(0x1003F0 + 0xC), 0u);  // end of the highest EBDA's first KiB
  // Zeros alone would not show that memory answered, so the fault list must be empty too.
  EXPECT_TRUE(platform->Faults().empty());
}

// An entry with copies stands for that many consecutive local APIC
// structures, processor and APIC IDs counting up, each with the entry's flag.
TEST(ProfileAcpi, MadtProcessorCopies) {
  auto platform = test::MakePlatform(
      "acpi:\n  tables:\n    - signature: APIC\n"
      "      processors: [{apic-id: 0}, {apic-id: 4, copies: 3, enabled: false}, {apic-id: 9}]\n");
  SimPlatform& p = *platform;
  // Follows the 32-bit path from the RSDP at 0xF0000: its offset 16 holds the RSDT's address, and
  // the RSDT's entries start after a 36-byte header.
  uint64_t madt = p.PhysRead32(p.PhysRead32(0xF0000 + 16) + 36);
  ASSERT_EQ(p.PhysRead32(madt), 0x43495041u);  // "APIC"
  // 44 bytes of header, local APIC address and flags, then 1 + 3 + 1 processors of 8 bytes each.
  ASSERT_EQ(p.PhysRead32(madt + 4), 44u + 5 * 8);
  // Each structure is read as one number, low byte first: type 0, length 8, processor ID at bit
  // 16, APIC ID at bit 24, enabled flag at bit 32. The three copies take APIC IDs 4, 5 and 6 with
  // processor IDs 1 to 3, so APIC ID 9 gets processor ID 4.
  const uint64_t expected[] = {0x0000000100000800ull, 0x0000000004000800ull | 1ull << 16,
                               0x0000000005000800ull | 2ull << 16, 0x0000000006000800ull | 3ull << 16,
                               0x0000000109000800ull | 4ull << 16};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(p.PhysRead64(madt + 44 + 8 * i), expected[i]) << i;
  EXPECT_TRUE(p.Faults().empty());
}

// The tables the loader builds are what firmware would publish: lengths
// and checksums right, the root tables listing them.
TEST(ProfileAcpi, BuildsConsistentTables) {
  auto platform = test::MakePlatform(
      "acpi:\n"
      "  base: 0x7FFE0000\n"
      "  tables:\n"
      "    - signature: APIC\n"
      "      processors: [{apic-id: 0}, {apic-id: 2, enabled: false}]\n"
      "    - {signature: DMAR, structures: {hex: '00 00 10 00 01 00 00 00 00 10 D9 FE 00 00 00 "
      "00'}}\n"
      "    - {signature: SSDT, body: {text: 'x'}}\n");
  SimPlatform& p = *platform;
  // Adds bytes modulo 256. An ACPI checksum byte is chosen to bring this sum over the bytes it
  // covers to 0.
  auto sumOf = [&](uint64_t at, uint64_t length) {
    uint8_t sum = 0;
    for (uint64_t i = 0; i < length; ++i) sum = static_cast<uint8_t>(sum + p.PhysRead8(at + i));
    return sum;
  };
  constexpr uint64_t kRsdp = 0xF0000;
  ASSERT_EQ(p.PhysRead64(kRsdp), 0x2052545020445352u);  // "RSD PTR "
  // The RSDP has two checksums: one over its first 20 bytes, the ACPI 1.0 part, and one over all
  // 36.
  EXPECT_EQ(sumOf(kRsdp, 20), 0);
  EXPECT_EQ(sumOf(kRsdp, 36), 0);
  EXPECT_EQ(p.PhysRead8(kRsdp + 15), 2);
  EXPECT_EQ(p.PhysRead32(kRsdp + 20), 36u);
  uint64_t rsdt = p.PhysRead32(kRsdp + 16);
  uint64_t xsdt = p.PhysRead64(kRsdp + 24);
  EXPECT_EQ(rsdt, 0x7FFE0000u);
  ASSERT_EQ(p.PhysRead32(rsdt), 0x54445352u);  // "RSDT"
  ASSERT_EQ(p.PhysRead32(xsdt), 0x54445358u);  // "XSDT"
  // One entry for each of the three tables, 4 bytes wide here and 8 in the XSDT, which gives the
  // lengths 48 and 60 summed below.
  ASSERT_EQ(p.PhysRead32(rsdt + 4), 36u + 3 * 4);
  ASSERT_EQ(p.PhysRead32(xsdt + 4), 36u + 3 * 8);
  EXPECT_EQ(sumOf(rsdt, 48), 0);
  EXPECT_EQ(sumOf(xsdt, 60), 0);
  // In profile order: the MADT has two processors, the DMAR 48 bytes before its 16 bytes of
  // structures, and the SSDT a 36-byte header and the one byte x.
  const uint32_t expectedLengths[] = {44 + 2 * 8, 48 + 16, 37};
  for (int i = 0; i < 3; ++i) {
    uint64_t table = p.PhysRead32(rsdt + 36 + 4 * i);
    // Both root tables must list the same tables in the same order.
    EXPECT_EQ(p.PhysRead64(xsdt + 36 + 8 * i), table);
    uint32_t length = p.PhysRead32(table + 4);
    EXPECT_EQ(length, expectedLengths[i]) << i;
    EXPECT_EQ(sumOf(table, length), 0) << i;
  }
  uint64_t madt = p.PhysRead32(rsdt + 36);
  EXPECT_EQ(p.PhysRead32(madt + 36), 0xFEE00000u);
  EXPECT_EQ(p.PhysRead64(madt + 44),
            0x0000000100000800u);  // type 0, length 8, UID 0, APIC ID 0, enabled
  EXPECT_EQ(p.PhysRead64(madt + 52), 0x0000000002010800u);  // UID 1, APIC ID 2, disabled
  uint64_t found = 0;
  // Besides lying in the BIOS area, the RSDP is published in the UEFI configuration table, and
  // both routes must lead to one address.
  EXPECT_TRUE(p.ConfigTableFind(kAcpi20TableGuid, &found));
  EXPECT_EQ(found, kRsdp);
  EXPECT_TRUE(p.Faults().empty());
}

TEST(ProfileAcpi, RejectsBadSectionsWithFileAndLine) {
  struct BadCase {
    const char* name;
    std::string yaml;
    std::string message;
  };
  // Each message must start with the file and line at fault; for a function given twice that is
  // the second entry. Some range cases sit just outside the limit: device 32, APIC ID 256, and
  // three copies from 0xFE, which would need 0xFE, 0xFF and 0x100. The overlap cases rely on the
  // default addresses of the tables and the RSDP, as those profiles give none.
  const std::vector<BadCase> cases = {
      {"pci not a list", "pci: {bus: 0}\n", "p.yaml:1: 'pci' must be a list"},
      {"device out of range", "pci:\n  - {bus: 0, device: 32, function: 0}\n",
       "p.yaml:2: 'device': number 32 is out of range"},
      {"function missing", "pci:\n  - {bus: 0, device: 0}\n",
       "p.yaml:2: pci entry needs 'function'"},
      {"register beyond 0xFC",
       "pci:\n  - {bus: 0, device: 0, function: 0, registers: {0x100: 1}}\n",
       "p.yaml:2: number 0x100 is out of range 0x0 to 0xFC"},
      {"register not a dword", "pci:\n  - {bus: 0, device: 0, function: 0, registers: {0x02: 1}}\n",
       "p.yaml:2: register offsets are multiples of 4"},
      {"register value too wide",
       "pci:\n  - {bus: 0, device: 0, function: 0, registers: {0x00: 0x100000000}}\n",
       "p.yaml:2: number 0x100000000 is out of range 0x0 to 0xFFFFFFFF"},
      {"function twice",
       "pci:\n  - {bus: 0, device: 0, function: 0}\n  - {bus: 0, device: 0, function: 0}\n",
       "p.yaml:3: PCI function given twice (also at line 2)"},
      {"window register also given",
       "pci:\n  - {bus: 0, device: 31, function: 0, registers: {0xE8: 1}, feature-window: {index: "
       "0}}\n",
       "p.yaml:2: registers 0xE4 and 0xE8 belong to the feature window"},
      {"unknown pci key", "pci:\n  - {bus: 0, device: 0, function: 0, vendor: 1}\n",
       "p.yaml:2: unknown key 'vendor' in pci entry"},
      {"unknown RSDP place", "acpi:\n  rsdp: {location: rom}\n",
       "p.yaml:2: 'location' must be one of bios, ebda, config-table, not 'rom'"},
      {"BIOS address out of the area", "acpi:\n  rsdp: {address: 0xD0000}\n",
       "p.yaml:2: 'address': number 0xD0000 is out of range 0xE0000 to 0xFFFF0"},
      {"BIOS address off the grid", "acpi:\n  rsdp: {address: 0xE0008}\n",
       "p.yaml:2: 'address' must be a multiple of 16"},
      {"EBDA offset beyond the first KiB", "acpi:\n  rsdp: {location: ebda, ebda-offset: 0x400}\n",
       "p.yaml:2: 'ebda-offset': number 0x400 is out of range 0x0 to 0x3F0"},
      {"address for the EBDA", "acpi:\n  rsdp: {location: ebda, address: 0xF0000}\n",
       "p.yaml:2: 'address' is for an RSDP in the BIOS area"},
      {"signature too long", "acpi:\n  tables:\n    - {signature: APICS}\n",
       "p.yaml:3: a signature has 4 characters"},
      {"listed in an unknown table",
       "acpi:\n  tables:\n    - {signature: APIC, listed-in: [dsdt]}\n",
       "p.yaml:3: 'listed-in' names rsdt or xsdt, not 'dsdt'"},
      {"raw table with fields", "acpi:\n  tables:\n    - {signature: DMAR, hex: '44 4D 41 52'}\n",
       "p.yaml:3: 'signature' cannot go with raw bytes"},
      {"APIC ID beyond a local APIC structure",
       "acpi:\n  tables:\n    - {signature: APIC, processors: [{apic-id: 256}]}\n",
       "p.yaml:3: 'apic-id': number 256 is out of range 0x0 to 0xFF"},
      {"MADT copies past APIC ID 0xFF",
       "acpi:\n  tables:\n    - {signature: APIC, processors: [{apic-id: 0xFE, copies: 3}]}\n",
       "p.yaml:3: processor or APIC IDs of the copies run past 0xFF"},
      {"tables over a memory region",
       "memory:\n  - {base: 0x7FFE0010, size: 16}\nacpi:\n  tables:\n    - {signature: APIC}\n",
       "p.yaml:4: acpi-tables overlaps the memory region at line 2"},
      {"RSDP over a memory region", "memory:\n  - {base: 0xF0000, size: 16}\nacpi:\n  rsdp: {}\n",
       "p.yaml:4: acpi-rsdp overlaps the memory region at line 2"},
      {"config-table RSDP left out of the configuration table",
       "acpi:\n  rsdp: {location: config-table, config-table: false}\n",
       "p.yaml:2: an RSDP in the tables area is found only through the configuration table"},
      {"unknown acpi key", "acpi:\n  fadt: {}\n", "p.yaml:2: unknown key 'fadt' in acpi"},
  };
  for (const BadCase& c : cases) {
    std::string message = ErrorOf(c.yaml);
    // Compares only the beginning, so the loader may add detail after it. A message shorter than
    // expected, even an empty one, is taken at its own length and fails to match.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name << ": " << message;
  }
}

}  // namespace
}  // namespace q64::sim
