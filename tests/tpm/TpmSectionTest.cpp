// Lines of the TPM section that depend on the record, and the TPM 2.0 event
// logs read from memory a launch left behind.
#include <gtest/gtest.h>

#include <cstring>

#include "platforms/profile/Transcript.h"
#include "support/TestPlatform.h"
#include "tpm/Tpm.h"
#include "tpm/TpmProfiles.h"

namespace q64 {
namespace {

// Checks the exact console text that ShowTpmSection and ShowTpm2EventLogs produce. Section and
// Logs each build a test platform from a YAML string, call LocateTextOutput, run the function
// under test and return the transcript for comparison. Section tests start from a zeroed TpmState
// and set just the fields that matter, so an untouched read result counts as 0. For event logs,
// OsSinitData builds the table, Record and Sha256Header build the log bytes, and Logs places them
// at fixed addresses that the table's descriptors must point to.
std::string Section(const TpmState& state, const TpmModuleState& module = {},
                    const std::string& sts = "00") {
  auto platform = test::MakePlatform("format: 1\n" + test::QelSpace(sts));
  platform->LocateTextOutput();
  ShowTpmSection(*platform, module, state);
  return test::Transcript(*platform);
}

// Matches a substring anywhere, so callers put the newlines into the expected text when the
// position on a line matters.
bool Has(const std::string& text, const std::string& line) {
  return text.find(line) != std::string::npos;
}

TEST(ShowTpmSection, PsNote) {
  struct Case {
    const char* name;
    uint8_t nvLocked;
    uint32_t attributes;
    uint8_t writeDefine, writeStClear, globalLock;
    const char* note;
  };
  const char* kUnlocked =
      "Note: PS Index is NOT Write Protected. It is recommended to lock PS on production systems.\n";
  const char* kProtected = "Note: PS Index is Write Protected\n";
  const char* kNotProtected =
      "Note: PS Index is NOT Write Protected and nvLocked bit set. It is recommended to lock PS on "
      "production systems.\n";
  // nvLocked is decided first: row one has a matching attribute and flag but still gets the
  // unlocked note. After that an attribute counts only with its own flag, which is why the fifth
  // row sets the other two flags and still expects no protection. The value 2 in the fourth row
  // shows that nvLocked is tested for nonzero, not for 1.
  const Case cases[] = {
      {"nvLocked 0", 0, 0x2000, 1, 0, 0, kUnlocked},
      {"WRITEDEFINE and bWriteDefine", 1, 0x2000, 1, 0, 0, kProtected},
      {"GLOBALLOCK and bGlobalLock", 1, 0x8000, 0, 0, 1, kProtected},
      {"WRITE_STCLEAR and bWriteSTClear", 2, 0x4000, 0, 1, 0, kProtected},
      {"WRITEDEFINE without bWriteDefine", 1, 0x2000, 0, 1, 1, kNotProtected},
      {"no attribute", 1, 0, 1, 1, 1, kNotProtected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TpmState s{};
    s.PermanentFlags[kPermNvLocked] = c.nvLocked;
    s.PsAttributes = c.attributes;
    s.PsWriteDefine = c.writeDefine;
    s.PsWriteStClear = c.writeStClear;
    s.VolatileFlags[kVolGlobalLock] = c.globalLock;
    std::string text = Section(s);
    // The newlines around the note pin the blank line before it and the one after it.
    EXPECT_TRUE(Has(text, std::string("\n\n") + c.note + "\n")) << text;
    EXPECT_TRUE(Has(text, std::string("bWriteDefine                                = ") +
                              (c.writeDefine ? "TRUE" : "FALSE") + "\n"));
  }
}

// The value and the attributes of an index are shown or hidden separately. PS has a failed value
// read but no attribute error set, so just its attributes appear; PO fails both and disappears
// entirely.
TEST(ShowTpmSection, ReadResultsDecideTheNvBlocks) {
  TpmState s{};
  s.PsReadResult = 2;  // undefined PS, but its public data was read
  s.PoReadResult = 2;
  s.PoAttributesReadResult = 2;
  s.AuxReadResult = 0;
  // The AUX read result is 0 here, so it is the missing index choice alone that hides the AUX
  // blocks.
  s.AuxIndexInUse = 0;  // both AUX indices defined
  std::string text = Section(s);
  EXPECT_FALSE(Has(text, "Platform Supplier"));
  EXPECT_TRUE(Has(text, "PS Attributes:\n"));
  EXPECT_FALSE(Has(text, "Platform Owner"));
  EXPECT_FALSE(Has(text, "PO Attributes:"));
  EXPECT_FALSE(Has(text, "AUX 0x"));
  EXPECT_FALSE(Has(text, "AUX Attributes:"));

  TpmState old{};
  old.AuxIndexInUse = kNvIndexAuxOld;
  // The reverse of the PS case: the value read stays 0 and prints, while the failed attribute read
  // hides the attributes.
  old.AuxAttributesReadResult = 0x02;
  text = Section(old);
  EXPECT_TRUE(Has(text, "AUX 0x50000002\n"));
  EXPECT_FALSE(Has(text, "AUX Attributes:"));
}

TEST(ShowTpmSection, VersionBlock) {
  struct Case {
    uint8_t specLow, errata;
    const char* revision;
  };
  // The revision depends on the pair of spec level and errata. Level 2 with errata 3 gives 116,
  // while level 1 with errata 1 and level 3 with errata 0 match no known pair and give 0.
  const Case revisions[] = {{2, 3, "116"}, {2, 2, "103"}, {2, 1, "94"}, {2, 0, "85"},
                            {1, 0, "64"},  {1, 1, "0"},   {3, 0, "0"}};
  for (const Case& c : revisions) {
    TpmState s{};
    // The field is big-endian, so its low byte is the second one and the high byte stays 0.
    s.VersionInfo[kVerSpecLevel + 1] = c.specLow;
    s.VersionInfo[kVerErrataRev] = c.errata;
    EXPECT_TRUE(Has(Section(s), std::string("Revision                                    = ") +
                                    c.revision + "\n"))
        << int(c.specLow) << "/" << int(c.errata);
  }
  // A size beyond the 28 kept bytes shows the size and the 28 bytes.
  TpmState big{};
  big.VersionInfo[kVerVendorSpecificSize + 1] = 0x40;
  // Each byte holds its own index, so the dump must end at 1B, the 28th byte, although the size
  // field claims 64.
  for (uint32_t i = 0; i < kVendorSpecificKept; ++i) big.VersionInfo[kVerVendorSpecific + i] = i;
  std::string text = Section(big);
  EXPECT_TRUE(Has(text, "Vendor Specific Size                        = 0x0040\n"
                        "Vendor Specific information:\n"
                        "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  \n"
                        "10 11 12 13 14 15 16 17  18 19 1A 1B \n\n"));
}

TEST(ShowTpmSection, Tpm2PartAfterALaunch) {
  TpmState s{};
  s.Tpm2Flag = 1;
  TpmModuleState m{};
  // Pcr17Length stays 0, which is how the failed PCR 17 read is represented.
  m.Tpm2.Pcr18Length = 32;
  for (int i = 0; i < 32; ++i) m.Tpm2.Pcr18Value[i] = static_cast<uint8_t>(i);
  std::string text = Section(s, m, "01");
  EXPECT_FALSE(Has(text, "TPM_CAP_VERSION"));
  EXPECT_FALSE(Has(text, "NV INDEX"));
  // PCR 17 read failed: an empty dump, a line end only.
  EXPECT_TRUE(Has(text,
                  "[[WHITE]]PCR 17: [[LIGHTGRAY]]\n\n"
                  "[[WHITE]]PCR 18: [[LIGHTGRAY]]00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  \n"
                  "        10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F \n"));
  // The same state with the status byte 00 instead of 01 prints no PCR lines, so the launch status
  // decides this part, not the stored values.
  EXPECT_FALSE(Has(Section(s, m, "00"), "PCR 17"));
}

// ---- TPM 2.0 event logs ----

void Le32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The table is mapped at 0x7E000000 and its size field takes 8 bytes, so the body starts here.
// This address and the two log addresses must stay in step with the bases written in Logs.
constexpr uint64_t kBody = 0x7E000008;
constexpr uint64_t kLogA = 0x7D000000;
constexpr uint64_t kLogB = 0x7D100000;

// The values of one log descriptor. Both allocated and next count bytes from the start of the log
// at address; next is where the used records end.
struct Descriptor {
  uint16_t alg;
  uint64_t address;
  uint32_t allocated;
  uint32_t next;
};

// The OsSinitData table (size field and body) holding the log element.
std::vector<uint8_t> OsSinitData(uint32_t version, uint32_t type, uint32_t count,
                                 const std::vector<Descriptor>& descriptors) {
  // Room for exactly two descriptors, 176 bytes in all, whatever the vector holds. A third
  // descriptor would be written past the end.
  std::vector<uint8_t> t(8 + 120 + 24 * 2, 0);
  Le32(t, 0, static_cast<uint32_t>(t.size()));
  Le32(t, 8, version);
  // Puts another element ahead of the log element, so the reader has to step over it by its size:
  // 92 + 16 = 108, where the log element starts.
  Le32(t, 8 + 92, 3);  // a first element of 16 bytes
  Le32(t, 8 + 96, 16);
  Le32(t, 8 + 108, type);
  // Type, size and count take 12 bytes, so one descriptor gives 36 and two give 60. The count is a
  // separate argument so that a test can make it disagree with this size.
  Le32(t, 8 + 112, static_cast<uint32_t>(12 + 24 * descriptors.size()));
  Le32(t, 8 + 116, count);
  for (size_t i = 0; i < descriptors.size(); ++i) {
    // Within the 24 bytes the algorithm is at 0, the address at 4 and 8, the allocated size at 12
    // and the next offset at 20. Bytes 16 to 19 stay zero.
    size_t d = 8 + 120 + 24 * i;
    t[d] = descriptors[i].alg & 0xFF;
    t[d + 1] = descriptors[i].alg >> 8;
    Le32(t, d + 4, static_cast<uint32_t>(descriptors[i].address));
    Le32(t, d + 8, static_cast<uint32_t>(descriptors[i].address >> 32));
    Le32(t, d + 12, descriptors[i].allocated);
    Le32(t, d + 20, descriptors[i].next);
  }
  return t;
}

std::vector<uint8_t> Record(uint32_t pcr, uint32_t type, size_t digestSize, uint8_t digestByte,
                            const std::vector<uint8_t>& data) {
  // Fills the whole fixed part with the digest byte, then the writes below replace everything
  // except the digest. With a 20-byte digest the fixed part is 32 bytes and the data size sits at
  // offset 28.
  std::vector<uint8_t> r(8 + digestSize + 4, digestByte);
  Le32(r, 0, pcr);
  Le32(r, 4, type);
  Le32(r, 8 + digestSize, static_cast<uint32_t>(data.size()));
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// Builds a log that starts with a SHA-1 shaped record with a zero digest, 32 bytes long, followed
// by the signature, revision, algorithm and digest size, 60 bytes in total.
std::vector<uint8_t> Sha256Header() {
  std::vector<uint8_t> h(60, 0);
  Le32(h, 0, 0);
  Le32(h, 4, 3);  // EV_NO_ACTION
  Le32(h, 28, 24);
  // Copies the 16 characters without the terminating null; the revision follows directly at offset
  // 48.
  std::memcpy(h.data() + 32, "Spec ID Event03x", 16);
  Le32(h, 48, 1);
  Le32(h, 52, 0x0B);
  Le32(h, 56, 32);
  return h;
}

std::string Logs(const std::vector<uint8_t>& table, const std::vector<uint8_t>& logA,
                 const std::vector<uint8_t>& logB = {}) {
  std::string yaml = "format: 1\n" + test::QelSpace("01") + "  - base: 0x7E000000\n    hex: '" +
                     test::YamlHex(table) + "'\n";
  // An empty log gets no memory entry at all.
  if (!logA.empty()) yaml += "  - base: 0x7D000000\n    hex: '" + test::YamlHex(logA) + "'\n";
  if (!logB.empty()) yaml += "  - base: 0x7D100000\n    hex: '" + test::YamlHex(logB) + "'\n";
  auto platform = test::MakePlatform(yaml);
  platform->LocateTextOutput();
  // The size as the table's own size field gives it.
  uint64_t size = table[0] | table[1] << 8 | table[2] << 16 | static_cast<uint64_t>(table[3]) << 24;
  ShowTpm2EventLogs(*platform, kBody, size);
  // The message is evaluated only when the check fails, so element 0 exists whenever it is read.
  EXPECT_TRUE(platform->Faults().empty()) << platform->Faults()[0];
  EXPECT_EQ(platform->OutstandingAllocations(), 0u);
  return test::Transcript(*platform);
}

// Printed once the log element is accepted, even if no record follows. A rejected element gives an
// empty transcript instead, and the tests rely on that difference.
const char kTitle[] = "[[WHITE]]PCR Event Logs:\n---------------\n[[LIGHTGRAY]]";

TEST(ShowTpm2EventLogs, ElementChecks) {
  std::vector<uint8_t> log = Record(17, 0x402, 20, 0xAB, {1, 2});
  Descriptor sha1{0x0004, kLogA, 0x100, static_cast<uint32_t>(log.size())};
  // Each of these three calls spoils one thing: version 6 is too old, type 8 is not the log
  // element, and a count of 0 leaves nothing to show.
  EXPECT_EQ(Logs(OsSinitData(6, 7, 1, {sha1}), log), "");
  EXPECT_EQ(Logs(OsSinitData(7, 8, 1, {sha1}), log), "");
  EXPECT_EQ(Logs(OsSinitData(7, 7, 0, {sha1}), log), "");
  Descriptor empty = sha1;
  empty.next = 0;
  EXPECT_EQ(Logs(OsSinitData(7, 7, 1, {empty}), log), kTitle);
  // A table too small to hold the element.
  std::vector<uint8_t> small = OsSinitData(7, 7, 1, {sha1});
  // The body shrinks to 140 bytes, but the element starts at 108 and is 36 long, so it would end
  // at 144.
  Le32(small, 0, 8 + 140);
  EXPECT_EQ(Logs(small, log), "");
}

TEST(ShowTpm2EventLogs, Sha1LogRecords) {
  std::vector<uint8_t> log = Record(17, 0x402, 20, 0xAB, {1, 2});
  std::vector<uint8_t> second = Record(18, 0x40A, 20, 0xCD, {});
  log.insert(log.end(), second.begin(), second.end());
  std::vector<uint8_t> third = Record(19, 1, 20, 0xEE, {});  // past NextRecordOffset
  log.insert(log.end(), third.begin(), third.end());
  // The used part is 34 + 32 = 66 bytes. The third record is present in memory and within the
  // allocated 0x100 bytes, so only this offset keeps it out.
  Descriptor sha1{0x0004, kLogA, 0x100, static_cast<uint32_t>(log.size() - third.size())};
  std::string digestAb =
      "AB AB AB AB AB AB AB AB  AB AB AB AB AB AB AB AB  \n"
      "                             AB AB AB AB \n";
  EXPECT_EQ(Logs(OsSinitData(7, 7, 1, {sha1}), log),
            std::string(kTitle) +
                "PCRIndex                   = 0x11\n"
                "EventType                  = 0x402\n"
                "Digest                     = " + digestAb +
                "EventDataSize              = 0x2\n"
                "EventData                  = 01 02 \n"
                "PCRIndex                   = 0x12\n"
                "EventType                  = 0x40A\n"
                "Digest                     = "
                "CD CD CD CD CD CD CD CD  CD CD CD CD CD CD CD CD  \n"
                "                             CD CD CD CD \n"
                "EventDataSize              = 0x0\n"
                "EventData                  = \n");
}

TEST(ShowTpm2EventLogs, Sha256HeaderAndSecondLog) {
  std::vector<uint8_t> log256 = Sha256Header();
  std::vector<uint8_t> sha1Log = Record(17, 0x402, 20, 0x11, {});
  Descriptor d256{0x000B, kLogA, 0x1000, 60};
  Descriptor d1{0x0004, kLogB, 0x1000, static_cast<uint32_t>(sha1Log.size())};
  // The count claims three descriptors but the element holds two, so the walk must also stop at
  // the element's end.
  std::string text = Logs(OsSinitData(7, 7, 3, {d256, d1}), log256, sha1Log);
  EXPECT_EQ(text, std::string(kTitle) +
                      "------------------------------------\n"
                      "TCG_PCR_EVENT.PCRIndex      = 0x0\n"
                      "TCG_PCR_EVENT.EventType     = 0x3\n"
                      "TCG_PCR_EVENT.Digest:\n"
                      "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  \n"
                      "00 00 00 00 \n"
                      "TCG_PCR_EVENT.EventDataSize = 0x18\n"
                      "TCG_PCR_EVENT.EventData:\n"
                      "TCG_LOG_DESCRIPTOR:\n"
                      "Signature:                  = Spec ID Event03x\n"
                      "Revision                    = 0x1\n"
                      "DigestAlgID                 = 0xB\n"
                      "DigestSize                  = 0x20\n"
                      "------------------------------------\n"
                      "PCRIndex                   = 0x11\n"
                      "EventType                  = 0x402\n"
                      "Digest                     = "
                      "11 11 11 11 11 11 11 11  11 11 11 11 11 11 11 11  \n"
                      "                             11 11 11 11 \n"
                      "EventDataSize              = 0x0\n"
                      "EventData                  = \n");
  // An unknown algorithm hides that log only.
  Descriptor unknown = d256;
  unknown.alg = 0x0012;
  std::string other = Logs(OsSinitData(7, 7, 2, {unknown, d1}), log256, sha1Log);
  EXPECT_FALSE(Has(other, "TCG_LOG_DESCRIPTOR"));
  EXPECT_TRUE(Has(other, "PCRIndex                   = 0x11\n"));
}

// Records that reach past the used part or the container stop the walk at
// the bound; nothing beyond it is read.
TEST(ShowTpm2EventLogs, WalkIsBoundedByTheContainer) {
  struct Case {
    const char* name;
    uint32_t dataSize;     // EventDataSize the record claims
    uint32_t allocated;    // AllocatedEventContainerSize
    uint32_t next;         // NextRecordOffset
    std::string data;      // expected EventData dump
  };
  // The record: 32 header bytes, then 4 data bytes present in memory.
  const Case cases[] = {
      {"inside", 4, 0x40, 36, "01 02 03 04 \n"},
      {"data past NextRecordOffset", 0x1000, 0x40, 36, "01 02 03 04 \n"},
      {"data past the allocated size", 0x1000, 34, 0x1000, "01 02 \n"},
      {"huge size", 0xFFFFFFF0, 36, 0xFFFFFFFF, "01 02 03 04 \n"},
  };
  // Data is cut at the smaller of the two bounds: with 34 allocated and a 32-byte fixed part, 2
  // bytes remain. In the last case 0xFFFFFFF0 + 32 would wrap to 0x10 in 32 bits, yet the dump
  // must still stop at 36.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> log = Record(17, 1, 20, 0, {1, 2, 3, 4});
    // Overwrites the true data size of 4 after the record is built, so the claim and the bytes
    // present can differ.
    Le32(log, 28, c.dataSize);
    Descriptor d{0x0004, kLogA, c.allocated, c.next};
    std::string text = Logs(OsSinitData(7, 7, 1, {d}), log);
    char size[64];
    std::snprintf(size, sizeof size, "EventDataSize              = 0x%X\n", c.dataSize);
    // The size line shows the claimed value unchanged; just the dump is cut.
    EXPECT_TRUE(Has(text, std::string(size) + "EventData                  = " + c.data)) << text;
    EXPECT_EQ(text.rfind("PCRIndex"), text.find("PCRIndex"));  // one record only
  }
  // A record whose fixed part does not fit prints nothing.
  std::vector<uint8_t> log = Record(17, 1, 20, 0, {});
  // One byte short of the 32-byte fixed part, with the next offset left large so that the
  // allocated size is the bound that applies.
  Descriptor cut{0x0004, kLogA, 31, 0x100};
  EXPECT_EQ(Logs(OsSinitData(7, 7, 1, {cut}), log), kTitle);
  // A SHA-256 container too small for its header.
  Descriptor tiny{0x000B, kLogA, 59, 59};
  EXPECT_EQ(Logs(OsSinitData(7, 7, 1, {tiny}), Sha256Header()), kTitle);
}

}  // namespace
}  // namespace q64
