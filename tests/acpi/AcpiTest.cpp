/*
 * Checks how firmware tables are found in simulated physical memory: the RSDP search, the table
 * lookups through the XSDT and the RSDT, and the copying of the DMAR. A case is a YAML description
 * of a machine plus the expected result; the test builds a new platform from it, calls the
 * function and compares. Cases share no platform, so one leaves nothing behind for the next. The
 * platform's fault list must then be empty, which catches a function that answers correctly but
 * read memory the machine does not hold.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "acpi/Acpi.h"
#include "report/Results.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// Same byte order as the word PhysRead32 returns for the first four bytes of a table; the address
// wrap test below relies on that.
constexpr uint32_t kApic = AcpiSignature("APIC");
constexpr uint32_t kDmar = AcpiSignature("DMAR");

// The body must be indented as content of the acpi section. The format line is 10 characters with
// its newline: cases that need a memory or pool section ahead of acpi write their own format line
// and cut this one off with substr(10).
std::string Acpi(const std::string& body) { return "format: 1\nacpi:\n" + body; }

// Two tables told apart by the word at offset 36 (the MADT's local APIC
// address): one listed only in the XSDT, one only in the RSDT.
const std::string kSplitTables =
    "  tables:\n"
    "    - {signature: APIC, local-apic-address: 0xAAAA0000, listed-in: [xsdt]}\n"
    "    - {signature: APIC, local-apic-address: 0xBBBB0000, listed-in: [rsdt]}\n";

// Turns the bool and out-parameter into one value, so that "not found" compares as nullopt and the
// address is not looked at after a failure.
std::optional<uint64_t> FindRsdp(sim::SimPlatform& platform) {
  uint64_t address = 0;
  if (!AcpiFindRsdp(platform, &address)) return std::nullopt;
  return address;
}

// The EBDA's segment is the word at 0x40E, and its base is that word times 16: 0x9FC0 gives
// 0x9FC00, so offset 0x20 expects 0x9FC20, and 0xFFFF with offset 0x3F0 gives 0xFFFF0 + 0x3F0 =
// 0x1003E0. The misses sit just outside a limit: 0xE0008 is half a slot off the grid, and 0xA0000
// is 0x9FC00 + 0x400, the first slot after the scanned KiB.
TEST(AcpiFindRsdp, SearchesBiosAreaThenEbdaThenConfigurationTable) {
  struct Case {
    const char* name;
    std::string yaml;
    std::optional<uint64_t> rsdp;
  };
  const std::vector<Case> cases = {
      {"BIOS area, default place", Acpi("  rsdp: {location: bios, config-table: false}\n"),
       0xF0000},
      {"BIOS area, first slot",
       Acpi("  rsdp: {location: bios, address: 0xE0000, config-table: false}\n"), 0xE0000},
      {"BIOS area, last slot",
       Acpi("  rsdp: {location: bios, address: 0xFFFF0, config-table: false}\n"), 0xFFFF0},
      {"EBDA base + 0x20",
       Acpi("  rsdp: {location: ebda, ebda-segment: 0x9FC0, ebda-offset: 0x20, config-table: "
            "false}\n"),
       0x9FC20},
      {"EBDA, last slot of its first KiB",
       Acpi("  rsdp: {location: ebda, ebda-segment: 0xFFFF, ebda-offset: 0x3F0, config-table: "
            "false}\n"),
       0x1003E0},
      {"only the configuration table", Acpi("  rsdp: {location: config-table}\n"), 0x7FFE0000},
      {"configuration table knows it only under the ACPI 1.0 GUID",
       Acpi("  rsdp: {location: config-table, revision: 0}\n"), std::nullopt},
      {"the BIOS area wins over the EBDA",
       "format: 1\nmemory:\n  - {base: 0x40E, hex: 'C0 9F'}\n  - {base: 0x9FC00, text: 'RSD PTR "
       "'}\n" +
           Acpi("  rsdp: {location: bios, address: 0xFFFF0, config-table: false}\n").substr(10),
       0xFFFF0},
      {"a signature off the 16-byte grid is not found",
       "format: 1\nmemory:\n  - {base: 0xE0008, text: 'RSD PTR '}\n", std::nullopt},
      {"the EBDA scan covers only its first KiB",
       "format: 1\nmemory:\n  - {base: 0x40E, hex: 'C0 9F'}\n  - {base: 0xA0000, text: 'RSD PTR "
       "'}\n",
       std::nullopt},
      {"no ACPI at all", "format: 1\n", std::nullopt},
  };
  // Firmware lists the RSDP in the configuration table too; the cases of
  // the legacy places leave that out so that only the scans can find it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = test::MakePlatform(c.yaml);
    EXPECT_EQ(FindRsdp(*platform), c.rsdp);
    // The message after << is evaluated only when the expectation fails, so Faults()[0] is not
    // reached with an empty list.
    EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  }
}

struct Lookup {
  std::optional<uint32_t> any;   // AcpiFindTable: the word at +36 of the table found
  std::optional<uint32_t> rsdt;  // AcpiFindTableRsdt likewise
};

// Both lookups share the variable table, but it is read only after a lookup succeeded, so a
// leftover address from the first cannot pass for a result of the second.
Lookup FindBoth(sim::SimPlatform& platform, uint32_t signature) {
  Lookup result;
  uint64_t table = 0;
  if (AcpiFindTable(platform, signature, &table)) result.any = platform.PhysRead32(table + 36);
  if (AcpiFindTableRsdt(platform, signature, &table)) result.rsdt = platform.PhysRead32(table + 36);
  return result;
}

// The short Lengths follow from the 36-byte header. RSDT entries are 4 bytes, so Length 39 holds 3
// bytes of the first one; XSDT entries are 8 bytes, so Length 43 holds 7. Neither makes a whole
// entry, and the table counts as empty. When the XSDT yields nothing the general lookup falls back
// to the RSDT, while the RSDT lookup never gains an answer from the XSDT.
TEST(AcpiFindTable, WalksXsdtFirstThenRsdtAndTheRsdtLookupOnlyTheRsdt) {
  // These match the two addresses in kSplitTables, so the value found tells which list led to the
  // table.
  constexpr uint32_t kX = 0xAAAA0000;
  constexpr uint32_t kR = 0xBBBB0000;
  struct Case {
    const char* name;
    std::string yaml;
    std::optional<uint32_t> any;
    std::optional<uint32_t> rsdt;
  };
  const std::vector<Case> cases = {
      {"revision 2: the XSDT wins", Acpi(kSplitTables), kX, kR},
      {"only in the RSDT",
       Acpi("  tables:\n    - {signature: APIC, local-apic-address: 0xBBBB0000, listed-in: "
            "[rsdt]}\n"),
       kR, kR},
      {"only in the XSDT",
       Acpi("  tables:\n    - {signature: APIC, local-apic-address: 0xAAAA0000, listed-in: "
            "[xsdt]}\n"),
       kX, std::nullopt},
      {"revision 0 goes straight to the RSDT", Acpi("  rsdp: {revision: 0}\n" + kSplitTables), kR,
       kR},
      {"revision 0 ignores XsdtAddress bytes it happens to carry",
       Acpi("  base: 0x7FFE0000\n  rsdp: {revision: 0, xsdt-address: 0x7FFE0030}\n" + kSplitTables),
       kR, kR},
      {"an all-ones XsdtAddress is absent",
       Acpi("  rsdp: {xsdt-address: 0xFFFFFFFFFFFFFFFF}\n" + kSplitTables), kR, kR},
      {"a zero XsdtAddress is absent", Acpi("  rsdp: {xsdt-address: 0}\n" + kSplitTables), kR, kR},
      {"a zero RsdtAddress leaves the XSDT", Acpi("  rsdp: {rsdt-address: 0}\n" + kSplitTables), kX,
       std::nullopt},
      {"RSDT Length 0 is an empty table", Acpi("  rsdt: {length: 0}\n" + kSplitTables), kX,
       std::nullopt},
      {"RSDT Length 35 is an empty table", Acpi("  rsdt: {length: 35}\n" + kSplitTables), kX,
       std::nullopt},
      {"RSDT Length 36 is an empty table", Acpi("  rsdt: {length: 36}\n" + kSplitTables), kX,
       std::nullopt},
      {"a partial last RSDT entry is not read", Acpi("  rsdt: {length: 39}\n" + kSplitTables), kX,
       std::nullopt},
      {"XSDT Length 0: empty, so the RSDT answers", Acpi("  xsdt: {length: 0}\n" + kSplitTables),
       kR, kR},
      {"a partial last XSDT entry is not read", Acpi("  xsdt: {length: 43}\n" + kSplitTables), kR,
       kR},
      {"no RSDT and no XSDT",
       Acpi("  rsdt: {present: false}\n  xsdt: {present: false}\n" + kSplitTables), std::nullopt,
       std::nullopt},
      {"no RSDP", "format: 1\n", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = test::MakePlatform(c.yaml);
    Lookup found = FindBoth(*platform, kApic);
    EXPECT_EQ(found.any, c.any);
    EXPECT_EQ(found.rsdt, c.rsdt);
    EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  }
}

// With Length 0x100 the end would be 0xFFFFFFFFFFFFFFC0 + 0x100, which wraps to 0xC0. Entries
// start at offset 36, so the fifth is at offset 68 and wraps to address 4, where the bytes 30 00
// FE 7F form 0x7FFE0030.
TEST(AcpiFindTable, AnXsdtWhoseLengthWouldWrapTheAddressSpaceIsEmpty) {
  // The XSDT sits in the last 64 bytes of the address space and claims 256.
  // Entries past the end would wrap to address 0, where an entry names the
  // MADT (placed at base + 0x30, after the 36-byte RSDT); it must not be read.
  std::string yaml =
      "format: 1\n"
      "memory:\n"
      "  - {base: 0xFFFFFFFFFFFFFFC0, hex: '58 53 44 54 00 01 00 00', size: 0x40}\n"
      "  - {base: 0x0, hex: '00 00 00 00 30 00 FE 7F 00 00 00 00'}\n"
      "acpi:\n"
      "  base: 0x7FFE0000\n"
      "  rsdp: {xsdt-address: 0xFFFFFFFFFFFFFFC0}\n"
      "  xsdt: {present: false}\n"
      "  tables:\n"
      "    - {signature: APIC, listed-in: []}\n";
  auto platform = test::MakePlatform(yaml);
  // Makes sure the bait is in place: without a MADT at this address the lookup would fail for the
  // wrong reason and the test would prove nothing.
  ASSERT_EQ(platform->PhysRead32(0x7FFE0030), kApic);
  uint64_t table = 0;
  EXPECT_FALSE(AcpiFindTable(*platform, kApic, &table));
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
}

TEST(LocateDmar, ReturnsItsStatusesAndCopiesTheTable) {
  // Ends inside the list item, so a case can append further keys at the same six-space indent,
  // such as listed-in or length.
  const std::string dmar =
      "    - signature: DMAR\n"
      "      structures: {hex: '00 00 10 00 01 00 00 00 00 10 D9 FE 00 00 00 00'}\n";
  struct Case {
    const char* name;
    std::string yaml;
    uint32_t status;
  };
  const std::vector<Case> cases = {
      {"no RSDP", "format: 1\n", kStatusNoRsdp},
      {"no DMAR", Acpi("  tables:\n    - {signature: APIC}\n"), kStatusNoDmar},
      {"DMAR only in the XSDT", Acpi("  tables:\n" + dmar + "      listed-in: [xsdt]\n"),
       kStatusNoDmar},
      {"no memory for the copy",
       "format: 1\npool: {fail-allocations: [1]}\n" + Acpi("  tables:\n" + dmar).substr(10),
       kStatusNoMemory},
      {"found", Acpi("  tables:\n    - {signature: APIC}\n" + dmar), kStatusSuccess},
      {"copies Length bytes, not what lies beyond",
       Acpi("  tables:\n" + dmar + "      length: 48\n"), kStatusSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto platform = test::MakePlatform(c.yaml);
    DmarCopy copy{};
    EXPECT_EQ(LocateDmar(*platform, copy), c.status);
    if (c.status == kStatusSuccess) {
      uint64_t table = 0;
      // Finds the original through the RSDT, the list LocateDmar depends on: a DMAR listed only in
      // the XSDT gives kStatusNoDmar.
      ASSERT_TRUE(AcpiFindTableRsdt(*platform, kDmar, &table));
      // The expected size is the table's own Length field at offset 4. In the last case it says 48
      // although 16 bytes of structures follow, so the copy must stop at 48.
      uint32_t length = platform->PhysRead32(table + 4);
      ASSERT_NE(copy.Table, nullptr);
      EXPECT_EQ(copy.Length, length);
      std::vector<uint8_t> inMemory(length);
      platform->PhysReadBlock(table, inMemory.data(), length);
      EXPECT_EQ(std::vector<uint8_t>(copy.Table, copy.Table + copy.Length), inMemory);
      // The copy is the one allocation still held; anything more would be a leak inside
      // LocateDmar.
      EXPECT_EQ(platform->OutstandingAllocations(), 1u);
    } else {
      EXPECT_EQ(copy.Table, nullptr);
      EXPECT_EQ(copy.Length, 0u);
    }
    // Also called after a failure, when there is no copy to free, and must then leave the pointer
    // null and the allocation count at 0.
    ReleaseDmar(*platform, copy);
    EXPECT_EQ(copy.Table, nullptr);
    EXPECT_EQ(platform->OutstandingAllocations(), 0u);
    EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  }
}

}  // namespace
}  // namespace q64
