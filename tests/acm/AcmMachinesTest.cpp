// Modules as real firmware lays them out, on the values of the real
// machines (each fixture is named by its machine's letter): the information
// table where HeaderLen and ScratchSize put it, a 3072-bit key taken whole,
// and the verdict against each machine's identity.
#include <gtest/gtest.h>

#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmModule.h"
#include "acm/AcmTestSupport.h"
#include "support/HostProcessorTable.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using test::Module;

// Machine D's module key, 384 bytes, as its boot log printed it.
const std::vector<uint8_t> kMachineDKey = {
    0x59, 0x4B, 0xA3, 0x88, 0x70, 0x7C, 0x03, 0x8F, 0x23, 0x5D, 0xD1, 0x02, 0xF8, 0x93, 0x25, 0x78,
    0xED, 0x3F, 0xB4, 0xF9, 0xCF, 0x67, 0xE1, 0xF9, 0x7F, 0xC6, 0x68, 0x4E, 0xD1, 0x08, 0xC5, 0x9D,
    0x7E, 0x09, 0x8E, 0x9D, 0x05, 0xF4, 0xE1, 0xAD, 0x1B, 0x7C, 0xDB, 0x86, 0x6D, 0x87, 0xA9, 0x88,
    0x13, 0x5C, 0x47, 0xA1, 0x45, 0xDD, 0x11, 0x4E, 0x73, 0x5C, 0x0B, 0xDD, 0x07, 0x2F, 0x07, 0xD7,
    0x3D, 0xBE, 0xE9, 0xEB, 0x4A, 0xA4, 0x34, 0xF3, 0xA5, 0xF2, 0xFF, 0x2C, 0xDF, 0x9C, 0x8A, 0xDC,
    0x39, 0x1F, 0xAC, 0xB0, 0x96, 0x30, 0x48, 0xAE, 0x85, 0x8C, 0x81, 0xC9, 0xCF, 0x68, 0x6F, 0xDC,
    0x86, 0x56, 0x93, 0x6C, 0x59, 0xC2, 0x9D, 0xFF, 0x0B, 0x3B, 0x87, 0x59, 0xAF, 0x1B, 0xD5, 0x8D,
    0x9D, 0x84, 0xA2, 0x2F, 0xD6, 0xAD, 0xD6, 0x49, 0x8A, 0x1A, 0x5C, 0xD2, 0xA6, 0xDF, 0x98, 0xF5,
    0x25, 0x48, 0x7F, 0xB1, 0x62, 0x0F, 0xDD, 0x9D, 0x89, 0x9F, 0xEA, 0x0A, 0x65, 0xC3, 0xC7, 0x26,
    0x9C, 0x87, 0x00, 0x7C, 0x6C, 0x0A, 0x04, 0x90, 0x5D, 0x9B, 0x1A, 0x1C, 0xD5, 0x36, 0xFA, 0xD6,
    0xC9, 0xD1, 0x2A, 0xD9, 0xE6, 0x93, 0x0F, 0x5E, 0x5F, 0x42, 0x8B, 0x75, 0x98, 0xF9, 0x7D, 0xF8,
    0x47, 0x2E, 0xA8, 0x71, 0x1C, 0xD2, 0xB9, 0x58, 0xA0, 0x75, 0x7D, 0x7E, 0x81, 0x0C, 0xD7, 0x3F,
    0xCC, 0xE8, 0xA2, 0xF2, 0xE2, 0x87, 0x76, 0xAA, 0x60, 0xEA, 0x8C, 0x47, 0x7A, 0x74, 0x84, 0x33,
    0xA4, 0x49, 0x60, 0xE8, 0x4B, 0x7F, 0xB9, 0x27, 0xE9, 0xCD, 0x35, 0x5F, 0xC0, 0xED, 0xA1, 0x5F,
    0x34, 0x31, 0xB0, 0xBE, 0x66, 0x90, 0x94, 0x72, 0xE5, 0x3C, 0x5F, 0xBE, 0x7F, 0x1F, 0xEA, 0x32,
    0x14, 0xD9, 0xC6, 0x2B, 0xB8, 0xC3, 0x91, 0x12, 0xBA, 0x34, 0xAE, 0x21, 0x0B, 0x21, 0xC9, 0x25,
    0x0D, 0x7F, 0xB7, 0xE5, 0x4E, 0xF4, 0x75, 0xB3, 0xF4, 0x2F, 0x2A, 0xC9, 0x9D, 0x18, 0xDD, 0x18,
    0x55, 0x84, 0xA0, 0xF0, 0xB6, 0x91, 0xF9, 0x11, 0x11, 0xA1, 0xBB, 0xB3, 0x1E, 0x38, 0x75, 0x15,
    0x67, 0x33, 0xCA, 0x16, 0x46, 0xA8, 0x77, 0x22, 0x2B, 0xB1, 0x8F, 0xC8, 0x29, 0xBC, 0xED, 0xF1,
    0x82, 0xDE, 0x20, 0xAF, 0xA9, 0x2F, 0xEC, 0x4E, 0xDD, 0x31, 0x15, 0x25, 0x6B, 0x20, 0x35, 0x24,
    0x19, 0xF7, 0x83, 0x5A, 0x2B, 0xE9, 0x2E, 0x43, 0x85, 0xA2, 0xFB, 0x5E, 0x2E, 0x8F, 0xCC, 0xBB,
    0x85, 0x81, 0xAC, 0x73, 0x53, 0x1A, 0x25, 0x4C, 0x77, 0x13, 0x76, 0x0E, 0xE0, 0x82, 0xB6, 0xF8,
    0xAE, 0xD8, 0xEB, 0x79, 0xAA, 0xB9, 0xCC, 0x67, 0xD8, 0x54, 0x7B, 0x9B, 0xD0, 0xDE, 0x06, 0x06,
    0x77, 0x70, 0xC7, 0xEE, 0x73, 0x31, 0xD7, 0x96, 0x5A, 0x1A, 0x29, 0x33, 0xE3, 0xA6, 0x30, 0xA8,};

// QEL.PUBLIC_KEY of machine D.
constexpr uint8_t kMachineDPublicKey[32] = {
    0x87, 0x9A, 0x8F, 0x9C, 0xBF, 0x9E, 0x3D, 0x1D, 0x12, 0xDC, 0x9A, 0xD7, 0x6D, 0xDE, 0x34, 0xE6,
    0xAA, 0x40, 0x36, 0x64, 0xC7, 0x39, 0xDB, 0x34, 0x7B, 0x85, 0x8F, 0x0B, 0xE0, 0x33, 0xAE, 0x3A,
};

constexpr uint32_t kClientFmsMask = 0xFFF3FF0;

// The SINIT module machine A accepted: the usual header, table at 0x4C0.
sim::AcmSpec MachineAModule() {
  sim::AcmSpec s;
  s.HeaderLen = 0xA1;
  s.HeaderVersion = 0;
  s.ChipsetId = 0xB006;
  s.Date = 0x20180904;
  s.Size = 0x20000 / 4;
  s.Bytes = 0x20000;
  s.CpuMinAcmVersion = 0x00040000;  // u16s 0 and 4
  s.SegSel = 0x8;
  s.EntryPoint = 0xE418;
  s.ScratchSize = 0x8F;
  s.AcmType = 1;
  s.Version = 6;
  s.ListsAt = 0x4F0;
  s.OsSinitDataVer = 7;
  s.Capabilities = 0x36E;
  s.AcmVersion = 171;
  s.Chipsets = {{1, 0x8086, 0xB006, 1}};
  s.Processors = {{0x406E0, kClientFmsMask, 0, 0},
                  {0x506E0, kClientFmsMask, 0, 0},
                  {0x806E0, kClientFmsMask, 0, 0},
                  {0x906E0, kClientFmsMask, 0, 0}};
  return s;
}

// The module machine A rejected: the same chipset entry, two processors.
sim::AcmSpec MachineARejectedModule() {
  sim::AcmSpec s = MachineAModule();
  s.Processors.resize(2);
  return s;
}

// The module machine E rejected: a single chipset entry 0xB008.
sim::AcmSpec MachineEModule() {
  sim::AcmSpec s = MachineAModule();
  s.Chipsets = {{1, 0x8086, 0xB008, 1}};
  return s;
}

// Machine D's SINIT: header version 0x30000, a 3072-bit key, table at
// (0xE0 + 0xD0) x 4 = 0x6C0.
sim::AcmSpec MachineDModule() {
  sim::AcmSpec s;
  s.HeaderLen = 0xE0;
  s.HeaderVersion = 0x30000;
  s.ChipsetId = 0xB00C;
  s.Date = 0x20230427;
  s.Size = 0x7F70;
  s.Bytes = 0x1FDC0;
  s.CpuMinAcmVersion = 0x000B0004;  // u16s 4 and 0xB
  s.SegSel = 0x8;
  s.EntryPoint = 0xDA16;
  s.KeySize = 0x60;
  s.ScratchSize = 0xD0;
  s.Key = kMachineDKey;
  s.AcmType = 1;
  s.Version = 7;
  s.ListsAt = 0x6F0;
  s.OsSinitDataVer = 7;
  s.Capabilities = 0x77E;
  s.AcmVersion = 39;
  s.AcmRevision = {0x10, 0x12, 0x01};  // bytes 0x25..0x27: 01 12 10
  s.Chipsets = {{1, 0x8086, 0xB00F, 1}, {1, 0x8086, 0xB012, 1}, {1, 0x8086, 0xB00C, 1}};
  for (uint32_t fms : {0x90670u, 0x906A0u, 0xB0670u, 0xB06A0u, 0xB06E0u, 0xB06F0u}) {
    s.Processors.push_back({fms, kClientFmsMask, 0, 0});
  }
  return s;
}

// A machine's identity. Machines A, E and F have no key register value on
// record: theirs is given as the hash of the module's key, so that only the
// chipset and processor tests decide.
AcmPlatformFacts Machine(uint32_t signature, uint64_t platformId, uint64_t didvid,
                         const uint8_t* publicKey = nullptr) {
  AcmPlatformFacts f{};
  f.IlpSignature = signature;
  f.PlatformId = platformId;
  f.Didvid = didvid;
  if (publicKey != nullptr) {
    std::memcpy(f.PublicKey, publicKey, sizeof f.PublicKey);
  } else {
    auto key = test::OpensslSha256(sim::AcmSpec::DefaultKey());
    std::memcpy(f.PublicKey, key.data(), key.size());
  }
  f.AuxFirstWord = 0xFFFFFFFF;
  return f;
}

AcmPlatformFacts MachineA() { return Machine(0x806EA, 0x1C000000000000, 0x00000001B0068086); }
AcmPlatformFacts MachineD() {
  return Machine(0x906A4, 0x1C000000000000, 0x00000001B00C8086, kMachineDPublicKey);
}
AcmPlatformFacts MachineE() { return Machine(0x906E9, 0xC000000000000, 0x00000001B0068086); }
AcmPlatformFacts MachineF() { return Machine(0x906E9, 0x14000000000000, 0x00000001B0068086); }

struct Verified {
  uint64_t errors;
  std::array<uint8_t, 32> keyHash{};
  std::array<uint8_t, 32> moduleHash{};
  bool hashed = false;
};

Verified Verify(const Module& m, const AcmPlatformFacts& facts) {
  auto platform = test::MakeAcmPlatform({});
  AcmList list{};
  list.Count = 1;
  list.Image[0] = static_cast<uint8_t*>(platform->AllocateBuffer(m.size()));
  std::memcpy(list.Image[0], m.data(), m.size());
  list.ImageSize[0] = m.size();
  CheckResults results{};
  EXPECT_EQ(VerifyAcms(*platform, list, facts, results), 0u);
  Verified v{list.AcmErrorsMask[0]};
  if (list.ModuleHash[0] != nullptr) {
    v.hashed = true;
    std::memcpy(v.keyHash.data(), list.PublicKeyHash[0], 32);
    std::memcpy(v.moduleHash.data(), list.ModuleHash[0], 32);
  }
  FlashBiosAcmList flash{};
  ReleaseAcms(*platform, list, flash);
  return v;
}

std::string Section(const Module& m, uint32_t signature) {
  auto platform = test::MakeAcmPlatform({});
  AcmList list{};
  list.Count = 1;
  list.FromFlash = true;
  list.FlashAddress[0] = 0xFFFE0000;
  list.Image[0] = const_cast<uint8_t*>(m.data());
  list.ImageSize[0] = m.size();
  test::HostProcessorTable processors(1, 0);
  processors[0].Signature = signature;
  ShowAcmSection(*platform, list, processors.table(), 0);
  return test::Transcript(*platform);
}

std::string After(const std::string& text, const std::string& from) {
  size_t at = text.find(from);
  return at == std::string::npos ? "<missing " + from + ">" : text.substr(at);
}

TEST(MachineModules, VerdictOnEachMachine) {
  struct Case {
    const char* name;
    sim::AcmSpec module;
    AcmPlatformFacts machine;
    uint64_t errors;
  };
  AcmPlatformFacts dWithItsKeyHash = MachineD();
  auto dKeyHash = test::OpensslSha256(kMachineDKey);
  std::memcpy(dWithItsKeyHash.PublicKey, dKeyHash.data(), dKeyHash.size());
  const std::vector<Case> cases = {
      {"machine A's module on machine A (third processor entry)", MachineAModule(), MachineA(), 0},
      {"machine A's module on machine F (last processor entry)", MachineAModule(), MachineF(), 0},
      {"machine A's rejected module on machine A", MachineARejectedModule(), MachineA(),
       kAcmProcessorMismatch},
      {"machine E's module on machine E", MachineEModule(), MachineE(), kAcmChipsetMismatch},
      // Chipset: the third entry; processor: the second. D's key register is
      // not the SHA-256 of the key as printed, so the key test fails as
      // the comparison is defined.
      {"machine D's module on machine D", MachineDModule(), MachineD(), kAcmKeyHashMismatch},
      // The key hash covers all 384 bytes: a register holding their hash matches.
      {"machine D's module, register holding its key's hash", MachineDModule(), dWithItsKeyHash, 0},
      {"machine D's module on machine A", MachineDModule(), MachineA(),
       kAcmKeyHashMismatch | kAcmChipsetMismatch | kAcmProcessorMismatch},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Verify(sim::BuildAcm(c.module), c.machine).errors, c.errors) << c.name;
  }
}

TEST(MachineModules, DigestsFollowTheKeyAndTheTable) {
  struct Case {
    const char* name;
    Module module;
    std::vector<uint8_t> key;
    uint64_t table;
  };
  const std::vector<Case> cases = {
      {"machine A: 256-byte key, table at 0x4C0", sim::BuildAcm(MachineAModule()),
       sim::AcmSpec::DefaultKey(), 0x4C0},
      {"machine D: 384-byte key, table at 0x6C0", sim::BuildAcm(MachineDModule()), kMachineDKey,
       0x6C0},
  };
  for (const Case& c : cases) {
    Verified v = Verify(c.module, MachineD());
    ASSERT_TRUE(v.hashed) << c.name;
    EXPECT_EQ(v.keyHash, test::OpensslSha256(c.key)) << c.name;
    EXPECT_EQ(v.moduleHash, test::OpensslSha256(test::ModuleHashMessage(c.module, c.table))) << c.name;
  }
}

TEST(MachineModules, SectionOfMachineD) {
  Module m = sim::BuildAcm(MachineDModule());
  ASSERT_EQ(m.size(), 0x1FDC0u);
  std::string text = Section(m, 0x906A4);
  // The whole key, and the exponent and signature at their fixed offsets,
  // inside it.
  std::string key = "0x80  RSAPubKey:\n" + test::HexDump(kMachineDKey.data(), kMachineDKey.size()) +
                    "\n0x180 RSAPubExp                                   = 0xE5B77F0D\n";
  EXPECT_NE(text.find(key), std::string::npos) << text;
  ASSERT_TRUE(std::equal(kMachineDKey.begin(), kMachineDKey.end(), m.begin() + 0x80));
  EXPECT_NE(text.find("0x184 RSASig\n" + test::HexDump(m.data() + 0x184, 256)), std::string::npos);
  EXPECT_EQ(After(text, "[[WHITE]]Chipset ACM Information Table"),
            "[[WHITE]]Chipset ACM Information Table\n"
            "-----------------------------\n"
            "[[LIGHTGRAY]]0x00 UUID:\n"
            "     UUID0                                  = 0x0\n"
            "     UUID1                                  = 0x0\n"
            "     UUID2                                  = 0x0\n"
            "     UUID3                                  = 0x0\n"
            "0x10 ChipsetACMType                         = 0x1 SINIT\n"
            "0x11 Version                                = 0x7\n"
            "0x12 Length                                 = 0x2C\n"
            "0x14 ChipsetIDList                          = 0x6F0\n"
            "0x18 OsSinitDataVer                         = 0x7\n"
            "0x1C MiMLEHeaderVer                         = 0x0\n"
            "0x20 Capabilities                           = 0x77E\n"
            "0x24 AcmVersion                             = 0x27\n"
            "0x28 ProcessorIDList                        = 0x724\n"
            "\n"
            "[[WHITE]]Chipset ID List\n---------------\n"
            "[[LIGHTGRAY]]Count                                    = 0x03\n"
            "[[WHITE]]QEL ACM Chipset ID 00\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 Flags                               = 0x1\n"
            "0x04 VendorID                            = 0x8086\n"
            "0x08 DeviceID                            = 0xB00F\n"
            "0x0A RevisionID                          = 0x1\n"
            "[[WHITE]]QEL ACM Chipset ID 01\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 Flags                               = 0x1\n"
            "0x04 VendorID                            = 0x8086\n"
            "0x08 DeviceID                            = 0xB012\n"
            "0x0A RevisionID                          = 0x1\n"
            "[[WHITE]]QEL ACM Chipset ID 02\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 Flags                               = 0x1\n"
            "0x04 VendorID                            = 0x8086\n"
            "0x08 DeviceID                            = 0xB00C\n"
            "0x0A RevisionID                          = 0x1\n"
            "\n"
            "[[WHITE]]Processor ID List\n---------------\n"
            "[[LIGHTGRAY]]Count                                  = 06h\n"
            "[[WHITE]]QEL ACM Processor ID 00\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 FMS                               = 0x90670\n"
            "0x04 FMSMask                           = 0xFFF3FF0\n"
            "0x08 PlatformID                        = 0x0\n"
            "0x12 PlatformMask                      = 0x0\n"
            "[[WHITE]]QEL ACM Processor ID 01\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 FMS                               = 0x906A0\n"
            "0x04 FMSMask                           = 0xFFF3FF0\n"
            "0x08 PlatformID                        = 0x0\n"
            "0x12 PlatformMask                      = 0x0\n"
            "[[WHITE]]QEL ACM Processor ID 02\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 FMS                               = 0xB0670\n"
            "0x04 FMSMask                           = 0xFFF3FF0\n"
            "0x08 PlatformID                        = 0x0\n"
            "0x12 PlatformMask                      = 0x0\n"
            "[[WHITE]]QEL ACM Processor ID 03\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 FMS                               = 0xB06A0\n"
            "0x04 FMSMask                           = 0xFFF3FF0\n"
            "0x08 PlatformID                        = 0x0\n"
            "0x12 PlatformMask                      = 0x0\n"
            "[[WHITE]]QEL ACM Processor ID 04\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 FMS                               = 0xB06E0\n"
            "0x04 FMSMask                           = 0xFFF3FF0\n"
            "0x08 PlatformID                        = 0x0\n"
            "0x12 PlatformMask                      = 0x0\n"
            "[[WHITE]]QEL ACM Processor ID 05\n-----------------------\n"
            "[[LIGHTGRAY]]0x00 FMS                               = 0xB06F0\n"
            "0x04 FMSMask                           = 0xFFF3FF0\n"
            "0x08 PlatformID                        = 0x0\n"
            "0x12 PlatformMask                      = 0x0\n");
}

// Where HeaderLen and ScratchSize put the table, and what a module whose
// table does not fit shows and gets.
TEST(MachineModules, InformationTableOffsets) {
  struct Case {
    const char* name;
    uint32_t headerLen, scratchSize;
    std::optional<uint32_t> size;  // Size field, default: the bytes built
    uint64_t offset;               // where the table is read
    uint64_t errors;               // beyond the chipset and processor tests
    const char* line;              // the section's first line after the title
  };
  const std::vector<Case> cases = {
      {"usual header", 0xA1, 0x8F, {}, 0x4C0, 0, "0x00  ModuleType"},
      {"header version 0x30000", 0xE0, 0xD0, {}, 0x6C0, 0, "0x00  ModuleType"},
      // Fields that would put the table among the header's own fields
      // describe no layout: the usual offset.
      {"HeaderLen and ScratchSize 0", 0, 0, {}, 0x4C0, 0, "0x00  ModuleType"},
      {"table just below 0x284", 0xA0, 0, {}, 0x4C0, 0, "0x00  ModuleType"},
      {"table at 0x284", 0xA1, 0, {}, 0x284, 0, "0x00  ModuleType"},
      // 64-bit arithmetic: (0xFFFFFFFF + 0xFFFFFFFF) x 4 does not wrap.
      {"table far beyond the module", 0xFFFFFFFF, 0xFFFFFFFF, {}, 0x7FFFFFFF8, kAcmTooShort,
       "The module holds 0x1FDC0 bytes; its header and information table need 0x800000024.\n"},
      {"table inside the copy, beyond Size x 4", 0xE0, 0xD0, 0x6C0 / 4, 0x6C0, kAcmTooShort,
       "0x00  ModuleType"},
  };
  for (const Case& c : cases) {
    sim::AcmSpec s = MachineDModule();
    Module m = sim::BuildAcm(s);
    // Place the module's table where the case's fields say, by moving the
    // D table (at 0x6C0, lists at 0x6F0) there.
    std::vector<uint8_t> table(m.begin() + 0x6C0, m.begin() + 0x6C0 + 0x2C);
    std::fill(m.begin() + 0x6C0, m.begin() + 0x6C0 + 0x2C, 0);
    if (c.offset + 0x2C <= m.size()) std::copy(table.begin(), table.end(), m.begin() + c.offset);
    auto put = [&](uint64_t at, uint32_t v) { for (int i = 0; i < 4; ++i) m[at + i] = uint8_t(v >> 8 * i); };
    put(0x04, c.headerLen);
    put(0x7C, c.scratchSize);
    if (c.size) put(0x18, *c.size);
    ByteView view{m.data(), m.size()};
    EXPECT_EQ(acm::InfoTableOffset(view), c.offset) << c.name;
    AcmPlatformFacts d = MachineD();
    auto dKeyHash = test::OpensslSha256(kMachineDKey);
    std::memcpy(d.PublicKey, dKeyHash.data(), dKeyHash.size());
    Verified v = Verify(m, d);
    EXPECT_EQ(v.errors, c.errors) << c.name;
    EXPECT_EQ(v.hashed, c.errors == 0) << c.name;
    if (v.hashed) {
      EXPECT_EQ(v.moduleHash, test::OpensslSha256(test::ModuleHashMessage(m, c.offset))) << c.name;
    }
    std::string text = Section(m, 0x906A4);
    std::string first = After(text, "ACM found in flash part at address FFFE0000h\n[[LIGHTGRAY]]");
    first = first.substr(first.find("]]") + 2);
    EXPECT_EQ(first.substr(0, std::strlen(c.line)), c.line) << c.name;
    if (c.errors == 0) {
      EXPECT_NE(text.find("0x10 ChipsetACMType                         = 0x1 SINIT\n"), std::string::npos)
          << c.name;
    }
  }
}

}  // namespace
}  // namespace q64
