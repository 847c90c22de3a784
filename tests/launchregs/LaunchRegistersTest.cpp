/*
 * Tests how launch registers are gathered into a snapshot and how that snapshot is judged. The
 * first test simulates registers with known values and checks which field each one reaches, and
 * that gathering neither faults nor writes. The others read no registers: they start from
 * GoodSnapshot and pass it, changed or not, to CheckLaunchRegisters with a processor signature and
 * the memory controller's DPR and TSEG values. Findings come back as bits added to CheckResults,
 * so the caller has to zero it to see one run alone.
 */
#include "launchregs/LaunchRegisters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/TestPlatform.h"

namespace q64 {
namespace {

TEST(CollectLaunchRegisters, EachFieldComesFromItsRegister) {
  // Every register holds a distinct value, so a field read from the wrong
  // offset shows.
  auto platform = test::MakePlatform(R"(
qel:
  sts: 0x1001
  ests: 0x1008
  errorcode: 0x1030
  ver-fsbif: 0x1100
  didvid: 0x1110
  ver-emif: 0x1200
  sinit-base: 0x1270
  sinit-size: 0x1278
  heap-base: 0x1300
  heap-size: 0x1308
  reg-310: 0x1310
  reg-318: 0x1318
  dpr: 0x1330
  registers: {0x28: 0xBAD, 0x338: 0xBAD}
  public-key: |
    00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F
    10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F
)");
  LaunchRegisterSnapshot s{};
  CollectLaunchRegisters(*platform, s);
  // Key bytes 00 to 07 form the first 64-bit word with the lowest byte first, hence
  // 0x0706050403020100. No field expects 0xBAD, the value planted at offsets 0x28 and 0x338.
  const std::vector<std::pair<uint64_t, uint64_t>> fields = {
      {s.Sts, 0x1001},        {s.Ests, 0x1008},      {s.ErrorCode, 0x1030},
      {s.VerFsbif, 0x1100},   {s.DidVid, 0x1110},    {s.VerEmif, 0x1200},
      {s.SinitBase, 0x1270},  {s.SinitSize, 0x1278}, {s.HeapBase, 0x1300},
      {s.HeapSize, 0x1308},   {s.Register310, 0x1310}, {s.Register318, 0x1318},
      {s.Dpr, 0x1330},        {s.PublicKey[0], 0x0706050403020100},
      {s.PublicKey[1], 0x0F0E0D0C0B0A0908}, {s.PublicKey[2], 0x1716151413121110},
      {s.PublicKey[3], 0x1F1E1D1C1B1A1918},
  };
  for (size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(fields[i].first, fields[i].second) << "field " << i;
  }
  EXPECT_TRUE(platform->Faults().empty());
  EXPECT_TRUE(platform->Writes().empty());
}

// A platform that passes every test: SINIT right below the heap, the heap
// right below the 3 MB locked DPR whose top is the TSEG base.
LaunchRegisterSnapshot GoodSnapshot() {
  // SINIT ends at 0x7B700000 + 0x20000 = 0x7B720000, the heap base, and the heap ends at
  // 0x7B720000 + 0xE0000 = 0x7B800000, the DPR top. The low 0x31 of Dpr means 3 MB (from bit 4 up)
  // and locked (bit 0), so the DPR base is 0x7B500000. Both sizes sit exactly on their lower
  // bounds, so one byte less is an error.
  LaunchRegisterSnapshot s{};
  s.SinitBase = 0x7B700000;
  s.SinitSize = 0x20000;
  s.HeapBase = 0x7B720000;
  s.HeapSize = 0xE0000;
  s.Dpr = 0x7B800031;
  return s;
}
// Same top and size as the snapshot's DPR, plus bit 1 for enabled; test 5 needs bits 0 and 1 both
// set.
constexpr uint64_t kGoodMcDpr = 0x7B800033;
constexpr uint64_t kGoodTseg = 0x7B800001;
// Matches none of the four special signatures once the stepping digit is dropped, so test 1 uses
// its lower bound.
constexpr uint64_t kGenericSignature = 0x306C3;

// A plain function pointer takes only lambdas without captures. The two error words are compared
// whole, so a change that also upsets another test must list that test's bit too.
struct RegisterCase {
  const char* name;
  void (*change)(LaunchRegisterSnapshot&);
  uint64_t signature;
  uint64_t mcDpr;
  uint64_t tseg;
  uint64_t errors;
  uint64_t errors2;
};

TEST(CheckLaunchRegisters, EachTestAndItsBoundary) {
  using S = LaunchRegisterSnapshot;
  // Several rows move a second field to keep other tests quiet: with SinitSize 0x1FFFF the base
  // goes up by 1, so SINIT still ends at the heap and only 0x1000 is raised. Elsewhere the extra
  // bits follow from the change: HeapSize 0xDFFFF ends the heap at 0x7B7FFFFF, one below the DPR
  // top, which adds 0x400000. SinitBase 0 breaks the join with the heap (0x200000) and lies below
  // the DPR base, which counts as too little room (0x800000).
  const RegisterCase cases[] = {
      {"good", [](S&) {}, kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0},
      // Test 1, other processors: a lower bound of 0x20000.
      {"sinit 0x1FFFF", [](S& s) { s.SinitSize = 0x1FFFF; s.SinitBase += 1; },
       kGenericSignature, kGoodMcDpr, kGoodTseg, 0x1000, 0},
      {"sinit base 0", [](S& s) { s.SinitBase = 0; }, kGenericSignature, kGoodMcDpr, kGoodTseg,
       0x1000, 0x200000 | 0x800000},
      {"sinit large", [](S& s) { s.SinitBase -= 0x40000; s.SinitSize = 0x60000; },
       kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0},
      // Test 1, the four processors with an upper bound of 0x50000 and any
      // stepping.
      {"406E0 0x50000", [](S& s) { s.SinitBase -= 0x30000; s.SinitSize = 0x50000; }, 0x406E3,
       kGoodMcDpr, kGoodTseg, 0, 0},
      {"406E0 0x50001", [](S& s) { s.SinitBase -= 0x30001; s.SinitSize = 0x50001; }, 0x406EA,
       kGoodMcDpr, kGoodTseg, 0x1000, 0},
      {"306D0 size 0", [](S& s) { s.SinitBase = 0x7B720000; s.SinitSize = 0; }, 0x306D4,
       kGoodMcDpr, kGoodTseg, 0, 0},
      {"40670 0x50001", [](S& s) { s.SinitSize = 0x50001; s.SinitBase = 0x7B720000 - 0x50001; },
       0x40671, kGoodMcDpr, kGoodTseg, 0x1000, 0},
      {"506E0 base 0", [](S& s) { s.SinitBase = 0; }, 0x506E3, kGoodMcDpr, kGoodTseg, 0x1000,
       0x200000 | 0x800000},
      // Test 2.
      {"heap 0xE0000 exactly", [](S&) {}, kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0},
      {"heap 0xDFFFF", [](S& s) { s.HeapSize = 0xDFFFF; }, kGenericSignature, kGoodMcDpr,
       kGoodTseg, 0x2000, 0x400000},
      {"heap base 0", [](S& s) { s.HeapBase = 0; }, kGenericSignature, kGoodMcDpr, kGoodTseg,
       0x2000, 0x400000 | 0x200000},
      // Tests 3 and 7: a 2 MB QEL DPR is too small; the memory controller's
      // 3 MB still covers it.
      {"dpr 2 MB", [](S& s) { s.Dpr = 0x7B800021; }, kGenericSignature, kGoodMcDpr, kGoodTseg,
       0x20000, 0},
      // Test 4.
      {"dpr unlocked", [](S& s) { s.Dpr = 0x7B800030; }, kGenericSignature, kGoodMcDpr,
       kGoodTseg, 0x40000, 0},
      // Test 5.
      {"mc dpr not enabled", [](S&) {}, kGenericSignature, 0x7B800031, kGoodTseg, 0x100000, 0},
      {"mc dpr not locked", [](S&) {}, kGenericSignature, 0x7B800032, kGoodTseg, 0x100000, 0},
      // Tests 6 and 7 share one bit.
      {"mc dpr larger, same top", [](S&) {}, kGenericSignature, 0x7B800053, kGoodTseg, 0, 0},
      {"mc dpr smaller, same top", [](S&) {}, kGenericSignature, 0x7B800023, kGoodTseg, 0x80000,
       0},
      {"mc dpr other top", [](S&) {}, kGenericSignature, 0x7B900033, kGoodTseg, 0x80000, 0},
      {"mc dpr other top and smaller", [](S&) {}, kGenericSignature, 0x7B900023, kGoodTseg,
       0x80000, 0},
      {"top above bit 31 differs", [](S& s) { s.Dpr |= 1ull << 40; }, kGenericSignature,
       kGoodMcDpr, kGoodTseg | (1ull << 40), 0x80000, 0x400000 | 0x800000},
      // Test 8: the TSEG lock bit is ignored.
      {"tseg unlocked", [](S&) {}, kGenericSignature, kGoodMcDpr, 0x7B800000, 0, 0},
      {"tseg elsewhere", [](S&) {}, kGenericSignature, kGoodMcDpr, 0x7BA00001, 0x200000, 0},
      // Test 9.
      {"qel reset", [](S& s) { s.Ests = 0x1; }, kGenericSignature, kGoodMcDpr, kGoodTseg, 0x8000,
       0},
      {"other ests bits", [](S& s) { s.Ests = 0x42; }, kGenericSignature, kGoodMcDpr, kGoodTseg,
       0, 0},
      // Tests 10 and 11.
      {"gap below dpr top", [](S& s) { s.HeapBase -= 0x1000; s.SinitBase -= 0x1000; },
       kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0x400000},
      {"gap below heap", [](S& s) { s.SinitSize = 0x1F000 + 0x1000 - 0x10; }, kGenericSignature,
       kGoodMcDpr, kGoodTseg, 0x1000, 0x200000},
      // Test 12: 40 KB between DPR base (0x7B500000) and SINIT.
      {"room 0xA000 exactly",
       [](S& s) { s.SinitBase = 0x7B50A000; s.SinitSize = 0x7B720000 - 0x7B50A000; },
       kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0},
      {"room 0x9FFF",
       [](S& s) { s.SinitBase = 0x7B509FFF; s.SinitSize = 0x7B720000 - 0x7B509FFF; },
       kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0x800000},
      // Firmware without QEL: everything zero.
      {"all zero", [](S& s) { s = S{}; }, kGenericSignature, 0, 0, 0x1000 | 0x2000 | 0x20000 |
       0x40000 | 0x100000, 0x800000},
      // Sums wrap rather than trap.
      {"wrapping sums",
       [](S& s) {
         // ~0 + 0x7B800001 wraps to 0x7B800000, so the heap still ends at the DPR top and 0x400000
         // stays clear.
         s.HeapBase = ~0ull;
         s.HeapSize = 0x7B800001;
         // 0x10 + (~0 - 0x10) is ~0, the heap base, so 0x200000 stays clear as well. Only the room
         // test fails, because 0x10 is below the DPR base.
         s.SinitBase = 0x10;
         s.SinitSize = ~0ull - 0x10;
       },
       kGenericSignature, kGoodMcDpr, kGoodTseg, 0, 0x800000},
  };
  for (const RegisterCase& c : cases) {
    LaunchRegisterSnapshot s = GoodSnapshot();
    c.change(s);
    CheckResults results{};
    // The return value is 0 even in rows that expect errors; problems show only in results.
    EXPECT_EQ(CheckLaunchRegisters(s, results, c.signature, c.mcDpr, c.tseg), 0u) << c.name;
    EXPECT_EQ(results.Errors, c.errors) << c.name;
    EXPECT_EQ(results.Errors2, c.errors2) << c.name;
    EXPECT_EQ(results.Warnings | results.HeapMask | results.Information, 0u) << c.name;
  }
}

TEST(CheckLaunchRegisters, OnlySetsBits) {
  // No row above expects bit 0x1 or 0x2, so a check that assigned or cleared the words would lose
  // them.
  CheckResults results{};
  results.Errors = 0x1;
  results.Errors2 = 0x2;
  LaunchRegisterSnapshot s = GoodSnapshot();
  CheckLaunchRegisters(s, results, kGenericSignature, kGoodMcDpr, kGoodTseg);
  EXPECT_EQ(results.Errors, 0x1u);
  EXPECT_EQ(results.Errors2, 0x2u);
}

}  // namespace
}  // namespace q64
