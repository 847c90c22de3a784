/*
 * Tests what the host program makes of saved runs: loading reports and captures, the summary table
 * over many inputs, the diff of two, and the HTML page of one run with its picture of the launch
 * memory ranges. A typical test loads a JSON fixture, changes a few members, then either calls the
 * library directly or writes the result into a scratch folder and runs the whole program through
 * RunHost. Folder provides that scratch folder and registers the capture replayer, which the
 * direct calls on .yaml captures rely on. Expected counts and strings are tied to the fixture and
 * example files in the source tree, so editing one of those can break several tests at once.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostMain.h"
#include "host/fleet/Diff.h"
#include "host/fleet/Summary.h"
#include "host/html/HtmlText.h"
#include "host/html/MemoryMap.h"
#include "host/html/RunHtml.h"
#include "host/offline/CaptureReplay.h"
#include "host/report/ReportFields.h"
#include "host/report/ReportFile.h"
#include "platforms/linux/FakeRoot.h"
#include "support/CaptureSeal.h"
#include "support/HostRun.h"

namespace q64::host {
namespace {

namespace fs = std::filesystem;
using report::Json;

// Q64_SOURCE_DIR has to be a string literal, since it is joined to the next literal at compile
// time. The closing slash lets tests append a bare file name.
const std::string kFixtures = Q64_SOURCE_DIR "/tests/host/fixtures/";

// Parses the file anew on each call and returns the document by value, so a test may change its
// copy without touching another's. A wrong name leaves the stream failed and the parse throws,
// which fails the test.
Json Fixture(const std::string& name) {
  std::ifstream in(kFixtures + name);
  return Json::parse(in);
}

using test::HostRun;
using test::RunHost;

// The scratch folder shared by the file-based tests. The aliases further down, such as SummaryTest
// and DiffTest, are this same class under other names and serve to group the tests in the output.
class Folder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number keeps test processes running at the same time apart, and the test's name
    // keeps apart the differently named tests of one process.
    dir_ = fs::temp_directory_path() /
           ("q64-reports-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same number may have left behind; stray files would
    // change the results of tests that expand a whole folder.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Tests call LoadReportFile and Summarize directly, without going through HostMain, so the
    // function that turns a capture into a report is registered here before each test.
    report::SetCaptureReplayer(&offline::ReplayCapture);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The name may hold folders, as in "rack0/notes.txt"; they are created first. The stream is a
  // temporary that closes at the end of its statement, so the file is complete before its path is
  // returned. Binary mode keeps the bytes as given. The returned full path is also what error
  // messages are expected to begin with.
  std::string Write(const std::string& name, const std::string& text) {
    fs::path path = dir_ / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }
  std::string WriteJson(const std::string& name, const Json& doc) { return Write(name, doc.dump(2)); }
  fs::path dir_;
};

using ReportFileTest = Folder;

// Each broken text must give its own reason. Errors in the JSON syntax carry a line number after
// the path (":3:"), while errors in the content of a well-formed document do not.
TEST_F(ReportFileTest, WhyAFileIsNoReport) {
  Json noVerdict = Fixture("report-ready.json");
  noVerdict.erase("verdict");
  Json version2 = Fixture("report-ready.json");
  version2["schema"]["version"] = 2;
  Json badFinding = Fixture("report-failing.json");
  // Index 1 is the second finding; the message counts from zero too and is expected to say
  // "finding 1".
  badFinding["findings"][1].erase("id");
  struct Case {
    std::string name;
    std::string text;
    std::string error;  // after "<path>"
  };
  // In the first text the colon is missing after "verdict", which stands on the third line, hence
  // ":3:". The truncated text ends on its first line, hence ":1:".
  const std::vector<Case> cases = {
      {"syntax.json", "{\n  \"schema\": 1,\n  \"verdict\" \"x\"\n}\n", ":3: not JSON: syntax error"},
      {"truncated.json", "{\"schema\": {\"name\":", ":1: not JSON: syntax error"},
      {"array.json", "[]", ": not a report: the text is not a JSON object"},
      {"other.json", "{\"schema\": {\"name\": \"other\", \"version\": 1}}",
       ": not a report: no schema named quorlin64-report"},
      {"v2.json", version2.dump(), ": report schema version 2 is not 1, the version this program reads"},
      {"no-verdict.json", noVerdict.dump(), ": the report has no verdict"},
      {"bad-finding.json", badFinding.dump(), ": finding 1 lacks its id, list or message"},
  };
  for (const Case& c : cases) {
    std::string path = Write(c.name, c.text);
    report::LoadedReport loaded = report::LoadReportFile(path);
    EXPECT_FALSE(loaded.Ok()) << c.name;
    // rfind with position 0 can match only at the very start, so this is a starts-with test. It
    // leaves room for the parser's own detail after the expected words. The same idiom is used
    // throughout these tests.
    EXPECT_EQ(loaded.error.rfind(path + c.error, 0), 0u) << loaded.error;
  }
  report::LoadedReport missing = report::LoadReportFile((dir_ / "none.json").string());
  EXPECT_EQ(missing.error, (dir_ / "none.json").string() + ": cannot read the file");
  // A FIFO among the inputs is one unreadable report, not a wait.
  std::string fifo = (dir_ / "fifo.json").string();
  // Opening a FIFO for reading blocks until a writer appears, and this one has no writer: a loader
  // that simply opened the path would hang here instead of reporting an error.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(report::LoadReportFile(fifo).error, fifo + ": cannot read the file");
}

TEST_F(ReportFileTest, CapturesAreReplayed) {
  // The path ends in .yaml, so the loader has to replay the capture and hand back a report
  // document of the same shape as a saved one.
  report::LoadedReport replayed = report::LoadReportFile(Q64_SOURCE_DIR "/examples/classic-error.yaml");
  ASSERT_TRUE(replayed.Ok()) << replayed.error;
  EXPECT_EQ(report::VerdictOf(replayed.doc), "success");
  EXPECT_EQ(replayed.doc["sections"]["launch_registers"]["data"]["ErrorCode"], "0x80000C41");
  // The example inherits the reference's SMBIOS serial number.
  EXPECT_EQ(report::MachineName(replayed), "RB1-000001");

  // The bracket is left open, so the YAML cannot be parsed. Just the path and the colon after it
  // are checked, as the rest is the parser's wording.
  std::string broken = Write("broken.yaml", "format: 1\ncpu: [\n");
  report::LoadedReport bad = report::LoadReportFile(broken);
  EXPECT_EQ(bad.error.rfind(broken + ":", 0), 0u) << bad.error;

  // The serial number, else the UUID, else the file's stem.
  struct Case {
    Json data;
    const char* name;
  };
  // An empty serial number counts as missing, just like null, so the second case falls through to
  // the UUID. With both null, or no data at all, the name is "n", from the file n.json.
  const Case cases[] = {
      {Json{{"SerialNumber", "rack7-node3"}, {"Uuid", "6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10"}},
       "rack7-node3"},
      {Json{{"SerialNumber", ""}, {"Uuid", "6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10"}},
       "6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10"},
      {Json{{"SerialNumber", nullptr}, {"Uuid", nullptr}}, "n"},
      {Json(nullptr), "n"},
  };
  for (const Case& c : cases) {
    Json named = Fixture("report-ready.json");
    // The machine block is replaced whole, so nothing from the fixture's own block can supply a
    // name. Each case overwrites the same n.json, which keeps the stem the same.
    named["machine"] = Json{{"collected", true}, {"unavailable", Json::array()}, {"data", c.data}};
    EXPECT_EQ(report::MachineName(report::LoadReportFile(WriteJson("n.json", named))), c.name);
  }
}

using SummaryTest = Folder;

TEST_F(SummaryTest, OneRowPerInputAColumnPerFinding) {
  // Readable and unreadable inputs are mixed on purpose: an empty file at index 1 and a missing
  // one at index 4 must each keep their row and must not stop the others.
  std::vector<std::string> files = {
      kFixtures + "report-failing.json", Write("empty.json", ""), kFixtures + "report-ready.json",
      Q64_SOURCE_DIR "/examples/classic-error.yaml", (dir_ / "missing.json").string()};
  // The second argument is the number of workers. With three workers on five files the rows must
  // still come out in input order, which the list of verdicts below checks.
  fleet::Summary summary = fleet::Summarize(files, 3);
  ASSERT_EQ(summary.rows.size(), 5u);
  std::vector<std::string> verdicts;
  for (const auto& row : summary.rows) verdicts.push_back(row.verdict);
  EXPECT_EQ(verdicts, (std::vector<std::string>{"failure", "unreadable", "success", "success", "unreadable"}));
  EXPECT_EQ(summary.rows[1].error.rfind(files[1] + ":1: not JSON:", 0), 0u) << summary.rows[1].error;
  EXPECT_EQ(summary.rows[4].error, files[4] + ": cannot read the file");
  // The platform text is put together from the chipset section's MCH and PCH device ids and its
  // CPU signature.
  EXPECT_EQ(summary.rows[0].platform, "MCH 0x1918 PCH 0xA149 CPU 0x506E3");
  std::vector<std::string> columns;
  for (const auto& c : summary.columns) columns.push_back(c.id);
  // List order, then bit value (0x20 before 0x200000).
  EXPECT_EQ(columns, (std::vector<std::string>{"warnings.0x10000", "errors.0x20", "errors.0x200000",
                                               "errors2.0x200000", "errors2.0x400000", "errors2.0x800000"}));

  std::string text = fleet::SummaryText(summary);
  // The counts add up to the inputs: 2 + 1 + 2 = 5. A verdict that occurs in no row, here
  // "incomplete", is left out of the line.
  EXPECT_NE(text.find("\n5 inputs, 2 success, 1 failure, 2 unreadable\n"), std::string::npos) << text;
  // The legend pads each id to the longest one plus two spaces: "warnings.0x10000" has 16
  // characters, so "errors.0x20" with its 11 is followed by 7 spaces.
  EXPECT_NE(text.find("errors.0x20       CPU Error: uCode update is not loaded into one or more CPUs.\n"),
            std::string::npos);
}

// A machine name that occurs in more than one row gets the file's stem in brackets. SN-1 occurs
// twice, so both rows carry one; SN-2 occurs once and stays bare. The last input has no serial
// number or UUID to show and is named by its stem.
TEST_F(SummaryTest, ReportsOfOneMachineStayApartByTheirFiles) {
  auto withSerial = [&](const char* file, const char* serial) {
    Json doc = Fixture("report-ready.json");
    doc["machine"] = Json{{"collected", true},
                          {"unavailable", Json::array()},
                          {"data", Json{{"SerialNumber", serial}}}};
    return WriteJson(file, doc);
  };
  fleet::Summary summary = fleet::Summarize(
      {withSerial("old-bios.json", "SN-1"), withSerial("new-bios.json", "SN-1"),
       withSerial("other.json", "SN-2"), kFixtures + "report-failing.json"},
      2);
  std::vector<std::string> machines;
  for (const auto& row : summary.rows) machines.push_back(row.machine);
  EXPECT_EQ(machines, (std::vector<std::string>{"SN-1 (old-bios)", "SN-1 (new-bios)", "SN-2",
                                                "report-failing"}));
}

TEST_F(SummaryTest, CsvAndHtmlKeepOutsideTextInert) {
  Json hostile = Fixture("report-failing.json");
  // This serial number needs both treatments at once: it begins with "=", which a spreadsheet
  // would take for a formula, and it holds quotes and a comma, which CSV requires to be quoted.
  hostile["machine"]["data"] = Json{{"SerialNumber", "=HYPERLINK(\"http://x\",\"a,b\")"}};
  hostile["findings"][1]["message"] = "<script>alert(1)</script>";
  Json plain = Fixture("report-ready.json");
  plain["machine"]["data"] = Json{{"SerialNumber", "<b>node</b>"}};
  fleet::Summary summary =
      fleet::Summarize({WriteJson("hostile.json", hostile), WriteJson("plain.json", plain)}, 1);
  std::string csv = fleet::SummaryCsv(summary);
  std::istringstream lines(csv);
  std::string head, first, second;
  // getline splits at the line feed and leaves the carriage return on each line. That is why the
  // expected rows end in \r: the CSV's lines end in \r\n.
  std::getline(lines, head);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(head,
            "machine,file,platform,verdict,error,modules,warnings.0x10000,errors.0x20,errors.0x200000,"
            "errors2.0x200000,errors2.0x400000,errors2.0x800000\r");
  // The apostrophe goes in front of the text first, then the cell is wrapped in quotes with its
  // inner quotes doubled. After the platform come the verdict, an empty error, the module verdict
  // and a 1 for each of the six findings.
  EXPECT_EQ(first, "\"'=HYPERLINK(\"\"http://x\"\",\"\"a,b\"\")\"," + (dir_ / "hostile.json").string() +
                       ",MCH 0x1918 PCH 0xA149 CPU 0x506E3,failure,,failure,1,1,1,1,1,1\r");
  // Markup has no meaning in CSV, so the name is written unchanged there. This machine has none of
  // the findings, which leaves the six last cells empty.
  EXPECT_EQ(second, "<b>node</b>," + (dir_ / "plain.json").string() +
                        ",MCH 0x1918 PCH 0xA149 CPU 0x506E3,success,,success,,,,,,\r");

  std::string html = fleet::SummaryHtml(summary);
  // The finding's message and the machine name both reach the page, and both must appear as
  // escaped text and not as elements.
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
  EXPECT_NE(html.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("<td>&lt;b&gt;node&lt;/b&gt;</td>"), std::string::npos);
}

TEST_F(SummaryTest, FoldersAndWorkersGiveTheSameTable) {
  Json failing = Fixture("report-failing.json");
  Json ready = Fixture("report-ready.json");
  // Of the 60 reports, those with i divisible by 4 are failing ones: 15 of them, against 45 ready
  // ones. They are spread over three folders of 20 each.
  for (int i = 0; i < 60; ++i) {
    std::string sub = "rack" + std::to_string(i % 3) + "/";
    Json doc = i % 4 == 0 ? failing : ready;
    // Emptying the findings leaves the verdict as it was, so these reports still count by their
    // verdict while they vary the cells of the table.
    if (i % 5 == 0) doc["findings"] = Json::array();
    WriteJson(sub + "node" + std::to_string(100 + i) + ".json", doc);
  }
  // Expanding a folder must skip this file, as .txt is neither a report's nor a capture's
  // extension. The broken .json below it is taken and becomes an unreadable row.
  Write("rack0/notes.txt", "not a report");
  Write("rack1/broken.json", "{");
  std::vector<std::string> files = fleet::ExpandInputs({dir_.string()});
  // 60 reports and broken.json; notes.txt is not counted.
  ASSERT_EQ(files.size(), 61u);
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end()));
  // The first in path order is i = 0, which went to rack0 as node100.
  EXPECT_EQ(files.front(), (dir_ / "rack0/node100.json").string());
  std::string one = fleet::SummaryText(fleet::Summarize(files, 1));
  std::string many = fleet::SummaryText(fleet::Summarize(files, 8));
  // The whole text is compared, so neither the order of the rows nor that of the columns may
  // depend on which worker finishes first.
  EXPECT_EQ(one, many);
  EXPECT_NE(one.find("61 inputs, 45 success, 15 failure, 1 unreadable"), std::string::npos) << one;

  // On the command line: a folder, and a file named whatever it is named.
  std::string odd = Write("report.txt", ready.dump());
  // A file named explicitly is read whatever its extension is, unlike report.txt's kind inside a
  // folder. The output has one header line, the 20 reports of rack2 and this one file.
  HostRun run = RunHost({"--summarize", (dir_ / "rack2").string(), odd, "--csv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1 + 20 + 1);
  HostRun none = RunHost({"--summarize", (dir_ / "rack0" / "empty").string()});
  EXPECT_EQ(none.status, 0);  // a path that is not there is a row saying so
  EXPECT_NE(none.out.find("cannot read the file"), std::string::npos);
  fs::create_directories(dir_ / "void");
  // This folder exists but holds nothing, which is an error with status 2. The path before it does
  // not exist and is kept as an input, so it gives an unreadable row and status 0.
  HostRun empty = RunHost({"--summarize", (dir_ / "void").string()});
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.err, "quorlin64: --summarize found no reports or captures\n");
}

// A stick's folder as the UEFI program's -o: leaves it: each run saved as a
// report and its capture under one name. Each machine is one row, from its
// report; a capture alone is replayed.
TEST_F(SummaryTest, AReportAndItsCaptureAreOneRun) {
  std::ifstream in(Q64_SOURCE_DIR "/examples/classic-error.yaml", std::ios::binary);
  // The capture is copied byte for byte, so the copies written below replay like the original.
  const std::string capture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto withSerial = [&](const std::string& file, const char* serial) {
    Json doc = Fixture("report-ready.json");
    doc["machine"] = Json{{"collected", true}, {"unavailable", Json::array()},
                          {"data", Json{{"SerialNumber", serial}}}};
    return WriteJson(file, doc);
  };
  // Seven files are written and five must remain. The .yaml of SN-1 and the .yml of SN-2 are
  // dropped, because a .json of the same stem stands in the same folder. The same stem in another
  // folder, or with a further extension, does not make a pair.
  withSerial("stick/SN-1-20260115-101500.json", "SN-1");
  Write("stick/SN-1-20260115-101500.yaml", capture);
  withSerial("stick/SN-2-20260115-103000.json", "SN-2");
  Write("stick/SN-2-20260115-103000.yml", capture);
  Write("stick/lone-capture.yaml", capture);     // no report beside it
  withSerial("stick/other/SN-1-20260115-101500.json", "SN-3");  // another folder
  Write("stick/SN-1-20260115-101500.yaml.json", "{");             // not the same name
  std::vector<std::string> files = fleet::ExpandInputs({(dir_ / "stick").string()});
  std::vector<std::string> names;
  // Taking the names relative to the stick's folder removes the scratch path, which differs from
  // run to run.
  for (const std::string& f : files) names.push_back(fs::path(f).lexically_relative(dir_ / "stick").string());
  EXPECT_EQ(names, (std::vector<std::string>{"SN-1-20260115-101500.json", "SN-1-20260115-101500.yaml.json",
                                             "SN-2-20260115-103000.json", "lone-capture.yaml",
                                             "other/SN-1-20260115-101500.json"}));
  HostRun run = RunHost({"--summarize", "--jobs", "2", (dir_ / "stick").string()});
  EXPECT_EQ(run.status, 0) << run.err;
  // The four successes are SN-1, SN-2, SN-3 and the lone capture, which is replayed. The
  // unreadable one is the .yaml.json file that holds a single brace.
  EXPECT_NE(run.out.find("\n5 inputs, 4 success, 1 unreadable\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("\nSN-1 "), run.out.rfind("\nSN-1 "));  // one row for the first machine
  // Named on the command line, both files are read.
  fleet::Summary named = fleet::Summarize(
      {(dir_ / "stick/SN-1-20260115-101500.json").string(), (dir_ / "stick/SN-1-20260115-101500.yaml").string()}, 1);
  // The pairing is done while a folder is expanded. Summarize itself reads each path it is given,
  // so both files get a row.
  EXPECT_EQ(named.rows.size(), 2u);
}

TEST_F(SummaryTest, EveryCsvCellQuotedAndGuarded) {
  // Each text reaches the CSV through one machine name; the guard and the
  // quoting hold for any cell.
  struct Case {
    std::string serial;
    std::string cell;
  };
  // A leading =, +, -, @, tab or carriage return gets an apostrophe. Quoting is a separate step,
  // for cells with a comma, a quote, a line feed or a carriage return. "\tx" therefore gets just
  // the apostrophe, "\rx" gets both, and "a=b" gets neither, as its sign is not at the start.
  const std::vector<Case> cases = {
      {"=1+1", "'=1+1"},         {"+1", "'+1"},         {"-1", "'-1"},
      {"@SUM(A1)", "'@SUM(A1)"}, {"\tx", "'\tx"},       {"\rx", "\"'\rx\""},
      {"a\nb", "\"a\nb\""},      {"a,b", "\"a,b\""},    {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"node-1", "node-1"},      {"a=b", "a=b"},
  };
  for (const Case& c : cases) {
    Json doc = Fixture("report-ready.json");
    doc["machine"] = Json{{"collected", true}, {"unavailable", Json::array()}, {"data", Json{{"SerialNumber", c.serial}}}};
    std::string csv = fleet::SummaryCsv(fleet::Summarize({WriteJson("m.json", doc)}, 1));
    // The row is taken from behind the header's \r\n and not split off by lines, because a quoted
    // cell may itself contain a line feed or a carriage return.
    std::string row = csv.substr(csv.find("\r\n") + 2);
    // The comma after the cell is compared too, so text left over at the end of the cell would be
    // noticed.
    EXPECT_EQ(row.substr(0, c.cell.size() + 1), c.cell + ",") << c.cell;
  }
  // A module verdict is a cell from the report too.
  Json doc = Fixture("report-ready.json");
  // The ready report brings no finding columns, so the module verdict is the last cell and stands
  // directly before the line's end. It holds no comma or double quote, so it gets the apostrophe
  // but no quotes.
  doc["sections"]["acm"]["data"]["Modules"][0]["Verdict"] = "=cmd|'/c calc'!A0";
  std::string csv = fleet::SummaryCsv(fleet::Summarize({WriteJson("m.json", doc)}, 1));
  EXPECT_NE(csv.find(",success,,'=cmd|'/c calc'!A0\r\n"), std::string::npos) << csv;
}

TEST_F(SummaryTest, TotalsAndModuleVerdicts) {
  Json incomplete = Fixture("report-ready.json");
  // A null verdict is a run without an answer: it is counted as "incomplete", apart from both
  // failures and files that could not be read.
  incomplete["verdict"] = nullptr;
  incomplete["sections"]["acm"]["data"] = nullptr;
  Json twoModules = Fixture("report-failing.json");
  // This is a copy of the module and not a reference, so the changes to its number and verdict
  // leave the first module as it was.
  Json second = twoModules["sections"]["acm"]["data"]["Modules"][0];
  second["Number"] = 1;
  second["Verdict"] = "not verified";
  twoModules["sections"]["acm"]["data"]["Modules"].push_back(second);
  fleet::Summary summary = fleet::Summarize(
      {WriteJson("a.json", incomplete), WriteJson("b.json", twoModules), kFixtures + "report-ready.json",
       Write("c.json", "{")},
      2);
  std::string text = fleet::SummaryText(summary);
  EXPECT_NE(text.find("\n4 inputs, 1 success, 1 failure, 1 incomplete, 1 unreadable\n"), std::string::npos) << text;
  // Each column is as wide as its longest entry plus two spaces. The longest machine name is
  // "report-ready" with 12 characters, so "Machine" is padded to 14; the platform text has 33, so
  // "Platform" is padded to 35.
  EXPECT_EQ(text.rfind("Machine       Platform                           Verdict     Modules                "
                       "warnings.0x10000",
                       0),
            0u)
      << text;
  // The verdicts of several modules share one cell, in the modules' order and joined by a comma
  // and a space. The first X marks the warning column.
  EXPECT_NE(text.find("\nb             MCH 0x1918 PCH 0xA149 CPU 0x506E3  failure     failure, not verified  X"),
            std::string::npos)
      << text;
  // A row without findings ends right after its last text, with no padding in front of the line
  // feed.
  EXPECT_NE(text.find("\nreport-ready  MCH 0x1918 PCH 0xA149 CPU 0x506E3  success     success\n"),
            std::string::npos)
      << text;
  std::string csv = fleet::SummaryCsv(summary);
  EXPECT_NE(csv.find("CPU 0x506E3,incomplete,,,"), std::string::npos) << csv;
  // The joined verdicts contain a comma, so in CSV this cell has to be quoted.
  EXPECT_NE(csv.find("CPU 0x506E3,failure,,\"failure, not verified\",1,"), std::string::npos) << csv;
  EXPECT_NE(fleet::SummaryHtml(summary).find("<td class=\"modules\">failure, not verified</td>"), std::string::npos);

  // Without a module anywhere the column stays off the text table.
  // (On the page the column comes after the findings, before the note.)
  std::string none = fleet::SummaryText(fleet::Summarize({WriteJson("a.json", incomplete)}, 1));
  EXPECT_EQ(none.find("Modules"), std::string::npos) << none;
}

// Reports of different tool versions may word the same finding differently. The legend takes the
// text of the newest version, and between equal versions the one that sorts first, so the result
// does not depend on input order or on the number of workers.
TEST_F(SummaryTest, LegendTextWhatEverTheOrder) {
  auto report = [&](const char* file, const char* version, const char* message) {
    Json doc = Fixture("report-failing.json");
    doc["tool"]["version"] = version;
    doc["findings"][1]["message"] = message;
    return WriteJson(file, doc);
  };
  std::string older = report("older.json", "1.9.4", "old text");
  // 1.10.0 is newer than 1.9.4 because 10 is greater than 9; compared as plain text it would be
  // the older one.
  std::string newer = report("newer.json", "1.10.0", "new text");
  std::string sameB = report("same-b.json", "1.10.0", "b text");
  std::string sameA = report("same-a.json", "1.10.0", "a text");
  // In the last order a single newer report stands between older ones, so its text must win both
  // over those read before it and over those read after it.
  const std::vector<std::vector<std::string>> orders = {
      {older, newer}, {newer, older}, {older, older, older, newer, older, older, older, older}};
  for (const auto& files : orders) {
    for (unsigned jobs : {1u, 2u, 8u}) {
      fleet::Summary summary = fleet::Summarize(files, jobs);
      EXPECT_EQ(summary.columns[1].id, "errors.0x20");
      EXPECT_EQ(summary.columns[1].message, "new text") << jobs;
    }
  }
  // Both versions are equal here, so the text decides: "a text" sorts before "b text" whichever
  // file comes first.
  EXPECT_EQ(fleet::Summarize({sameB, sameA}, 2).columns[1].message, "a text");
  EXPECT_EQ(fleet::Summarize({sameA, sameB}, 1).columns[1].message, "a text");

  struct Versions {
    const char* a;
    const char* b;
    bool before;
  };
  // The parts between the dots compare as numbers, so 1.9 comes before 1.10, and 01.2 counts as
  // 1.2. Equal versions are not before each other, a version comes before a longer one that begins
  // with it, and an empty version comes before 1.0. In the last pair the numbers agree and the
  // letter decides.
  const Versions versions[] = {{"1.9", "1.10", true},   {"1.10", "1.9", false}, {"1.5.10", "1.5.10", false},
                               {"1.5", "1.5.1", true},  {"", "1.0", true},      {"01.2", "1.10", true},
                               {"1.2a", "1.2b", true}};
  for (const Versions& v : versions) EXPECT_EQ(report::VersionBefore(v.a, v.b), v.before) << v.a << " " << v.b;
}

// Loading with ReportParts::Row keeps a cut-down document, so that summarizing many large reports
// need not hold each of them whole. A new column in the summary needs its field kept there too,
// and this test's expectations extended.
TEST_F(SummaryTest, ARowKeepsOnlyWhatItShows) {
  report::LoadedReport row = report::LoadReportFile(kFixtures + "report-failing.json", report::ReportParts::Row);
  ASSERT_TRUE(row.Ok()) << row.error;
  report::LoadedReport whole = report::LoadReportFile(kFixtures + "report-failing.json");
  EXPECT_EQ(row.doc["findings"], whole.doc["findings"]);
  EXPECT_EQ(row.doc["verdict"], whole.doc["verdict"]);
  // These three members are what the platform text is made from.
  EXPECT_EQ(row.doc["sections"]["chipset"]["data"],
            (Json{{"CpuSignature", "0x506E3"}, {"MchDid", "0x1918"}, {"PchDid", "0xA149"}}));
  EXPECT_EQ(row.doc["sections"]["acm"]["data"]["Modules"], (Json::array({Json{{"Number", 0}, {"Verdict", "failure"}}})));
  EXPECT_FALSE(row.doc["sections"].contains("processors"));
  // The version stays because the legend chooses between differing messages by it.
  EXPECT_EQ(row.doc["tool"], (Json{{"version", "1.5.10"}}));
}

using DiffTest = Folder;

TEST_F(DiffTest, FindingsVerdictAndFields) {
  fleet::ReportDiff diff = fleet::DiffReports(Fixture("report-ready.json"), Fixture("report-failing.json"));
  EXPECT_EQ(diff.verdictA, "success");
  EXPECT_EQ(diff.verdictB, "failure");
  ASSERT_EQ(diff.appeared.size(), 6u);
  EXPECT_EQ(diff.appeared[1].id, "errors.0x20");
  EXPECT_TRUE(diff.disappeared.empty());
  std::map<std::string, std::pair<std::string, std::string>> changes;
  // Collects the changes by path, so the expectations do not depend on their order. A side without
  // the field is written as absent, to tell it from a field whose value is null. Values are JSON
  // text, so strings keep their quotes.
  for (const fleet::FieldChange& c : diff.changed) {
    changes[c.path] = {c.inA ? c.from.dump() : "absent", c.inB ? c.to.dump() : "absent"};
  }
  // An entry of a list is named in the path by a member that identifies it, such as ApicId, Name
  // or Number, and not by its position.
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"processors.Records[ApicId=1].MicrocodeRevision", "\"0xD6\"", "\"0x0\""},
      {"processors.Records[ApicId=2].FcVmxInSmx", "true", "false"},
      {"chipset.TsegBase", "\"0x7B800001\"", "\"0x7B900001\""},
      {"launch_registers.HeapBase", "\"0x7B720000\"", "\"0x7B520000\""},
      {"tpm.collected", "false", "true"},
      {"tpm.NvIndices[Name=AUX].Index", "absent", "\"0x50000003\""},
      {"acm.Modules[Number=0].Verdict", "\"success\"", "\"failure\""},
      {"pcr_replay.Pcr18.Read", "absent", "\"2323232323232323232323232323232323232323\""},
  };
  for (const auto& [path, from, to] : expected) {
    ASSERT_EQ(changes.count(path), 1u) << path;
    EXPECT_EQ(changes[path], std::make_pair(from, to)) << path;
  }
  // Unchanged processors and fields are not listed.
  EXPECT_EQ(changes.count("processors.Records[ApicId=0].MicrocodeRevision"), 0u);
  EXPECT_EQ(changes.count("launch_registers.HeapSize"), 0u);

  // Reports of two machines: their identities differ too.
  Json a = Fixture("report-ready.json"), b = a;
  // The UUID is null in both reports and so is no change; the serial number has to be the single
  // difference.
  a["machine"] = Json{{"collected", true}, {"unavailable", Json::array()},
                      {"data", Json{{"SerialNumber", "SN-1"}, {"Uuid", nullptr}}}};
  b["machine"] = a["machine"];
  b["machine"]["data"]["SerialNumber"] = "SN-2";
  fleet::ReportDiff machines = fleet::DiffReports(a, b);
  ASSERT_EQ(machines.changed.size(), 1u);
  EXPECT_EQ(machines.changed[0].path, "machine.SerialNumber");
}

TEST_F(DiffTest, ListsComparedByTheirNames) {
  Json a = Fixture("report-failing.json");
  Json b = a;
  Json& records = b["sections"]["processors"]["data"]["Records"];
  // The order of the records alone is no difference, as they are matched by ApicId.
  std::reverse(records.begin(), records.end());
  EXPECT_TRUE(fleet::DiffReports(a, b).changed.empty());
  records.erase(records.begin());  // processor 2 gone
  fleet::ReportDiff diff = fleet::DiffReports(a, b);
  ASSERT_FALSE(diff.changed.empty());
  for (const fleet::FieldChange& c : diff.changed) {
    // Removing one record may produce changes under that record alone. Matching by position would
    // have reported the records that moved up as changed as well.
    EXPECT_EQ(c.path.rfind("processors.Records[ApicId=2].", 0), 0u) << c.path;
    EXPECT_TRUE(c.inA && !c.inB);
  }
}

TEST_F(DiffTest, GateOnNewFindings) {
  std::string ready = kFixtures + "report-ready.json", failing = kFixtures + "report-failing.json";
  HostRun worse = RunHost({"--diff", ready, failing});
  // Status 9 tells a script that the second report is worse than the first. The same two reports
  // the other way round give 0, although six findings differ.
  EXPECT_EQ(worse.status, 9);
  EXPECT_NE(worse.out.find("Verdict: success -> failure\n"), std::string::npos);
  EXPECT_NE(worse.out.find("  + errors2.0x800000  QEL Ranges Error: There is not enough memory"),
            std::string::npos);
  HostRun better = RunHost({"--diff", failing, ready});
  EXPECT_EQ(better.status, 0);
  EXPECT_NE(better.out.find("Findings that appeared (0)\nFindings that disappeared (6):\n"), std::string::npos);
  HostRun same = RunHost({"--diff", ready, ready});
  EXPECT_EQ(same.status, 0);
  EXPECT_NE(same.out.find("Verdict: success (unchanged)\n"), std::string::npos);
  EXPECT_NE(same.out.find("\nChanged fields (0)\n"), std::string::npos);

  HostRun json = RunHost({"--diff", ready, failing, "--json", "-"});
  EXPECT_EQ(json.status, 9);
  // With --json - the document goes to standard output and nothing else may be mixed in, or this
  // parse would throw.
  Json doc = Json::parse(json.out);
  EXPECT_EQ(doc["verdict"], (Json{{"a", "success"}, {"b", "failure"}, {"changed", true}}));
  EXPECT_EQ(doc["appeared"].size(), 6u);
  EXPECT_EQ(doc["changed"][0]["path"], "processors.Records[ApicId=1].MicrocodeRevision");

  // A capture against its own report: the replay gives the same fields.
  std::string capture = Q64_SOURCE_DIR "/examples/classic-error.yaml";
  std::string saved = (dir_ / "classic.json").string();
  // Replays the capture once and saves the report, so that the next diff compares a fresh replay
  // with a stored one.
  ASSERT_EQ(RunHost({"--platform", capture, "--json", saved}).status, 0);
  HostRun replay = RunHost({"--diff", capture, saved});
  EXPECT_EQ(replay.status, 0) << replay.err;
  EXPECT_NE(replay.out.find("\nChanged fields (0)\n"), std::string::npos) << replay.out;

  // An input that cannot be read gives status 2, distinct from the 9 for a worse report, and the
  // reason goes to the error output with the program's name in front.
  HostRun unreadable = RunHost({"--diff", ready, (dir_ / "none.json").string()});
  EXPECT_EQ(unreadable.status, 2);
  EXPECT_EQ(unreadable.err, "quorlin64: " + (dir_ / "none.json").string() + ": cannot read the file\n");
  HostRun oneFile = RunHost({"--diff", ready});
  EXPECT_EQ(oneFile.status, 2);
  EXPECT_EQ(oneFile.err, "quorlin64: --diff needs two reports\n");
}

// Captures are replayed with the command line they were made with, so the
// sections that command line collected are there to compare; runs of two
// command lines are compared only where both collected alike.
TEST_F(DiffTest, CapturesReplayWithTheirCommandLines) {
  std::ifstream in(Q64_SOURCE_DIR "/examples/reference.yaml", std::ios::binary);
  std::string reference((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string newer = reference;
  // Each text is looked up before it is replaced, so a changed example file stops the test here
  // instead of leaving the two machines alike.
  for (auto [from, to] : {std::pair<std::string, std::string>{"date: 0x20250310", "date: 0x20260115"},
                          {"acm-revision: [1, 4, 0]", "acm-revision: [1, 5, 2]"}}) {
    ASSERT_NE(newer.find(from), std::string::npos) << from;
    newer.replace(newer.find(from), from.size(), to);
  }
  const std::string newerProfile = Write("newer.yaml", newer);
  const std::string old = (dir_ / "old.yaml").string(), updated = (dir_ / "updated.yaml").string();
  const std::string oldReport = (dir_ / "old.json").string();
  // The first run names no platform, and the second takes the edited profile. The old values
  // expected below are those of reference.yaml. Both runs use -c:A, so both collect the ACM
  // section.
  ASSERT_EQ(RunHost({"--record", old, "--json", oldReport, "-c:A"}).status, 0);
  ASSERT_EQ(RunHost({"--platform", newerProfile, "--record", updated, "-c:A"}).status, 0);

  // The replay runs with the recorded command line; the report says so.
  report::LoadedReport replayed = report::LoadReportFile(old);
  ASSERT_TRUE(replayed.Ok()) << replayed.error;
  EXPECT_EQ(replayed.doc["arguments"], Json::array({"-c:A"}));

  // Two captures of one command line: the module's date and revision changed.
  HostRun acm = RunHost({"--diff", old, updated, "--json", "-"});
  ASSERT_EQ(acm.status, 0) << acm.err;
  Json doc = Json::parse(acm.out);
  EXPECT_TRUE(doc["left_out"].empty());
  std::map<std::string, std::pair<Json, Json>> changes;
  for (const Json& c : doc["changed"]) changes[c["path"]] = {c["a"], c["b"]};
  EXPECT_EQ(changes["acm.Modules[Number=0].Header.Date"], std::make_pair(Json("0x20250310"), Json("0x20260115")));
  // The revision's three numbers are packed into one, eight bits for each of the lower two: [1, 4,
  // 0] gives 0x10400 and [1, 5, 2] gives 0x10502.
  EXPECT_EQ(changes["acm.Modules[Number=0].InfoTable.AcmRevision"],
            std::make_pair(Json("0x10400"), Json("0x10502")));

  // A capture against its own run's report: nothing changed.
  HostRun same = RunHost({"--diff", old, oldReport});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_NE(same.out.find("\nChanged fields (0)\n"), std::string::npos) << same.out;
  EXPECT_EQ(same.out.find("left out"), std::string::npos) << same.out;

  // The same capture as an older writer made it (format 2, no command
  // line) replays with none: the ACM and the heap's fields are not
  // collected, so the diff against the -c:A report leaves them out.
  std::ifstream capture(old, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(capture)), std::istreambuf_iterator<char>());
  const std::string line = "  arguments: [\"-c:A\"]\n";
  ASSERT_NE(text.find(line), std::string::npos);
  text.erase(text.find(line), line.size());
  // 11 is the length of "\nformat: 3\n" with both line feeds. Including them keeps the match to a
  // whole line.
  text.replace(text.find("\nformat: 3\n"), 11, "\nformat: 2\n");
  // SealCapture takes the finished text, so any further edit to it belongs before this call.
  const std::string older = Write("older.yaml", test::SealCapture(text));
  HostRun mixed = RunHost({"--diff", older, oldReport});
  EXPECT_EQ(mixed.status, 0) << mixed.err;
  // The two sections are left out in different ways: the heap section is in both reports but its
  // fields were read in one, while the ACM section was collected in one alone.
  EXPECT_NE(mixed.out.find("Sections left out (2): the command lines differ (A: (none), B: -c:A), "
                           "so only what both collected is compared:\n"
                           "  heap: its fields were read only in B\n"
                           "  acm: collected only in B\n"),
            std::string::npos)
      << mixed.out;
  // Besides them only the register the older capture lacks differs.
  EXPECT_NE(mixed.out.find("\nChanged fields (3):\n"
                           "  launch_registers.unavailable[0].id: error-status-2 -> (absent)\n"),
            std::string::npos)
      << mixed.out;
  HostRun mixedJson = RunHost({"--diff", oldReport, older, "--json", "-"});
  // The inputs are swapped against the run before, so the side that holds the sections is now "a".
  Json left = Json::parse(mixedJson.out)["left_out"];
  EXPECT_EQ(left, (Json{{{"section", "heap"}, {"only_in", "a"}, {"fields_only", true}},
                        {{"section", "acm"}, {"only_in", "a"}, {"fields_only", false}}}));

}

// Of two runs with different command lines only what both collected alike
// is compared, the findings of a section left out included; with one
// command line a section that only one run collected is a change.
TEST_F(DiffTest, SectionsOnlyOneCommandLineCollected) {
  Json a = Fixture("report-ready.json");
  Json b = a;
  // The first report has no ACM data and the second keeps it, as if just the second run had
  // collected the section.
  a["sections"]["acm"]["collected"] = false;
  a["sections"]["acm"]["data"] = nullptr;
  // The ready fixture has the TPM not collected, so after this line the first report has it and
  // the second does not.
  a["sections"]["tpm"]["collected"] = true;
  // The "section" member ties this finding to the ACM, which is what lets the diff drop it
  // together with the section.
  Json acmFinding{{"id", "errors.0x40000000"}, {"list", "error"}, {"mask", "errors"},
                  {"bit", "0x40000000"}, {"section", "acm"}, {"message", "ACM Error"}, {"printed", true}};
  b["findings"].push_back(acmFinding);
  // Both reports still carry the same command line. The missing section is then a real difference:
  // nothing is left out, the finding appears and acm.collected is a change.
  fleet::ReportDiff sameLine = fleet::DiffReports(a, b);
  EXPECT_TRUE(sameLine.leftOut.empty());
  ASSERT_EQ(sameLine.appeared.size(), 1u);
  bool acmChanged = false;
  for (const fleet::FieldChange& c : sameLine.changed) acmChanged |= c.path == "acm.collected";
  EXPECT_TRUE(acmChanged);

  // From here the command lines differ: the fixture's is -c:PR and this one is -c:A. The same ACM
  // difference is now explained by them, so it moves to the left-out list and its finding no
  // longer counts as new.
  b["arguments"] = Json::array({"-c:A"});
  fleet::ReportDiff other = fleet::DiffReports(a, b);
  ASSERT_EQ(other.leftOut.size(), 1u);
  EXPECT_EQ(other.leftOut[0].section, "acm");
  EXPECT_EQ(other.leftOut[0].onlyIn, "b");
  EXPECT_FALSE(other.leftOut[0].fieldsOnly);
  EXPECT_TRUE(other.appeared.empty());
  // A section every run collects is still compared: the TPM was lost.
  std::set<std::string> paths;
  for (const fleet::FieldChange& c : other.changed) paths.insert(c.path);
  EXPECT_EQ(paths.count("tpm.collected"), 1u);
  for (const std::string& path : paths) EXPECT_NE(path.rfind("acm.", 0), 0u) << path;
  // The two command lines are printed in the message, which is how their text gets into the output
  // checked below.
  const std::string text = fleet::DiffText(other, "a.json", "b.json");
  EXPECT_NE(text.find("Sections left out (1): the command lines differ (A: -c:PR, B: -c:A), so only "
                      "what both collected is compared:\n  acm: collected only in B\n"),
            std::string::npos)
      << text;
  // A command line's control characters are not written raw.
  b["arguments"] = Json::array({"-c:A\x1b]0;title\x07"});
  const std::string escaped = fleet::DiffText(fleet::DiffReports(a, b), "a.json", "b.json");
  EXPECT_EQ(escaped.find('\x1b'), std::string::npos);
  EXPECT_EQ(escaped.find('\x07'), std::string::npos);
}

TEST_F(DiffTest, EveryJsonEntryHasItsKeys) {
  Json a = Fixture("report-ready.json"), b = Fixture("report-failing.json");
  // Sets the two verdicts explicitly so that modules_worsened has exactly one entry to check, from
  // success to failure.
  b["sections"]["acm"]["data"]["Modules"][0]["Verdict"] = "failure";
  a["sections"]["acm"]["data"]["Modules"][0]["Verdict"] = "success";
  fleet::ReportDiff diff = fleet::DiffReports(a, b);
  Json doc = fleet::DiffJson(diff, "a.json", "b.json");
  // Collects an object's member names. Comparing whole sets makes a member that is missing and one
  // that is extra both fail.
  auto keys = [](const Json& object) {
    std::set<std::string> names;
    for (auto it = object.begin(); it != object.end(); ++it) names.insert(it.key());
    return names;
  };
  using Keys = std::set<std::string>;
  EXPECT_EQ(keys(doc),
            (Keys{"a", "b", "verdict", "appeared", "disappeared", "left_out", "modules_worsened", "changed"}));
  ASSERT_EQ(doc["appeared"].size(), 6u);
  for (const Json& f : doc["appeared"]) EXPECT_EQ(keys(f), (Keys{"id", "list", "message"}));
  EXPECT_EQ(doc["appeared"][1], (Json{{"id", "errors.0x20"}, {"list", "error"},
                                      {"message", "CPU Error: uCode update is not loaded into one or more CPUs."}}));
  ASSERT_FALSE(doc["changed"].empty());
  for (const Json& c : doc["changed"]) EXPECT_EQ(keys(c), (Keys{"path", "a", "b", "in_a", "in_b"})) << c.dump();
  // The module's number is written as a string here, although it is a number in the report.
  EXPECT_EQ(doc["modules_worsened"], (Json::array({Json{{"number", "0"}, {"a", "success"}, {"b", "failure"}}})));

  // The TPM section was collected in B only: its flag changes, and each of
  // its fields is absent from A, null in the JSON.
  bool sawField = false;
  // A field that one side lacks is null in the JSON, which alone would look like a field whose
  // value is null. The in_a and in_b flags tell the two apart.
  for (const Json& c : doc["changed"]) {
    std::string path = c["path"];
    if (path == "tpm.collected") {
      EXPECT_EQ(c, (Json{{"path", "tpm.collected"}, {"a", false}, {"b", true}, {"in_a", true}, {"in_b", true}}));
    } else if (path.rfind("tpm.", 0) == 0) {
      sawField = true;
      EXPECT_EQ(c["in_a"], false) << path;
      EXPECT_TRUE(c["a"].is_null()) << path;
      EXPECT_EQ(c["in_b"], true) << path;
    }
  }
  // Without this the loop would also pass if no TPM field had been listed at all.
  EXPECT_TRUE(sawField);
  // And the other way round.
  for (const fleet::FieldChange& c : fleet::DiffReports(b, a).changed) {
    if (c.path.rfind("tpm.", 0) == 0 && c.path != "tpm.collected") EXPECT_TRUE(c.inA && !c.inB) << c.path;
  }
}

TEST_F(DiffTest, StructuresAndProcessorsByIdentity) {
  // Builds a structure of type 0. The diff is expected to name it by type and base address, so
  // each test structure gets its own base.
  auto drhd = [](int offset, const char* base, const char* device) {
    return Json{{"Offset", offset}, {"Type", 0}, {"Length", 24}, {"Flags", "0x0"}, {"BaseAddress", base},
                {"Scopes", Json::array({Json{{"Type", 1}, {"Length", 8}, {"StartBus", 0}, {"Path", {device}}}})}};
  };
  // Builds a structure without a base address. It is named by its type and its first scope; with a
  // null device the scopes are empty and the type alone is left.
  auto other = [](int offset, int type, const char* device) {
    Json scopes = Json::array();
    if (device != nullptr) scopes.push_back(Json{{"Type", 1}, {"Length", 8}, {"StartBus", 0}, {"Path", {device}}});
    return Json{{"Offset", offset}, {"Type", type}, {"Length", 16}, {"Flags", nullptr}, {"BaseAddress", nullptr},
                {"Scopes", scopes}};
  };
  Json a = Fixture("report-ready.json");
  // The last two structures have the same type and no scope, so they cannot be told apart by
  // identity. The second of them gets "#2" in its path.
  a["sections"]["dmar"] = Json{{"collected", true}, {"unavailable", Json::array()},
                               {"data", Json{{"Length", 136},
                                             {"Structures", Json::array({drhd(48, "0xFED90000", "02.00"),
                                                                         drhd(72, "0xFED91000", "00.00"),
                                                                         other(96, 2, "1C.00"), other(112, 3, nullptr),
                                                                         other(128, 3, nullptr)})}}}};
  Json b = a;
  Json& structures = b["sections"]["dmar"]["data"]["Structures"];
  structures.erase(structures.begin());  // the first DRHD removed, the rest move up
  // The removed structure was 24 bytes long, so each later offset drops by 24 and the total goes
  // from 136 to 112. The identities stay the same, so each survivor still finds its partner.
  for (Json& s : structures) s["Offset"] = s["Offset"].get<int>() - 24;
  b["sections"]["dmar"]["data"]["Length"] = 112;
  // After the removal, index 3 is the second structure of type 3, so this change must show up
  // under Type=3#2.
  structures[3]["Length"] = 20;  // the second of two like structures changed
  std::set<std::string> paths;
  for (const fleet::FieldChange& c : fleet::DiffReports(a, b).changed) {
    paths.insert(c.path);
    if (c.path.rfind("dmar.Structures[Type=0,BaseAddress=0xFED90000].", 0) == 0) {
      EXPECT_TRUE(c.inA && !c.inB) << c.path;
    } else {
      EXPECT_TRUE(c.inA && c.inB) << c.path;
    }
  }
  // The removed structure is listed with each of its fields. The four that stay show just their
  // new offsets, plus the one length that was changed. In "0:1C.00" the 0 is the scope's start bus
  // and 1C.00 its path.
  const std::set<std::string> expected = {
      "dmar.Length",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Offset",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Type",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Length",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Flags",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].BaseAddress",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Scopes[0].Type",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Scopes[0].Length",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Scopes[0].StartBus",
      "dmar.Structures[Type=0,BaseAddress=0xFED90000].Scopes[0].Path[0]",
      "dmar.Structures[Type=0,BaseAddress=0xFED91000].Offset",
      "dmar.Structures[Type=2,Scope=0:1C.00].Offset",
      "dmar.Structures[Type=3].Offset",
      "dmar.Structures[Type=3#2].Offset",
      "dmar.Structures[Type=3#2].Length",
  };
  EXPECT_EQ(paths, expected);

  // Processors renumbered by another enumeration order: only their
  // numbers change.
  Json p = Fixture("report-failing.json"), q = p;
  Json& records = q["sections"]["processors"]["data"]["Records"];
  std::reverse(records.begin(), records.end());
  // Gives the reversed records new numbers by position, as another enumeration order would. They
  // are matched by ApicId, so Number is the one field that may differ.
  for (size_t i = 0; i < records.size(); ++i) records[i]["Number"] = i;
  fleet::ReportDiff renumbered = fleet::DiffReports(p, q);
  ASSERT_FALSE(renumbered.changed.empty());
  for (const fleet::FieldChange& c : renumbered.changed) {
    // regex_match has to cover the whole path, so a change to any other field of a record fails
    // the test.
    EXPECT_TRUE(std::regex_match(c.path, std::regex(R"(processors\.Records\[ApicId=\d+\]\.Number)"))) << c.path;
  }
}

TEST_F(DiffTest, AModuleVerdictThatWorsensGates) {
  struct Case {
    const char* from;
    const char* to;
    int status;
  };
  // From best to worst the verdicts are success, not verified, failure. Each step towards failure
  // gives status 9, and a step back or no step gives 0. The findings of both reports are the same,
  // so the module verdict alone decides.
  const Case cases[] = {{"success", "failure", 9},      {"not verified", "failure", 9},
                        {"success", "not verified", 9}, {"failure", "success", 0},
                        {"failure", "not verified", 0}, {"success", "success", 0}};
  for (const Case& c : cases) {
    Json a = Fixture("report-ready.json"), b = a;
    a["sections"]["acm"]["data"]["Modules"][0]["Verdict"] = c.from;
    b["sections"]["acm"]["data"]["Modules"][0]["Verdict"] = c.to;
    HostRun run = RunHost({"--diff", WriteJson("a.json", a), WriteJson("b.json", b)});
    EXPECT_EQ(run.status, c.status) << c.from << " -> " << c.to;
    bool listed = run.out.find("Module verdicts that worsened (1):\n  + acm.Modules[Number=0].Verdict: " +
                               std::string(c.from) + " -> " + c.to + "\n") != std::string::npos;
    EXPECT_EQ(listed, c.status == 9) << run.out;
  }
  // A module only B holds is not compared.
  Json a = Fixture("report-ready.json"), b = a;
  // The first report has no module at all, so the failing module in the second has nothing to have
  // worsened from and the status stays 0.
  a["sections"]["acm"]["data"]["Modules"] = Json::array();
  b["sections"]["acm"]["data"]["Modules"][0]["Verdict"] = "failure";
  EXPECT_EQ(RunHost({"--diff", WriteJson("a.json", a), WriteJson("b.json", b)}).status, 0);
}

#if defined(__SANITIZE_ADDRESS__)
// GCC announces AddressSanitizer by this macro, Clang through __has_feature. The latter is called
// in an #if nested inside the defined() test, because a preprocessor that does not know it could
// not parse the call in the same condition.
#define Q64_MEASURES_MEMORY 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define Q64_MEASURES_MEMORY 0
#endif
#endif
#ifndef Q64_MEASURES_MEMORY
#define Q64_MEASURES_MEMORY 1
#endif

// The peak resident memory, in bytes, of the host program run on args in a
// child process.
uint64_t PeakMemoryOf(const std::vector<std::string>& args, int* status) {
  // Each measurement gets a process of its own. The peak is a high-water mark over a process's
  // whole life, so a second run in the same process would still show the peak of the first.
  pid_t child = fork();
  if (child == 0) {
    std::ostringstream out, err;
    HostIo io{out, err, false, false};
    int code = HostMain(args, io);
    // The child's output is held in its own strings and would vanish with it. The errors are
    // passed on so that a failure can be understood.
    std::fputs(err.str().c_str(), stderr);
    // The child has to end here. Returning would let it go on with the rest of the test program,
    // and a plain exit would run the exit handlers and flush the buffers it inherited from its
    // parent.
    _exit(code);
  }
  int wait = 0;
  struct rusage usage {};
  // The largest possible value is above any bound, so a failed wait fails the caller's check
  // instead of looking like a small peak.
  if (wait4(child, &wait, 0, &usage) != child) return ~0ull;
  *status = WIFEXITED(wait) ? WEXITSTATUS(wait) : -1;
  // Linux gives ru_maxrss in kilobytes.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

using MemoryTest = Folder;

TEST_F(MemoryTest, LargeReportsWithinTheirBound) {
  if (!Q64_MEASURES_MEMORY) GTEST_SKIP() << "a sanitizer's own memory would be measured";
  // Reports of about 53 MB each: a machine with 64,000 processor records.
  Json doc = Fixture("report-failing.json");
  Json record = doc["sections"]["processors"]["data"]["Records"][0];
  // One marker string stands in for the whole list. The document is dumped with it, and the text
  // is cut at the marker so that the records can be streamed in between; building 64,000 records
  // as one JSON document here would cost this process that memory.
  doc["sections"]["processors"]["data"]["Records"] = Json::array({"RECORDS"});
  std::string text = doc.dump(1);
  size_t at = text.find("\"RECORDS\"");
  ASSERT_NE(at, std::string::npos);
  std::vector<std::string> files;
  for (int f = 0; f < 8; ++f) {
    files.push_back((dir_ / ("big" + std::to_string(f) + ".json")).string());
    std::ofstream out(files.back(), std::ios::binary);
    out << text.substr(0, at);
    for (int i = 0; i < 64000; ++i) {
      record["Number"] = i;
      // Records are matched by ApicId, so each needs its own within a file. The step of 2 plus the
      // file's index keeps them distinct and makes the files differ.
      record["ApicId"] = i * 2 + f;
      // The separator goes before each record but the first, so the list does not end in a comma.
      out << (i == 0 ? "" : ",\n") << record.dump(1);
    }
    // Skips the marker with its two quotes, 7 + 2 = 9 characters, and writes the rest of the
    // document.
    out << text.substr(at + 9);
  }
  // The bounds below say something only if the inputs are really large, so a shrunken record fails
  // here first.
  ASSERT_GT(fs::file_size(files[0]), 45u << 20);
  int status = -1;
  // HostMain is called directly in the child, so the program's name has to be given as the first
  // argument. The calls to RunHost leave it out.
  std::vector<std::string> summarize = {"quorlin64", "--summarize"};
  summarize.insert(summarize.end(), files.begin(), files.end());
  summarize.insert(summarize.end(), {"--jobs", "8"});
  uint64_t summary = PeakMemoryOf(summarize, &status);
  EXPECT_EQ(status, 0);
  // The eight files hold about 424 MB of text together and are read by eight workers. The bound of
  // 1000 MiB leaves no room for holding each as a full JSON document at once.
  EXPECT_LT(summary, 1000ull << 20) << "peak of --summarize over eight reports: " << (summary >> 20) << " MiB";
  // Comparing a file with itself finds no change, so the status is 0, but both sides still have to
  // be loaded.
  uint64_t diff = PeakMemoryOf({"quorlin64", "--diff", files[0], files[0]}, &status);
  EXPECT_EQ(status, 0);
  EXPECT_LT(diff, 2000ull << 20) << "peak of --diff: " << (diff >> 20) << " MiB";
}

TEST(MemoryMap, RangesFromTheRegisters) {
  std::vector<html::LaunchRange> ranges = html::LaunchRanges(Fixture("report-ready.json"));
  struct Expected {
    std::string id;
    bool sizeKnown;
    uint64_t base, size;
  };
  // The ranges fit together without gaps: SINIT ends at 0x7B700000 + 0x20000 = 0x7B720000, where
  // the heap begins, and the heap ends at 0x7B720000 + 0xE0000 = 0x7B800000. That is also the top
  // of both DPR ranges and the base of TSEG. The register behind TSEG reads 0x7B800001.
  const std::vector<Expected> expected = {
      {"tseg", false, 0x7B800000, 0},  // the lock bit is not part of the base
      {"mc-dpr", true, 0x7B500000, 0x300000},
      {"qel-dpr", true, 0x7B500000, 0x300000},
      {"heap", true, 0x7B720000, 0xE0000},
      {"sinit", true, 0x7B700000, 0x20000},
  };
  ASSERT_EQ(ranges.size(), expected.size());
  for (size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].id, expected[i].id);
    EXPECT_TRUE(ranges[i].known);
    EXPECT_EQ(ranges[i].sizeKnown, expected[i].sizeKnown) << ranges[i].id;
    EXPECT_EQ(ranges[i].base, expected[i].base) << ranges[i].id;
    EXPECT_EQ(ranges[i].size, expected[i].size) << ranges[i].id;
    EXPECT_FALSE(ranges[i].wraps);
  }
  EXPECT_TRUE(html::RangeMarks(Fixture("report-ready.json"), ranges).empty());

  // With the register where TSEG ends, TSEG is a range of its own; an end at
  // or below the base describes none.
  struct TsegCase {
    const char* bgsm;
    bool sizeKnown;
    uint64_t size;
    const char* note;
  };
  // The lock bit is dropped from the end as well: 0x7C000000 - 0x7B800000 = 0x800000. In the
  // second case the end equals the base, and in the third it lies below it, so neither gives a
  // size.
  const TsegCase tsegCases[] = {
      {"0x7C000001", true, 0x800000, nullptr},
      {"0x7B800001", false, 0, "does not lie above its base"},
      {"0x0", false, 0, "does not lie above its base"},
  };
  for (const TsegCase& c : tsegCases) {
    Json report = Fixture("report-ready.json");
    report["sections"]["chipset"]["data"]["Bgsm"] = c.bgsm;
    html::LaunchRange tseg = html::LaunchRanges(report)[0];
    EXPECT_EQ(tseg.sizeKnown, c.sizeKnown) << c.bgsm;
    EXPECT_EQ(tseg.size, c.size) << c.bgsm;
    std::string page = html::MemoryMapHtml(report);
    // The x attribute right after data-range belongs to a rectangle of the picture. Searching for
    // both tells a drawn range from a mention elsewhere on the page.
    EXPECT_EQ(page.find("data-range=\"tseg\" x=") != std::string::npos, c.sizeKnown) << c.bgsm;
    if (c.note != nullptr) EXPECT_NE(page.find(c.note), std::string::npos) << c.bgsm;
  }
}

TEST(MemoryMap, MarksForTheFailingRelations) {
  struct Case {
    std::string name;
    std::function<void(Json&)> change;
    std::set<std::string> relations;
  };
  // Each case lists the marks expected after its change to the failing report. A null change
  // leaves the report as it is.
  const std::vector<Case> cases = {
      {"failing", nullptr,
       {"dpr-top-tseg", "sinit-below-heap", "heap-below-dpr-top", "mvmm-room", "overlap"}},
      // The marks follow the checks' findings; the overlap, which no check
      // reports, follows the values.
      {"no findings", [](Json& r) { r["findings"] = Json::array(); }, {"overlap"}},
      {"dpr mismatch",
       [](Json& r) {
         r["findings"] = Json::array({Json{{"id", "errors.0x80000"}, {"list", "error"}, {"mask", "errors"},
                                           {"bit", "0x80000"}, {"message", "QEL Registers Error: QEL.DPR != MC_DPR"},
                                           {"printed", true}}});
         // Moves SINIT to where the heap ends: 0x7B520000 + 0xE0000 = 0x7B600000. Ranges that
         // merely touch do not overlap, so the overlap mark goes and the mismatch is left alone.
         r["sections"]["launch_registers"]["data"]["SinitBase"] = "0x7B600000";
       },
       {"dpr-mismatch"}},
      {"registers not read",
       [](Json& r) {
         r["sections"]["launch_registers"] = Json{{"collected", false}, {"unavailable", Json::array()}, {"data", nullptr}};
       },
       {}},
  };
  for (const Case& c : cases) {
    Json report = Fixture("report-failing.json");
    if (c.change) c.change(report);
    std::set<std::string> relations;
    std::vector<html::LaunchRange> ranges = html::LaunchRanges(report);
    for (const html::RangeMark& m : html::RangeMarks(report, ranges)) relations.insert(m.relation);
    EXPECT_EQ(relations, c.relations) << c.name;
    // Every mark is drawn, and one rectangle per range with a size.
    std::string page = html::MemoryMapHtml(report);
    size_t drawn = 0;
    // Counts the mark groups in the page. The number must equal that of the relations, so each
    // relation is drawn once.
    for (size_t at = page.find("<g class=\"mark\""); at != std::string::npos;
         at = page.find("<g class=\"mark\"", at + 1)) {
      ++drawn;
    }
    EXPECT_EQ(drawn, c.relations.size())
        << c.name;
  }
}

TEST(MemoryMap, RangesDrawnLargerThanTheirScaleSaySo) {
  struct Case {
    const char* name;
    const char* sinitBase;
    const char* sinitSize;
    std::set<std::string> larger;
  };
  const Case cases[] = {
      // 128 KB of 3 MB: tall enough at scale.
      {"all to scale", "0x7B700000", "0x20000", {}},
      // 4 KB would be half a pixel; the DPRs around it grow by a few percent
      // only and stay unmarked.
      {"small SINIT", "0x7B71F000", "0x1000", {"sinit"}},
  };
  for (const Case& c : cases) {
    Json report = Fixture("report-ready.json");
    report["sections"]["launch_registers"]["data"]["SinitBase"] = c.sinitBase;
    report["sections"]["launch_registers"]["data"]["SinitSize"] = c.sinitSize;
    std::string page = html::MemoryMapHtml(report);
    std::set<std::string> larger;
    for (size_t at = page.find("<rect class=\"range\""); at != std::string::npos;
         at = page.find("<rect class=\"range\"", at + 1)) {
      // Cuts out the opening tag up to its closing bracket, so the attributes looked for belong to
      // this rectangle and not to a later one.
      std::string rect = page.substr(at, page.find('>', at) - at);
      // 12 is the length of data-range=" with its quote, so id points at the first character of
      // the range's name.
      size_t id = rect.find("data-range=\"") + 12;
      if (rect.find("data-larger=\"1\"") != std::string::npos) larger.insert(rect.substr(id, rect.find('"', id) - id));
    }
    EXPECT_EQ(larger, c.larger) << c.name;
    // The explanation and the star on the label must appear exactly when a range was enlarged, so
    // a picture drawn to scale carries neither.
    EXPECT_EQ(page.find("drawn larger than its scale") != std::string::npos, !c.larger.empty()) << c.name;
    EXPECT_EQ(page.find(">SINIT *</text>") != std::string::npos, c.larger.count("sinit") == 1) << c.name;
  }
}

TEST(MemoryMap, RegistersThatDescribeNoRange) {
  Json report = Fixture("report-ready.json");
  Json& regs = report["sections"]["launch_registers"]["data"];
  regs["Dpr"] = "0x200031";  // 3 MB below a top of 2 MB: before address 0
  // Base plus size is 0xFFFFFFFFFFFF0000 + 0x20000, which passes 2^64 by 0x10000.
  regs["HeapBase"] = "0xFFFFFFFFFFFF0000";
  regs["HeapSize"] = "0x20000";  // past 2^64
  regs["SinitSize"] = "0x0";
  std::vector<html::LaunchRange> ranges = html::LaunchRanges(report);
  // The ranges come in the fixed order tseg, mc-dpr, qel-dpr, heap, sinit, so index 2 is the DPR
  // from the launch registers and index 3 is the heap.
  EXPECT_TRUE(ranges[2].wraps);
  EXPECT_TRUE(ranges[3].wraps);
  std::string page = html::MemoryMapHtml(report);
  // Ranges that wrap or have no size are left out of the picture but still get a row with the
  // reason in the table. The chipset's own DPR was not changed and is still drawn.
  EXPECT_EQ(page.find("data-range=\"qel-dpr\" x="), std::string::npos);
  EXPECT_EQ(page.find("data-range=\"heap\" x="), std::string::npos);
  EXPECT_EQ(page.find("data-range=\"sinit\" x="), std::string::npos);
  EXPECT_NE(page.find("data-range=\"mc-dpr\" x="), std::string::npos);
  EXPECT_NE(page.find("<td>not programmed (size 0)</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>base and size pass the top of the address space</td>"), std::string::npos);
}

TEST(RunHtml, FindingsLinkToSectionsThatExist) {
  Json report = Fixture("report-failing.json");
  report["findings"][0]["message"] = "<script>alert(1)</script>";
  std::string page = html::RenderRunHtml({}, &report, "t");
  EXPECT_EQ(page.find("<script>alert"), std::string::npos);
  std::smatch m;
  // The search runs on a copy that gets shorter, while the whole page is kept for looking up the
  // targets: a link may point to a section before or after it.
  std::string rest = page;
  size_t links = 0;
  while (std::regex_search(rest, m, std::regex("href=\"#([^\"]+)\""))) {
    EXPECT_NE(page.find("id=\"" + m[1].str() + "\""), std::string::npos) << m[1];
    ++links;
    // This has to come last in the loop, because the match refers to the characters of rest and is
    // no longer valid once rest is replaced.
    rest = m.suffix();
  }
  // Each finding has one link to its section, and the page holds no other links inside itself.
  EXPECT_EQ(links, report["findings"].size());
  EXPECT_NE(page.find("data-id=\"errors2.0x200000\"><a href=\"#section-launch_registers\">"), std::string::npos);
  EXPECT_NE(page.find("data-id=\"errors.0x20\"><a href=\"#section-processors\">"), std::string::npos);
  // Cells that differ from the ILP (processor 3): processor 1's microcode,
  // processor 2's FeatureControl and FcVmxInSmx.
  size_t differs = 0;
  for (size_t at = page.find("class=\"differs\""); at != std::string::npos; at = page.find("class=\"differs\"", at + 1)) {
    ++differs;
  }
  EXPECT_EQ(differs, 3u);
}

TEST(RunHtml, QuotesInAttributeValuesAreEscaped) {
  Json report = Fixture("report-failing.json");
  // The quote in this value would end the attribute it is written into and let the rest start a
  // new one. The expected text shows both values kept inside their attributes.
  report["findings"][0]["id"] = "warnings.0x10000\" onmouseover=\"x";
  report["findings"][0]["list"] = "warning\" data-x=\"1";
  std::string page = html::RenderRunHtml({}, &report, "t");
  EXPECT_EQ(page.find("onmouseover=\""), std::string::npos);
  EXPECT_NE(page.find("<li class=\"warning&quot; data-x=&quot;1\" data-id=\"warnings.0x10000&quot; "
                      "onmouseover=&quot;x\">"),
            std::string::npos);

  // The summary's title and data attributes.
  fs::path dir = fs::temp_directory_path() / ("q64-attr-" + std::to_string(getpid()));
  fs::create_directories(dir);
  Json doc = Fixture("report-failing.json");
  doc["findings"][1]["message"] = "a \"quoted\" 'text'";
  // The file name itself contains quotes, since the summary puts the path into an attribute.
  std::string file = (dir / "x\" onload=\"y.json").string();
  std::ofstream(file) << doc.dump();
  std::string html = fleet::SummaryHtml(fleet::Summarize({file}, 1));
  fs::remove_all(dir);
  EXPECT_NE(html.find("title=\"a &quot;quoted&quot; &#39;text&#39;\""), std::string::npos) << html;
  EXPECT_NE(html.find("data-file=\"" + html::Escape(file) + "\""), std::string::npos);
  // The line before builds its expectation with html::Escape, so a mistake there would show on
  // both sides and go unnoticed. Checking the result against a literal rules that out.
  EXPECT_NE(html::Escape(file).find("x&quot; onload=&quot;y.json"), std::string::npos);
  EXPECT_EQ(html.find("onload=\""), std::string::npos);
}

TEST(RunHtml, ReportsMissingPartsShowLess) {
  Json partial = Fixture("report-failing.json");
  partial["sections"].erase("launch_registers");
  partial["sections"]["processors"]["data"].erase("Records");
  partial["sections"]["acm"]["data"]["Modules"][0].erase("Verdict");
  // An empty object, members of the wrong type, and a report that lacks single parts. In each case
  // the page must still be written to its closing tag, without an exception on the way.
  for (const Json& report : {Json::object(), Json{{"sections", 5}, {"findings", "x"}}, partial}) {
    std::string page = html::RenderRunHtml({}, &report, "t");
    EXPECT_NE(page.find("</html>"), std::string::npos) << report.dump().substr(0, 80);
  }
}

// The report-only register facts and a contradiction the registers show,
// escaped like every text of the report; an older report without them
// shows no contradiction.
TEST(RunHtml, RegisterFactsAndContradictions) {
  Json report = Fixture("report-ready.json");
  // Rendered before the new members are added, so it shows the page of a report that does not have
  // them.
  std::string older = html::RenderRunHtml({}, &report, "t");
  EXPECT_EQ(older.find("class=\"contradiction\""), std::string::npos);
  Json& data = report["sections"]["launch_registers"]["data"];
  // Null is worded by field: for this bit it means the register is not implemented, while for
  // ErrorStatus2 it means the register was not read. A true bit is shown as 1.
  data["VerFsbifBit31"] = nullptr;
  data["VerEmifBit31"] = true;
  data["ErrorStatus2"] = nullptr;
  data["Contradictions"] = Json::array({Json{{"id", "launched-without-smx"}, {"text", "says <launched> & \"no SMX\""}}});
  std::string page = html::RenderRunHtml({}, &report, "t");
  EXPECT_NE(page.find("<p class=\"contradiction\" data-id=\"launched-without-smx\">Contradiction: says "
                      "&lt;launched&gt; &amp; &quot;no SMX&quot; (<a href=\"#section-launch_registers\">"),
            std::string::npos);
  // The contradiction must come before the findings on the page.
  EXPECT_LT(page.find("class=\"contradiction\""), page.find("id=\"findings\""));
  EXPECT_NE(page.find("<td>QEL.VER.FSBIF bit 31</td><td>register not implemented</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>QEL.VER.EMIF bit 31</td><td>1</td>"), std::string::npos);
  EXPECT_NE(page.find("(offset 0x8F0)</td><td>not read</td>"), std::string::npos);
}

TEST(RunHtml, TheMachineAsItsTablesNameIt) {
  struct Case {
    Json data;
    const char* line;  // null: no machine line
  };
  // Members that are null or missing are skipped along with their label, so the second case shows
  // the serial number alone. With nothing left to show, the whole line is dropped.
  const Case cases[] = {
      {Json{{"Manufacturer", "Lab"}, {"ProductName", "<Board>"}, {"Version", nullptr},
            {"SerialNumber", "SN&1"}, {"Uuid", "6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10"}},
       "<p id=\"machine\">Machine: Lab &lt;Board&gt;, serial number SN&amp;1, UUID "
       "6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10</p>"},
      {Json{{"SerialNumber", "SN-2"}}, "<p id=\"machine\">Machine: serial number SN-2</p>"},
      {Json{{"SerialNumber", nullptr}}, nullptr},
      {Json(nullptr), nullptr},
  };
  for (const Case& c : cases) {
    Json report = Fixture("report-ready.json");
    report["machine"] = Json{{"collected", true}, {"unavailable", Json::array()}, {"data", c.data}};
    std::string page = html::RenderRunHtml({}, &report, "t");
    if (c.line != nullptr) {
      EXPECT_NE(page.find(c.line), std::string::npos) << c.data.dump();
    } else {
      EXPECT_EQ(page.find("id=\"machine\""), std::string::npos) << c.data.dump();
    }
  }
}

TEST(ReportFields, EveryCheckBitHasItsSection) {
  // The bit alone is not enough, as the same bit can mean different things in different lists: 0x1
  // belongs to the processors among the errors and to the TPM in the information list. An id
  // without a section gives an empty string, whether it is well formed like errors.0x10 or not an
  // id at all.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"errors.0x1", "processors"},          {"errors.0x100", "chipset"},
      {"errors.0x80000", "launch_registers"}, {"errors.0x10000", "heap"},
      {"errors.0x1000000", "tpm"},           {"errors.0x4000000000000", "dmar"},
      {"errors2.0x20", "dmar"},              {"errors2.0x400000", "launch_registers"},
      {"errors2.0x20000000", "pcr_replay"},  {"errors2.0x400000000000", "tpm"},
      {"warnings.0x1000000000000000", "acm"}, {"warnings.0x100", "chipset"},
      {"information.0x1", "tpm"},            {"errors.0x10", ""},
      {"nonsense", ""},
  };
  for (const auto& [id, section] : cases) EXPECT_EQ(report::SectionOfFinding(id), section) << id;
}

using RunHtmlFile = Folder;

TEST_F(RunHtmlFile, WrittenWholeOrNotAtAll) {
  std::string page = (dir_ / "run.html").string();
  HostRun run = RunHost({"--platform", Q64_SOURCE_DIR "/examples/classic-error.yaml", "-c:R", "--html", page});
  EXPECT_EQ(run.status, 0) << run.err;
  std::ifstream in(page);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Checking both the first line and the closing tag shows that the file was written from start to
  // end.
  EXPECT_EQ(text.rfind("<!DOCTYPE html>", 0), 0u);
  EXPECT_NE(text.find("</html>\n"), std::string::npos);
  EXPECT_NE(text.find("id=\"section-launch_registers\""), std::string::npos);
  EXPECT_NE(text.find("data-section=\"launch_registers\"><summary>QEL Registers</summary>"), std::string::npos);
  EXPECT_NE(text.find("<span class=\"c15\">"), std::string::npos);  // the console's colours

  // A folder where the page should go: nothing is written, and no
  // temporary file is left behind.
  fs::create_directories(dir_ / "taken.html");
  // A directory stands under the target's name, so the page cannot be put there. The failure has
  // to be reported and must clean up after itself.
  HostRun blocked = RunHost({"--html", (dir_ / "taken.html").string()});
  EXPECT_EQ(blocked.status, 2);
  EXPECT_NE(blocked.err.find(": cannot write the HTML file: "), std::string::npos) << blocked.err;
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().rfind(".quorlin64-", 0), std::string::npos);
  }
  // A missing folder is not created for the page; the run ends with status 2 here too.
  HostRun noFolder = RunHost({"--html", (dir_ / "no" / "such.html").string()});
  EXPECT_EQ(noFolder.status, 2);
}

TEST_F(RunHtmlFile, ALiveRunToo) {
  test::FakeRoot root;
  root.LayOutMachine();
  std::string page = (dir_ / "live.html").string();
  HostRun run = RunHost({"--live-root=" + root.Path().string(), "--html", page, "-c:R"});
  // Reading a machine live needs root, even with a fake root directory. Which half of this test
  // runs therefore depends on the user it is started by.
  if (geteuid() != 0) {
    // Refused before it starts: no run, no page.
    EXPECT_EQ(run.status, 4);
    EXPECT_FALSE(fs::exists(page));
    return;
  }
  // The page is what matters here; the run's status and errors are merely printed if it is
  // missing.
  ASSERT_TRUE(fs::exists(page)) << run.status << run.err;
  std::ifstream in(page);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("<title>QUORLIN64 report: live</title>"), std::string::npos);
  EXPECT_NE(text.find("id=\"memory-map-picture\""), std::string::npos);
  EXPECT_NE(text.find("<summary>QEL Registers</summary>"), std::string::npos);
}

}  // namespace
}  // namespace q64::host
