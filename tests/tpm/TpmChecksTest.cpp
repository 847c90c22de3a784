// The TPM 1.2 checks, one case per finding, on a record filled by hand and
// BIOS ACMs placed in the flash window.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "support/TestPlatform.h"
#include "tpm/Tpm.h"
#include "tpm/TpmProfiles.h"

namespace q64 {
namespace {

// Drives RunTpmChecks with a hand-made TpmState and simulated flash, then compares the four result
// words bit for bit. GoodState and the default AcmSpec agree on chipset, flags and date, so a case
// starts free of findings and then changes what it is about. AcmRegion turns a spec into module
// bytes for the YAML profile, while the list of module addresses goes to the checks directly. Two
// further tests cover the layout flag without modules and a SinitMleData that ends early.
constexpr uint16_t kChipsetId = 0xB002;
constexpr uint16_t kFlags = 0x0001;
constexpr uint32_t kDate = 0x20240115;
constexpr uint64_t kAcmA = 0xFFFE0000;
constexpr uint64_t kAcmB = 0xFFFC0000;
constexpr uint64_t kSinitMleDataBody = 0x7F000008;

struct AcmSpec {
  uint16_t chipsetId = kChipsetId;
  uint16_t flags = kFlags;
  uint32_t date = kDate;
  // By the cases below, the new AUX layout needs version 4 and a list that holds 0x000306C0;
  // version 3 with the same list keeps the old one.
  uint8_t infoVersion = 3;
  std::vector<uint32_t> fms{0x000206A0};
  uint32_t listOffset = 0x500;
  uint32_t count = 0;  // 0: the number of fms entries
  // HeaderLen and ScratchSize; 0 and 0 describe no layout and keep the
  // table at 0x4C0.
  uint32_t headerLen = 0, scratchSize = 0;
};

// Writes the low byte first, so 0x8086 becomes 86 80 00 00. The four bytes from the offset on must
// lie within the vector.
void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A module image of 0x800 bytes with the fields the checks read.
std::string AcmRegion(uint64_t base, const AcmSpec& a) {
  std::vector<uint8_t> b(0x800, 0);
  Le32(b, 0x00, 2);
  Le32(b, 0x10, 0x8086);
  Le32(b, 0x18, 0x800 / 4);
  b[0x0C] = a.chipsetId & 0xFF;
  b[0x0D] = a.chipsetId >> 8;
  b[0x0E] = a.flags & 0xFF;
  b[0x0F] = a.flags >> 8;
  Le32(b, 0x14, a.date);
  Le32(b, 0x04, a.headerLen);
  Le32(b, 0x7C, a.scratchSize);
  // Both lengths count 4-byte units, so 0xE0 and 0xD0 give 0x1B0 * 4 = 0x6C0. Widening first keeps
  // the sum from wrapping at 32 bits.
  const uint64_t table = a.headerLen == 0 ? 0x4C0 : (uint64_t{a.headerLen} + a.scratchSize) * 4;
  b[table + 0x11] = a.infoVersion;
  Le32(b, table + 0x28, a.listOffset);
  // An offset of 0x7FE would need bytes up to 0x802, past the 0x800 of the image, so no list is
  // written; the table still carries the offset for the checks to judge.
  if (a.listOffset + 4 <= b.size()) {
    Le32(b, a.listOffset, a.count != 0 ? a.count : static_cast<uint32_t>(a.fms.size()));
    // Entries are 24 bytes apart with the value first: with the list at 0x500 the count takes four
    // bytes, and the entries start at 0x504 and 0x51C.
    for (size_t i = 0; i < a.fms.size(); ++i) Le32(b, a.listOffset + 4 + 24 * i, a.fms[i]);
  }
  char line[64];
  std::snprintf(line, sizeof line, "    - address: 0x%llX\n      hex: '",
                static_cast<unsigned long long>(base));
  return line + test::YamlHex(b) + "'\n";
}

// A state that passes every check against ACM A with the old AUX layout.
TpmState GoodState() {
  TpmState s{};
  s.PsContent[0] = 0x01;
  s.PoContent[0] = 0x01;
  // Old layout, high byte first: bytes 4-7 hold the date 20240115, 8-9 the flags 0001 and 10-11
  // the chipset ID B002. They must equal the AcmSpec defaults, or the module no longer matches.
  const uint8_t aux[12] = {0, 0, 0, 0, 0x20, 0x24, 0x01, 0x15, 0x00, 0x01, 0xB0, 0x02};
  std::memcpy(s.AuxContent, aux, sizeof aux);
  s.AuxIndexInUse = kNvIndexAux;
  s.PermanentFlags[kPermNvLocked] = 1;
  return s;
}

// Holds the same values low byte first, with the chipset ID now before the flags. Bytes 12-13
// count too: a case that clears byte 13 expects an error.
void UseNewLayoutAux(TpmState& s) {
  const uint8_t aux[14] = {0, 0, 0, 0, 0x15, 0x01, 0x24, 0x20, 0x02, 0xB0, 0x01, 0x00, 0x00, 0x01};
  std::memcpy(s.AuxContent, aux, sizeof aux);
}

struct Expect {
  uint64_t warnings = 0, errors = 0, errors2 = 0, information = 0;
};

TEST(RunTpmChecks, Findings) {
  struct Case {
    const char* name;
    std::function<void(TpmState&)> change;
    std::vector<AcmSpec> acms;  // placed at A, then B
    uint64_t mchFamily;
    std::string sts;         // QEL.STS byte
    std::string sinitMle;    // hex of the SinitMleData body, "" for none
    Expect expect;
    bool newLayout;
  };
  AcmSpec plain;
  AcmSpec other = plain;
  other.date = 0x20200101;
  AcmSpec modern = plain;
  modern.infoVersion = 4;
  modern.fms = {0x000206A0, 0x000306C0};
  AcmSpec modernV3 = modern;
  modernV3.infoVersion = 3;
  AcmSpec listOutside = modern;
  listOutside.listOffset = 0x7FE;
  // Machine D's header: HeaderLen 0xE0, ScratchSize 0xD0, table at 0x6C0.
  AcmSpec modernAt6C0 = modern;
  modernAt6C0.headerLen = 0xE0;
  modernAt6C0.scratchSize = 0xD0;
  AcmSpec hugeCount = modern;
  hugeCount.fms = {0x000206A0};
  // One real entry stands under this count, so the walk has to stop at the module's end. With
  // 0x000306C0 gone from the list, the old layout is expected.
  hugeCount.count = 0xFFFFFFFF;
  auto none = [](TpmState&) {};
  // These 20 bytes are the 12 that GoodState puts in AUX, then zeros. badId differs in the last
  // byte alone, so a comparison that stops early would miss it.
  const std::string auxId = "00 00 00 00 20 24 01 15 00 01 B0 02 00 00 00 00 00 00 00 00";
  const std::string badId = "00 00 00 00 20 24 01 15 00 01 B0 02 00 00 00 00 00 00 00 01";

  const Case cases[] = {
      {"all good", none, {plain}, 2, "00", "", {}, false},
      {"PS read failed: no content findings",
       [](TpmState& s) {
         s.PsReadResult = 2;
         std::memset(s.PsContent, 0, sizeof s.PsContent);
       },
       {plain}, 2, "00", "", {.warnings = 0x1000000}, false},
      {"PS all ones: not initialised and NPW",
       [](TpmState& s) { std::memset(s.PsContent, 0xFF, sizeof s.PsContent); },
       {plain}, 2, "00", "", {.warnings = 0x2000000 | 0x100000}, false},
      {"NPW alone", [](TpmState& s) { s.PsContent[22] = 0x02; }, {plain}, 2, "00", "",
       {.warnings = 0x100000}, false},
      {"PO read failed", [](TpmState& s) { s.PoReadResult = 2; }, {plain}, 2, "00", "",
       {.information = 0x1}, false},
      {"PO all ones", [](TpmState& s) { std::memset(s.PoContent, 0xFF, 4); }, {plain}, 2, "00", "",
       {.information = 0x2}, false},
      {"no BIOS ACM in flash", none, {}, 2, "00", "", {.errors2 = 0x1000000000}, false},
      {"no ACM, AUX all ones: old-layout test",
       [](TpmState& s) { std::memset(s.AuxContent, 0xFF, 4); }, {}, 2, "00", "",
       {.errors = 0x40000000, .errors2 = 0x1000000000}, false},
      {"two ACMs, the second matches", none, {other, plain}, 2, "00", "", {}, false},
      {"two ACMs, neither matches", none, {other, other}, 2, "00", "", {.errors2 = 0x1000000000},
       false},
      {"new layout from a version 4 ACM", UseNewLayoutAux, {modern}, 2, "00", "", {}, true},
      {"new layout, AUX bytes 12-13 wrong",
       [](TpmState& s) {
         // The layout goes first: it writes bytes 0 to 13 and would undo the change to byte 13.
         UseNewLayoutAux(s);
         s.AuxContent[13] = 0x00;
       },
       {modern}, 2, "00", "", {.errors = 0x40000000}, true},
      {"new layout from a table at 0x6C0", UseNewLayoutAux, {modernAt6C0}, 2, "00", "", {}, true},
      {"version 3 ACM keeps the old layout", none, {modernV3}, 2, "00", "", {}, false},
      {"list outside the module", none, {listOutside}, 2, "00", "", {}, false},
      {"huge count stops at the module end", none, {hugeCount}, 2, "00", "", {}, false},
      {"old AUX index on family 3", [](TpmState& s) { s.AuxIndexInUse = kNvIndexAuxOld; },
       {plain}, 3, "00", "", {.warnings = 0x80000000}, false},
      {"old AUX index on family 2", [](TpmState& s) { s.AuxIndexInUse = kNvIndexAuxOld; },
       {plain}, 2, "00", "", {}, false},
      {"both AUX indices: none in use", [](TpmState& s) { s.AuxIndexInUse = 0; }, {plain}, 3,
       "00", "", {}, false},
      {"failed AUX read of an index in use skips the AUX tests",
       [](TpmState& s) {
         s.AuxReadResult = 2;
         // With no module and an AUX of all ones, a good read would give 0x40000000 and
         // 0x1000000000, as an earlier case shows; after a failed read neither may appear.
         std::memset(s.AuxContent, 0xFF, 4);
       },
       {}, 2, "00", "", {.errors = 0x2000000}, false},
      {"both capability reads failed",
       [](TpmState& s) {
         s.PermanentFlagsReadResult = 11;
         s.VolatileFlagsReadResult = 11;
         // Both flags are set, yet with both reads failed neither the disabled nor the deactivated
         // error may join 0x8000000.
         s.PermanentFlags[kPermDisable] = 1;
         s.VolatileFlags[kVolDeactivated] = 1;
       },
       {plain}, 2, "00", "", {.errors = 0x8000000}, false},
      {"disabled", [](TpmState& s) { s.PermanentFlags[kPermDisable] = 1; }, {plain}, 2, "00", "",
       {.errors = 0x10000000}, false},
      {"disable 2 is not 'disabled'", [](TpmState& s) { s.PermanentFlags[kPermDisable] = 2; },
       {plain}, 2, "00", "", {}, false},
      {"nvLocked 0", [](TpmState& s) { s.PermanentFlags[kPermNvLocked] = 0; }, {plain}, 2, "00",
       "", {.warnings = 0x10000000}, false},
      {"nvLocked 2", [](TpmState& s) { s.PermanentFlags[kPermNvLocked] = 2; }, {plain}, 2, "00",
       "", {.warnings = 0x10000000}, false},
      {"deactivated", [](TpmState& s) { s.VolatileFlags[kVolDeactivated] = 1; }, {plain}, 2, "00",
       "", {.errors = 0x20000000}, false},
      {"PCR reads failed",
       [](TpmState& s) {
         s.Pcr17ReadResult = 10;
         s.Pcr18ReadResult = 0x26;
       },
       {plain}, 2, "00", "", {.errors = 0x80000000 | 0x100000000}, false},
      {"after a launch, BiosAcmId matches", none, {plain}, 2, "01", auxId, {}, false},
      {"after a launch, BiosAcmId differs", none, {plain}, 2, "01", badId,
       {.errors2 = 0x2000000000}, false},
      {"no launch: BiosAcmId not compared", none, {plain}, 2, "00", badId, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string yaml = "format: 1\n" + test::QelSpace(c.sts);
    std::string modules;
    FlashBiosAcmList flash{};
    const uint64_t bases[2] = {kAcmA, kAcmB};
    for (size_t i = 0; i < c.acms.size(); ++i) {
      modules += AcmRegion(bases[i], c.acms[i]);
      flash.Address[i] = bases[i];
    }
    flash.Count = c.acms.size();
    uint64_t body = 0;
    uint64_t size = 0;
    if (!c.sinitMle.empty()) {
      size = 8 + 4 + 20;
      // This continues the memory list begun by QelSpace, so it must come before the flash: key is
      // appended. The 12 zero bytes are the 8-byte size field and the 4 bytes ahead of BiosAcmId;
      // the size reaches the checks as an argument of 32.
      yaml += "  - base: 0x7F000000\n    hex: '00 00 00 00 00 00 00 00 00 00 00 00 " + c.sinitMle +
              "'\n";
      body = kSinitMleDataBody;
    }
    if (!modules.empty()) yaml += "flash:\n  modules:\n" + modules;
    auto platform = test::MakePlatform(yaml);
    TpmState state = GoodState();
    c.change(state);
    TpmModuleState module{};
    CheckResults results{};
    EXPECT_EQ(RunTpmChecks(*platform, module, state, results, c.mchFamily, flash, body, size), 0u);
    EXPECT_EQ(results.Warnings, c.expect.warnings);
    EXPECT_EQ(results.Errors, c.expect.errors);
    EXPECT_EQ(results.Errors2, c.expect.errors2);
    EXPECT_EQ(results.Information, c.expect.information);
    EXPECT_EQ(module.NewAuxLayout, c.newLayout);
    // The message is evaluated only when the check fails, so an empty list is not indexed.
    EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  }
}

TEST(RunTpmChecks, NewLayoutFlagKeepsItsValueWithoutAcms) {
  auto platform = test::MakePlatform("format: 1\n" + test::QelSpace());
  TpmModuleState module{};
  module.NewAuxLayout = true;
  TpmState state = GoodState();
  UseNewLayoutAux(state);
  CheckResults results{};
  // With no module to decide the layout, the flag set above must survive. Errors2 is left
  // unchecked, since an empty module list raises 0x1000000000 there.
  RunTpmChecks(*platform, module, state, results, 2, FlashBiosAcmList{}, 0, 0);
  EXPECT_TRUE(module.NewAuxLayout);
  EXPECT_EQ(results.Errors, 0u);  // new-layout initialisation test passed
}

// A SinitMleData whose size field ends before BiosAcmId does (here one byte
// short) has no field to compare, and nothing past the table is read.
TEST(RunTpmChecks, SinitMleDataTooShortForBiosAcmId) {
  std::string table = "00 00 00 00 00 00 00 00 00 00 00 00";
  // The filler differs from the AUX content, so a comparison made in spite of the short size would
  // raise the error.
  for (int i = 0; i < 19; ++i) table += " EE";
  // The status byte must be 01: without a launch BiosAcmId is not compared, and the size would not
  // be put to the test.
  auto platform = test::MakePlatform("format: 1\n" + test::QelSpace("01") +
                                     "  - base: 0x7F000000\n    hex: '" + table + "'\n");
  TpmModuleState module{};
  TpmState state = GoodState();
  CheckResults results{};
  RunTpmChecks(*platform, module, state, results, 2, FlashBiosAcmList{}, kSinitMleDataBody,
               8 + 4 + 19);
  // The word is masked because the empty module list sets 0x1000000000 in it as well.
  EXPECT_EQ(results.Errors2 & 0x2000000000, 0u);  // the post-SENTER AUX error
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
}

}  // namespace
}  // namespace q64

