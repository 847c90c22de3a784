// Finding modules in the flash window and loading a module file.
#include <gtest/gtest.h>

#include "acm/Acm.h"
#include "acm/AcmTestSupport.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using test::MakeAcmPlatform;
using test::Module;

// Different dates give images with different contents, so a test can tell which module was copied.
Module Bios(uint32_t date = 0x20140101) {
  sim::AcmSpec spec;
  spec.Date = date;
  return sim::BuildAcm(spec);
}

// Only the two fields of the recognition rule.
Module Header(uint32_t type, uint32_t vendor) {
  // All other bytes stay zero. Both fields are stored low byte first: type 2 becomes 02 00 00 00
  // at offset 0, and vendor 0x8086 becomes 86 80 00 00 at offset 0x10.
  Module m(0x20, 0);
  for (int i = 0; i < 4; ++i) {
    m[i] = static_cast<uint8_t>(type >> (8 * i));
    m[0x10 + i] = static_cast<uint8_t>(vendor >> (8 * i));
  }
  return m;
}

struct ScanCase {
  const char* name;
  // Address and contents of each module placed in the simulated flash.
  std::vector<std::pair<uint64_t, Module>> flash;
  // Addresses expected from the scan, in the order it must report them.
  std::vector<uint64_t> found;
};

// The cases pin the edges of the scan: pages from 0xFFD01000 up to 0xFFFFF000 count, while
// 0xFFD00000 does not. In the last case three modules qualify, and the lowest, at 0xFFD80000, is
// the one left out.
TEST(FlashScan, RecognitionRuleAndWindow) {
  const std::vector<ScanCase> cases = {
      {"empty flash", {}, {}},
      {"top page", {{0xFFFFF000, Header(2, 0x8086)}}, {0xFFFFF000}},
      {"lowest page examined", {{0xFFD01000, Header(2, 0x8086)}}, {0xFFD01000}},
      {"window floor is not examined", {{0xFFD00000, Header(2, 0x8086)}}, {}},
      {"below the window", {{0xFFCFF000, Header(2, 0x8086)}}, {}},
      {"not on a page boundary", {{0xFFFE0800, Header(2, 0x8086)}}, {}},
      {"other vendor", {{0xFFFE0000, Header(2, 0x8087)}}, {}},
      {"module type 1", {{0xFFFE0000, Header(1, 0x8086)}}, {}},
      {"highest first, at most two",
       {{0xFFD80000, Header(2, 0x8086)}, {0xFFE00000, Header(2, 0x8086)},
        {0xFFFF0000, Header(2, 0x8086)}},
       {0xFFFF0000, 0xFFE00000}},
  };
  for (const ScanCase& c : cases) {
    auto platform = MakeAcmPlatform(c.flash);
    FlashBiosAcmList flash{};
    flash.Address[0] = flash.Address[1] = 0xDEAD;  // the scan clears what was there
    flash.Count = 2;
    ScanFlashAcmAddresses(*platform, flash);
    ASSERT_EQ(flash.Count, c.found.size()) << c.name;
    // Both slots are checked whatever the count, so a leftover 0xDEAD in an unused slot fails the
    // case.
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(flash.Address[i], i < c.found.size() ? c.found[i] : 0) << c.name;
    }
    // The message is evaluated only when the expectation fails, so Faults()[0] is not reached with
    // an empty list.
    EXPECT_TRUE(platform->Faults().empty()) << c.name << ": " << platform->Faults()[0];
    EXPECT_EQ(platform->AllocationCount(), 0u) << c.name << ": the scan copies nothing";
  }
}

// Three modules compete for two places. The distinct dates show that each copy holds the bytes
// from its own address, not just that two copies exist.
TEST(FindFlashAcms, CopiesTheTwoHighestModules) {
  Module low = Bios(0x1111), mid = Bios(0x2222), high = Bios(0x3333);
  auto platform = MakeAcmPlatform({{0xFFD80000, low}, {0xFFE00000, mid}, {0xFFFF0000, high}});
  AcmList list{};
  FlashBiosAcmList flash{};
  CheckResults results{};
  ASSERT_EQ(FindFlashAcms(*platform, list, flash, results), 0u);
  EXPECT_TRUE(list.FromFlash);
  ASSERT_EQ(list.Count, 2u);
  EXPECT_EQ(flash.Count, 2u);
  const Module* expected[] = {&high, &mid};
  const uint64_t addresses[] = {0xFFFF0000, 0xFFE00000};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list.FlashAddress[i], addresses[i]);
    EXPECT_EQ(flash.Address[i], addresses[i]);
    // Asserted rather than expected, so the contents are compared only when the sizes agree.
    ASSERT_EQ(list.ImageSize[i], expected[i]->size());
    EXPECT_EQ(Module(list.Image[i], list.Image[i] + list.ImageSize[i]), *expected[i]);
  }
  EXPECT_EQ(results.Warnings, 0u);
  ReleaseAcms(*platform, list, flash);
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
  // The OR is 0 only if the release cleared both addresses.
  EXPECT_EQ(flash.Address[0] | flash.Address[1], 0u);
}

// Finding no module is a warning, not a failure: the status is 0, and FromFlash is set although
// the list is empty.
TEST(FindFlashAcms, NothingFoundWarnsAndSucceeds) {
  auto platform = MakeAcmPlatform({});
  AcmList list{};
  FlashBiosAcmList flash{};
  CheckResults results{};
  EXPECT_EQ(FindFlashAcms(*platform, list, flash, results), 0u);
  EXPECT_TRUE(list.FromFlash);
  EXPECT_EQ(list.Count, 0u);
  EXPECT_EQ(results.Warnings, kWarnNoBiosAcm);
}

TEST(FindFlashAcms, CopyStopsAtFourGiB) {
  // Size x 4 says 64 KiB, but only one page lies below 4 GiB.
  sim::AcmSpec spec;
  // 0x4000 x 4 = 0x10000 bytes claimed, while 0xFFFFF000 leaves only 0x1000 below 4 GiB.
  spec.Size = 0x4000;
  Module m = sim::BuildAcm(spec);
  // Cuts only the stored bytes; the header keeps its larger size, so the copy has to do the
  // limiting itself.
  m.resize(0x1000);
  auto platform = MakeAcmPlatform({{0xFFFFF000, m}});
  AcmList list{};
  FlashBiosAcmList flash{};
  CheckResults results{};
  ASSERT_EQ(FindFlashAcms(*platform, list, flash, results), 0u);
  ASSERT_EQ(list.Count, 1u);
  EXPECT_EQ(list.ImageSize[0], 0x1000u);
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  ReleaseAcms(*platform, list, flash);
}

TEST(FindFlashAcms, AllocationFailureKeepsEarlierCopies) {
  auto platform = MakeAcmPlatform({{0xFFE00000, Bios()}, {0xFFFF0000, Bios()}});
  // Starts from the first platform's profile so that the failing one has the same flash contents.
  sim::Profile profile = platform->profile();
  // Allocations are counted from 1. The copy of the higher module succeeds and the next one fails,
  // so the entry that remains is 0xFFFF0000.
  profile.FailAllocations = {2};
  sim::SimPlatform failing(std::move(profile));
  AcmList list{};
  FlashBiosAcmList flash{};
  CheckResults results{};
  EXPECT_EQ(FindFlashAcms(failing, list, flash, results), kStatusNoMemory);
  EXPECT_EQ(list.Count, 1u);
  EXPECT_EQ(list.FlashAddress[0], 0xFFFF0000u);
  // The caller still has to release after a failure, since the first copy stays in the list.
  ReleaseAcms(failing, list, flash);
  EXPECT_EQ(failing.OutstandingAllocations(), 0u);
}

struct LoadCase {
  const char* name;
  std::string filesYaml;  // the profile's files: section
  std::u16string name16;
  // Passes a null pointer in place of name16.
  bool nullName;
  uint32_t status;
};

// Each cause must give its own status: a file that cannot be opened, one that cannot be read in
// full, and a lack of memory. A short read counts as a read error.
TEST(LoadAcmFile, FailuresToldApart) {
  const std::vector<LoadCase> cases = {
      {"loads", "  - {name: 'fs0:\\sinit.bin', hex: '02 00 00 00'}\n", u"fs0:\\sinit.bin", false, 0},
      {"no such file", "", u"fs0:\\sinit.bin", false, kStatusAcmFileOpen},
      {"name compared exactly", "  - {name: 'fs0:\\sinit.bin', hex: '00'}\n", u"fs0:\\SINIT.bin",
       false, kStatusAcmFileOpen},
      {"cannot open", "  - {name: a.bin, hex: '00', open-fails: true}\n", u"a.bin", false,
       kStatusAcmFileOpen},
      {"read error", "  - {name: a.bin, hex: '00 00', read-fails: true}\n", u"a.bin", false,
       kStatusAcmFileRead},
      {"short read", "  - {name: a.bin, hex: '00 00', short-by: 1}\n", u"a.bin", false,
       kStatusAcmFileRead},
      {"no memory", "  - {name: a.bin, hex: '00 00'}\npool: {fail-allocations: [1]}\n", u"a.bin",
       false, kStatusNoMemory},
      {"name the command line could not hold", "", u"", true, kStatusAcmFileOpen},
  };
  for (const LoadCase& c : cases) {
    // An empty filesYaml becomes an empty list. The text is pasted in as it stands, which lets the
    // no-memory case append a pool section after its file.
    auto platform = test::MakePlatform("format: 1\nfiles:\n" + (c.filesYaml.empty() ? "  []\n" : c.filesYaml));
    AcmList list{};
    CheckResults results{};
    uint32_t status =
        LoadAcmFile(*platform, list, c.nullName ? nullptr : c.name16.c_str(), results);
    EXPECT_EQ(status, c.status) << c.name;
    EXPECT_EQ(list.Count, c.status == 0 ? 1u : 0u) << c.name;
    EXPECT_FALSE(list.FromFlash) << c.name;
    FlashBiosAcmList flash{};
    // Also run after failed loads, where it must cope with an empty list and leave no allocation
    // behind.
    ReleaseAcms(*platform, list, flash);
    EXPECT_EQ(platform->OutstandingAllocations(), 0u) << c.name;
    // The loader reports failure through its status alone; no warning or error bit may be set.
    EXPECT_EQ(results.Warnings | results.Errors, 0u) << c.name;
  }
}

// The name is 5 + 150 + 4 = 159 characters long, so a shorter fixed buffer for FileName would show
// up as a truncated copy.
TEST(LoadAcmFile, LongNameIsKeptWhole) {
  std::u16string name = u"fs0:\\" + std::u16string(150, u'x') + u".bin";
  auto platform = MakeAcmPlatform({}, {{name, Module(0x10, 0)}});
  AcmList list{};
  CheckResults results{};
  ASSERT_EQ(LoadAcmFile(*platform, list, name.c_str(), results), 0u);
  EXPECT_EQ(std::u16string(list.FileName), name);
  EXPECT_EQ(list.ImageSize[0], 0x10u);
  FlashBiosAcmList flash{};
  ReleaseAcms(*platform, list, flash);
}

}  // namespace
}  // namespace q64
