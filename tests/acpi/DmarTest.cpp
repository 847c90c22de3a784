/*
 * Feeds hand-built DMAR tables to CheckDmar and compares the warning and error masks it sets. A
 * case names a chipset family, a table, the warnings already present and the number of graphics
 * functions; RunCases turns these into a simulated platform and a chipset identity, and Check runs
 * CheckDmar on an exact copy of the table. Most tables are well formed except for one deviation,
 * so that an expected bit can be traced to its cause. The order of the builder calls matters,
 * because CheckDmar judges a DRHD by its position in the table.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "acpi/Dmar.h"
#include "acpi/DmarBuilder.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using test::Bytes;
using test::DmarBuilder;
using test::Endpoint;
using test::ScopeSpec;

constexpr uint64_t kMchBar = 0xFED10000;
// Engine base registers as firmware programs them: address with the enable
// bit (bit 0) set.
constexpr uint64_t kHdaReg = 0xFED92001;
constexpr uint64_t kGfxReg = 0xFED90001;
constexpr uint64_t kDmiReg = 0xFED91001;
// A DRHD must carry the register value with bit 0 cleared; a table holding kHdaReg itself is
// expected to fail the base comparison.
constexpr uint64_t kHdaBase = 0xFED92000;
constexpr uint64_t kGfxBase = 0xFED90000;
constexpr uint64_t kDmiBase = 0xFED91000;
// Family 0 takes its expected base from the chipset identity and not from a register behind
// MCHBAR. Bit 0 is cleared here too, giving 0xFE711000.
constexpr uint64_t kImcRemapBar = 0xFE711001;

// A bit of the warnings mask that is passed in. RunCases also reads it to decide how platform and
// chipset are set up, so the three agree.
constexpr uint64_t kMchDisabled = 0x400;
constexpr uint64_t kMalformed = 0x20;  // errors-2

// One entry of the YAML memory list, holding the value as 8 bytes, low byte first: 0xFED92001
// becomes '01 20 D9 FE 00 00 00 00'.
std::string QwordRegion(uint64_t address, uint64_t value) {
  char line[160];
  std::string hex;
  for (int i = 0; i < 8; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", static_cast<unsigned>((value >> (8 * i)) & 0xFF));
    hex += b;
  }
  std::snprintf(line, sizeof line, "  - base: 0x%llX\n    hex: '%s'\n",
                static_cast<unsigned long long>(address), hex.c_str());
  return line;
}

// The engine base registers of the family's expected engine table, at
// their MCHBAR offsets; none when MCHBAR is disabled, so that any read of
// them is a fault.
// graphics: how many integrated graphics functions answer at 00:02.x.
std::string MchbarYaml(uint64_t family, bool mchDisabled, int graphics = 0) {
  std::string yaml = "format: 1\n";
  // The graphics functions come before the early return below because they answer whether or not
  // MCHBAR is disabled.
  if (graphics > 0) {
    yaml += "pci:\n  - {bus: 0, device: 2, function: 0, registers: {0x00: 0x19125143}}\n";
    if (graphics > 1)
      yaml += "  - {bus: 0, device: 2, function: 1, registers: {0x00: 0x19135143}}\n";
  }
  if (mchDisabled) return yaml;
  // Family 1 has three engine registers, families 2 to 7 have two and no HDA one. Other families
  // get no memory at all, so a register read for them shows up as a fault.
  if (family == 1) {
    yaml += "memory:\n" + QwordRegion(kMchBar + 0xD00, kGfxReg) +
            QwordRegion(kMchBar + 0xD40, kHdaReg) + QwordRegion(kMchBar + 0xDC0, kDmiReg);
  } else if (family >= 2 && family <= 7) {
    yaml += "memory:\n" + QwordRegion(kMchBar + 0x5400, kGfxReg) +
            QwordRegion(kMchBar + 0x5410, kDmiReg);
  }
  return yaml;
}

// Must be given the same family and mchDisabled as MchbarYaml, or CheckDmar would look for
// registers the platform does not hold. Families outside 0 to 7 get neither base.
ChipsetIdentity Chipset(uint64_t family, bool mchDisabled) {
  ChipsetIdentity chipset{};
  chipset.MchFamily = family;
  if (family == 0) chipset.ImcRemapBar = kImcRemapBar;
  // Families 2 to 7 record MCHBAR as 0 while it is disabled; family 1 keeps it.
  if (family == 1 || (family >= 2 && family <= 7 && !mchDisabled)) chipset.MchBar = kMchBar;
  return chipset;
}

// Runs CheckDmar over an exactly sized copy of the table, so that the
// sanitizers catch any read past it; the platform faults on any read of
// memory it does not hold.
CheckResults Check(const std::string& yaml, const ChipsetIdentity& chipset, const Bytes& table,
                   uint64_t warningsIn, const std::string& name) {
  auto platform = test::MakePlatform(yaml);
  // For an empty table this still yields a non-null pointer, so the empty case tests the length
  // and not a null check. The array keeps ownership; the DmarCopy below merely points into it for
  // the duration of the call.
  auto copy = std::make_unique<uint8_t[]>(table.size());
  if (!table.empty()) std::memcpy(copy.get(), table.data(), table.size());
  // The length is that of the bytes held, not the header's Length field, so a table can claim more
  // than its copy contains.
  DmarCopy dmar{copy.get(), static_cast<uint32_t>(table.size())};
  CheckResults results{};
  results.Warnings = warningsIn;
  CheckDmar(*platform, dmar, chipset, results);
  EXPECT_TRUE(platform->Faults().empty())
      << name << ": " << (platform->Faults().empty() ? "" : platform->Faults()[0]);
  // CheckDmar may read the hardware but must not change it.
  EXPECT_TRUE(platform->Writes().empty()) << name;
  return results;
}

// One path entry, so the scope is 6 + 2 = 8 bytes and a DRHD holding it is 24 bytes.
ScopeSpec IoApicScope() { return ScopeSpec{3, {{0x1E, 0x07}}, 0x08, 0xF0, std::nullopt}; }

// These three return the builder for chaining, yet can also be passed where a std::function
// returning void is wanted, since the result is then dropped.
DmarBuilder& HdaDrhd(DmarBuilder& b) { return b.Drhd(0, kHdaBase, {Endpoint(27, 0)}); }
DmarBuilder& GfxDrhd(DmarBuilder& b) { return b.Drhd(0, kGfxBase, {Endpoint(2, 0)}); }
DmarBuilder& DmiDrhd(DmarBuilder& b) { return b.Drhd(1, kDmiBase, {IoApicScope()}); }

// Family 1: HDA, GFX, DMI & PEG, then one RMRR.
Bytes Family1(
    const std::function<void(DmarBuilder&)>& hda,
    const std::function<void(DmarBuilder&)>& dmi = DmiDrhd,
    const std::function<void(DmarBuilder&)>& tail = [](DmarBuilder& b) { b.Rmrr(); }) {
  // The call order gives the positions: the first DRHD meets the HDA tests, the second the GFX
  // tests and the third the DMI & PEG tests. The tail comes last, so a case can end the table in
  // any way it needs.
  DmarBuilder b;
  hda(b);
  GfxDrhd(b);
  dmi(b);
  tail(b);
  return b.Build();
}

Bytes Family1Good() { return Family1(HdaDrhd); }

// The masks CheckDmar may set; the heap mask and information stay 0.
struct Masks {
  // Bits the check is expected to add; RunCases joins the incoming warnings to them.
  uint64_t Warnings = 0;
  uint64_t Errors = 0;
  uint64_t Errors2 = 0;
};

struct DmarCase {
  const char* name;
  uint64_t family;
  Bytes table;
  Masks expected;
  // Warnings present before the check. With kMchDisabled the platform also loses its engine
  // registers.
  uint64_t warningsIn = 0;
  int graphics = 0;  // graphics functions at 00:02.0 and 00:02.1
};

void RunCases(const std::vector<DmarCase>& cases) {
  for (const DmarCase& c : cases) {
    bool mchDisabled = (c.warningsIn & kMchDisabled) != 0;
    CheckResults got = Check(MchbarYaml(c.family, mchDisabled, c.graphics),
                             Chipset(c.family, mchDisabled), c.table, c.warningsIn, c.name);
    // Incoming warnings must survive: CheckDmar adds to the mask and does not overwrite it.
    EXPECT_EQ(got.Warnings, c.expected.Warnings | c.warningsIn) << c.name;
    EXPECT_EQ(got.Errors, c.expected.Errors) << c.name;
    EXPECT_EQ(got.Errors2, c.expected.Errors2) << c.name;
    EXPECT_EQ(got.HeapMask, 0u) << c.name;
    EXPECT_EQ(got.Information, 0u) << c.name;
  }
}

// The rest of the table is good, and an 8-byte scope keeps the DRHD at its expected 24 bytes, so
// just the scope bit can appear.
Bytes HdaWith(ScopeSpec scope) {
  return Family1([=](DmarBuilder& b) { b.Drhd(0, kHdaBase, {scope}); });
}

// A Type of 0x100 still has the low byte 0, so the walk takes the structure for a DRHD and gives
// it its position, while the type test compares both bytes and reports it. The graphics count is 0
// in these cases, so the GFX unit in the middle is not judged.
TEST(CheckDmar, HdaAndDmiPegEnginesOnFamily1) {
  ScopeSpec twoEntries = Endpoint(27, 0);
  // The scope grows to 6 + 4 = 10 bytes and the DRHD to 16 + 10 = 26, which breaks both the length
  // and the scope test.
  twoEntries.Path.push_back({27, 0});
  RunCases({
      {"well-formed family 1 table", 1, Family1Good(), {}},
      {"HDA Type high byte set",
       1,
       Family1([](DmarBuilder& b) { b.Drhd(0, kHdaBase, {Endpoint(27, 0)}, std::nullopt, 0x100); }),
       {0, 0x8000000000, 0}},
      {"HDA Length 32 with two good scopes",
       1,
       Family1([](DmarBuilder& b) {
         // 16 + 8 + 8 = 32 bytes where 24 are expected. Both scopes are good, so the length bit
         // stands alone.
         b.Drhd(0, kHdaBase, {Endpoint(27, 0), Endpoint(27, 0)});
       }),
       {0, 0x10000000000, 0}},
      {"HDA Flags 1",
       1,
       Family1([](DmarBuilder& b) { b.Drhd(1, kHdaBase, {Endpoint(27, 0)}); }),
       {0, 0x20000000000, 0}},
      {"HDA base differs",
       1,
       Family1([](DmarBuilder& b) { b.Drhd(0, kHdaBase + 0x1000, {Endpoint(27, 0)}); }),
       {0, 0x4000000000, 0}},
      {"HDA base with bit 0 set differs from the cleared register",
       1,
       Family1([](DmarBuilder& b) { b.Drhd(0, kHdaReg, {Endpoint(27, 0)}); }),
       {0, 0x4000000000, 0}},
      {"HDA scope on bus 1",
       1,
       HdaWith(ScopeSpec{1, {{27, 0}}, 0, 1, std::nullopt}),
       {0, 0x40000000000, 0}},
      {"HDA scope Enumeration ID 1",
       1,
       HdaWith(ScopeSpec{1, {{27, 0}}, 1, 0, std::nullopt}),
       {0, 0x40000000000, 0}},
      {"HDA scope Type 2 (bridge)",
       1,
       HdaWith(ScopeSpec{2, {{27, 0}}, 0, 0, std::nullopt}),
       {0, 0x40000000000, 0}},
      {"HDA scope device 28", 1, HdaWith(Endpoint(28, 0)), {0, 0x40000000000, 0}},
      {"HDA scope function 1", 1, HdaWith(Endpoint(27, 1)), {0, 0x40000000000, 0}},
      {"HDA scope of two path entries: Length 10 (and DRHD Length 26)",
       1,
       HdaWith(twoEntries),
       {0, 0x10000000000 | 0x40000000000, 0}},
      {"DMI & PEG Type high byte set",
       1,
       Family1(HdaDrhd,
               [](DmarBuilder& b) { b.Drhd(1, kDmiBase, {IoApicScope()}, std::nullopt, 0x100); }),
       {0, 0, 0x2}},
      {"DMI & PEG Flags 0",
       1,
       Family1(HdaDrhd, [](DmarBuilder& b) { b.Drhd(0, kDmiBase, {IoApicScope()}); }),
       {0, 0, 0x8}},
      {"DMI & PEG base differs",
       1,
       Family1(HdaDrhd, [](DmarBuilder& b) { b.Drhd(1, kHdaBase, {IoApicScope()}); }),
       {0, 0, 0x1}},
      {"DMI & PEG length and scopes are not tested",
       1,
       Family1(HdaDrhd,
               [](DmarBuilder& b) {
                 // Neither the 32 bytes nor the odd devices matter at this position, where Type,
                 // Flags and base decide.
                 b.Drhd(1, kDmiBase, {Endpoint(9, 9), Endpoint(1, 1)});
               }),
       {}},
      {"bad checksum",
       1,
       Family1(HdaDrhd, DmiDrhd, [](DmarBuilder& b) { b.Rmrr().BadChecksum(); }),
       {0, 0, 0x10000}},
  });
}

// Family 2: the GFX DRHD, then DMI & PEG, then an RMRR.
Bytes Family2(const std::function<void(DmarBuilder&)>& gfx,
              const std::function<void(DmarBuilder&)>& dmi = DmiDrhd) {
  // Without an HDA engine the positions move up: the first DRHD meets the GFX tests and the second
  // the DMI & PEG tests.
  DmarBuilder b;
  gfx(b);
  dmi(b);
  b.Rmrr();
  return b.Build();
}

Bytes GfxWith(std::vector<ScopeSpec> scopes, uint8_t flags = 0, uint64_t base = kGfxBase,
              uint16_t type = 0) {
  return Family2([=](DmarBuilder& b) { b.Drhd(flags, base, scopes, std::nullopt, type); });
}

// The expected Length is 16 + 8 per graphics function: 24 for one, 32 for two. Having the other of
// these two values is a warning; a third value such as 40 is an error. The first scope must name
// 2.0 and has its own error bit; a wrong second or third scope sets the next bit. The case without
// a graphics device gets nearly everything wrong on purpose, to show that the whole group is
// skipped.
TEST(CheckDmar, GfxEngine) {
  const ScopeSpec f0 = Endpoint(2, 0);
  const ScopeSpec f1 = Endpoint(2, 1);
  ScopeSpec onBus1 = f0;
  onBus1.StartBus = 1;
  constexpr uint64_t kShort = 0x100000000000;  // warnings
  constexpr uint64_t kLong = 0x200000000000;   // warnings
  RunCases({
      {"one function, Length 24", 2, GfxWith({f0}), {}, 0, 1},
      {"two functions, Length 32", 2, GfxWith({f0, f1}), {}, 0, 2},
      {"family 1 with graphics: GFX at position 2", 1, Family1Good(), {}, 0, 1},
      {"one function, Length 32: a warning, no error", 2, GfxWith({f0, f1}), {kLong, 0, 0}, 0, 1},
      {"two functions, Length 24: a warning, no error", 2, GfxWith({f0}), {kShort, 0, 0}, 0, 2},
      {"one function, Length 40: wrong length, third scope wrong",
       2,
       GfxWith({f0, f1, Endpoint(2, 2)}),
       {0, 0x800000000000 | 0x4000000000000, 0},
       0,
       1},
      {"Type high byte set", 2, GfxWith({f0}, 0, kGfxBase, 0x100), {0, 0x400000000000, 0}, 0, 1},
      {"Flags 1", 2, GfxWith({f0}, 1), {0, 0x1000000000000, 0}, 0, 1},
      {"base differs", 2, GfxWith({f0}, 0, kDmiBase), {0, 0x200000000000, 0}, 0, 1},
      {"first scope names function 1", 2, GfxWith({f1}), {0, 0x2000000000000, 0}, 0, 1},
      {"first scope on bus 1", 2, GfxWith({onBus1}), {0, 0x2000000000000, 0}, 0, 1},
      {"second scope names function 0", 2, GfxWith({f0, f0}), {0, 0x4000000000000, 0}, 0, 2},
      {"second scope is a bridge",
       2,
       GfxWith({f0, ScopeSpec{2, {{2, 1}}, 0, 0, std::nullopt}}),
       {0, 0x4000000000000, 0},
       0,
       2},
      {"no graphics device: no GFX test at all", 2, GfxWith({f1, f1, f1}, 1, 0x1, 0x100), {}, 0, 0},
      {"MCHBAR disabled: no base comparison, the rest still runs",
       2,
       GfxWith({f0}, 1, 0x1),
       {0, 0x1000000000000, 0},
       kMchDisabled,
       1},
  });
}

TEST(CheckDmar, PositionsFollowTableOrder) {
  // The all-devices unit listed first meets the GFX tests, the graphics
  // unit the DMI & PEG tests.
  Bytes swapped = Family2(DmiDrhd, GfxDrhd);
  // The unit with Flags 1 fails the GFX flag, base and first-scope tests, but its 24 bytes fit one
  // function, so no length bit. The graphics unit then fails the DMI & PEG tests with 0x8 for
  // Flags 0 and 0x1 for its base.
  RunCases({
      {"family 2, DRHD with Flags 1 first",
       2,
       swapped,
       {0, 0x1000000000000 | 0x200000000000 | 0x2000000000000, 0x8 | 0x1},
       0,
       1},
  });
}

// The second register holds 0x1, which is 0 once bit 0 is cleared. The DRHD's base is 0 as well,
// so a plain comparison would find them equal; the disabled-engine bit 0x10 must be set all the
// same.
TEST(CheckDmar, DisabledEngineBase) {
  // The register reads 0: the engine is disabled, whatever the DRHD says.
  std::string yaml = "format: 1\nmemory:\n" + QwordRegion(kMchBar + 0x5400, kGfxReg) +
                     QwordRegion(kMchBar + 0x5410, 0x1);
  DmarBuilder b;
  GfxDrhd(b);
  b.Drhd(1, 0, {IoApicScope()});
  CheckResults got = Check(yaml, Chipset(2, false), b.Build(), 0, "disabled");
  EXPECT_EQ(got.Errors2, 0x10u);
  EXPECT_EQ(got.Errors, 0u);
}

TEST(CheckDmar, MchbarDisabledSkipsBaseReadsAndComparisons) {
  // On family 1 the first unit fails the HDA flag test and the third, with Flags 0, the DMI & PEG
  // one. On family 2 the second unit stands at the DMI & PEG position, so its Flags 0 cause the
  // 0x8, and the third is beyond the positions whatever dmiFlags says. None of the bases matches a
  // register, so a comparison made by mistake would show as an extra bit.
  auto wrongBases = [](uint8_t dmiFlags) {
    DmarBuilder b;
    b.Drhd(1, 0x1234000, {Endpoint(27, 0)});  // HDA position on family 1: flag wrong
    b.Drhd(0, 0x5678000, {Endpoint(2, 0)});
    b.Drhd(dmiFlags, 0x9ABC000, {IoApicScope()});
    return b.Build();
  };
  RunCases({
      {"family 1: bases differ, only the flag tests fail",
       1,
       wrongBases(0),
       {0, 0x20000000000, 0x8},
       kMchDisabled},
      {"family 2: no base read, no disabled-base error",
       2,
       wrongBases(1),
       {0, 0, 0x8},
       kMchDisabled},
  });
}

TEST(CheckDmar, Family0AndFamiliesWithoutEngineTable) {
  // Family 0 has a single position, judged like DMI & PEG by Flags and base. The second DRHD is
  // wrong in Type and Flags and must go unnoticed.
  auto single = [](uint8_t flags, uint64_t base) {
    DmarBuilder b;
    b.Drhd(flags, base, {IoApicScope()});
    b.Drhd(7, 0x1000, {Endpoint(1, 1)}, std::nullopt, 0x200);  // second DRHD: not tested
    b.Rmrr();
    return b.Build();
  };
  // The RMRR's Type gives 0x100, which proves that the walk went past the badly typed DRHD without
  // judging it.
  auto badRmrr = [](uint8_t flags) {
    DmarBuilder b;
    b.Drhd(flags, 0xDEAD000, {Endpoint(5, 5)}, std::nullopt, 0x300);
    b.Rmrr({Endpoint(0x14, 0)}, std::nullopt, 0x101);
    return b.Build();
  };
  RunCases({
      {"family 0: Flags 1 and base = ImcRemapBar with bit 0 cleared",
       0,
       single(1, kImcRemapBar & ~1ull),
       {}},
      {"family 0: base differs", 0, single(1, kImcRemapBar), {0, 0, 0x1}},
      {"family 0: Flags 0", 0, single(0, kImcRemapBar & ~1ull), {0, 0, 0x8}},
      {"unknown MCH: DRHDs are not tested, RMRRs are", 777, badRmrr(0), {0, 0, 0x100}},
      {"family 8 has no table either", 8, badRmrr(3), {0, 0, 0x100}},
      {"unknown MCH: the checksum is tested",
       777,
       DmarBuilder().Drhd(0, 0x1000).BadChecksum().Build(),
       {0, 0, 0x10000}},
  });

  // Bit 0 cleared from 1 leaves 0, so this counts as a disabled engine (0x10) even though the
  // DRHD's base is 0 too.
  ChipsetIdentity zeroBar = Chipset(0, false);
  zeroBar.ImcRemapBar = 1;  // only the enable bit: no base
  CheckResults got = Check("format: 1\n", zeroBar,
                           DmarBuilder().Drhd(1, 0, {IoApicScope()}).Build(), 0, "zero bar");
  EXPECT_EQ(got.Errors2, 0x10u);
}

// An RMRR is right when its Length equals 24 plus the Lengths of its counted scopes. The cases fit
// one counted scope per full 8 bytes after the first 24, so 32 counts one and 40 counts two.
// Nothing is counted at Length 24, and the sum is then already correct.
TEST(CheckDmar, RmrrTypeAndSize) {
  auto withRmrr = [](const std::function<void(DmarBuilder&)>& rmrr) {
    // A structure follows the RMRR, so that a scope running past the RMRR
    // stays inside the table.
    return Family1(HdaDrhd, DmiDrhd, [&](DmarBuilder& b) {
      rmrr(b);
      b.Structure(3, Bytes(12, 0));
    });
  };
  // The scope still occupies 8 bytes; just its Length byte says 10. The sum is 24 + 10 = 34
  // against an RMRR Length of 32.
  ScopeSpec claims10 = Endpoint(0x14, 0);
  claims10.Length = 10;
  ScopeSpec six{1, {}, 0, 0, std::nullopt};
  RunCases({
      {"Length 32, one scope of 8", 1, withRmrr([](DmarBuilder& b) { b.Rmrr(); }), {}},
      {"Type high byte set",
       1,
       withRmrr([](DmarBuilder& b) { b.Rmrr({Endpoint(0x14, 0)}, std::nullopt, 0x101); }),
       {0, 0, 0x100}},
      {"Length 32 whose only scope claims 10",
       1,
       withRmrr([&](DmarBuilder& b) { b.Rmrr({claims10}, 32); }),
       {0, 0, 0x200}},
      {"Length 42 with three scopes of 6: only two are summed",
       1,
       withRmrr([&](DmarBuilder& b) {
         // Length is 24 + 18 = 42. The 18 bytes hold two full units of 8, so two scopes are
         // summed: 24 + 12 = 36, not 42.
         b.Rmrr({six, six, six});
       }),
       {0, 0, 0x200}},
      {"Length 40 with two scopes of 8",
       1,
       withRmrr([](DmarBuilder& b) {
         b.Rmrr({Endpoint(0x14, 0), Endpoint(0x1A, 0)});
       }),
       {}},
      {"no scopes: Length 24", 1, withRmrr([](DmarBuilder& b) { b.Rmrr({}); }), {}},
  });
}

TEST(CheckDmar, WalkBounds) {
  // 0x1A8 bytes: the DMI & PEG DRHD and an RMRR lie beyond offset 0xFF.
  DmarBuilder big;
  HdaDrhd(big);
  GfxDrhd(big);
  // The header's 48 bytes, two DRHDs of 24 and this structure's own 4-byte header are taken off,
  // so the next DRHD starts exactly at 0x100.
  big.Structure(2, Bytes(0x100 - 48 - 48 - 4, 0));  // ATSR padding to 0x100
  big.Drhd(0, kDmiBase, {IoApicScope()});           // Flags wrong
  big.Rmrr({Endpoint(0x14, 0)}, std::nullopt, 0x101);
  // Fills up to 0x1A8, whose low byte is 0xA8. A walk that kept the table length in one byte would
  // stop there and miss both errors placed from 0x100 on.
  big.Structure(4, Bytes(0x1A8 - 0x100 - 24 - 32 - 4, 0));
  Bytes bigTable = big.Build();
  // Guards the padding sums above, which go wrong if the size of a structure in the builder
  // changes.
  ASSERT_EQ(bigTable.size(), 0x1A8u);

  // The fillers cycle through types 2, 3 and 4, which the walk steps over. The RMRR becomes
  // structure others + 1, so 101 puts it at the last place still visited, 102, and 102 puts it one
  // beyond.
  auto afterOthers = [](int others) {
    DmarBuilder b;
    for (int i = 0; i < others; ++i) b.Structure(static_cast<uint16_t>(2 + i % 3), Bytes(4, 0));
    b.Rmrr({Endpoint(0x14, 0)}, std::nullopt, 0x101);
    return b.Build();
  };
  // Type 0x700 has the low byte 0 and so counts as a DRHD, but family 1 has three positions and
  // nothing judges a fourth.
  auto fourDrhds = [] {
    DmarBuilder b;
    HdaDrhd(b);
    GfxDrhd(b);
    DmiDrhd(b);
    b.Drhd(9, 0x1, {Endpoint(0, 0)}, std::nullopt, 0x700);  // beyond the table's positions
    return b.Build();
  };
  // Eight good RMRRs come first, so the error can come from the ninth alone and shows that RMRRs,
  // unlike DRHDs, are not limited by position.
  auto nineRmrrs = [] {
    DmarBuilder b;
    HdaDrhd(b);
    for (int i = 0; i < 8; ++i) b.Rmrr();
    b.Rmrr({Endpoint(0x14, 0)}, std::nullopt, 0x101);
    return b.Build();
  };
  // In the two cases that end the walk early, the DRHD after the stopping structure has Flags 0
  // and a wrong base. Were it reached, it would take the DMI & PEG position and set 0x8 and 0x1.
  RunCases({
      {"0x1A8-byte table is walked to its end", 1, bigTable, {0, 0, 0x8 | 0x100}},
      {"type 5 ends the walk",
       1,
       Family1(HdaDrhd, [](DmarBuilder& b) { b.Structure(5, Bytes(4, 0)).Drhd(0, 0x1); }),
       {}},
      {"type 0x1FF: the low byte 0xFF ends the walk",
       1,
       Family1(HdaDrhd, [](DmarBuilder& b) { b.Structure(0x1FF, Bytes(4, 0)).Drhd(0, 0x1); }),
       {}},
      {"RMRR as structure 102 is tested", 1, afterOthers(101), {0, 0, 0x100}},
      {"RMRR as structure 103 is not", 1, afterOthers(102), {}},
      {"a fourth DRHD is not tested", 1, fourDrhds(), {}},
      {"a ninth RMRR is tested", 1, nineRmrrs(), {0, 0, 0x100}},
  });
}

// Lengths that disagree while every byte the checks read lies inside the
// table are judged by the size and scope tests alone; errors-2 bit 0x20 is
// for what cannot be read inside the copy.
TEST(CheckDmar, InconsistentLengthsInsideTheTableAreNotMalformed) {
  // Overriding Length changes that one byte; the builder still writes all 8 bytes of the scope.
  // The DRHD therefore stays at 24 bytes and passes its length test.
  ScopeSpec scope4 = Endpoint(27, 0);
  scope4.Length = 4;
  ScopeSpec scope0 = Endpoint(0x14, 0);
  scope0.Length = 0;
  ScopeSpec claims10 = Endpoint(0x14, 0);
  claims10.Length = 10;
  ScopeSpec hdaClaims10 = Endpoint(27, 0);
  hdaClaims10.Length = 10;  // its second path entry is the next structure's Type
  RunCases({
      {"RMRR last in the table, Length 32, its only scope claiming 10",
       1,
       Family1(HdaDrhd, DmiDrhd, [&](DmarBuilder& b) { b.Rmrr({claims10}, 32); }),
       {0, 0, 0x200}},
      {"RMRR of 16 bytes: no scope is counted",
       1,
       Family1(HdaDrhd, DmiDrhd, [&](DmarBuilder& b) { b.Structure(1, Bytes(12, 0)); }),
       {0, 0, 0x200}},
      {"RMRR scope of Length 0",
       1,
       Family1(HdaDrhd, DmiDrhd, [&](DmarBuilder& b) { b.Rmrr({scope0}, 32); }),
       {0, 0, 0x200}},
      {"RMRR of Length 40 with scopes of 4 and 12: the sum matches",
       1,
       Family1(HdaDrhd, DmiDrhd,
               [&](DmarBuilder& b) {
                 // 6 bytes claiming 4; the second Length is the first
                 // scope's Start Bus byte, 12. Ten bytes of padding follow.
                 ScopeSpec four{1, {}, 0, 12, 4};
                 ScopeSpec padding{1, {{0x14, 0}, {0, 0}}, 0, 0, std::nullopt};
                 // The bytes written are 24 + 6 + 10 = 40, and the Lengths read are 24 + 4 + 12 =
                 // 40, so the RMRR passes although its scopes are not cut where the builder placed
                 // them.
                 b.Rmrr({four, padding}, 40);
               }),
       {}},
      {"HDA scope of 4 bytes", 1, HdaWith(scope4), {0, 0x40000000000, 0}},
      // The short first scope does not end the walk: the second is read 4
      // bytes on (its Type and Length are the first scope's Enumeration ID
      // and Start Bus, 0) and is wrong too.
      {"GFX first scope of 4 bytes: both scopes are judged",
       2,
       Family2([&](DmarBuilder& b) {
         ScopeSpec gfx4 = Endpoint(2, 0);
         gfx4.Length = 4;
         // 16 + 8 + 8 = 32 bytes is right for two functions, so no length warning joins the scope
         // errors.
         b.Drhd(0, kGfxBase, {gfx4, Endpoint(2, 1)});
       }),
       {0, 0x2000000000000 | 0x4000000000000, 0},
       0,
       2},
      {"HDA scope claiming 10 in a DRHD of 24, read into the next structure",
       1,
       Family1([&](DmarBuilder& b) { b.Drhd(0, kHdaBase, {hdaClaims10}, 24); }),
       {0, 0x40000000000, 0}},
  });
}

// Here a length leads outside the copy or cannot move the walk on, and errors-2 bit 0x20 must
// report it without a read past the end. Tests whose bytes were readable still count, so some
// cases expect a second bit. An HDA DRHD alone ends at 48 + 24 = 72; a scope at 64 claiming 10
// bytes ends at 74, two too far.
TEST(CheckDmar, MalformedLengthsAreReportedAndStayInsideTheCopy) {
  ScopeSpec hdaClaims10 = Endpoint(27, 0);
  hdaClaims10.Length = 10;
  ScopeSpec scope200 = Endpoint(27, 0);
  scope200.Length = 200;
  // Five path entries make 6 + 10 = 16 bytes and a DRHD of 32. That size makes room for two scopes
  // of 8, but the second would start at 48 + 16 + 16 = 80, the table's end.
  ScopeSpec scope16{1, {{27, 0}, {27, 0}, {27, 0}, {27, 0}, {27, 0}}, 0, 0, std::nullopt};
  // A badly typed RMRR after the fault shows whether the walk went on.
  auto badRmrr = [](DmarBuilder& b) { b.Rmrr({Endpoint(0x14, 0)}, std::nullopt, 0x101); };
  Bytes good = Family1Good();
  Bytes shortHeader(good.begin(), good.begin() + 40);
  // Length goes in before the checksum, which covers it. With both consistent, being shorter than
  // the header is the one thing left to report.
  test::SetLe(shortHeader, 4, 40, 4);
  test::FixChecksum(shortHeader);
  RunCases({
      {"structure of Length 0 ends the walk",
       1,
       Family1(HdaDrhd, DmiDrhd,
               [&](DmarBuilder& b) {
                 // A walk advancing by 0 would stay on this structure, so it has to stop; the RMRR
                 // behind it must not add its 0x100.
                 b.Structure(2, Bytes(4, 0), 0);
                 badRmrr(b);
               }),
       {0, 0, kMalformed}},
      {"structure shorter than its header",
       1,
       Family1(HdaDrhd, DmiDrhd,
               [&](DmarBuilder& b) {
                 // A Length of 2 does not even cover Type and Length themselves. The two raw bytes
                 // keep the RMRR from following directly.
                 b.Structure(3, {}, 2).Raw({0, 0});
                 badRmrr(b);
               }),
       {0, 0, kMalformed}},
      {"DRHD of 12 bytes takes its position but is not tested",
       1,
       Family1([](DmarBuilder& b) { b.Structure(0, Bytes(8, 0xFF)); }),
       {0, 0, kMalformed}},
      {"HDA DRHD last in the table, its scope claiming 10: the second path entry lies past it",
       1,
       DmarBuilder().Drhd(0, kHdaBase, {hdaClaims10}, 24).Build(),
       {0, 0x40000000000, kMalformed}},
      {"HDA scope reaching past the table",
       1,
       DmarBuilder().Drhd(0, kHdaBase, {scope200}).Build(),
       {0, 0x40000000000, kMalformed}},
      {"DRHD whose Length runs past the table",
       1,
       DmarBuilder().Drhd(0, kHdaBase, {Endpoint(27, 0)}, 32).Build(),
       {0, 0, kMalformed}},
      {"HDA DRHD at the table's end whose second scope lies past it",
       1,
       DmarBuilder().Drhd(0, kHdaBase, {scope16}).Build(),
       {0, 0x10000000000 | 0x40000000000, kMalformed}},
      {"last structure reaching past the table",
       1,
       Family1(HdaDrhd, DmiDrhd, [](DmarBuilder& b) { b.Rmrr({Endpoint(0x14, 0)}, 64); }),
       {0, 0, kMalformed}},
      {"RMRR scope past the table's end",
       1,
       Family1(HdaDrhd, DmiDrhd,
               [](DmarBuilder& b) {
                 ScopeSpec long20{1,
                                  {{0x14, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}},
                                  0,
                                  0,
                                  std::nullopt};
                 // The first scope ends at the table's end, so the second Length cannot be read.
                 // The sum stays unknown, and 0x20 is reported without the size bit 0x200.
                 b.Rmrr({long20});  // Length 44: two scopes counted, the second past the end
               }),
       {0, 0, kMalformed}},
      {"trailing bytes too few for a header",
       1,
       Family1(HdaDrhd, DmiDrhd,
               [](DmarBuilder& b) {
                 // The two bytes look like the Type of an RMRR, but there is no Length behind them
                 // to read.
                 b.Rmrr().Raw({1, 0});
               }),
       {0, 0, kMalformed}},
      {"table shorter than its 48-byte header", 1, shortHeader, {0, 0, kMalformed}},
      {"empty copy", 1, Bytes{}, {0, 0, kMalformed}},
      {"header Length beyond the copy: only the copy is walked",
       1,
       DmarBuilder().Drhd(0, kHdaBase, {Endpoint(27, 0)}).TableLength(0x200).Build(),
       {0, 0, kMalformed}},
  });
}

}  // namespace
}  // namespace q64
