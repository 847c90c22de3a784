/*
 * Checks the qel and heap sections of a profile, first as text and then as simulated physical
 * memory. Rejected texts go through ErrorOf and are matched by the start of their message, which
 * fixes the reported line as well as the problem. The second test builds a platform from a valid
 * text and reads registers and heap tables back at their physical addresses, including the bytes
 * at both limits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "support/SimulatedFaults.h"
#include "support/TestPlatform.h"

namespace q64::sim {
namespace {

// Returns an empty string when the text loads, which matches none of the expected messages.
std::string ErrorOf(const std::string& yaml) {
  try {
    LoadProfileText(yaml, "p.yaml", "");
  } catch (const ProfileError& e) {
    return e.what();
  }
  return "";
}

TEST(ProfileQel, RejectsBadSections) {
  struct Case {
    const char* name;
    std::string yaml;
    std::string message;  // the start of the message
  };
  const std::string qel = "qel:\n  heap-base: 0x100000\n  heap-size: 0x100\n";
  const std::vector<Case> cases = {
      {"memory over the public space",
       "memory:\n  - base: 0xFED30000\n    size: 0x1000\nqel:\n  sts: 1\n",
       "p.yaml:5: the QEL public space [0xFED30000, 0xFED3FFFF] clashes with the memory region "
       "at line 2"},
      {"memory over the last byte of the public space",
       "memory:\n  - base: 0xFED3FFFF\n    size: 1\nqel: {sts: 1}\n",
       "p.yaml:4: the QEL public space"},
      {"unknown register", "qel:\n  stss: 1\n", "p.yaml:2: unknown key 'stss' in qel"},
      {"short public key", "qel:\n  public-key: '00 01'\n", "p.yaml:2: 'public-key' must be 32 bytes"},
      {"named register by offset", "qel:\n  registers: {0x330: 1}\n",
       "p.yaml:2: register 0x330 has a key of its own"},
      {"unaligned register", "qel:\n  registers: {0x14: 1}\n",
       "p.yaml:2: a register offset must be a multiple of 8"},
      {"heap without qel", "heap:\n  bios-data: {version: 3}\n",
       "p.yaml:2: 'heap' needs a 'qel' section"},
      {"heap without a base", "qel: {heap-size: 0x100}\nheap: {}\n",
       "p.yaml:2: 'heap' needs a non-zero heap-base"},
      {"tables larger than the heap", qel + "heap:\n  bios-data: {raw: {size: 0x101}}\n",
       "p.yaml:5: the heap tables take 0x101 bytes; heap-size is 0x100"},
      {"heap over other memory",
       "memory:\n  - base: 0x1000FF\n    size: 1\n" + qel + "heap: {}\n",
       "p.yaml:7: the QEL heap [0x100000, 0x1000FF] clashes"},
      {"field the version lacks", qel + "heap:\n  os-sinit-data: {version: 4, rsdt-pointer: 1}\n",
       "p.yaml:5: 'rsdt-pointer' needs version 5 or more"},
      {"digest of the wrong length", qel + "heap:\n  sinit-mle-data: {mle-hash: '00'}\n",
       "p.yaml:5: 'mle-hash' must be 20 bytes"},
      {"unknown element key", qel + "heap:\n  bios-data: {elements: [{type: 1, majr: 1}]}\n",
       "p.yaml:5: unknown key 'majr' in bios-data element"},
  };
  for (const Case& c : cases) {
    std::string message = ErrorOf(c.yaml);
    // Comparing only the start lets a case leave out the tail of a long message. substr shortens
    // to what is there, so an empty message fails without throwing.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.name << ": " << message;
  }
}

// The registers lie at their offsets in the public space and the heap
// tables back to back at HEAP.BASE, with their size fields.
TEST(ProfileQel, BytesWhereTheProgramReadsThem) {
  auto platform = test::MakePlatform(
      "qel: {sts: 0x11, errorcode: 0xC0000001, heap-base: 0x200000, heap-size: 0x100,"
      " registers: {0x10: 0x1}}\n"
      "heap:\n"
      "  bios-data: {version: 4, elements: [{type: 2, acms: [0xFFE40000]}]}\n"
      "  os-mle-data: {body: {hex: 'AB'}, size-field: 0x30}\n");
  EXPECT_EQ(platform->PhysRead8(0xFED30000), 0x11);
  // 'errorcode' has a key of its own and lands at offset 0x30, while offset 0x10 on the next line
  // is filled through the generic 'registers' map.
  EXPECT_EQ(platform->PhysRead64(0xFED30030), 0xC0000001u);
  EXPECT_EQ(platform->PhysRead64(0xFED30010), 1u);
  EXPECT_EQ(platform->PhysRead64(0xFED30300), 0x200000u);
  EXPECT_EQ(platform->PhysRead64(0xFED3FFF8), 0u);  // the whole 64 KB space decodes
  // BiosData: size 8 + 0x24 + element (8 + 4 + 8) + terminator 8.
  EXPECT_EQ(platform->PhysRead64(0x200000), 0x48u);
  // The size field takes the first 8 bytes, so the version lies at offset 8.
  EXPECT_EQ(platform->PhysRead32(0x200008), 4u);
  // The first element starts after the size field and the 0x24 fixed bytes: 0x200000 + 8 + 0x24 =
  // 0x20002C. It holds type, size, ACM count and then one 64-bit address, 0x14 bytes in all.
  EXPECT_EQ(platform->PhysRead32(0x20002C), 2u);
  EXPECT_EQ(platform->PhysRead32(0x200030), 0x14u);
  EXPECT_EQ(platform->PhysRead32(0x200034), 1u);
  EXPECT_EQ(platform->PhysRead64(0x200038), 0xFFE40000u);
  // The terminator read as one little-endian 64-bit value: type 0 in the low half and size 8 in
  // the high half.
  EXPECT_EQ(platform->PhysRead64(0x200040), 0x800000000ull);
  // The next table starts right after BiosData, at 0x200000 + 0x48. Its one-byte body would make a
  // size of 9, but 'size-field' overrides that with 0x30.
  EXPECT_EQ(platform->PhysRead64(0x200048), 0x30u);  // OsMleData's size, as given
  EXPECT_EQ(platform->PhysRead8(0x200050), 0xAB);
  EXPECT_EQ(platform->PhysRead8(0x2000FF), 0);  // the heap is HEAP.SIZE long
  EXPECT_TRUE(platform->Faults().empty());
  // The read below is one byte past the heap's end and faults on purpose, so it is announced
  // first. The check that there are no faults must come before it.
  test::ExpectSimulatedFaults();
  platform->PhysRead8(0x200100);
  EXPECT_EQ(platform->Faults().size(), 1u);
}

}  // namespace
}  // namespace q64::sim
