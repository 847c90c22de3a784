// A simulated TPM that answers chosen commands with a chosen response code,
// on every path: what the collection records and prints for each, and that
// every other command still succeeds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "platforms/profile/Transcript.h"
#include "support/TestPlatform.h"
#include "tpm/Tpm.h"
#include "tpm/TpmProfiles.h"

namespace q64 {
namespace {

// Runs TPM collection against simulated platforms described in YAML and compares the records,
// console text and leftovers with tables of expected values. Each collection test builds a profile
// string, hands it to Collect and reads the outcome from the Collected it returns. That struct
// keeps the platform alive next to the records, because faults, allocations and console events are
// asked of it after the run. The last test feeds faulty 'answers' entries to the profile loader
// instead and checks the error's text and line.
struct Collected {
  std::unique_ptr<sim::SimPlatform> platform;
  TpmModuleState module{};
  TpmState state{};
  CheckResults results{};
  uint32_t status = 0;
};

// The status is stored, not asserted, since a refused TPM 2.0 start-up is an expected outcome. The
// records start zeroed, so a field that collection leaves alone reads as zero.
Collected Collect(const std::string& yaml, bool qveFlag = false) {
  Collected c;
  c.platform = test::MakePlatform(yaml);
  c.status = CollectTpm(*c.platform, c.module, c.state, c.results, qveFlag);
  return c;
}

// The two-blank indent puts the key inside the tpm: mapping, so the result must be spliced in
// there. Entries bring their own deeper indent and closing newline.
std::string Answers(const std::string& entries) { return "  answers:\n" + entries; }

// The read results of the TPM state record, in collection order.
struct Results12 {
  // ResultsOf and the expected rows fill these eleven fields by position, so a field moved here
  // without them would compare the wrong reads. A row of {} means that each read succeeded.
  uint32_t Ps, Po, Aux, Permanent, Volatile, Version, AuxAttributes, PsAttributes, PoAttributes,
      Pcr17, Pcr18;
  bool operator==(const Results12&) const = default;
};

Results12 ResultsOf(const TpmState& s) {
  return {s.PsReadResult,           s.PoReadResult,           s.AuxReadResult,
          s.PermanentFlagsReadResult, s.VolatileFlagsReadResult, s.VersionReadResult,
          s.AuxAttributesReadResult, s.PsAttributesReadResult, s.PoAttributesReadResult,
          s.Pcr17ReadResult,        s.Pcr18ReadResult};
}

// GoogleTest finds this overload by argument-dependent lookup when a comparison fails; without it
// the struct would be shown as raw bytes.
void PrintTo(const Results12& r, std::ostream* out) {
  *out << std::hex << "PS " << r.Ps << " PO " << r.Po << " AUX " << r.Aux << " perm "
       << r.Permanent << " vol " << r.Volatile << " ver " << r.Version << " AUXattr "
       << r.AuxAttributes << " PSattr " << r.PsAttributes << " POattr " << r.PoAttributes
       << " PCR17 " << r.Pcr17 << " PCR18 " << r.Pcr18;
}

TEST(TpmAnswers, Tpm12ReadsFailWithTheChosenCodeOnBothPaths) {
  struct Case {
    const char* name;
    std::string answers;
    Results12 expected;
  };
  // A code turns up in each read that its entry matches. By ordinal, 0x65 hits six reads: both
  // flag sets, the version and the three attribute reads. In the first-match case PCR 18 meets the
  // index 18 entry and gets 0x11, while PCR 17 passes over it and takes 0x22 from the entry
  // without an index.
  const Case cases[] = {
      {"NV read of the PS index only",
       "    - {command: nv-read, index: 0x50000001, code: 0x2}\n",
       {0x2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"every NV read", "    - {command: nv-read, code: 0x3B}\n",
       // No AUX index read, so no AUX attributes either.
       {0x3B, 0x3B, 0x3B, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"PCR 17 only", "    - {command: pcr-read, index: 17, code: 0x26}\n",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x26, 0}},
      {"both PCRs", "    - {command: pcr-read, code: 0x9}\n", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x9, 0x9}},
      {"permanent flags", "    - {command: permanent-flags, code: 0x7}\n",
       {0, 0, 0, 0x7, 0, 0, 0, 0, 0, 0, 0}},
      {"volatile flags", "    - {command: volatile-flags, code: 0x7}\n",
       {0, 0, 0, 0, 0x7, 0, 0, 0, 0, 0, 0}},
      {"version", "    - {command: version, code: 0xA}\n", {0, 0, 0, 0, 0, 0xA, 0, 0, 0, 0, 0}},
      {"public data of the PO index", "    - {command: nv-public, index: 0x40000001, code: 0x2}\n",
       {0, 0, 0, 0, 0, 0, 0, 0, 0x2, 0, 0}},
      {"every capability read, by ordinal", "    - {command: 0x65, code: 0x1}\n",
       {0, 0, 0, 0x1, 0x1, 0x1, 0x1, 0x1, 0x1, 0, 0}},
      {"the first matching entry answers",
       "    - {command: pcr-read, index: 18, code: 0x11}\n    - {command: pcr-read, code: 0x22}\n",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22, 0x11}},
      {"an index nobody reads changes nothing",
       "    - {command: nv-read, index: 0x50000009, code: 0x2}\n", {}},
  };
  for (const char* protocol : {"none", "tcg"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(protocol) + ": " + c.name);
      Collected got = Collect(test::Tpm12Profile(
          std::string("  firmware-protocol: ") + protocol + "\n" + Answers(c.answers)));
      // A refused read is recorded in the state and does not fail the collection as a whole.
      EXPECT_EQ(got.status, 0u);
      EXPECT_EQ(ResultsOf(got.state), c.expected);
      // What failed stays zero; what succeeded holds the TPM's data.
      EXPECT_EQ(got.state.PsContent[0], c.expected.Ps == 0 ? 0x01 : 0x00);
      EXPECT_EQ(got.state.Pcr18Value[0], c.expected.Pcr18 == 0 ? 0xFF : 0x00);
      EXPECT_EQ(got.state.PermanentFlags[1], c.expected.Permanent == 0 ? 0x1F : 0x00);
      EXPECT_EQ(got.state.VersionInfo[1], c.expected.Version == 0 ? 0x30 : 0x00);
      EXPECT_TRUE(got.platform->Faults().empty());
      // Checked in the failing rows too: a refused read must still give back what was allocated
      // for it.
      EXPECT_EQ(got.platform->OutstandingAllocations(), 0u);
    }
  }
}

// A TPM 1.2 index whose attributes ask for authorisation (AUTHREAD or
// OWNERREAD) while nvLocked is set is refused, unless the profile says the
// TPM read it all the same.
TEST(TpmAnswers, Tpm12IndexReadableDespiteItsAttributes) {
  struct Case {
    const char* name;
    std::string attributes;
    bool readable;
    uint32_t result;
  };
  // 0x00020000 is the OWNERREAD bit and 0x00040000 the AUTHREAD bit, so 0x00060000 asks for both.
  // The first two rows differ in 'readable' alone, which moves the result from 0x3B to 0.
  const Case cases[] = {
      {"OWNERREAD", "0x00020000", false, 0x3B},
      {"OWNERREAD, readable", "0x00020000", true, 0},
      {"AUTHREAD, readable", "0x00040000", true, 0},
      {"AUTHREAD and OWNERREAD, readable", "0x00060000", true, 0},
  };
  for (const Case& c : cases) {
    for (const char* protocol : {"none", "tcg"}) {
      SCOPED_TRACE(std::string(protocol) + ": " + c.name);
      Collected got = Collect("format: 1\n" + test::QelSpace() + "tpm:\n  family: '1.2'\n" +
                              "  firmware-protocol: " + protocol + "\n" +
                              "  nv:\n    - index: 0x40000001\n      attributes: " + c.attributes +
                              "\n      readable: " + (c.readable ? "true" : "false") +
                              "\n      hex: '55'\n      size: 34\n");
      EXPECT_EQ(got.state.PoReadResult, c.result);
      EXPECT_EQ(got.state.PoContent[0], c.result == 0 ? 0x55 : 0x00);
      // The attributes are expected even in the row whose content read is refused, because their
      // result is separate from that of the content.
      EXPECT_EQ(got.state.PoAttributes, std::stoul(c.attributes, nullptr, 16));
    }
  }
}

// Each index starts with a byte of its own (0xA3, 0xA1, 0xA4), so content from the wrong index
// shows. The attributes include the AUTHREAD bit 0x00040000, which lets these reads succeed unless
// an answer refuses them. The extra text must be indented for the tpm: mapping.
std::string Tpm2(const std::string& extra, const std::string& sts = "00") {
  return "format: 1\n" + test::QelSpace(sts) + "tpm:\n  family: '2.0'\n" + extra +
         "  nv:\n"
         "    - index: 0x01800003\n      attributes: 0x20040000\n      hex: 'A3'\n      size: 104\n"
         "    - index: 0x01800001\n      attributes: 0x20040000\n      hex: 'A1'\n      size: 70\n"
         "    - index: 0x01800004\n      attributes: 0x20040000\n      hex: 'A4'\n      size: 8\n";
}

TEST(TpmAnswers, Tpm2CommandsFailWithTheChosenCode) {
  struct Case {
    const char* name;
    std::string extra;
    std::string sts;
    uint32_t status;
    std::string text;
    uint8_t aux, ps;
    bool qve;
    uint16_t pcr17Length, pcr18Length;
  };
  // Start-up codes 0x101 and 0x98E leave both contents zero, while 0x100 counts as success and
  // prints nothing. The PCR rows set the status byte to 01, since with 00 both lengths stay 0 even
  // without an error. There, refusing PCR 17 alone gives lengths 0 and 32, and refusing command
  // 0x17E hits both PCRs.
  const Case cases[] = {
      {"start-up 0x101", Answers("    - {command: startup, code: 0x101}\n"), "00",
       kStatusTpm2Startup, "TPM2_Startup: Return Code: 0x101\r\n", 0, 0, false, 0, 0},
      {"start-up 0x98E", Answers("    - {command: startup, code: 0x98E}\n"), "00",
       kStatusTpm2Startup, "TPM2_Startup: Return Code: 0x98e\r\n", 0, 0, false, 0, 0},
      {"start-up 0x100 is success", Answers("    - {command: startup, code: 0x100}\n"), "00", 0,
       "", 0xA3, 0xA1, true, 0, 0},
      {"the AUX read only", Answers("    - {command: nv-read, index: 0x01800003, code: 0x14A}\n"),
       "00", 0, "TPM2_NV_Read: Return Code  - 0x14a\r\n", 0, 0xA1, true, 0, 0},
      {"the QVE read only", Answers("    - {command: nv-read, index: 0x01800004, code: 0x18B}\n"),
       "00", 0, "TPM2_NV_Read: Return Code  - 0x18b\r\n", 0xA3, 0xA1, false, 0, 0},
      {"PCR 17 after a launch", Answers("    - {command: pcr-read, index: 17, code: 0x1C4}\n"),
       "01", 0, "Error: PCR 17 - TPM2_PCR_Read: Return Code  - 0x1c4\r\n", 0xA3, 0xA1, true, 0,
       32},
      {"by command code", Answers("    - {command: 0x17E, code: 0x101}\n"), "01", 0,
       "Error: PCR 17 - TPM2_PCR_Read: Return Code  - 0x101\r\n"
       "Error: PCR 18 - TPM2_PCR_Read: Return Code  - 0x101\r\n",
       0xA3, 0xA1, true, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string yaml = Tpm2(c.extra, c.sts);
    // Passing true makes a false flag afterwards the effect of the failed start-up or QVE read,
    // not of the argument.
    Collected got = Collect(yaml, /*qveFlag=*/true);
    EXPECT_EQ(got.status, c.status);
    EXPECT_EQ(sim::ConsoleTextUtf8(got.platform->ConsoleEvents()), c.text);
    EXPECT_EQ(got.module.Tpm2.AuxContent[0], c.aux);
    EXPECT_EQ(got.module.Tpm2.PsContent[0], c.ps);
    EXPECT_EQ(got.module.QveNvIndexFlag, c.qve);
    EXPECT_EQ(got.module.Tpm2.Pcr17Length, c.pcr17Length);
    EXPECT_EQ(got.module.Tpm2.Pcr18Length, c.pcr18Length);
  }
}

// A TPM 2.0 index without TPMA_NV_AUTHREAD is refused its own password
// session, unless the profile says the TPM read it.
TEST(TpmAnswers, Tpm2IndexReadableWithoutAuthRead) {
  for (bool readable : {false, true}) {
    SCOPED_TRACE(readable);
    Collected got = Collect(
        "format: 1\n" + test::QelSpace() + "tpm:\n  family: '2.0'\n  nv:\n"
        "    - index: 0x01800003\n      attributes: 0x20000000\n      readable: " +
        (readable ? "true" : "false") + "\n      hex: 'A3'\n      size: 104\n");
    EXPECT_EQ(got.module.Tpm2.AuxContent[0], readable ? 0xA3 : 0x00);
    std::string text = sim::ConsoleTextUtf8(got.platform->ConsoleEvents());
    // Both sides are booleans: 0x149 must appear when the read is refused and be absent when it is
    // allowed. Other console text does not matter here.
    EXPECT_EQ(text.find("0x149") != std::string::npos, !readable) << text;
  }
}

TEST(TpmAnswers, ProfileErrors) {
  struct Case {
    const char* name;
    std::string tpm;
    const char* message;
  };
  const Case cases[] = {
      {"no TPM", "  family: none\n  answers:\n    - {command: startup, code: 1}\n",
       "'answers' needs a TPM"},
      {"start-up to a TPM 1.2", "  family: '1.2'\n  answers:\n    - {command: startup, code: 1}\n",
       "'startup' is not a command a TPM 1.2 is sent"},
      {"flags of a TPM 2.0",
       "  family: '2.0'\n  answers:\n    - {command: permanent-flags, code: 1}\n",
       "'permanent-flags' is not a command a TPM 2.0 is sent"},
      {"code 0", "  family: '1.2'\n  answers:\n    - {command: version, code: 0}\n", "code"},
      {"no code", "  family: '1.2'\n  answers:\n    - {command: version}\n", "code"},
      {"index where none is taken",
       "  family: '1.2'\n  answers:\n    - {command: version, index: 1, code: 1}\n",
       "takes no 'index'"},
      {"PCR index past 23",
       "  family: '1.2'\n  answers:\n    - {command: pcr-read, index: 24, code: 1}\n", "index"},
      {"unknown command", "  family: '1.2'\n  answers:\n    - {command: nv-write, code: 1}\n",
       "'command' must be"},
      {"unknown key", "  family: '1.2'\n  answers:\n    - {command: version, code: 1, once: true}\n",
       "once"},
  };
  for (const Case& c : cases) {
    try {
      sim::LoadProfileText("format: 1\ntpm:\n" + c.tpm, "t.yaml", ".");
      ADD_FAILURE() << c.name << ": loaded";
    } catch (const sim::ProfileError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos)
          << c.name << ": " << e.what();
      EXPECT_EQ(e.Line(), 5) << c.name;  // the entry's line
    }
  }
}

}  // namespace
}  // namespace q64
