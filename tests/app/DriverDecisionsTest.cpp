// Decisions the driver takes from facts of several subsystems, in whole runs
// on the reference platform with only the facts in question changed: the
// QEL-disabled condition, the QVE NV index test and the DMAR-not-found bit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

const std::string kDisabled = "QEL is disabled in the BIOS, therefore platform is not ready for QEL.";
const std::string kFailure = "FAILURE: QEL is enabled in the BIOS but platform is not ready for QEL.";
const std::string kSuccess = "SUCCESS: QEL is enabled in the BIOS and platform appears ready for QEL.";
const std::string kErrorsHeader = "*                  ERRORS                  *";
const std::string kWarningsHeader = "*                 WARNINGS                 *";
const std::string kQveMessage = "If QEL and QVE enabled, QVE TPM NV Index must be provisioned.";
const std::string kDmarNotFound = "IOQ Error: DMAR table is not found.";

// One edit of the reference profile's text: `from` must occur exactly once.
struct Edit {
  std::string from;
  std::string to;
};

std::string EditedReference(const std::vector<Edit>& edits) {
  std::string text = sim::ReferenceProfileText();
  for (const Edit& e : edits) {
    size_t at = text.find(e.from);
    EXPECT_NE(at, std::string::npos) << e.from;
    EXPECT_EQ(text.find(e.from, at + 1), std::string::npos) << e.from;
    if (at != std::string::npos) text.replace(at, e.from.size(), e.to);
  }
  return text;
}

std::string RunReport(const std::string& profile) {
  auto sim = test::MakePlatform(profile);
  sim::RunResult result = test::RunProgram(*sim, {});
  EXPECT_EQ(result.ending, sim::RunResult::Ending::Returned);
  return test::Transcript(*sim);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// IA32_FEATURE_CONTROL of every processor, QEL.SINIT.BASE and QEL.DPR.
std::vector<Edit> LaunchFacts(const std::string& featureControl, const std::string& sinitBase,
                              const std::string& dpr) {
  return {{"0x3A: 0xFF07 ", "0x3A: " + featureControl + " "},
          {"sinit-base: 0x7B700000", "sinit-base: " + sinitBase},
          {"dpr: 0x7B800031", "dpr: " + dpr}};
}

// The condition holds only when all three terms hold: SENTER not globally
// enabled (IA32_FEATURE_CONTROL bit 15), no SINIT base, and no DPR bit in
// 0xFFF00000. Every platform below has errors, so the lists print whenever
// the condition does not hold.
TEST(QelDisabledCondition, OnlyAllThreeTermsTogether) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    bool disabled;
  };
  const Case cases[] = {
      {"all three hold", LaunchFacts("0x7F07", "0x0", "0x31"), true},
      {"DPR bits below 20 do not count", LaunchFacts("0x7F07", "0x0", "0x000FFFFF"), true},
      {"SENTER enabled (bit 15 set)", LaunchFacts("0xFF07", "0x0", "0x31"), false},
      {"a SINIT base", LaunchFacts("0x7F07", "0x7B700000", "0x31"), false},
      {"a DPR top (bit 20)", LaunchFacts("0x7F07", "0x0", "0x00100031"), false},
      {"a DPR top (bit 31)", LaunchFacts("0x7F07", "0x0", "0x80000031"), false},
  };
  for (const Case& c : cases) {
    std::string text = RunReport(EditedReference(c.edits));
    if (c.disabled) {
      EXPECT_EQ(Count(text, kDisabled), 2u) << c.name << "\n" << text;
      EXPECT_EQ(Count(text, kErrorsHeader), 0u) << c.name;
      EXPECT_EQ(Count(text, kWarningsHeader), 0u) << c.name;
      EXPECT_EQ(Count(text, kFailure), 0u) << c.name;
    } else {
      EXPECT_EQ(Count(text, kDisabled), 0u) << c.name << "\n" << text;
      EXPECT_EQ(Count(text, kErrorsHeader), 1u) << c.name;
      EXPECT_EQ(Count(text, kFailure), 2u) << c.name;
    }
  }
}

// The reference TPM is a TPM 2.0 with the QVE index 0x01800004 defined.
const Edit kNoQveIndex{"    - name: qve\n      index: 0x01800004\n", "    - name: spare\n      index: 0x01800005\n"};
const Edit kQveEnabled{"0x3A: 0xFF07 ", "0x3A: 0x4FF07 "};  // IA32_FEATURE_CONTROL bit 18
const Edit kQveNotSupported{"cpuid-7: {ebx: 0x029C6FBF}", "cpuid-7: {ebx: 0x029C6FBB}"};  // EBX bit 2

TEST(QveIndexTest, RunsForATpm20) {
  struct Case {
    const char* name;
    std::vector<Edit> edits;
    bool error;
  };
  const Case cases[] = {
      {"QVE supported and enabled, index provisioned", {kQveEnabled}, false},
      {"QVE supported and enabled, index missing", {kQveEnabled, kNoQveIndex}, true},
      {"QVE not enabled, index missing", {kNoQveIndex}, false},
      {"QVE enabled but not supported, index missing",
       {kQveEnabled, kQveNotSupported, kNoQveIndex},
       false},
  };
  for (const Case& c : cases) {
    std::string text = RunReport(EditedReference(c.edits));
    EXPECT_NE(text.find("Testing TPM..."), std::string::npos) << c.name;
    EXPECT_EQ(Count(text, kQveMessage), c.error ? 1u : 0u) << c.name << "\n" << text;
    EXPECT_EQ(Count(text, c.error ? kFailure : kSuccess), 2u) << c.name << "\n" << text;
  }
}

// Only status 5 ("DMAR table not located.") sets the DMAR-not-found bit; a
// platform without an RSDP reports its own status and no such error.
TEST(DmarNotFoundBit, OnlyForStatus5) {
  std::string reference = sim::ReferenceProfileText();
  size_t acpi = reference.find("\nacpi:\n");
  size_t processors = reference.find("\nprocessors:\n");
  ASSERT_NE(acpi, std::string::npos);
  ASSERT_NE(processors, std::string::npos);
  std::string noAcpi = reference.substr(0, acpi) + reference.substr(processors);
  // The RSDT lists the MADT only.
  std::string noDmar = EditedReference({{"    - signature: DMAR\n", "    - signature: DMAR\n      listed-in: [xsdt]\n"}});
  struct Case {
    const char* name;
    std::string profile;
    const char* status;  // printed on the "Collecting IOQ..." line, or null
    bool bit;
  };
  const Case cases[] = {
      {"DMAR in the RSDT", reference, nullptr, false},
      {"DMAR only in the XSDT: status 5", noDmar, "Collecting IOQ...[[RED]]DMAR table not located.", true},
      {"no RSDP: status 22", noAcpi, "Collecting IOQ...[[RED]]Can not locate RSDP", false},
  };
  for (const Case& c : cases) {
    std::string text = RunReport(c.profile);
    EXPECT_EQ(Count(text, kDmarNotFound), c.bit ? 1u : 0u) << c.name << "\n" << text;
    EXPECT_EQ(text.find("Testing IOQ...") != std::string::npos, c.status == nullptr) << c.name;
    if (c.status != nullptr) {
      EXPECT_NE(text.find(c.status), std::string::npos) << c.name << "\n" << text;
    }
  }
}

}  // namespace
}  // namespace q64
