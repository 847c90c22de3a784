/*
 * Checks the end of a run as the user sees it: the lists of warnings, errors and information, the
 * verdict below them, and the one-line status message. Each test sets result masks or a status
 * code on a fresh test platform, prints, and compares the whole transcript, in which colour
 * changes appear as [[NAME]] marks. The message tables behind the lists are also checked directly,
 * since their row order decides the order of the printed lines. LocateTextOutput comes before any
 * printing because the colour changes depend on what it finds.
 */
#include "report/Results.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platforms/profile/Transcript.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// These two rules must stay above the headers and verdicts built from them: namespace-scope
// strings in one source file are initialised in the order they are defined.
const std::string kStars = "********************************************\n";
const std::string kHyphens = "--------------------------------------------\n";
const std::string kWarningsHeader = "\n[[YELLOW]]" + kStars +
                                    "*                 WARNINGS                 *\n" + kStars +
                                    "[[LIGHTGRAY]]";
const std::string kErrorsHeader = "\n[[RED]]" + kStars +
                                  "*                  ERRORS                  *\n" + kStars +
                                  "[[LIGHTGRAY]]";
const std::string kSuccess =
    "[[WHITE]]" + kHyphens +
    "[[GREEN]]SUCCESS: QEL is enabled in the BIOS and platform appears ready for QEL.\n"
    "[[LIGHTGRAY]]";
const std::string kFailure =
    "[[WHITE]]" + kHyphens +
    "[[RED]]FAILURE: QEL is enabled in the BIOS but platform is not ready for QEL. Check "
    "errors.\n[[LIGHTGRAY]]";
// No second colour mark follows the rule here, unlike the other two verdicts, so the message
// itself stays white.
const std::string kDisabled =
    "[[WHITE]]" + kHyphens +
    "QEL is disabled in the BIOS, therefore platform is not ready for QEL.\n[[LIGHTGRAY]]";

// Prints the lists first and the verdict after them on one platform, so the transcript also fixes
// their order and the colour that is restored between them.
std::string Report(const CheckResults& results, bool qelDisabled) {
  auto platform = test::MakePlatform();
  platform->LocateTextOutput();
  PrintResultLists(*platform, results);
  PrintVerdict(*platform, results, qelDisabled);
  return test::Transcript(*platform);
}

struct ReportCase {
  const char* name;
  CheckResults results;
  bool qelDisabled;
  std::string expected;
};

TEST(ResultLists, ListsAndVerdict) {
  // The masks stand in the order warnings, errors, errors-2, heap, information. Both error masks
  // share one header, and either one being nonzero means FAILURE. A header depends on the mask,
  // not on a matching row: errors 0x800 has no message, yet it prints the header and fails the
  // verdict. A message that carries its own line feed shows it as <LF>, and the line end added
  // after every row then leaves an empty line.
  const std::vector<ReportCase> cases = {
      {"all masks zero: no header, SUCCESS", {}, false, kSuccess},
      {"warnings only: SUCCESS", {0x100, 0, 0, 0, 0}, false,
       kWarningsHeader +
           "Warning: Unknown MCH - some of the QEL capabilities cannot be identified.\n" +
           kSuccess},
      {"errors-2 only: errors header, FAILURE", {0, 0, 0x400000000000ull, 0, 0}, false,
       kErrorsHeader + "If QEL and QVE enabled, QVE TPM NV Index must be provisioned.\n" +
           kFailure},
      {"errors rows in table order, then errors-2", {0, 0x8000 | 0x200000 | 0x2, 0x1, 0, 0}, false,
       kErrorsHeader + "CPU Error: One or more CPUs don't support SMX.\n" +
           "MEM Config Error: DPR.Top != TSEG.base\n" +
           "QEL Registers Error: QEL_RESET bit is set. Power cycle platform to clear.\n" +
           "IOQ Error: DMI & PEG Remapping Engine BAR and DRHD base address values are "
           "different.\n" +
           kFailure},
      {"message ending in a line end leaves an empty line", {0, 0x1, 0, 0, 0}, false,
       kErrorsHeader + "CPU Error: RLP info cannot be obtained.<LF>\n\n" + kFailure},
      {"three-line warning", {0x10000, 0, 0, 0, 0}, false,
       kWarningsHeader +
           "WARNING: CPUID/Microcode incorrect. QEL must be disabled.<LF>\n"
           "Please refer to Corvel/Tessary Integrated Memory Controller (IMC)<LF>\n"
           "BIOS Specification 1.0 Section 11.2.4<LF>\n\n" +
           kSuccess},
      {"information list", {0, 0, 0, 0, 0x3}, false,
       "\n[[LIGHTGRAY]]" + kStars + "Information: NV Index(LCP Owner) is not allocated\n" +
           "Information: NV Index(LCP Owner) is not initialized.\n" + kSuccess},
      {"bits without rows print the header alone", {0x4, 0x800, 0, 0, 0x4}, false,
       kWarningsHeader + kErrorsHeader + "\n[[LIGHTGRAY]]" + kStars + kFailure},
      {"heap mask is never printed", {0, 0, 0, 0xFF, 0}, false, kSuccess},
      {"all lists in order", {0x8, 0x100, 0, 0, 0x1}, false,
       kWarningsHeader + "Warning: QRB SINIT should be at OsToSinit version 6.\n" +
           kErrorsHeader + "Chipset Error: MCH/IMC is not running in QEL mode.\n" +
           "\n[[LIGHTGRAY]]" + kStars + "Information: NV Index(LCP Owner) is not allocated\n" +
           kFailure},
  };
  for (const ReportCase& c : cases) {
    EXPECT_EQ(Report(c.results, c.qelDisabled), c.expected) << c.name;
  }
}

TEST(Verdict, DisabledWinsAndPrintsWhite) {
  // Leaves out PrintResultLists, so masks full of bits add no list text and only the verdict is
  // compared.
  auto verdictOf = [](const CheckResults& results, bool disabled) {
    auto platform = test::MakePlatform();
    platform->LocateTextOutput();
    PrintVerdict(*platform, results, disabled);
    return test::Transcript(*platform);
  };
  EXPECT_EQ(verdictOf({}, true), kDisabled);
  EXPECT_EQ(verdictOf({0, 0xFFFF, 0xFFFF, 0, 0}, true), kDisabled);
  // Warnings, heap and information have every bit set and still give SUCCESS; only the two error
  // masks count.
  EXPECT_EQ(verdictOf({~0ull, 0, 0, ~0ull, ~0ull}, false), kSuccess);
  // The one error bit lies above the low 32, so a test of the mask cut to 32 bits would miss it
  // and report SUCCESS.
  EXPECT_EQ(verdictOf({0, 0x4000000000000ull, 0, 0, 0}, false), kFailure);
}

TEST(MessageTables, EveryRowHasOneBitAndNoBitRepeats) {
  for (MessageTable table : {ErrorsTable(), Errors2Table(), WarningsTable(), InformationTable()}) {
    // A new set for each table: a bit may mean different things in different tables but must not
    // repeat within one, or a single finding would print two messages.
    std::set<uint64_t> seen;
    for (size_t i = 0; i < table.Count; ++i) {
      uint64_t bit = table.Rows[i].Bit;
      // Taking away the lowest set bit must leave nothing: 0x8 & 0x7 is 0 and passes, while 0x6 &
      // 0x5 is 0x4 and fails.
      EXPECT_EQ(bit & (bit - 1), 0u) << "row " << i;
      EXPECT_TRUE(seen.insert(bit).second) << "row " << i;
      EXPECT_NE(table.Rows[i].Message, nullptr);
    }
  }
  // The one place where table order differs from bit order.
  MessageTable errors = ErrorsTable();
  // Both positions start at 0, so if neither row is found the comparison below sees 0 against 1
  // and fails.
  size_t at200000 = 0, at8000 = 0;
  for (size_t i = 0; i < errors.Count; ++i) {
    if (errors.Rows[i].Bit == 0x200000) at200000 = i;
    if (errors.Rows[i].Bit == 0x8000) at8000 = i;
  }
  // The row for 0x200000 comes directly before the one for 0x8000. Sorting the table by bit would
  // swap two lines of the printed error list.
  EXPECT_EQ(at8000, at200000 + 1);
}

TEST(PrintStatus, RedMessageWithLineEnd) {
  struct StatusCase {
    uint32_t code;
    std::string expected;
  };
  // Code 0 has a message without a line feed of its own, so just the added line end follows it;
  // the others show <LF> and then an empty line. Even Success is printed in red, and a code with
  // no message of its own, such as 999, falls back to a general text.
  const std::vector<StatusCase> cases = {
      {5, "[[RED]]DMAR table not located.<LF>\n\n[[LIGHTGRAY]]"},
      {0, "[[RED]]Success\n[[LIGHTGRAY]]"},
      {17, "[[RED]]Can not open ACM input file<LF>\n\n[[LIGHTGRAY]]"},
      {24, "[[RED]]TPM2 Startup command failed.<LF>\n\n[[LIGHTGRAY]]"},
      {14, "[[RED]]TPM response has an invalid tag.<LF>\n\n[[LIGHTGRAY]]"},
      {15, "[[RED]]TPM response is larger than the receive buffer.<LF>\n\n[[LIGHTGRAY]]"},
      {999, "[[RED]]Unknown status code.<LF>\n\n[[LIGHTGRAY]]"},
  };
  for (const StatusCase& c : cases) {
    // A new platform for each code keeps the earlier messages out of the transcript.
    auto platform = test::MakePlatform();
    platform->LocateTextOutput();
    PrintStatus(*platform, c.code);
    EXPECT_EQ(test::Transcript(*platform), c.expected) << c.code;
  }
}

TEST(PrintStatus, NoColourProtocolSkipsEveryChange) {
  // With the text output protocol absent from the profile, the message must still reach the
  // console, with neither the red mark before it nor the light gray one after it.
  auto platform = test::MakePlatform("firmware: {text-output: false}\n");
  platform->LocateTextOutput();
  PrintStatus(*platform, 22);
  EXPECT_EQ(test::Transcript(*platform), "Can not locate RSDP<LF>\n\n");
}

}  // namespace
}  // namespace q64
