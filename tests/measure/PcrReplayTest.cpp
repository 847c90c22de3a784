// The replay against values computed independently with hashlib
// (vectors/make_vectors.py, results in vectors/vectors.txt).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "measure/Pcr.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kSinitBase = 0x10000000;
constexpr uint64_t kSinitRegionSize = 0x20000;
// Both bodies lie 8 bytes past a round address because a table's 8-byte size field comes right
// before its body; Replay counts those bytes in the sizes it hands over.
constexpr uint64_t kSinitMleBody = 0x20000008;
constexpr uint64_t kOsSinitBody = 0x20001008;

// Keeps one case's values as text and converts them on demand. Both accessors use at(), so a
// misspelled or absent key throws and fails the test instead of passing as zero.
struct Vector {
  std::map<std::string, std::string> Values;
  // Base 0 lets the text choose: 0x20 is read as hex, 32 as decimal.
  uint64_t Number(const std::string& key) const { return std::stoull(Values.at(key), nullptr, 0); }
  Bytes Hex(const std::string& key) const {
    const std::string& text = Values.at(key);
    Bytes out;
    // Takes two digits per byte, so "a1b2" gives A1 B2; a lone last digit is dropped and an empty
    // text gives no bytes.
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
      out.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
};

struct Vectors {
  uint64_t SinitDwords = 0;
  std::map<std::string, Vector> Cases;
};

// Reads one key and one value per line; a case line opens a Vector and an end line closes it. A
// file that cannot be opened gives no cases, which the first test asserts against and the others
// meet as a throwing at().
Vectors LoadVectors() {
  std::ifstream in(Q64_SOURCE_DIR "/tests/measure/vectors/vectors.txt");
  Vectors v;
  std::string line;
  Vector* current = nullptr;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key, value;
    words >> key >> value;
    if (key.empty() || key[0] == '#') continue;
    // The key sinit-dwords occurs at two levels: outside a case it sets the file-wide size, inside
    // one it is stored with that case's values by the last step of the loop.
    if (key == "sinit-dwords" && current == nullptr) v.SinitDwords = std::stoull(value, nullptr, 0);
    // The pointer stays good while more cases are added, since a std::map does not move its
    // elements.
    if (key == "case") current = &v.Cases[value];
    if (key == "end") current = nullptr;
    if (current != nullptr && key != "case") current->Values[key] = value;
  }
  return v;
}

void PutBytes(Bytes& b, size_t at, const Bytes& bytes) {
  // Grows the buffer with zeros when the bytes reach past its end, and never shrinks it.
  if (b.size() < at + bytes.size()) b.resize(at + bytes.size(), 0);
  std::copy(bytes.begin(), bytes.end(), b.begin() + at);
}

// The module the script hashed: byte i is (7i + 3) mod 256, HeaderLen at
// 0x04, Size at 0x18, ScratchSize at 0x7C.
Bytes SinitModule(uint64_t dwords, uint64_t bytes, uint64_t headerLen, uint64_t scratchSize) {
  Bytes m(bytes);
  // The pattern goes in first and the header fields overwrite it; the other way round they would
  // be lost.
  for (size_t i = 0; i < m.size(); ++i) m[i] = static_cast<uint8_t>(i * 7 + 3);
  // The last field ends at 0x7C + 4 = 0x80, so a shorter module keeps the bare pattern.
  if (m.size() >= 0x80) {
    test::PutLe(m, 0x04, headerLen, 4);
    test::PutLe(m, 0x18, dwords, 4);
    test::PutLe(m, 0x7C, scratchSize, 4);
  }
  return m;
}

// The tests fill this by position, so the order of the members matters. SinitDwords is what the
// module's header claims and ModuleBytes is what memory holds; keeping them apart lets a test make
// the claim wrong.
struct Launch {
  Vector In;
  uint64_t SinitDwords;
  uint64_t ModuleBytes;  // bytes of the module in memory
  uint64_t SinitSizeRegister = kSinitRegionSize;
  std::string PoolYaml;
  // The two defaults are counted in dwords: 0xA1 + 0x8F = 0x130, times 4 is 0x4C0.
  uint64_t HeaderLen = 0xA1;  // with ScratchSize: the information table at 0x4C0
  uint64_t ScratchSize = 0x8F;
};

struct Outcome {
  uint32_t Status;
  PcrCheck Pcr;
  CheckResults Results;
  uint64_t Outstanding;
  std::vector<std::string> Faults;
};

// Lays the launch out in simulated memory, runs the replay in its required order and gathers what
// it left behind. The TPM state and the SINIT hash are parameters of their own, so a test can
// alter one without touching the vector.
Outcome Replay(const Launch& l, TpmState tpm, const Bytes& sinitHash) {
  Bytes publicSpace(0x1000, 0);
  test::PutLe(publicSpace, 0x270, kSinitBase, 8);
  test::PutLe(publicSpace, 0x278, l.SinitSizeRegister, 8);
  PutBytes(publicSpace, 0x400, l.In.Hex("public-key"));
  Bytes sinitMle(152, 0);
  test::PutLe(sinitMle, 0, l.In.Number("version"), 4);
  PutBytes(sinitMle, 4, l.In.Hex("bios-acm-id"));
  test::PutLe(sinitMle, 24, l.In.Number("edx-senter-flags"), 4);
  test::PutLe(sinitMle, 28, l.In.Number("mseg-valid"), 8);
  PutBytes(sinitMle, 36, sinitHash);
  PutBytes(sinitMle, 56, l.In.Hex("mle-hash"));
  PutBytes(sinitMle, 76, l.In.Hex("stm-hash"));
  PutBytes(sinitMle, 96, l.In.Hex("lcp-policy-hash"));
  test::PutLe(sinitMle, 116, l.In.Number("policy-control"), 4);
  test::PutLe(sinitMle, 144, l.In.Number("scrtm-status"), 4);
  Bytes osSinit(116, 0);
  test::PutLe(osSinit, 0, 6, 4);
  test::PutLe(osSinit, 80, l.In.Number("capabilities"), 4);

  std::string yaml = "format: 1\n" + l.PoolYaml + "memory:\n" + test::MemoryRegionYaml(0xFED30000, publicSpace) +
                     test::MemoryRegionYaml(kSinitBase, SinitModule(l.SinitDwords, l.ModuleBytes, l.HeaderLen, l.ScratchSize)) +
                     test::MemoryRegionYaml(kSinitMleBody, sinitMle) + test::MemoryRegionYaml(kOsSinitBody, osSinit);
  auto platform = test::MakePlatform(yaml);
  HeapTables heap{};
  heap.SinitMleDataBody = kSinitMleBody;
  // The size counts its own 8-byte field: 8 + 152 = 160 here, 8 + 116 = 124 for the other table.
  heap.SinitMleDataSize = 8 + sinitMle.size();
  heap.OsSinitDataBody = kOsSinitBody;
  heap.OsSinitDataSize = 8 + osSinit.size();
  // The heap region: from the SinitMleData's size field to the end of the
  // OsSinitData.
  heap.RegionBase = kSinitMleBody - 8;
  // 0x20001008 + 0x74 - 0x20000000 = 0x107C bytes, which takes in both tables and the gap between
  // them.
  heap.RegionSize = kOsSinitBody + osSinit.size() - heap.RegionBase;

  // Starts all zero, so a digest that the replay never wrote can be recognised by comparing it
  // with zeros.
  Outcome o{};
  o.Status = ReplaySinitMeasurement(*platform, heap, o.Pcr, o.Results);
  // The final values build on SinitPcr17, so they are replayed only when the measurement
  // succeeded; otherwise both Replayed flags stay false.
  if (o.Status == 0) {
    if (UsesDetailsLayout(*platform, heap)) {
      ReplayPcr17Details(*platform, heap, o.Pcr, tpm, o.Results);
      ReplayPcr18Authorities(*platform, heap, o.Pcr, tpm, o.Results);
    } else {
      ReplayLegacyPcrs(*platform, heap, o.Pcr, tpm, o.Results);
    }
  }
  o.Outstanding = platform->OutstandingAllocations();
  o.Faults = platform->Faults();
  return o;
}

TpmState TpmOf(const Vector& v) {
  TpmState tpm{};
  Bytes aux = v.Hex("aux"), p17 = v.Hex("tpm-pcr17"), p18 = v.Hex("tpm-pcr18");
  // std::copy checks no bounds: the hex values in the vector must not be longer than the TPM
  // fields they fill.
  std::copy(aux.begin(), aux.end(), tpm.AuxContent);
  std::copy(p17.begin(), p17.end(), tpm.Pcr17Value);
  std::copy(p18.begin(), p18.end(), tpm.Pcr18Value);
  return tpm;
}

Bytes Of(const uint8_t* digest) { return Bytes(digest, digest + kPcrDigestBytes); }

TEST(PcrReplay, MatchesIndependentlyComputedValues) {
  Vectors v = LoadVectors();
  ASSERT_FALSE(v.Cases.empty());
  for (const auto& [name, in] : v.Cases) {
    const uint64_t dwords = in.Number("sinit-dwords");
    Launch l{in, dwords, dwords * 4, kSinitRegionSize, "", in.Number("header-len"),
             in.Number("scratch-size")};
    Outcome o = Replay(l, TpmOf(in), in.Hex("sinit-hash"));
    ASSERT_EQ(o.Status, 0u) << name;
    EXPECT_EQ(o.Results.Errors2, 0u) << name;
    EXPECT_EQ(Of(o.Pcr.SinitPcr17), in.Hex("sinit-pcr17")) << name;
    // The test derives the layout from capability bit 0x20 by itself, so a wrong choice by
    // UsesDetailsLayout shows up as a digest mismatch.
    bool details = (in.Number("capabilities") & 0x20) != 0;
    const uint8_t zero[kPcrDigestBytes] = {};
    if (details) {
      EXPECT_EQ(Of(o.Pcr.DetailsPcr17), in.Hex("details-pcr17")) << name;
      EXPECT_EQ(Of(o.Pcr.AuthoritiesPcr18), in.Hex("authorities-pcr18")) << name;
      // The digest of the layout not in use must still be zero, which shows that only one of the
      // two paths ran.
      EXPECT_EQ(Of(o.Pcr.LegacyPcr17), Of(zero)) << name;
    } else {
      EXPECT_EQ(Of(o.Pcr.LegacyCombinedHash), in.Hex("combined-hash")) << name;
      EXPECT_EQ(Of(o.Pcr.LegacyPcr17), in.Hex("legacy-pcr17")) << name;
      EXPECT_EQ(Of(o.Pcr.LegacyPcr18), in.Hex("legacy-pcr18")) << name;
      EXPECT_EQ(Of(o.Pcr.DetailsPcr17), Of(zero)) << name;
    }
    EXPECT_TRUE(o.Pcr.Pcr17Replayed && o.Pcr.Pcr18Replayed) << name;
    EXPECT_EQ(o.Outstanding, 0u) << name;
    EXPECT_TRUE(o.Faults.empty()) << name << ": " << (o.Faults.empty() ? "" : o.Faults[0]);
  }
}

TEST(PcrReplay, EachMismatchSetsItsBit) {
  Vectors v = LoadVectors();
  struct MismatchCase {
    const char* vector;
    const char* what;  // "sinit-hash", "pcr17" or "pcr18": the one byte changed
    uint64_t bit;
  };
  // The bit depends on the layout and table version as well as on the changed value: the same
  // sinit-hash change gives 0x2000000 for the v7 vector and 0x10000000 for the v6 one.
  const std::vector<MismatchCase> cases = {
      {"legacy-v7-capabilities-hashed", "sinit-hash", 0x2000000},
      {"legacy-v7-capabilities-hashed", "pcr17", 0x4000000},
      {"legacy-v8-scrtm-status", "pcr18", 0x8000000},
      {"legacy-v6-sinit-digest", "sinit-hash", 0x10000000},
      {"details-stm-extended", "pcr17", 0x20000000},
      {"details-no-stm", "pcr18", 0x40000000},
  };
  for (const MismatchCase& c : cases) {
    const Vector& in = v.Cases.at(c.vector);
    Launch l{in, v.SinitDwords, v.SinitDwords * 4, kSinitRegionSize, ""};
    TpmState tpm = TpmOf(in);
    Bytes sinitHash = in.Hex("sinit-hash");
    std::string what = c.what;
    // The flips fall on the last, first and a middle byte of the 20, so a comparison that covers
    // only part of a digest would miss one.
    if (what == "sinit-hash") sinitHash[19] ^= 1;
    if (what == "pcr17") tpm.Pcr17Value[0] ^= 0x80;
    if (what == "pcr18") tpm.Pcr18Value[10] ^= 0x01;
    Outcome o = Replay(l, tpm, sinitHash);
    // Compares the whole word, so a mismatch that also set some other bit would fail.
    EXPECT_EQ(o.Results.Errors2, c.bit) << c.vector << " " << c.what;
  }
}

TEST(PcrReplay, SinitSizeOutsideTheRegionOrTooSmallIsNotRead) {
  Vectors v = LoadVectors();
  const Vector& in = v.Cases.at("legacy-v7-capabilities-hashed");
  struct SizeCase {
    const char* name;
    uint64_t dwords;
    uint64_t sinitSizeRegister;
  };
  // In bytes: 0x100 dwords are 0x400, below 0x4C0; 0x140 dwords are 0x500, 4 past a SINIT.SIZE of
  // 0x4FC; and a SINIT.SIZE of 0x10 ends before the Size field at 0x18.
  const std::vector<SizeCase> cases = {
      {"Size of 0x100 dwords: below 0x4C0 bytes", 0x100, kSinitRegionSize},
      {"Size past SINIT.SIZE", 0x140, 0x4FC},
      {"Size of 0", 0, kSinitRegionSize},
      {"SINIT.SIZE too small to hold Size", 0x140, 0x10},
  };
  for (const SizeCase& c : cases) {
    // Memory holds only the module's 0x500 bytes: a read beyond is a fault.
    Launch l{in, c.dwords, 0x500, c.sinitSizeRegister, ""};
    Outcome o = Replay(l, TpmOf(in), in.Hex("sinit-hash"));
    EXPECT_EQ(o.Status, 1u) << c.name;
    // Status 1 alone does not tell a bad size from absent tables; this bit does, as
    // NoSinitMleDataNoReplay expects the same status with no bit set.
    EXPECT_EQ(o.Results.Errors2, 0x80000000u) << c.name;
    const uint8_t zero[kPcrDigestBytes] = {};
    EXPECT_EQ(Of(o.Pcr.SinitPcr17), Of(zero)) << c.name;
    EXPECT_FALSE(o.Pcr.Pcr17Replayed || o.Pcr.Pcr18Replayed) << c.name;
    EXPECT_EQ(o.Outstanding, 0u) << c.name;
    EXPECT_TRUE(o.Faults.empty()) << c.name;
  }
}

TEST(PcrReplay, AllocationFailuresReturnTheirStatusAndReleaseEverything) {
  Vectors v = LoadVectors();
  const Vector& in = v.Cases.at("details-no-stm");
  // Allocations in order: the SHA-256 context, the module copy, the message.
  const std::vector<std::pair<int, uint32_t>> cases = {{1, 16}, {2, 16}, {3, 20}};
  for (auto [ordinal, status] : cases) {
    Launch l{in, v.SinitDwords, v.SinitDwords * 4, kSinitRegionSize, ""};
    // Replay puts this text between two top-level YAML keys, so it must be a complete line with
    // its own newline.
    l.PoolYaml = "pool: {fail-allocations: [" + std::to_string(ordinal) + "]}\n";
    Outcome o = Replay(l, TpmOf(in), in.Hex("sinit-hash"));
    EXPECT_EQ(o.Status, status) << ordinal;
    // Running out of memory is reported by the status alone and must not look like a failed check.
    EXPECT_EQ(o.Results.Errors2, 0u) << ordinal;
    EXPECT_FALSE(o.Pcr.Pcr17Replayed || o.Pcr.Pcr18Replayed) << ordinal;
    EXPECT_EQ(o.Outstanding, 0u) << ordinal;
  }
}

TEST(PcrReplay, NoSinitMleDataNoReplay) {
  auto platform = test::MakePlatform();
  // A zeroed HeapTables has neither table address nor size, and nothing is mapped for it, so an
  // attempt to read it would show up as a fault.
  HeapTables heap{};
  PcrCheck pcr{};
  CheckResults results{};
  EXPECT_EQ(ReplaySinitMeasurement(*platform, heap, pcr, results), 1u);
  EXPECT_EQ(results.Errors2, 0u);
  EXPECT_TRUE(platform->Faults().empty());
}

}  // namespace
}  // namespace q64
