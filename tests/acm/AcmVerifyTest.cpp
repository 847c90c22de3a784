// Verification of modules against the platform, the per-module verdicts,
// and the digests, checked against `openssl dgst -sha256` over the same bytes.
#include <gtest/gtest.h>

#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmTestSupport.h"
#include "support/HostProcessorTable.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using test::Module;

constexpr uint64_t kDidvid = 0x0002'3E10'8086ull;  // revision 2, device 0x3E10, vendor 0x8086
// With mask 0xFFFF0 the stepping 9 drops out and 0x306A0 remains, which is the FMS of the
// processor entry in GoodSpec.
constexpr uint32_t kSignature = 0x306A9;
constexpr uint64_t kPlatformId = 0x0010000000000000ull;

// A module that passes every test on the facts below.
sim::AcmSpec GoodSpec() {
  // The chipset entry has flag 0, which asks for revision 2 exactly. The platform mask keeps bits
  // 48 to 55 of the platform ID, and kPlatformId has just bit 52 set, so the masked value equals
  // the entry's. The key is left at its default, whose hash Facts() supplies.
  sim::AcmSpec s;
  s.Chipsets = {{0, 0x8086, 0x3E10, 0x2}};
  s.Processors = {{0x306A0, 0xFFFF0, 0x0010000000000000ull, 0x00FF000000000000ull}};
  return s;
}

// A SINIT module whose processor entry has FMS 0x306A0 goes through extra tests on the AUX index,
// CPUMinACMVersion and AcmVersion. These values pass all of them with Facts(); AcmVersion 3 is the
// lowest that does, because SinitMinVer is 3 there.
sim::AcmSpec QrbSinitSpec() {
  sim::AcmSpec s = GoodSpec();
  s.AcmType = 1;
  s.CpuMinAcmVersion = 1;
  s.OsSinitDataVer = 6;
  s.AcmVersion = 3;
  return s;
}

AcmPlatformFacts Facts() {
  AcmPlatformFacts f{};
  f.IlpSignature = kSignature;
  f.PlatformId = kPlatformId;
  f.Didvid = kDidvid;
  // The expected hash comes from openssl, so a wrong digest in the code under test shows as a key
  // mismatch even in the cases that should pass.
  auto key = test::OpensslSha256(sim::AcmSpec::DefaultKey());
  std::memcpy(f.PublicKey, key.data(), key.size());
  // All ones stands for an AUX index that has not been written, which the SINIT tests demand.
  f.AuxFirstWord = 0xFFFFFFFF;
  f.SinitMinVer = 3;
  return f;
}

// Holds the error masks of the first two modules only, which is as many as a test here passes to
// Verify.
struct Outcome {
  uint32_t status;
  uint64_t errors[2];
  uint64_t warnings;
};

// Runs one verification on a fresh platform and releases everything before returning, so the
// outcome contains values and no pointers. The results are taken by value, which keeps one call's
// warnings out of the next.
Outcome Verify(const std::vector<Module>& modules, const AcmPlatformFacts& facts,
               CheckResults results = {}) {
  auto platform = test::MakeAcmPlatform({});
  AcmList list{};
  for (const Module& m : modules) {
    // The images have to be platform buffers, because ReleaseAcms gives them back to the platform
    // below.
    list.Image[list.Count] = static_cast<uint8_t*>(platform->AllocateBuffer(m.size()));
    // An empty vector may return a null data pointer, which memcpy does not accept even for a
    // length of zero.
    if (!m.empty()) std::memcpy(list.Image[list.Count], m.data(), m.size());
    list.ImageSize[list.Count++] = m.size();
  }
  // A braced list is evaluated from left to right, so the masks and warnings are read after
  // VerifyAcms has filled them. Turning this into an ordinary function call would lose that order.
  Outcome o{VerifyAcms(*platform, list, facts, results), {list.AcmErrorsMask[0], list.AcmErrorsMask[1]},
            results.Warnings};
  // No flash search took place, but ReleaseAcms wants both lists, so it gets an empty one.
  FlashBiosAcmList flash{};
  ReleaseAcms(*platform, list, flash);
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
  return o;
}

struct VerifyCase {
  const char* name;
  sim::AcmSpec spec;
  AcmPlatformFacts facts;
  uint64_t errors;
  uint64_t warnings;
};

template <typename F>
sim::AcmSpec With(sim::AcmSpec s, F change) {
  change(s);
  return s;
}
// Changes start from a new Facts(), so every use runs openssl once more.
template <typename F>
AcmPlatformFacts WithFacts(F change) {
  AcmPlatformFacts f = Facts();
  change(f);
  return f;
}

// Each row departs from a passing module in one respect, or in a few where one change would trip
// another test, and the mask must match exactly. Signatures 0x20652 and 0x20651 differ only in
// stepping yet use different keys, so that choice looks at the full value. For revisions, 0x0C &
// 0x06 = 0x04 is a match under flag 1, while 0x0C & 0x30 = 0 is not. Platform ID
// 0x0110000000000000 passes because its bit 56 lies outside the mask.
TEST(VerifyAcms, OutcomePerModule) {
  const AcmPlatformFacts base = Facts();
  std::vector<uint8_t> otherKey(256, 0x11);
  const std::vector<VerifyCase> cases = {
      {"every test passes", GoodSpec(), base, 0, 0},
      {"key differs from PUBLIC_KEY", With(GoodSpec(), [&](auto& s) { s.Key = otherKey; }), base,
       kAcmKeyHashMismatch, 0},
      {"0x20652 uses the built-in key hash, not PUBLIC_KEY",
       With(GoodSpec(), [](auto& s) { s.Version = 3; }), WithFacts([](auto& f) { f.IlpSignature = 0x20652; std::memset(f.PublicKey, 0, 32); }),
       0, 0},
      {"0x20651 uses PUBLIC_KEY", With(GoodSpec(), [](auto& s) { s.Version = 3; }),
       WithFacts([](auto& f) { f.IlpSignature = 0x20651; std::memset(f.PublicKey, 0, 32); }),
       kAcmKeyHashMismatch, 0},
      {"0x506E3 uses the processor's key hash",
       With(GoodSpec(), [](auto& s) { s.Processors[0].Fms = 0x506E0; }),
       WithFacts([](auto& f) {
         // The hash is moved from PublicKey to IlpKeyHash, so the copy must come before the
         // clearing. With PublicKey zeroed, the case passes only if the processor's hash is the
         // one compared.
         f.IlpSignature = 0x506E3;
         std::memcpy(f.IlpKeyHash, f.PublicKey, 32);
         std::memset(f.PublicKey, 0, 32);
       }),
       0, 0},
      {"0x406E3 with a processor key hash of zeros", 
       With(GoodSpec(), [](auto& s) { s.Processors[0].Fms = 0x406E0; }),
       WithFacts([](auto& f) { f.IlpSignature = 0x406E3; }), kAcmKeyHashMismatch, 0},
      {"vendor differs", GoodSpec(), WithFacts([](auto& f) { f.Didvid = 0x0002'3E10'8087ull; }),
       kAcmChipsetMismatch, 0},
      {"device differs", GoodSpec(), WithFacts([](auto& f) { f.Didvid = 0x0002'3E11'8086ull; }),
       kAcmChipsetMismatch, 0},
      {"exact revision differs", GoodSpec(), WithFacts([](auto& f) { f.Didvid = 0x0003'3E10'8086ull; }),
       kAcmChipsetMismatch, 0},
      {"revision mask 0x0C matches 0x04",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {1, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x0004'3E10'8086ull; }), 0, 0},
      {"revision mask 0x0C rejects 0x03",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {1, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x0003'3E10'8086ull; }), kAcmChipsetMismatch, 0},
      // "At least one bit in common", told apart from "every bit of one in
      // the other": neither 0x0C nor 0x06 holds the other's bits.
      {"revision mask 0x0C matches 0x06: one bit in common",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {1, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x0006'3E10'8086ull; }), 0, 0},
      {"revision mask 0x0C matches 0x1C: a revision with bits beyond the mask",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {1, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x001C'3E10'8086ull; }), 0, 0},
      {"revision mask 0x0C rejects 0x30: no bit in common",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {1, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x0030'3E10'8086ull; }), kAcmChipsetMismatch, 0},
      {"exact revision 0x0C rejects 0x06",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {0, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x0006'3E10'8086ull; }), kAcmChipsetMismatch, 0},
      {"exact revision 0x0C rejects 0x04",
       With(GoodSpec(), [](auto& s) { s.Chipsets[0] = {0, 0x8086, 0x3E10, 0x0C}; }),
       WithFacts([](auto& f) { f.Didvid = 0x0004'3E10'8086ull; }), kAcmChipsetMismatch, 0},
      {"second chipset entry matches",
       With(GoodSpec(), [](auto& s) { s.Chipsets.insert(s.Chipsets.begin(), {0, 0x8086, 0x1111, 2}); }),
       base, 0, 0},
      {"empty chipset list", With(GoodSpec(), [](auto& s) { s.Chipsets.clear(); }), base,
       kAcmChipsetMismatch, 0},
      {"FMS differs", GoodSpec(), WithFacts([](auto& f) { f.IlpSignature = 0x306C3; }),
       kAcmProcessorMismatch, 0},
      {"platform ID outside the mask", GoodSpec(),
       WithFacts([](auto& f) { f.PlatformId = 0x0020000000000000ull; }), kAcmProcessorMismatch, 0},
      {"platform ID bits beyond the mask are ignored", GoodSpec(),
       WithFacts([](auto& f) { f.PlatformId = 0x0110000000000000ull; }), 0, 0},
      {"empty processor list", With(GoodSpec(), [](auto& s) { s.Processors.clear(); }), base,
       kAcmProcessorMismatch, 0},
      {"Version 3 has no processor test", With(GoodSpec(), [](auto& s) { s.Version = 3; }),
       WithFacts([](auto& f) { f.IlpSignature = 0x306C3; }), 0, 0},
      {"QRB SINIT passes", QrbSinitSpec(), base, 0, 0},
      {"QRB SINIT: AUX provisioned", QrbSinitSpec(),
       WithFacts([](auto& f) { f.AuxFirstWord = 0x00000001; }), kAcmAuxIncorrect, 0},
      {"QRB SINIT: CPUMinACMVersion 0", With(QrbSinitSpec(), [](auto& s) { s.CpuMinAcmVersion = 0; }),
       base, kAcmCpuMinVersion, 0},
      {"QRB SINIT: SinitMinVer equal to AcmVersion", QrbSinitSpec(),
       WithFacts([](auto& f) { f.SinitMinVer = 3; }), 0, 0},
      {"QRB SINIT: SinitMinVer one more", QrbSinitSpec(),
       WithFacts([](auto& f) { f.SinitMinVer = 4; }), kAcmSinitMinVersion, 0},
      {"QRB SINIT: OsSinitDataVer 5 without -d", With(QrbSinitSpec(), [](auto& s) { s.OsSinitDataVer = 5; }),
       base, 0, 0},
      {"QRB SINIT: OsSinitDataVer 5 with -d", With(QrbSinitSpec(), [](auto& s) { s.OsSinitDataVer = 5; }),
       WithFacts([](auto& f) { f.SinitVersionWarning = true; }), 0, kWarnQrbSinitVersion},
      {"QRB SINIT: OsSinitDataVer 6 with -d", QrbSinitSpec(),
       WithFacts([](auto& f) { f.SinitVersionWarning = true; }), 0, 0},
      {"BIOS ACM with FMS 0x306A0 gets no SINIT tests",
       With(QrbSinitSpec(), [](auto& s) { s.AcmType = 0; s.CpuMinAcmVersion = 0; }),
       WithFacts([](auto& f) { f.AuxFirstWord = 0; f.SinitMinVer = 9; }), 0, 0},
      {"SINIT with no match but a last entry of FMS 0x306A0",
       With(QrbSinitSpec(), [](auto& s) {
         // The first entry has the wrong FMS and the second the right one, but its platform ID
         // 0x0020000000000000 differs from the masked 0x0010000000000000, so nothing matches. The
         // CPUMinACMVersion error is expected all the same: the SINIT tests depend on the FMS of
         // the last entry looked at, not on a match.
         s.Processors = {{0x306C0, 0xFFFF0, 0, 0}, {0x306A0, 0xFFFF0, 0x0020000000000000ull, 0x00FF000000000000ull}};
         s.CpuMinAcmVersion = 0;
       }),
       base, kAcmProcessorMismatch | kAcmCpuMinVersion, 0},
      {"SINIT whose processor entry is another generation",
       With(QrbSinitSpec(), [](auto& s) { s.Processors[0].Fms = 0x306C0; s.CpuMinAcmVersion = 0; }),
       WithFacts([](auto& f) { f.IlpSignature = 0x306C3; }), 0, 0},
  };
  for (const VerifyCase& c : cases) {
    // One module per call, so its verdict is in slot 0 and slot 1 stays zero.
    Outcome o = Verify({sim::BuildAcm(c.spec)}, c.facts);
    EXPECT_EQ(o.status, 0u) << c.name;
    EXPECT_EQ(o.errors[0], c.errors) << c.name;
    EXPECT_EQ(o.warnings, c.warnings) << c.name;
  }
}

// Guards against a processor match carried over from the first module. The second lists only FMS
// 0x306C0, and 0x306A9 masked gives 0x306A0, so it must fail although the first one passed.
TEST(VerifyAcms, SecondModuleStillTestedAgainstItsOwnList) {
  sim::AcmSpec second = GoodSpec();
  second.Processors = {{0x306C0, 0xFFFF0, 0, 0}};
  Outcome o = Verify({sim::BuildAcm(GoodSpec()), sim::BuildAcm(second)}, Facts());
  EXPECT_EQ(o.errors[0], 0u);
  EXPECT_EQ(o.errors[1], kAcmProcessorMismatch);
}

// The mask is compared for equality, so a malformed module has to report this one error and no
// follow-up errors from tests on fields that cannot be relied on.
struct MalformedCase {
  const char* name;
  Module module;
  uint64_t errors;
};

TEST(VerifyAcms, MalformedModulesAreReportedAndTheOthersExamined) {
  // Setting Bytes shortens the data while Size still describes the full module. A cut to 0x600
  // therefore leaves the table whole but ends before Size x 4.
  auto cut = [](sim::AcmSpec s, uint64_t bytes) { s.Bytes = bytes; return sim::BuildAcm(s); };
  // Several numbers are chosen to wrap in 32-bit arithmetic. Size 0x40000100 x 4 is 0x100000400,
  // which would look like 0x400, and 0x10000000 chipset entries of 16 bytes make 2^32, which would
  // look like 0. KeySize 0x10000000 x 4 does not wrap and is simply far too long.
  const std::vector<MalformedCase> cases = {
      {"empty file", {}, kAcmTooShort},
      {"shorter than the information table at 0x4C0", cut(GoodSpec(), 0x400), kAcmTooShort},
      {"header but not the whole table", cut(GoodSpec(), 0x4E0), kAcmTooShort},
      {"Size x 4 overflows 32 bits",
       sim::BuildAcm(With(GoodSpec(), [](auto& s) { s.Size = 0x40000100; })), kAcmSizeOverflows},
      {"shorter than Size x 4", cut(GoodSpec(), 0x600), kAcmShorterThanSize},
      {"Size x 4 below 0x4C0 (no hash message)",
       sim::BuildAcm(With(GoodSpec(), [](auto& s) { s.Size = 0x100; })), kAcmTooShort},
      {"KeySize reaches past the module",
       sim::BuildAcm(With(GoodSpec(), [](auto& s) { s.KeySize = 0x10000000; })), kAcmKeyBeyondModule},
      {"chipset list offset beyond the module",
       sim::BuildAcm(With(GoodSpec(), [](auto& s) { s.ChipsetIdList = 0xFFFFFFF0; })),
       kAcmChipsetListBeyondModule},
      {"chipset count beyond the module",
       sim::BuildAcm(With(GoodSpec(), [](auto& s) { s.ChipsetCount = 0x10000000; })),
       kAcmChipsetListBeyondModule},
      {"processor count beyond the module",
       sim::BuildAcm(With(GoodSpec(), [](auto& s) { s.ProcessorCount = 0xFFFFFFFF; })),
       kAcmProcessorListBeyondModule},
      {"processor list offset just past the end",
       [] { Module m = sim::BuildAcm(GoodSpec()); uint32_t at = static_cast<uint32_t>(m.size() - 3);
            // The field at 0x4C0 + 0x28 holds the processor list's offset. With the offset at the
            // module's length minus 3, the 4-byte count would end one byte past the module.
            std::memcpy(&m[0x4C0 + 0x28], &at, 4); return m; }(),
       kAcmProcessorListBeyondModule},
  };
  for (const MalformedCase& c : cases) {
    // The malformed module goes first, so giving up on it early would leave the second one without
    // a proper verdict. The second must come out with no errors, and the overall status must still
    // be 0.
    Outcome o = Verify({c.module, sim::BuildAcm(GoodSpec())}, Facts());
    EXPECT_EQ(o.status, 0u) << c.name;
    EXPECT_EQ(o.errors[0], c.errors) << c.name;
    EXPECT_EQ(o.errors[1], 0u) << c.name << ": the second module is still examined";
  }
}

// Follows the real path from flash: FindFlashAcms fills the list with the module, VerifyAcms
// attaches both digests, and they are compared before ReleaseAcms takes the buffers back.
TEST(VerifyAcms, DigestsMatchOpenssl) {
  sim::AcmSpec spec = GoodSpec();
  spec.KeySize = 0x30;  // the key hash covers KeySize x 4 bytes, not the whole 256
  spec.CodeSize = 320 * 1024;
  Module m = sim::BuildAcm(spec);
  auto platform = test::MakeAcmPlatform({{0xFFE00000, m}});
  AcmList list{};
  FlashBiosAcmList flash{};
  CheckResults results{};
  ASSERT_EQ(FindFlashAcms(*platform, list, flash, results), 0u);
  ASSERT_EQ(VerifyAcms(*platform, list, Facts(), results), 0u);
  // KeySize 0x30 x 4 is 0xC0, so the key hash covers offsets 0x80 to 0x13F.
  auto key = test::OpensslSha256(Module(m.begin() + 0x80, m.begin() + 0x80 + 0xC0));
  // The message leaves out 0x80 to 0x4BF, the range that holds the key, the exponent and the
  // signature.
  auto module = test::OpensslSha256(test::ModuleHashMessage(m));
  // These checks stop the test at once, since memcmp on a null digest would crash it.
  ASSERT_NE(list.PublicKeyHash[0], nullptr);
  ASSERT_NE(list.ModuleHash[0], nullptr);
  EXPECT_EQ(0, std::memcmp(list.PublicKeyHash[0], key.data(), 32));
  EXPECT_EQ(0, std::memcmp(list.ModuleHash[0], module.data(), 32));
  ReleaseAcms(*platform, list, flash);
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
}

// The built-in key hash is a stand-in whose value docs/acm.md gives:
// SHA-256 over the bytes 0x00..0xFF.
TEST(VerifyAcms, BuiltInKeyHashIsTheDocumentedStandIn) {
  Module bytes(256);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
  auto expected = test::OpensslSha256(bytes);
  // The 0x20652 case in OutcomePerModule leans on the same value: it passes only while the default
  // key of AcmSpec hashes to it.
  EXPECT_EQ(0, std::memcmp(kBuiltInKeyHash, expected.data(), kAcmDigestBytes));
}

// The two flags are checked differently. firstHashed asks whether module 0 has both digests,
// secondHashed whether module 1 has at least one.
struct StatusCase {
  const char* name;
  std::vector<uint64_t> failAllocations;  // counted from the first allocation of the verification
  uint64_t warnings;
  uint32_t status;
  bool firstHashed, secondHashed;
};

// By this count module 0 uses allocations 2 to 4 and module 1 uses 5 to 7. When 6 or 7 fails, the
// key hash from 5 already exists, yet secondHashed is false: a module must not keep one digest
// without the other. The digests of module 0 stay.
TEST(VerifyAcms, FailureStatuses) {
  // Allocations: 1 context; per module: key hash, module hash, message.
  const std::vector<StatusCase> cases = {
      {"no context", {1}, 0, kStatusModuleHashMemory, false, false},
      {"no BIOS ACM in flash", {}, kWarnNoBiosAcm, kStatusNoFlashAcm, false, false},
      {"no key hash for module 0", {2}, 0, kStatusKeyHashMemory, false, false},
      {"no module hash for module 1", {6}, 0, kStatusModuleHashMemory, true, false},
      {"no message for module 1", {7}, 0, kStatusModuleHashMemory, true, false},
      {"success", {}, 0, 0, true, true},
  };
  for (const StatusCase& c : cases) {
    auto platform = test::MakeAcmPlatform({{0xFFE00000, sim::BuildAcm(GoodSpec())},
                                           {0xFFFF0000, sim::BuildAcm(GoodSpec())}});
    AcmList list{};
    FlashBiosAcmList flash{};
    CheckResults results{};
    ASSERT_EQ(FindFlashAcms(*platform, list, flash, results), 0u);
    // Failures are counted from a platform's first allocation, so the ones made before VerifyAcms
    // must be added. This works only while the copy loop below allocates as often as FindFlashAcms
    // did; with two copies, case number 6 becomes allocation 8.
    uint64_t before = platform->AllocationCount();
    // The failure list belongs to the profile a platform is created from, so a second platform is
    // needed once the count is known.
    sim::Profile profile = platform->profile();
    for (uint64_t n : c.failAllocations) profile.FailAllocations.push_back(before + n);
    sim::SimPlatform failing(std::move(profile));
    // Copies made on the first platform move into the list of the second.
    AcmList moved{};
    moved.Count = list.Count;
    moved.FromFlash = true;
    for (uint64_t i = 0; i < list.Count; ++i) {
      moved.Image[i] = static_cast<uint8_t*>(failing.AllocateBuffer(list.ImageSize[i]));
      std::memcpy(moved.Image[i], list.Image[i], list.ImageSize[i]);
      moved.ImageSize[i] = list.ImageSize[i];
    }
    // Each list goes back to the platform that allocated its buffers. The second platform has its
    // own copies by now.
    ReleaseAcms(*platform, list, flash);
    // Replaces whatever FindFlashAcms recorded, so that VerifyAcms sees just the warning this case
    // is about.
    results.Warnings = c.warnings;
    EXPECT_EQ(VerifyAcms(failing, moved, Facts(), results), c.status) << c.name;
    EXPECT_EQ(moved.PublicKeyHash[0] != nullptr && moved.ModuleHash[0] != nullptr, c.firstHashed) << c.name;
    EXPECT_EQ(moved.PublicKeyHash[1] != nullptr || moved.ModuleHash[1] != nullptr, c.secondHashed) << c.name;
    ReleaseAcms(failing, moved, flash);
    // Holds for the failing cases too: whatever was allocated before the failure must be freed by
    // VerifyAcms or be reachable from the list.
    EXPECT_EQ(failing.OutstandingAllocations(), 0u) << c.name;
  }
}

// Feeds ShowAcmVerdicts hand-made masks, without any image, because the verdict text depends only
// on the masks and on where the module came from.
TEST(ShowAcmVerdicts, ListsAndVerdictPerModule) {
  auto platform = test::MakeAcmPlatform({});
  AcmList list{};
  list.Count = 2;
  list.FromFlash = true;
  list.FlashAddress[0] = 0xFFFE0000;
  list.FlashAddress[1] = 0xFFD01000;
  // The lines printed follow a fixed order and not the order written here: the key hash comes
  // first although it is named second. Module 0 keeps its zero mask and so gets the success line.
  list.AcmErrorsMask[1] = kAcmSinitMinVersion | kAcmKeyHashMismatch | kAcmChipsetListBeyondModule;
  ShowAcmVerdicts(*platform, list);
  EXPECT_EQ(test::Transcript(*platform),
            "--------------------------------------------\n"
            "Verifying ACM: found at address 0xFFFE0000\n"
            "[[GREEN]]SUCCESS: Examined ACM can be used on current platform.\n"
            "[[LIGHTGRAY]]--------------------------------------------\n"
            "Verifying ACM: found at address 0xFFD01000\n"
            "-- Error: ACM and Chipset public key hashes are different.\n"
            "-- Error: AcmVersion does not match Aux.AuxRevocation.SinitMinVer\n"
            "-- Error: ACM Chipset ID List reaches beyond the module.\n"
            "[[RED]]FAILURE: Examined ACM invalid for use on current platform.\n"
            "[[LIGHTGRAY]]");

  // A new platform starts with an empty transcript. FromFlash stays false in the zeroed list, so
  // the heading names the file instead of an address.
  auto file = test::MakeAcmPlatform({});
  AcmList fromFile{};
  fromFile.Count = 1;
  std::u16string name = u"fs0:\\sinit.bin";
  std::copy(name.begin(), name.end(), fromFile.FileName);
  // The lowest seven bits are set together, which yields seven error lines and a single failure
  // line after them.
  fromFile.AcmErrorsMask[0] = 0x7F;
  ShowAcmVerdicts(*file, fromFile);
  EXPECT_EQ(test::Transcript(*file),
            "--------------------------------------------\n"
            "Verifying ACM: fs0:\\sinit.bin\n"
            "-- Error: ACM and Chipset public key hashes are different.\n"
            "-- Error: ACM Chipset ID differs from QEL Chipset ID.\n"
            "-- Error: ACM signature is invalid.\n"
            "-- Error: Cannot find match in ACM Processor ID List.\n"
            "-- ERROR: TPM AUX Index incorrect for QRB supported SINIT module.\n"
            "-- Error: ACM.CPUMinACMVersion field must be set to 1.\n"
            "-- Error: AcmVersion does not match Aux.AuxRevocation.SinitMinVer\n"
            "[[RED]]FAILURE: Examined ACM invalid for use on current platform.\n"
            "[[LIGHTGRAY]]");
}

}  // namespace
}  // namespace q64

namespace q64 {
namespace {

// Checks the three setters that fill the facts for VerifyAcms. Each one is followed by checks on
// its own fields, all on the same object.
TEST(AcmPlatformFacts, TakenFromTheRecordsInByteOrder) {
  test::HostProcessorTable processors(3, 2);
  processors[2].Signature = 0x506E3;
  // Byte k of the word has the value k, so the expected hash bytes equal their own index. Word 3
  // covers bytes 24 to 31 and runs from 0x18 to 0x1F, which shows both the byte order and the
  // place of the word.
  processors[2].PublicKeyHash[0] = 0x0706050403020100ull;
  processors[2].PublicKeyHash[3] = 0x1F1E1D1C1B1A1918ull;
  AcmPlatformFacts facts{};
  SetAcmProcessorFacts(facts, processors.table(), 2, 0x77, true);
  EXPECT_EQ(facts.IlpSignature, 0x506E3u);
  EXPECT_EQ(facts.IlpKeyHash[0], 0x00);
  EXPECT_EQ(facts.IlpKeyHash[7], 0x07);
  EXPECT_EQ(facts.IlpKeyHash[24], 0x18);
  EXPECT_EQ(facts.IlpKeyHash[31], 0x1F);
  EXPECT_EQ(facts.PlatformId, 0x77u);
  EXPECT_TRUE(facts.SinitVersionWarning);

  // The lowest byte of the first word, 0x88, must come first and the highest byte of the last
  // word, 0xAA, at index 31. Reversed words or bytes would miss at least one of these.
  const uint64_t key[4] = {0x1122334455667788ull, 0, 0, 0xAABBCCDDEEFF0011ull};
  SetAcmRegisterFacts(facts, 0x0002'3E10'8086ull, key);
  EXPECT_EQ(facts.Didvid, 0x0002'3E10'8086ull);
  EXPECT_EQ(facts.PublicKey[0], 0x88);
  EXPECT_EQ(facts.PublicKey[31], 0xAA);

  // The 0x7F in the fourth byte makes the byte order visible: read little-endian the word is
  // 0x7FFFFFFF, the other way round it would be 0xFFFFFF7F.
  uint8_t aux[64] = {0xFF, 0xFF, 0xFF, 0x7F};
  // The first two bytes differ, so SinitMinVer 5 proves that it comes from byte 0; byte 1 would
  // give 1.
  const uint8_t tail[4] = {0x05, 0x01, 0, 0};
  SetAcmTpmFacts(facts, aux, tail);
  EXPECT_EQ(facts.AuxFirstWord, 0x7FFFFFFFu);
  EXPECT_EQ(facts.SinitMinVer, 0x05);
}

}  // namespace
}  // namespace q64
