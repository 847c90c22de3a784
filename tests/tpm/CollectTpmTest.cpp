// TPM state collection on each path: the exact command blocks, what lands
// in the record, and what the run wrote to the TPM.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "platforms/profile/Transcript.h"
#include "support/TestPlatform.h"
#include "tpm/Tis.h"
#include "tpm/Tpm.h"
#include "tpm/TpmProfiles.h"

namespace q64 {
namespace {

using sim::SimPlatform;
using sim::TpmCommandRecord;

// What one collection leaves behind. The platform is kept because the tests read its command log,
// writes, stalls and allocations after the call. status is the return value of CollectTpm alone;
// the outcome of a single read is in state, so status can be 0 while every read has failed.
struct Collected {
  std::unique_ptr<SimPlatform> platform;
  TpmModuleState module{};
  TpmState state{};
  CheckResults results{};
  uint32_t status = 0;
};

// Builds a new platform for each call, so command positions, stall counts and the ordinals used in
// fault settings start again with each profile.
Collected Collect(const std::string& yaml, bool qveFlag = false) {
  Collected c;
  c.platform = test::MakePlatform(yaml);
  c.status = CollectTpm(*c.platform, c.module, c.state, c.results, qveFlag);
  return c;
}

// Puts the space before every byte but the first, so the text has no trailing space and compares
// equal to the literals below; test::YamlHex would leave one.
std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string out;
  char two[4];
  for (uint8_t b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += (out.empty() ? "" : " ") + std::string(two);
  }
  return out;
}

// The cast is there only to reach Tpm() through a const reference; the loop just reads the log.
// The order of the result is the order in which the commands reached the TPM, and the comparisons
// depend on it.
std::vector<std::string> CommandsHex(const SimPlatform& platform) {
  std::vector<std::string> out;
  for (const TpmCommandRecord& r : const_cast<SimPlatform&>(platform).Tpm().Commands()) {
    out.push_back(Hex(r.bytes));
  }
  return out;
}

// The whole TPM 1.2 command sequence, in order. Numbers are big-endian: a 2-byte tag, a 4-byte
// total length (0x16 is 22 bytes), a 4-byte ordinal, then the parameters. An NV read carries
// index, offset and size, so it ends in 0x22 for 34 bytes or 0x40 for 64. Both AUX indices are
// read whatever the first one answers, and the AUX public read names the index that was found in
// use.
const std::vector<std::string> kTpm12Blocks = {
    "00 C1 00 00 00 16 00 00 00 CF 50 00 00 01 00 00 00 00 00 00 00 22",  // NV PS, 34
    "00 C1 00 00 00 16 00 00 00 CF 40 00 00 01 00 00 00 00 00 00 00 22",  // NV PO, 34
    "00 C1 00 00 00 16 00 00 00 CF 50 00 00 03 00 00 00 00 00 00 00 40",  // NV AUX, 64
    "00 C1 00 00 00 16 00 00 00 CF 50 00 00 02 00 00 00 00 00 00 00 40",  // NV old AUX
    "00 C1 00 00 00 16 00 00 00 65 00 00 00 04 00 00 00 04 00 00 01 08",  // permanent
    "00 C1 00 00 00 16 00 00 00 65 00 00 00 04 00 00 00 04 00 00 01 09",  // volatile
    "00 C1 00 00 00 16 00 00 00 65 00 00 00 1A 00 00 00 04 00 00 00 00",  // version
    "00 C1 00 00 00 16 00 00 00 65 00 00 00 11 00 00 00 04 50 00 00 03",  // AUX public
    "00 C1 00 00 00 16 00 00 00 65 00 00 00 11 00 00 00 04 50 00 00 01",  // PS public
    "00 C1 00 00 00 16 00 00 00 65 00 00 00 11 00 00 00 04 40 00 00 01",  // PO public
    "00 C1 00 00 00 0E 00 00 00 15 00 00 00 11",                          // PCR 17
    "00 C1 00 00 00 0E 00 00 00 15 00 00 00 12",                          // PCR 18
};

// The profile's firmware-protocol selects the transport: "none" drives the TPM's registers
// directly, "tcg" goes through the firmware call. Both are held to one list, so a change to a
// block or to the order on one path alone fails here.
TEST(CollectTpm, Tpm12BlocksAreTheSameOnBothPaths) {
  for (const char* protocol : {"none", "tcg"}) {
    SCOPED_TRACE(protocol);
    Collected c = Collect(test::Tpm12Profile(std::string("  firmware-protocol: ") + protocol + "\n"));
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(CommandsHex(*c.platform), kTpm12Blocks);
    for (const TpmCommandRecord& r : c.platform->Tpm().Commands()) {
      // The first letter tells the two protocol names apart, 'n' for "none".
      EXPECT_EQ(r.path, protocol[0] == 'n' ? TpmCommandRecord::Path::Tis : TpmCommandRecord::Path::Tcg);
      if (r.path == TpmCommandRecord::Path::Tcg) {
        // The firmware path offers the same 256-byte response buffer for every command, however
        // short the expected answer is.
        EXPECT_EQ(r.responseSize, 256u);
      }
    }
    EXPECT_EQ(c.platform->OutstandingAllocations(), 0u);
    EXPECT_TRUE(c.platform->Faults().empty());
  }
}

// The flag, version and PCR fields keep the TPM's bytes as sent, big-endian, so a small number
// shows up in the last byte of its field: spec-level 0x0002 is checked at offset +1. The index
// attributes, in contrast, are stored as decoded numbers and compared whole.
TEST(CollectTpm, Tpm12RecordHoldsWhatTheTpmReported) {
  Collected c = Collect(test::Tpm12Profile(
      "  access: 0xA1\n  vid: 0x1234\n  did: 0x5678\n  rid: 0x9A\n"
      "  permanent-flags:\n    nvLocked: 2\n    disable: true\n"
      "  volatile-flags:\n    bGlobalLock: true\n"
      "  version:\n    spec-level: 0x0002\n    errata-rev: 2\n    vendor-id: 0x51534D31\n"
      "    vendor-specific: '01 02 03'\n"
      "  pcrs:\n    - index: 17\n      hex: '11 22'\n      size: 20\n"));
  const TpmState& s = c.state;
  EXPECT_EQ(s.Access, 0xA1);
  EXPECT_EQ(s.Vid, 0x1234);
  EXPECT_EQ(s.Did, 0x5678);
  EXPECT_EQ(s.Rid, 0x9A);
  EXPECT_EQ(s.PsReadResult, 0u);
  EXPECT_EQ(s.PsContent[0], 0x01);
  EXPECT_EQ(s.PoContent[1], 0xBB);
  EXPECT_EQ(s.AuxIndexInUse, kNvIndexAux);
  EXPECT_EQ(s.AuxContent[1], 0x0B);
  // Tag, then the flags in structure order.
  EXPECT_EQ(s.PermanentFlags[0], 0x00);
  EXPECT_EQ(s.PermanentFlags[1], 0x1F);
  EXPECT_EQ(s.PermanentFlags[kPermDisable], 1);
  // The profile sets 2 rather than true, which shows that the byte is copied as it came and not
  // reduced to 0 or 1.
  EXPECT_EQ(s.PermanentFlags[kPermNvLocked], 2);
  EXPECT_EQ(s.VolatileFlags[kVolGlobalLock], 1);
  EXPECT_EQ(s.VersionInfo[kVerSpecLevel + 1], 2);
  EXPECT_EQ(s.VersionInfo[kVerErrataRev], 2);
  // First byte of the vendor id 0x51534D31, which is sent high byte first.
  EXPECT_EQ(s.VersionInfo[kVerVendorId], 0x51);
  EXPECT_EQ(s.VersionInfo[kVerVendorSpecificSize + 1], 3);
  EXPECT_EQ(s.VersionInfo[kVerVendorSpecific + 2], 3);
  EXPECT_EQ(s.PsAttributes, 0x2000u);
  EXPECT_EQ(s.PsWriteDefine, 1);
  EXPECT_EQ(s.PsReadStClear, 0);
  EXPECT_EQ(s.PoAttributes, 0x2u);
  EXPECT_EQ(s.AuxAttributes, 0x1u);
  EXPECT_EQ(s.Pcr17Value[1], 0x22);
  EXPECT_EQ(s.Pcr18Value[0], 0xFF);  // reset value before a launch
  EXPECT_EQ(s.Tpm2Flag, 0);
}

// Which AUX index is used, the result bits and the tail complement.
TEST(CollectTpm, AuxIndexSelection) {
  // inUse is 0 both when neither index can be read and when both can; readOk and twoIndicesError
  // tell those cases apart. tail is the expected bitwise complement of the last four content
  // bytes, and it stays zero unless exactly one index is in use.
  struct Case {
    const char* name;
    std::string nv;  // nv list entries
    uint32_t inUse;
    bool readOk;
    bool twoIndicesError;
    uint8_t first;  // AUX content byte 0
    std::vector<uint8_t> tail;
  };
  // In the second row the content ends in FF FF FE 00, so the complement is 00 00 01 FF. In the
  // first row only byte 0 is given and the rest reads as zero, so the complement is all FF. With
  // both defined, the content is that of 0x50000003 but no complement is made. In the last row the
  // index exists, but a 64-byte read of 63 bytes is refused, which counts as not readable.
  const Case cases[] = {
      {"only 0x50000003", "    - index: 0x50000003\n      hex: '33'\n      size: 64\n",
       kNvIndexAux, true, false, 0x33, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"only 0x50000002",
       "    - index: 0x50000002\n      hex: |\n        22 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
       "        00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
       "        00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"
       "        00 00 00 00 00 00 00 00 00 00 00 00 FF FF FE 00\n",
       kNvIndexAuxOld, true, false, 0x22, {0x00, 0x00, 0x01, 0xFF}},
      {"both defined",
       "    - index: 0x50000003\n      hex: '33'\n      size: 64\n"
       "    - index: 0x50000002\n      hex: '22'\n      size: 64\n",
       0, true, true, 0x33, {0, 0, 0, 0}},
      {"neither readable", "", 0, false, false, 0x00, {0, 0, 0, 0}},
      {"0x50000003 too small for 64 bytes", "    - index: 0x50000003\n      size: 63\n", 0, false,
       false, 0x00, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The nv key is left out altogether when a case defines no index, so that it never stands
    // without a list under it.
    std::string yaml = "format: 1\n" + test::QelSpace() + "tpm:\n  family: '1.2'\n" +
                       (c.nv.empty() ? "" : "  nv:\n" + c.nv);
    Collected r = Collect(yaml);
    EXPECT_EQ(r.state.AuxIndexInUse, c.inUse);
    EXPECT_EQ(r.state.AuxReadResult == 0, c.readOk);
    // The two-indices error is bit 34 of Errors, so the test needs a 64-bit constant.
    EXPECT_EQ((r.results.Errors & 0x400000000ull) != 0, c.twoIndicesError);
    EXPECT_EQ(r.state.AuxContent[0], c.first);
    EXPECT_EQ(std::vector<uint8_t>(r.state.AuxTailComplement, r.state.AuxTailComplement + 4), c.tail);
    // AUX attributes are read only for an index in use.
    bool auxPublicRead = false;
    for (const auto& cmd : r.platform->Tpm().Commands()) {
      // Picks out a public-area query for an AUX index: byte 9 is the low byte of the ordinal,
      // byte 13 that of the capability, and bytes 18 to 21 are the index. 0x50 excludes the PO
      // index and the last test excludes PS. The order matters: a PCR read has only 14 bytes, and
      // the check of byte 9 stops the expression before byte 18 is touched.
      if (cmd.bytes[9] == 0x65 && cmd.bytes[13] == 0x11 && cmd.bytes[18] == 0x50 &&
          cmd.bytes[21] != 0x01) {
        auxPublicRead = true;
      }
    }
    EXPECT_EQ(auxPublicRead, c.inUse != 0);
  }
}

TEST(CollectTpm, FailedReadsKeepContentZeroAndRecordTheResult) {
  // Nothing defined, nvLocked set so an owner-read index is refused.
  Collected c = Collect("format: 1\n" + test::QelSpace() +
                        "tpm:\n  family: '1.2'\n  nv:\n    - index: 0x40000001\n"
                        "      attributes: 0x00020000\n      hex: '55'\n      size: 34\n");
  EXPECT_EQ(c.state.PsReadResult, 0x02u);   // TPM_BADINDEX
  EXPECT_EQ(c.state.PoReadResult, 0x3Bu);   // TPM_AUTH_CONFLICT
  // The index does hold 0x55, so a zero here shows that nothing was copied from a refused read.
  EXPECT_EQ(c.state.PoContent[0], 0x00);
  EXPECT_EQ(c.state.PsAttributesReadResult, 0x02u);
  // The public area can still be queried when the content is refused, so the attributes arrive
  // although the read of the same index failed.
  EXPECT_EQ(c.state.PoAttributesReadResult, 0u);
  EXPECT_EQ(c.state.PoAttributes, 0x00020000u);
}

// With the transport stuck, each read records the transport's own error code and collection goes
// on to the next one, so the overall status stays 0. The AUX attributes result is not in the list
// because, with no AUX index in use, that query is not made.
TEST(CollectTpm, TransportFailuresBecomeReadResults) {
  Collected c = Collect(test::Tpm12Profile("  faults:\n    expect-stuck: true\n"));
  EXPECT_EQ(c.status, 0u);
  for (uint32_t result : {c.state.PsReadResult, c.state.PoReadResult, c.state.AuxReadResult,
                          c.state.PermanentFlagsReadResult, c.state.VolatileFlagsReadResult,
                          c.state.VersionReadResult, c.state.PsAttributesReadResult,
                          c.state.PoAttributesReadResult, c.state.Pcr17ReadResult,
                          c.state.Pcr18ReadResult}) {
    EXPECT_EQ(result, kTisExpectHigh);
  }
  EXPECT_EQ(c.state.AuxIndexInUse, 0u);
}

// Every direct-path command whose burst count covers it costs two stalls.
TEST(CollectTpm, DirectPathStallsTwicePerCommand) {
  Collected c = Collect(test::Tpm12Profile());
  EXPECT_EQ(c.platform->Tpm().Commands().size(), 12u);
  // Two stalls for each of the 12 commands make 24; the 24000 microseconds checked next come to
  // 1000 per stall.
  EXPECT_EQ(c.platform->StallCount(), 24u);
  EXPECT_EQ(c.platform->SimulatedMicroseconds(), 24000u);
}

TEST(CollectTpm, QveIndexIsReadOnEveryPathWhenTheFlagIsSet) {
  // A further item for the profile's nv list. Appending it works only while the text from
  // Tpm12Profile ends inside that list, with items at this indentation.
  const std::string qve = "    - index: 0x50000004\n      size: 8\n";
  for (const char* protocol : {"none", "tcg"}) {
    for (bool flag : {false, true}) {
      for (bool defined : {false, true}) {
        SCOPED_TRACE(std::string(protocol) + (flag ? " flag" : " no flag") +
                     (defined ? " defined" : " undefined"));
        std::string yaml = test::Tpm12Profile(std::string("  firmware-protocol: ") + protocol + "\n");
        if (defined) yaml += qve;
        Collected c = Collect(yaml, flag);
        // Needs both: the caller must ask for the index and the TPM must have it.
        EXPECT_EQ(c.module.QveNvIndexFlag, flag && defined);
        // When asked for, the read is sent even if the index is undefined, so the count depends on
        // the flag alone.
        EXPECT_EQ(c.platform->Tpm().Commands().size(), flag ? 13u : 12u);
        if (flag) {
          // The extra read comes third, after PS and PO and before the AUX reads, and asks for 8
          // bytes.
          EXPECT_EQ(Hex(c.platform->Tpm().Commands()[2].bytes),
                    "00 C1 00 00 00 16 00 00 00 CF 50 00 00 04 00 00 00 00 00 00 00 08");
        }
        // The QVE content does not replace the PS content.
        EXPECT_EQ(c.state.PsContent[0], 0x01);
      }
    }
  }
}

// Firmware calls are counted from 1, and call 1 is the PS read. Only that read may suffer: the PO
// read after it still succeeds and the run's status is 0.
TEST(CollectTpm, FirmwarePathFailures) {
  // The first firmware call fails: the PS read is a non-zero result.
  Collected one = Collect(test::Tpm12Profile(
      "  firmware-protocol: tcg\n  faults:\n    firmware-status: device-error\n"
      "    firmware-fail-calls: [1]\n"));
  EXPECT_EQ(one.status, 0u);
  EXPECT_NE(one.state.PsReadResult, 0u);
  EXPECT_EQ(one.state.PsContent[0], 0x00);
  EXPECT_EQ(one.state.PoReadResult, 0u);
  // A status whose low 32 bits are zero still fails the read.
  Collected high = Collect(test::Tpm12Profile(
      "  firmware-protocol: tcg\n  faults:\n    firmware-status: 0x8000000000000000\n"));
  // Cutting 0x8000000000000000 down to 32 bits would give 0, which a reader of the record takes
  // for success.
  EXPECT_NE(high.state.PsReadResult, 0u);
  // PCR 18 is the last command sent. With no firmware-fail-calls list the status applies to it as
  // well as to the first.
  EXPECT_NE(high.state.Pcr18ReadResult, 0u);
}

// The firmware path allocates once for each group of reads: NV, then capabilities, then PCRs. A
// failed allocation ends that group and those after it but keeps what was already read, so failing
// the second leaves the NV content and nothing more.
TEST(CollectTpm, FirmwarePathAllocationFailureStopsTheReads) {
  struct Case {
    uint64_t failing;  // ordinal of the failing AllocateBuffer
    bool nvRead, capsRead, pcrsRead;
  };
  const Case cases[] = {{1, false, false, false}, {2, true, false, false}, {3, true, true, false}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.failing);
    Collected c = Collect(test::Tpm12Profile("  firmware-protocol: tcg\n") +
                          "pool:\n  fail-allocations: [" + std::to_string(k.failing) + "]\n");
    EXPECT_EQ(c.status, kStatusNoMemory);
    EXPECT_EQ(c.state.PsContent[0] == 0x01, k.nvRead);
    EXPECT_EQ(c.state.PermanentFlags[1] == 0x1F, k.capsRead);
    // 0xFF is the PCR's value before a launch, so it can only come from a read that ran; a skipped
    // read leaves 0.
    EXPECT_EQ(c.state.Pcr17Value[0] == 0xFF, k.pcrsRead);
    EXPECT_EQ(c.state.Vid, 0x1014);  // the snapshot still runs
    EXPECT_EQ(c.platform->OutstandingAllocations(), 0u);
  }
}

// The second allocation on the direct path belongs to the PO read. That read fails without sending
// its command, hence 11 commands instead of 12, and the others go on, including the PO public
// query. On the firmware path the same failure ends the run with an error status.
TEST(CollectTpm, DirectPathAllocationFailureFailsOneRead) {
  Collected c = Collect(test::Tpm12Profile() + "pool:\n  fail-allocations: [2]\n");
  EXPECT_EQ(c.status, 0u);
  EXPECT_EQ(c.state.PsReadResult, 0u);
  EXPECT_EQ(c.state.PoReadResult, kStatusNoMemory);
  EXPECT_EQ(c.state.AuxReadResult, 0u);
  EXPECT_EQ(c.platform->Tpm().Commands().size(), 11u);
}

// ---- TPM 2.0 ----

std::string Tpm2Profile(const std::string& extra = "", const std::string& sts = "00") {
  // extra must be whole lines indented as keys under tpm. The nv list comes last so that callers
  // can append further items to the returned text. sts is handed to QelSpace: with "00" no launch
  // is reported and the PCRs are not read, with "01" they are. The first content bytes, A3 for AUX
  // and A1 for PS, let a test see which index landed where.
  return "format: 1\n" + test::QelSpace(sts) + "tpm:\n  family: '2.0'\n" + extra +
         "  nv:\n"
         "    - index: 0x01800003\n      attributes: 0x20040000\n      hex: 'A3'\n      size: 104\n"
         "    - index: 0x01800001\n      attributes: 0x20040000\n      hex: 'A1'\n      size: 70\n";
}

std::string Text(const SimPlatform& platform) {
  return sim::ConsoleTextUtf8(platform.ConsoleEvents());
}

// Start-up comes first, then AUX, PS and QVE. Each NV read is 0x23 = 35 bytes: header 10, the
// index twice (as authorising handle and as index) 8, the authorisation length 4, an
// empty-password session 9, then size and offset 4. The sizes 0x68, 0x46 and 0x08 are the 104, 70
// and 8 bytes of the three indices.
TEST(CollectTpm, Tpm2BlocksAndOutputSizes) {
  Collected c = Collect(Tpm2Profile("  started: false\n  pcrs:\n    - index: 18\n      hex: '18'\n"
                                    "      size: 32\n") +
                            "    - index: 0x01800004\n      attributes: 0x20040000\n      size: 8\n",
                        /*qveFlag=*/true);
  // SENTER.DONE.STS is clear: no PCR reads.
  const std::vector<std::string> expected = {
      "80 01 00 00 00 0C 00 00 01 44 00 00",
      "80 02 00 00 00 23 00 00 01 4E 01 80 00 03 01 80 00 03 00 00 00 09 40 00 00 09 00 00 00 00 "
      "00 00 68 00 00",
      "80 02 00 00 00 23 00 00 01 4E 01 80 00 01 01 80 00 01 00 00 00 09 40 00 00 09 00 00 00 00 "
      "00 00 46 00 00",
      "80 02 00 00 00 23 00 00 01 4E 01 80 00 04 01 80 00 04 00 00 00 09 40 00 00 09 00 00 00 00 "
      "00 00 08 00 00",
  };
  EXPECT_EQ(c.status, 0u);
  EXPECT_EQ(CommandsHex(*c.platform), expected);
  const auto& commands = c.platform->Tpm().Commands();
  // Ten bytes hold just a response header: tag 2, size 4 and code 4.
  EXPECT_EQ(commands[0].responseSize, 10u);
  EXPECT_EQ(commands[1].responseSize, 1024u);
  EXPECT_EQ(c.platform->Tpm().Chip().StartupCount(), 1u);
  EXPECT_EQ(c.state.Tpm2Flag, 1);
  EXPECT_EQ(c.module.Tpm2.AuxContent[0], 0xA3);
  EXPECT_EQ(c.module.Tpm2.PsContent[0], 0xA1);
  EXPECT_TRUE(c.module.QveNvIndexFlag);
  EXPECT_EQ(c.module.Tpm2.Pcr17Length, 0);
  EXPECT_EQ(c.state.Vid, 0x1014);
  EXPECT_EQ(c.state.PsReadResult, 0u);  // TPM 1.2 fields stay zero
  EXPECT_EQ(Text(*c.platform), "");
  EXPECT_EQ(c.platform->OutstandingAllocations(), 0u);
}

// A PCR is selected by a 3-byte bitmap, lowest PCRs first, so PCRs 16 to 23 are in the last byte:
// PCR 17 is bit 1 (02) and PCR 18 is bit 2 (04). 00 0B asks for the SHA-256 bank.
TEST(CollectTpm, Tpm2PcrReadsAfterALaunch) {
  Collected c = Collect(Tpm2Profile("  pcrs:\n    - index: 17\n      hex: '17'\n      size: 48\n"
                                    "    - index: 18\n      hex: '18'\n      size: 32\n",
                                    "01"));
  const auto& commands = c.platform->Tpm().Commands();
  // An assertion rather than an expectation, because the checks below index into the list.
  ASSERT_EQ(commands.size(), 5u);  // startup, AUX, PS, PCR 17, PCR 18
  EXPECT_EQ(Hex(commands[3].bytes), "80 01 00 00 00 14 00 00 01 7E 00 00 00 01 00 0B 03 00 00 02");
  EXPECT_EQ(Hex(commands[4].bytes), "80 01 00 00 00 14 00 00 01 7E 00 00 00 01 00 0B 03 00 00 04");
  EXPECT_EQ(commands[3].responseSize, 556u);
  // A 48-byte digest is cut to 32.
  EXPECT_EQ(c.module.Tpm2.Pcr17Length, 32);
  EXPECT_EQ(c.module.Tpm2.Pcr17Value[0], 0x17);
  EXPECT_EQ(c.module.Tpm2.Pcr18Length, 32);
  EXPECT_EQ(c.module.Tpm2.Pcr18Value[0], 0x18);
}

// text is the entire console output of the run, so each case also checks that nothing else is
// printed. Only a failed start-up changes the status; a failed NV read prints its message and the
// run still returns 0.
TEST(CollectTpm, Tpm2FailuresPrintAndLeaveZeros) {
  struct Case {
    const char* name;
    std::string yaml;
    bool qveFlag;
    uint32_t status;
    std::string text;
  };
  const std::string deviceError =
      "The command was not successfully sent to the device or a response was not successfully "
      "received from the device.\r\n";
  // In firmware-fail-calls, 1 is the start-up, 2 the AUX read and 3 the PS read. In the last case
  // the AUX index lacks attribute bit 29, the "written" mark that 0x20040000 has, so the TPM
  // refuses to read it.
  const Case cases[] = {
      {"already started: TPM_RC_INITIALIZE is success", Tpm2Profile(), false, 0, ""},
      {"QVE index undefined", Tpm2Profile(), true, 0, "TPM2_NV_Read: Return Code  - 0x18b\r\n"},
      {"startup refused by a TPM 1.2", "format: 1\ntpm:\n  family: '1.2'\n  firmware-protocol: tcg2\n",
       false, kStatusTpm2Startup, "TPM2_Startup: Return Code: 0x1e\r\n"},
      {"startup device error",
       Tpm2Profile("  faults:\n    firmware-status: device-error\n    firmware-fail-calls: [1]\n"),
       false, kStatusTpm2Startup, deviceError},
      {"AUX read device error",
       Tpm2Profile("  faults:\n    firmware-status: device-error\n    firmware-fail-calls: [2]\n"),
       false, 0, deviceError},
      {"invalid parameter",
       Tpm2Profile("  faults:\n    firmware-status: invalid-parameter\n    firmware-fail-calls: [3]\n"),
       false, 0, "One or more of the parameters are incorrect.\r\n"},
      {"buffer too small",
       Tpm2Profile("  faults:\n    firmware-status: buffer-too-small\n    firmware-fail-calls: [3]\n"),
       false, 0, "The output parameter block is too small\r\n"},
      {"other status",
       Tpm2Profile("  faults:\n    firmware-status: not-found\n    firmware-fail-calls: [3]\n"),
       false, 0, "Status = 0x000E\r\n"},
      {"AUX index not written", 
       "format: 1\n" + test::QelSpace() + "tpm:\n  family: '2.0'\n  nv:\n    - index: 0x01800003\n"
       "      attributes: 0x00040000\n      size: 104\n    - index: 0x01800001\n"
       "      attributes: 0x20040000\n      size: 70\n",
       false, 0, "TPM2_NV_Read: Return Code  - 0x14a\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Collected c = Collect(k.yaml, k.qveFlag);
    EXPECT_EQ(c.status, k.status);
    EXPECT_EQ(Text(*c.platform), k.text);
    // Set even when the start-up fails: it records which kind of interface was used, not that the
    // TPM answered.
    EXPECT_EQ(c.state.Tpm2Flag, 1);
    EXPECT_FALSE(c.module.QveNvIndexFlag);
    if (k.status == kStatusTpm2Startup) {
      EXPECT_EQ(c.state.Vid, 0);  // no snapshot after a failed start-up
      // No read may follow a failed start-up; the log holds at most the start-up itself.
      EXPECT_EQ(c.platform->Tpm().Commands().size() <= 1, true);
    }
    EXPECT_EQ(c.platform->OutstandingAllocations(), 0u);
  }
}

// A TPM that answers TPM_RC_RETRY never ran the read: the same block goes
// again, 1 ms later, at most three times in all; other codes are not retried.
TEST(CollectTpm, Tpm2NvReadRetry) {
  // retries is how many NV reads in a row the TPM answers with TPM_RC_RETRY, counted across
  // indices and not for each one. stalls counts the waits between tries, so three tries cost two,
  // and no wait follows the last refusal.
  struct Case {
    const char* name;
    uint64_t retries;
    size_t auxTries, psTries;
    uint64_t stalls;
    bool auxRead;
    std::string text;
  };
  // With four retries, AUX uses up three and fails after two stalls. PS meets the fourth, waits
  // once and succeeds on its second try, which makes three stalls in all.
  const Case cases[] = {
      {"first try answered", 0, 1, 1, 0, true, ""},
      {"one retry", 1, 2, 1, 1, true, ""},
      {"two retries", 2, 3, 1, 2, true, ""},
      {"retry three times: the AUX read fails", 3, 3, 1, 2, false,
       "TPM2_NV_Read: Return Code  - 0x922\r\n"},
      {"the next read starts its own tries", 4, 3, 2, 3, false,
       "TPM2_NV_Read: Return Code  - 0x922\r\n"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Collected c = Collect(Tpm2Profile("  faults:\n    nv-read-retry: " + std::to_string(k.retries) +
                                      "\n"));
    EXPECT_EQ(c.status, 0u);
    EXPECT_EQ(Text(*c.platform), k.text);
    const auto& commands = c.platform->Tpm().Commands();
    ASSERT_EQ(commands.size(), 1 + k.auxTries + k.psTries);  // startup first
    for (size_t i = 1; i < commands.size(); ++i) {
      // Bytes 14 to 17 are the index: 0x01800003 for AUX ends in 03, 0x01800001 for PS in 01. The
      // AUX tries must all come before the first PS try.
      EXPECT_EQ(commands[i].bytes[17], i <= k.auxTries ? 0x03 : 0x01) << i;  // nvIndex low byte
      // Compares each try with the first AUX block or the last PS block, so a retry that altered
      // even one byte would fail.
      EXPECT_EQ(commands[i].bytes, commands[i <= k.auxTries ? 1 : commands.size() - 1].bytes);
    }
    EXPECT_EQ(c.platform->StallCount(), k.stalls);
    EXPECT_EQ(c.module.Tpm2.AuxContent[0], k.auxRead ? 0xA3 : 0x00);
    EXPECT_EQ(c.module.Tpm2.PsContent[0], 0xA1);
    EXPECT_EQ(c.platform->OutstandingAllocations(), 0u);
  }
  // An undefined index (TPM_RC_HANDLE) is asked once.
  Collected qve = Collect(Tpm2Profile(), /*qveFlag=*/true);
  // Start-up, AUX, PS and a single QVE read.
  EXPECT_EQ(qve.platform->Tpm().Commands().size(), 4u);
  EXPECT_EQ(qve.platform->StallCount(), 0u);
}

// Complements the already started case above: an answer of 0 and TPM_RC_INITIALIZE both count as a
// successful start-up.
TEST(CollectTpm, Tpm2StartupUnanswered) {
  // A TPM 2.0 that was never started answers 0 to the start-up.
  Collected fresh = Collect(Tpm2Profile("  started: false\n"));
  EXPECT_EQ(fresh.status, 0u);
  EXPECT_EQ(fresh.platform->Tpm().Chip().StartupCount(), 1u);
}

// The only writes of a run to the TPM are the STS, FIFO and ACCESS writes of
// the transport and the TPM 2.0 preparation, and the only state-changing
// command is TPM2_Startup(CLEAR).
TEST(CollectTpm, WriteAudit) {
  struct Case {
    const char* name;
    std::string yaml;
  };
  // A burst count of 7 is below even the shortest block, 14 bytes, so the direct path has to send
  // every command in pieces. The TCG2 case reports a launch so that PCR reads are audited too, and
  // the last case has no TPM at all.
  const Case cases[] = {
      {"direct", test::Tpm12Profile("  burst-count: 7\n")},
      {"firmware TCG", test::Tpm12Profile("  firmware-protocol: tcg\n")},
      {"TCG2", Tpm2Profile("  started: false\n", "01")},
      {"absent", "format: 1\n" + test::QelSpace()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The QVE flag is set so that the optional read is covered by the audit as well.
    Collected c = Collect(k.yaml, true);
    bool tpm2 = c.state.Tpm2Flag == 1;
    for (const auto& w : c.platform->Writes()) {
      // The width tells the two users of STS apart: the direct transport writes it as a 4-byte
      // word, the TPM 2.0 preparation as a single byte. Each form is accepted only in its own kind
      // of run.
      bool stsWord = w.address == kTisSts && w.width == 4 &&
                     (w.value == kTisStsCommandReady || w.value == kTisStsGo);
      bool fifo = w.address == kTisDataFifo && w.width == 1 && !tpm2;
      bool prepare = tpm2 && w.width == 1 &&
                     ((w.address == kTisAccess && w.value == 0x02) ||
                      (w.address == kTisSts && w.value == kTisStsCommandReady));
      EXPECT_TRUE((stsWord && !tpm2) || fifo || prepare)
          << std::hex << w.address << " " << w.value << " width " << w.width;
    }
    size_t startups = 0;
    for (const auto& cmd : c.platform->Tpm().Commands()) {
      // Joins the big-endian command code in bytes 6 to 9, the same place in both TPM families: 00
      // 00 01 44 gives 0x144.
      uint32_t code = cmd.bytes[6] << 24 | cmd.bytes[7] << 16 | cmd.bytes[8] << 8 | cmd.bytes[9];
      if (code == 0x144) {
        ++startups;
        EXPECT_EQ(Hex(cmd.bytes), "80 01 00 00 00 0C 00 00 01 44 00 00");
      } else {
        // These codes only read: NV, capability and PCR reads for TPM 1.2, then NV and PCR reads
        // for TPM 2.0. A command added to the collection must be added here, and must not change
        // the TPM's state.
        EXPECT_TRUE(code == 0xCF || code == 0x65 || code == 0x15 || code == 0x14E || code == 0x17E)
            << std::hex << code;
      }
    }
    // Exactly one start-up on a TPM 2.0 run; a TPM 1.2 or an absent TPM must never be sent one.
    EXPECT_EQ(startups, tpm2 ? 1u : 0u);
    EXPECT_TRUE(c.platform->Faults().empty());
  }
}

}  // namespace
}  // namespace q64
