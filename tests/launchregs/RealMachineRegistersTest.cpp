// The launch registers of real machines (machines A, B, C and H of the
// project's notes on real machines): the console keeps its lines for values
// that fit 32 bits, the JSON report names what the lines leave out.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "chipset/Chipset.h"
#include "host/html/RunHtml.h"
#include "host/report/ReportFile.h"
#include "launchregs/LaunchRegisters.h"
#include "report/JsonWriter.h"
#include "report/ReportSection.h"
#include "support/HostProcessorTable.h"
#include "support/HostRun.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using nlohmann::json;

// Prints the register section to a test platform and returns what was printed. The table holds one
// processor, at index 0, and that index is also passed as the last argument. LocateTextOutput
// comes before the section is shown, so the transcript has a place to come from.
std::string Section(const LaunchRegisterSnapshot& s, uint64_t family) {
  auto platform = test::MakePlatform();
  platform->LocateTextOutput();
  test::HostProcessorTable table(1, 0);
  // A signature outside the 0x406Ex group, for which RegisterSectionTest.cpp expects the public
  // key lines to be left out, so the section is printed here in its long form.
  table[0].Signature = 0x806EA;
  ShowRegisterSection(*platform, s, family, table.table(), 0);
  return test::Transcript(*platform);
}

// The "launch_registers" section's data as the report writes it.
json Report(const LaunchRegisterSnapshot& s, uint64_t family) {
  // Only MchFamily is filled in; the other chipset facts stay zero, so the family is all that
  // varies between calls.
  ChipsetIdentity chipset{};
  chipset.MchFamily = family;
  // The writing is kept in one lambda because it runs twice and both passes must yield the same
  // bytes. BeginObject and EndObject supply the outer braces, since the section writes itself as a
  // member named launch_registers and would not parse alone.
  auto write = [&](JsonWriter& w) {
    JsonOut o{w};
    w.BeginObject();
    const ProcessorTable processors{};
    const UnavailableFacts unavailable{};
    WriteLaunchRegistersReport(o, s, chipset, processors, true, false, unavailable);
    w.EndObject();
  };
  // First pass: with no buffer the writer only counts, and Size() then gives the exact length for
  // the vector. The second pass fills that vector, and Ok() fails the test if the text did not
  // fit.
  JsonWriter counter(nullptr, 0);
  write(counter);
  std::vector<uint8_t> buffer(counter.Size());
  JsonWriter writer(buffer.data(), buffer.size());
  write(writer);
  EXPECT_TRUE(writer.Ok());
  // The buffer has no terminating zero, so the string is built from its begin and end before
  // parsing.
  return json::parse(std::string(buffer.begin(), buffer.end()))["launch_registers"]["data"];
}

// Feeds each row's register values to both outputs: the console section, which shows the low 32
// bits of DIDVID, and the JSON report, which gives the whole value, its four fields and the
// reading of the error code.
TEST(RealMachineRegisters, IdentityAndErrorCode) {
  struct Case {
    const char* machine;
    uint64_t didVid, errorCode, verFsbif, verEmif, sinitBase, sinitSize, heapBase, heapSize;
    uint64_t family;
    const char* didVidLine;  // the console's line, bits 31:0
    json fields;             // DidVidFields
    json processorCode;      // ProcessorErrorCode
    json notes;              // ErrorCodeNotes
  };
  // DIDVID splits into 16-bit fields from the bottom: 0x00000001B0068086 gives vendor 0x8086,
  // device 0xB006, revision 0x1 and extended ID 0x0. An error code counts as the processor's own
  // when bit 31 is set and bit 30 clear: 0x80000007 gives 0x7 and a note, while 0xC0007051 has bit
  // 30 set and gives null and no note, as does 0.
  const std::vector<Case> cases = {
      {"A", 0x00000001B0068086, 0xC0007051, 0x80000000, 0x80000000, 0x76ED0000, 0x50000,
       0x76F20000, 0xE0000, 777, "QEL.DIDVID                                  = 0xB0068086",
       {{"VendorId", "0x8086"}, {"DeviceId", "0xB006"}, {"RevisionId", "0x1"}, {"ExtendedId", "0x0"}},
       nullptr, json::array()},
      {"B", 0x00000001B0028086, 0xC0033451, 0x80000000, 0x80000000, 0x7BF00000, 0x20000,
       0x7BF20000, 0xE0000, 777, "QEL.DIDVID                                  = 0xB0028086",
       {{"VendorId", "0x8086"}, {"DeviceId", "0xB002"}, {"RevisionId", "0x1"}, {"ExtendedId", "0x0"}},
       nullptr, json::array()},
      {"C", 0x00000001B0068086, 0x80000007, 0x80000000, 0x80000000, 0, 0, 0, 0, 777,
       "QEL.DIDVID                                  = 0xB0068086",
       {{"VendorId", "0x8086"}, {"DeviceId", "0xB006"}, {"RevisionId", "0x1"}, {"ExtendedId", "0x0"}},
       "0x7", {"reported by the processor: code 0x7"}},
      {"H", 0x00000001B0078086, 0, 0xFFFFFFFF, 0x9D003000, 0x77EC0000, 0, 0, 0, 777,
       "QEL.DIDVID                                  = 0xB0078086",
       {{"VendorId", "0x8086"}, {"DeviceId", "0xB007"}, {"RevisionId", "0x1"}, {"ExtendedId", "0x0"}},
       nullptr, json::array()},
      // Not a machine's: every part of the register set, the extended ID too.
      {"-", 0xFEDC00A5B0068086, 0, 0x80000000, 0, 0, 0, 0, 0, 0,
       "QEL.DIDVID                                  = 0xB0068086",
       {{"VendorId", "0x8086"}, {"DeviceId", "0xB006"}, {"RevisionId", "0xA5"}, {"ExtendedId", "0xFEDC"}},
       nullptr, json::array()},
  };
  // The snapshot starts zeroed for each row, so a register the row does not name reads 0 and
  // nothing carries over from the row before.
  for (const Case& c : cases) {
    LaunchRegisterSnapshot s{};
    s.DidVid = c.didVid;
    s.ErrorCode = c.errorCode;
    s.VerFsbif = c.verFsbif;
    s.VerEmif = c.verEmif;
    s.SinitBase = c.sinitBase;
    s.SinitSize = c.sinitSize;
    s.HeapBase = c.heapBase;
    s.HeapSize = c.heapSize;
    const std::string text = Section(s, c.family);
    EXPECT_NE(text.find(std::string(c.didVidLine) + "\n"), std::string::npos) << c.machine;
    char line[80];
    // %08llX pads to at least eight digits but never cuts: machine C's base of 0 becomes
    // 0x00000000. The closing newline makes the match cover the whole value, so extra digits would
    // fail.
    std::snprintf(line, sizeof line, "QEL.SINIT.BASE                              = 0x%08llX\n",
                  static_cast<unsigned long long>(c.sinitBase));
    EXPECT_NE(text.find(line), std::string::npos) << c.machine;
    // The reading beyond the decoders is the report's alone.
    EXPECT_EQ(text.find("reported by"), std::string::npos) << c.machine;

    json data = Report(s, c.family);
    char whole[24];
    // The report's number has no padding, unlike the console's: machine A's value is expected as
    // 0x1B0068086. The buffer holds the longest case, 0x with sixteen digits and the terminator.
    std::snprintf(whole, sizeof whole, "0x%llX", static_cast<unsigned long long>(c.didVid));
    EXPECT_EQ(data["DidVid"], whole) << c.machine;
    EXPECT_EQ(data["DidVidFields"], c.fields) << c.machine;
    EXPECT_EQ(data["ProcessorErrorCode"], c.processorCode) << c.machine;
    EXPECT_EQ(data["MinorErrorCodeHigh"], json(nullptr)) << c.machine;
    EXPECT_EQ(data["ErrorCodeNotes"], c.notes) << c.machine;
  }
}

// Sets one range register at a time through a pointer to member, so a single loop covers all five
// while the other four stay zero.
TEST(RealMachineRegisters, RangesAbove4GbPrintWhole) {
  // Each range register alone above 4 GB, and the same low half below it.
  struct Case {
    uint64_t LaunchRegisterSnapshot::*field;
    const char* label;
  };
  const Case cases[] = {
      {&LaunchRegisterSnapshot::SinitBase, "QEL.SINIT.BASE                              = 0x"},
      {&LaunchRegisterSnapshot::SinitSize, "QEL.SINIT.SIZE                              = 0x"},
      {&LaunchRegisterSnapshot::HeapBase, "QEL.HEAP.BASE                               = 0x"},
      {&LaunchRegisterSnapshot::HeapSize, "QEL.HEAP.SIZE                               = 0x"},
      {&LaunchRegisterSnapshot::Dpr, "QEL.DPR                                     = 0x"},
  };
  for (const Case& c : cases) {
    LaunchRegisterSnapshot s{};
    // Nine digits, with 0x7E000000 as the low half. A print cut to 32 bits would show 7E000000
    // here, and the label ending in 0x directly before the digits rules out padding as well.
    s.*c.field = 0x37E000000;
    std::string text = Section(s, 0);
    EXPECT_NE(text.find(std::string(c.label) + "37E000000\n"), std::string::npos) << c.label;
    s.*c.field = 0x7E000000;
    text = Section(s, 0);
    EXPECT_NE(text.find(std::string(c.label) + "7E000000\n"), std::string::npos) << c.label;
    // The widest case uses all sixteen digits. The search for ten zeros after 0x then catches a
    // zero register padded to sixteen digits, while the expected 0x00000000 has only eight and
    // does not match.
    s.*c.field = 0xFFFFFFFF00000001;
    text = Section(s, 0);
    EXPECT_NE(text.find(std::string(c.label) + "FFFFFFFF00000001\n"), std::string::npos) << c.label;
    // The others keep their eight digits.
    EXPECT_EQ(text.find("= 0x0000000000"), std::string::npos) << c.label;
  }
}

// A whole run on a profile of the machine's registers: the console's line,
// the report's fields, and the HTML page's rows.
TEST(RealMachineRegisters, RunsOnMachineProfiles) {
  struct Case {
    const char* profile;
    const char* errorLine;   // the console's ERRORCODE line
    const char* revision;    // DidVidFields.RevisionId
    const char* note;        // the page's note row, or null
  };
  // Machines A and B have bit 30 of the error code set and expect no note; machine C has it clear
  // and expects the processor's code 0x7 on the page.
  const Case cases[] = {
      {"machine-a.yaml", "QEL.ERRORCODE                               = 0xC0007051", "0x1", nullptr},
      {"machine-b.yaml", "QEL.ERRORCODE                               = 0xC0033451", "0x1", nullptr},
      {"machine-c.yaml", "QEL.ERRORCODE                               = 0x80000007", "0x1",
       "reported by the processor: code 0x7"},
  };
  for (const Case& c : cases) {
    const std::string profile = std::string(Q64_SOURCE_DIR "/tests/launchregs/machines/") + c.profile;
    // First run, without --json: the console text is on standard output, where the error code line
    // must stand and the note must not.
    test::HostRun run = test::RunHost({"--platform", profile, "-c:R"});
    ASSERT_EQ(run.status, 0) << c.profile << run.err;
    EXPECT_NE(run.out.find(std::string(c.errorLine) + "\n"), std::string::npos) << c.profile;
    EXPECT_EQ(run.out.find("reported by"), std::string::npos) << c.profile;
    // The second run repeats the first with --json -, which puts the report on standard output, so
    // it can be parsed whole.
    test::HostRun report = test::RunHost({"--platform", profile, "-c:R", "--json", "-"});
    ASSERT_EQ(report.status, 0) << c.profile << report.err;
    host::report::Json doc = host::report::Json::parse(report.out);
    const host::report::Json& data = doc["sections"]["launch_registers"]["data"];
    EXPECT_EQ(data["DidVidFields"]["RevisionId"], c.revision) << c.profile;
    // The page is rendered from the parsed report of the second run, so its rows depend on what
    // the report carries.
    std::string page = host::html::RenderRunHtml({}, &doc, "t");
    EXPECT_NE(page.find("<tr data-field=\"RevisionId\"><td>Revision ID (bits 47:32)</td><td>0x1</td></tr>"),
              std::string::npos)
        << c.profile;
    if (c.note != nullptr) {
      EXPECT_NE(page.find(std::string("<tr class=\"note\"><td></td><td>") + c.note + "</td></tr>"),
                std::string::npos)
          << c.profile;
    } else {
      // Looks for the opening tag alone, so a note row with any text fails machines A and B.
      EXPECT_EQ(page.find("<tr class=\"note\">"), std::string::npos) << c.profile;
    }
  }
}

}  // namespace
}  // namespace q64
