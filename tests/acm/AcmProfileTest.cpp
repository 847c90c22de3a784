// The profile's flash part and ACM builder, and the example module files.
#include <gtest/gtest.h>

#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmTestSupport.h"
#include "platforms/profile/Profile.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// One profile that must be refused. The yaml goes after a "format: 1" line, and problem need only
// be a part of the error message.
struct BadProfile {
  const char* yaml;
  const char* problem;
};

TEST(FlashProfile, RejectsWhatNoFlashPartCouldBe) {
  // Some rows sit just past a limit. Size 0x300800 leaves 0x800 over when divided by 0x1000, and
  // the 17 bytes at 0xFFFFFFF0 end one byte above 4 GiB, where 16 would just fit.
  const std::vector<BadProfile> cases = {
      {"flash:\n  size: 0x100000\n", "out of range"},
      {"flash:\n  size: 0x300800\n", "multiple of 0x1000"},
      {"flash:\n  modules:\n    - {address: 0xFEFFF000, hex: '02'}\n", "out of range"},
      {"flash:\n  modules:\n    - {address: 0xFFFFFFF0, hex: '00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00'}\n",
       "runs past 4 GiB"},
      {"flash:\n  modules:\n    - {address: 0xFFFF0000, acm: {}}\n    - {address: 0xFFFF0100, hex: '02'}\n",
       "overlaps the module at line"},
      {"flash:\n  modules:\n    - {address: 0xFFFF0000, acm: {colour: 1}}\n", "unknown key 'colour' in acm"},
      {"flash:\n  modules:\n    - {address: 0xFFFF0000, acm: {}, hex: '00'}\n", "give either acm or hex"},
      {"flash:\n  modules:\n    - {address: 0xFFFF0000, acm: {acm-revision: [1, 2]}}\n", "list of 3 numbers"},
      {"flash:\n  modules:\n    - {address: 0xFFFF0000, acm: {key: '00 11'}, extra: 1}\n", "unknown key 'extra'"},
      {"memory:\n  - {base: 0xFFFFF000, size: 0x10}\n", "lies in the flash part"},
  };
  for (const BadProfile& c : cases) {
    try {
      sim::LoadProfileText(std::string("format: 1\n") + c.yaml, "t.yaml", "");
      // Reached only when the load did not throw. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << c.yaml << ": accepted";
    } catch (const sim::ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.problem), std::string::npos) << e.what();
      // The error must also point at a line of the text, so a zero line number fails even when the
      // message is right.
      EXPECT_GT(e.Line(), 0) << e.what();
    }
  }
}

TEST(FlashProfile, ModulesFromFieldsAndFilesReadBackAsBuilt) {
  sim::Profile profile = sim::LoadProfileText(
      "format: 1\n"
      "flash:\n"
      "  fill: 0xA5\n"
      "  modules:\n"
      "    - address: 0xFFFE0000\n"
      "      acm: {date: 0x12345678, chipsets: [{device-id: 0x1E51}]}\n"
      "files:\n"
      "  - {name: sinit.bin, acm: {acm-type: 1, size: 0x10}}\n",
      "t.yaml", "");
  // The profile is not moved in, because its Files are read again at the end of the test.
  sim::SimPlatform platform(profile);
  sim::AcmSpec spec;
  spec.Date = 0x12345678;
  // The YAML gives only the device ID, so this entry also pins down what the loader fills in:
  // vendor 0x8086 and zeros for the other two fields.
  spec.Chipsets = {{0, 0x8086, 0x1E51, 0}};
  test::Module expected = sim::BuildAcm(spec);
  // One byte longer than the module, so that a single read also covers the first fill byte after
  // it.
  test::Module read(expected.size() + 1);
  platform.PhysReadBlock(0xFFFE0000, read.data(), read.size());
  EXPECT_EQ(test::Module(read.begin(), read.end() - 1), expected);
  EXPECT_EQ(read.back(), 0xA5) << "erased flash past the module";
  EXPECT_EQ(platform.PhysRead32(0xFF000000), 0xA5A5A5A5u);
  EXPECT_TRUE(platform.Faults().empty());
  ASSERT_EQ(profile.Files.size(), 1u);
  // The information table starts at 0x4C0 and the type is at 0x10 within it, so the byte checked
  // is 0x4D0.
  EXPECT_EQ(profile.Files[0].Data[0x4C0 + 0x10], 1);
  // This is the low byte of the size field, which counts 4-byte units. 0x10 units are only 64
  // bytes, yet the byte at 0x4D0 exists, so the override changes the field and does not cut the
  // data.
  EXPECT_EQ(profile.Files[0].Data[0x18], 0x10);
}

TEST(ExampleModules, SinitForAnotherPlatformFails) {
  sim::Profile profile = sim::LoadProfileFile(std::string(Q64_SOURCE_DIR) + "/examples/acm-file.yaml");
  sim::SimPlatform platform(std::move(profile));
  AcmList list{};
  CheckResults results{};
  ASSERT_EQ(LoadAcmFile(platform, list, u"fs0:\\sinit.bin", results), 0u);
  // The reference platform's chipset and processor.
  AcmPlatformFacts facts{};
  facts.IlpSignature = 0x506E3;
  facts.PlatformId = 0x0004000000000000ull;
  facts.Didvid = 0x00011E51B002ull;
  facts.AuxFirstWord = 0xFFFFFFFF;  // AUX index not yet written
  ASSERT_EQ(VerifyAcms(platform, list, facts, results), 0u);
  // Compares the whole mask, so an additional error bit fails the test as well. The mismatches are
  // recorded here while VerifyAcms itself still returns 0.
  EXPECT_EQ(list.AcmErrorsMask[0], kAcmKeyHashMismatch | kAcmChipsetMismatch | kAcmProcessorMismatch);
  FlashBiosAcmList flash{};
  // Nothing was collected from flash, so an empty flash list is passed and only the loaded file's
  // memory has to be given back.
  ReleaseAcms(platform, list, flash);
  EXPECT_EQ(platform.OutstandingAllocations(), 0u);
}

}  // namespace
}  // namespace q64
