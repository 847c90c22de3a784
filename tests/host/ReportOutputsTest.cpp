/*
 * Checks what a host run leaves besides its console text: the JSON, JUnit and HTML reports, and an
 * exit status that can follow the verdict. Most tests run the whole program through RunHost and
 * look at its status, its two streams and the files it wrote; a few call TakeReportOptions,
 * JunitReport or XmlEscape directly. Tests that write files get a folder of their own from
 * TempFolder, emptied first. Several tests also run the same arguments without the report options
 * and take that plain run as the expected result, so no console text has to be copied here.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostMain.h"
#include "host/ReportOutputs.h"
#include "report/ResultBits.h"
#include "support/HostRun.h"

namespace q64::host {
namespace {

namespace fs = std::filesystem;

using test::HostRun;
using test::RunHost;

// The bytes are read unchanged, so a file can be compared with what a run printed. A missing file
// reads as an empty string, and a search for text that should be in it then fails.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Ends in a slash, so the name of an example can be appended as it is.
const std::string kExamples = Q64_SOURCE_DIR "/examples/";

fs::path TempFolder(const std::string& name) {
  fs::path folder = fs::path(::testing::TempDir()) / ("q64-report-" + name);
  // Files from an earlier run would upset the tests that count the entries of the folder or expect
  // a file to be absent. Each test needs a name of its own, or it would delete the folder of
  // another.
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

TEST(ReportOutputs, OptionErrorsAreHostErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--json"}, "quorlin64: --json needs a file name\n"},
      {{"--json="}, "quorlin64: --json needs a file name\n"},
      {{"--junit"}, "quorlin64: --junit needs a file name\n"},
      {{"--junit", "-"},
       "quorlin64: --junit needs a file name; it does not write to standard output\n"},
      {{"--exit-status=sometimes"},
       "quorlin64: --exit-status must be default or verdict, not 'sometimes'\n"},
      {{"--jsonx"}, "quorlin64: unknown option '--jsonx' (see --help)\n"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args);
    // Status 2 stands for an error of the host and stays apart from the verdict's statuses tested
    // below, which are 0, 10, 12 and 13.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST(ReportOutputs, AfterDoubleDashTheOptionsAreTheProgramsArguments) {
  std::vector<std::string> args{"quorlin64", "--json", "a", "--", "--json", "b"};
  ReportOptions options;
  std::ostringstream err;
  ASSERT_TRUE(TakeReportOptions(args, options, err));
  EXPECT_EQ(*options.json, "a");
  // The options taken are removed from args in place, but the "--" itself is left standing, unlike
  // in the programArgs that ParseOptions gives.
  EXPECT_EQ(args, (std::vector<std::string>{"quorlin64", "--", "--json", "b"}));
}

TEST(ReportOutputs, ExitStatusFollowsTheVerdictOnlyWhenAsked) {
  struct Case {
    std::string example;
    int verdictStatus;
  };
  const std::vector<Case> cases = {
      {"reference.yaml", 0},
      {"rlp-feature-control.yaml", 10},
      {"post-launch.yaml", 12},
  };
  for (const Case& c : cases) {
    const std::string profile = "--platform=" + kExamples + c.example;
    EXPECT_EQ(RunHost({profile}).status, 0) << c.example;
    EXPECT_EQ(RunHost({profile, "--exit-status=verdict"}).status, c.verdictStatus) << c.example;
    // The last --exit-status wins, so the status is 0 again even for the examples whose verdict
    // gives 10 or 12.
    EXPECT_EQ(RunHost({profile, "--exit-status=verdict", "--exit-status=default"}).status, 0);
  }
}

TEST(ReportOutputs, JsonToStandardOutputSendsTheConsoleToStandardError) {
  HostRun plain = RunHost({"-c:C"});
  HostRun run = RunHost({"--json", "-", "-c:C"});
  EXPECT_EQ(run.status, 0);
  // The whole console text moves to standard error, byte for byte, so that standard output holds
  // the JSON and nothing else.
  EXPECT_EQ(run.err, plain.out);
  EXPECT_EQ(run.out.rfind("{\n  \"schema\": {", 0), 0u);
  EXPECT_EQ(run.out.back(), '\n');
}

TEST(ReportOutputs, FilesAreWrittenWholeAndReplaceOlderOnes) {
  fs::path folder = TempFolder("files");
  fs::path json = folder / "run.json";
  fs::path junit = folder / "run.xml";
  // The temporary stream closes at the end of this statement, so the old content is in the file
  // before the run starts. Writing over it without cutting it off would leave a tail of x behind
  // the report.
  std::ofstream(json) << std::string(100000, 'x');  // longer than the report
  HostRun run = RunHost({"--json", json.string(), "--junit=" + junit.string(), "--platform",
                         kExamples + "rlp-feature-control.yaml"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  HostRun stdoutRun =
      RunHost({"--json", "-", "--platform", kExamples + "rlp-feature-control.yaml"});
  EXPECT_EQ(ReadText(json), stdoutRun.out);
  // Nothing but the two reports is left in the folder.
  size_t entries = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    ++entries;
    EXPECT_TRUE(e.path() == json || e.path() == junit) << e.path();
  }
  EXPECT_EQ(entries, 2u);
  const std::string xml = ReadText(junit);
  // A check that failed holds a failure element with its message, while one that passed is an
  // empty element, as the next search shows.
  EXPECT_NE(xml.find("<testcase name=\"errors.0x4\" classname=\"quorlin64.errors\" time=\"0\">\n"
                     "      <failure message=\"CPU Error: Feature Control MSR of one or more CPUs "
                     "is incorrectly programmed.\" type=\"error\">"),
            std::string::npos);
  EXPECT_NE(xml.find("<testcase name=\"errors.0x80\" classname=\"quorlin64.errors\" time=\"0\"/>"),
            std::string::npos);
}

TEST(ReportOutputs, AFileThatCannotBeWrittenIsAHostError) {
  fs::path folder = TempFolder("unwritable");
  // The folders "no" and "such" are never made, so no file can be created there, and the status
  // becomes 2 although the run itself succeeds.
  HostRun run = RunHost({"--json", (folder / "no" / "such" / "r.json").string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find(": the JSON report cannot create a file in its folder: "),
            std::string::npos)
      << run.err;
  // The console report was printed all the same.
  EXPECT_NE(run.out.find("SUCCESS: QEL is enabled"), std::string::npos);
}

TEST(ReportOutputs, ARefusedLiveRunWritesNoReportAndKeepsItsStatus) {
  fs::path folder = TempFolder("live");
  fs::path root = folder / "root";
  // The root stays empty, so the live run finds nothing there to read and is refused.
  fs::create_directories(root);
  HostRun plain = RunHost({"--live-root=" + root.string(), "-c:A"});
  HostRun run = RunHost({"--live-root=" + root.string(), "--json", (folder / "r.json").string(),
                         "--exit-status=verdict", "-c:A"});
  // Even with --exit-status=verdict the status is that of the plain run: a refusal is not turned
  // into the status for a run without a verdict.
  EXPECT_EQ(run.status, plain.status);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.err, plain.err);  // the refusal's one line, nothing more
  EXPECT_FALSE(fs::exists(folder / "r.json"));
}

// A run that ends before its verdict keeps its own status by default, gives
// "no verdict" when the status follows the verdict, and still writes the
// report it was asked for, saying why it ended.
TEST(ReportOutputs, ARunThatEndsBeforeItsVerdictReportsWhy) {
  fs::path folder = TempFolder("early");
  const fs::path noMadt = folder / "no-madt.yaml";
  // The profile has no MP services, and DMAR is the only ACPI table it lists, so there is no MADT
  // either from which to learn the processors.
  std::ofstream(noMadt) << "format: 1\nfirmware:\n  mp-services: none\n"
                           "memory:\n  - base: 0xFED30000\n    size: 0x1000\n"
                           "acpi:\n  tables:\n    - signature: DMAR\n";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int ownStatus;
    const char* ended;
  };
  const std::vector<Case> cases = {
      {"usage text", {"-h"}, 1, "usage"},
      {"bad selection letter", {"-c:PZ"}, 0, "selection"},
      {"no MP services, no MADT", {"--platform", noMadt.string()}, 1, "processors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path json = folder / "r.json";
    const fs::path junit = folder / "r.xml";
    // The cases share one file name, so a report left by the case before could hide that this one
    // wrote none.
    fs::remove(json);
    std::vector<std::string> args = {"--json", json.string(), "--junit", junit.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    HostRun plain = RunHost(c.args);
    EXPECT_EQ(plain.status, c.ownStatus);
    for (const char* verdictOption : {"--exit-status=verdict", "-x"}) {
      // A copy is extended, because args must stay without a verdict option for the default run
      // below.
      std::vector<std::string> gated = args;
      gated.push_back(verdictOption);
      HostRun run = RunHost(gated);
      // 13 takes the place of the run's own status, which can be 0: a bad selection letter would
      // otherwise look like success.
      EXPECT_EQ(run.status, 13) << verdictOption;
      EXPECT_EQ(run.out, plain.out);
    }
    HostRun run = RunHost(args);
    EXPECT_EQ(run.status, c.ownStatus);
    EXPECT_EQ(run.err, "");
    const std::string text = ReadText(json);
    EXPECT_NE(text.find("\"complete\": false,\n  \"ended\": \"" + std::string(c.ended) +
                        "\",\n  \"verdict\": null,"),
              std::string::npos)
        << text;
    EXPECT_NE(ReadText(junit).find("<skipped message=\"not checked"), std::string::npos);
  }
}

// What the firmware rig proves on QEMU, on every kind of example: the report
// of a run and that of the replay of its capture are the same bytes.
TEST(ReportOutputs, AReplayWritesTheReportOfTheRunItCaptured) {
  const std::vector<std::string> examples = {
      "reference.yaml",        "tpm12-direct.yaml",
      "tpm12-firmware.yaml",   "post-launch-tpm12-details.yaml",
      "post-launch-tpm2.yaml", "madt-fallback.yaml",
      "acm-file.yaml"};
  fs::path folder = TempFolder("replay");
  for (const std::string& example : examples) {
    const fs::path capture = folder / (example + ".capture.yaml");
    HostRun run = RunHost({"--platform", kExamples + example, "--record", capture.string(),
                           "--json", "-", "-c:A", "-a"});
    // Without a good run there is no capture worth replaying, so the test stops here.
    ASSERT_EQ(run.status, 0) << example << run.err;
    // The capture now serves as the platform. The selection must be the same as in the first run,
    // or the two reports would differ for that reason alone.
    HostRun replay = RunHost({"--platform", capture.string(), "--json", "-", "-c:A", "-a"});
    EXPECT_EQ(replay.status, 0) << example << replay.err;
    EXPECT_EQ(replay.out, run.out) << example;
  }
}

TEST(ReportOutputs, JunitHasOneCasePerRowAndEscapesText) {
  // All bits start at zero, and one is set in each of two groups. That gives two failures, while
  // the suite for Errors has none.
  CheckResults results{};
  results.Warnings = kWarnBadMicrocode;  // a message with line ends inside
  results.Errors2 = kErr2FmaProfile;
  const std::string xml = JunitReport(results, true);
  auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = xml.find(what); at != std::string::npos; at = xml.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("<testcase "),
            WarningsTable().Count + ErrorsTable().Count + Errors2Table().Count);
  EXPECT_EQ(count("<failure "), 2u);
  // The space after the name keeps a <testsuites> element from being counted as well.
  EXPECT_EQ(count("<testsuite "), 3u);
  EXPECT_NE(xml.find("name=\"quorlin64.errors2\" tests=\"" + std::to_string(Errors2Table().Count) +
                     "\" failures=\"1\""),
            std::string::npos);
  // "QEL must be disabled.\nPlease refer..." keeps its inner line ends: as
  // text, and as a character reference in the attribute.
  EXPECT_NE(xml.find(">WARNING: CPUID/Microcode incorrect. QEL must be disabled.\nPlease refer"),
            std::string::npos);
  // An XML parser turns a raw line end inside an attribute into a space, so only the character
  // reference keeps it.
  EXPECT_NE(xml.find("message=\"WARNING: CPUID/Microcode incorrect. QEL must be disabled.&#10;"),
            std::string::npos);
  EXPECT_EQ(count("<skipped "), 0u);

  // After a run that ended early the checks it never made are skipped.
  const std::string early = JunitReport(CheckResults{}, false);
  size_t skippedCases = 0;
  for (size_t at = early.find("<skipped "); at != std::string::npos;
       at = early.find("<skipped ", at + 1)) {
    ++skippedCases;
  }
  EXPECT_EQ(skippedCases, WarningsTable().Count + ErrorsTable().Count + Errors2Table().Count);
  EXPECT_EQ(early.find("<failure "), std::string::npos);
}

TEST(ReportOutputs, XmlTextShowsControlCharactersVisibly) {
  struct Case {
    std::string in, out;
  };
  // The string with the zero byte needs its length of 3 given, or it would end after the n. A
  // control character comes out as visible text: the single byte 0x1B becomes the four characters
  // \x1B.
  const Case cases[] = {
      {"a<b>&\"'", "a&lt;b&gt;&amp;&quot;&apos;"},
      {"x\x1B[2J", "x\\x1B[2J"},
      {std::string("n\0l", 3), "n\\x00l"},
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},  // allowed in XML 1.0 as they are
  };
  for (const Case& c : cases) EXPECT_EQ(XmlEscape(c.in), c.out) << c.out;
}

// A file name from the command line reaches the page as text: no control
// character (not allowed in HTML) and no markup of its own; the JUnit file
// stays well-formed.
TEST(ReportOutputs, AFileNameWithControlCharactersIsShownEscaped) {
  const fs::path dir = TempFolder("control-name");
  // The profile names its source without a folder, so the module is put beside it.
  fs::copy_file(kExamples + "sinit-other-platform.bin", dir / "sinit.bin");
  std::ofstream(dir / "p.yaml", std::ios::binary)
      << "format: 1\nbase: reference\nfiles:\n  - name: \"x\\e[2J<b>\\u0085\"\n"
         "    source: sinit.bin\n";
  const std::string name = "x\x1B[2J<b>\xC2\x85";
  HostRun run = RunHost({"--platform", (dir / "p.yaml").string(), "--html", (dir / "r.html").string(),
                         "--junit", (dir / "r.xml").string(), "--", "-a", name});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string html = ReadText(dir / "r.html");
  const std::string xml = ReadText(dir / "r.xml");
  for (const std::string* text : {&html, &xml}) {
    // The type must be unsigned: as a signed char, a byte from 0x80 up would be negative and count
    // as less than 0x20.
    for (unsigned char c : *text) {
      EXPECT_FALSE((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) << int(c);
    }
    EXPECT_EQ(text->find("<b>"), std::string::npos);
    // The loop above cannot see U+0085, a control character whose two UTF-8 bytes both lie above
    // 0x7F.
    EXPECT_EQ(text->find("\xC2\x85"), std::string::npos);
  }
  // The module table, the fields and the console on the page.
  EXPECT_NE(html.find("<td>x\\x1B[2J&lt;b&gt;\\u0085</td>"), std::string::npos);
  EXPECT_NE(html.find("ACM (x\\x1B[2J&lt;b&gt;\\u0085) loaded from command line."), std::string::npos);
}

}  // namespace
}  // namespace q64::host
