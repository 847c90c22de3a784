// The facts only the JSON report uses (the machine's identity, where TSEG
// ends): what a profile's tables say, kept by a capture for its replay, and
// reported as not available by a capture made before the program read them,
// with the console unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/CaptureSeal.h"
#include "support/HostRun.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

json RunJson(const std::vector<std::string>& args, std::string* console = nullptr) {
  std::vector<std::string> full = {"--json", "-"};
  full.insert(full.end(), args.begin(), args.end());
  test::HostRun run = test::RunHost(full);
  EXPECT_EQ(run.status, 0) << run.err;
  if (console != nullptr) *console = run.err;
  return json::parse(run.out);
}

TEST(MachineReport, ProfileTablesOfEitherEntryPoint) {
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-machine";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    const char* smbios;
    const char* entry;
    const char* version;
  };
  const Case cases[] = {
      {"64-bit", "  entry-point: 64-bit\n", "64-bit", "3.2"},
      // Before 2.6 the UUID is stored in network order; the text is the same.
      {"32-bit 2.4", "  entry-point: 32-bit\n  major: 2\n  minor: 4\n", "32-bit", "2.4"},
      {"32-bit 2.8", "  entry-point: 32-bit\n", "32-bit", "2.8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path profile = dir / "p.yaml";
    WriteFile(profile, std::string("format: 1\nbase: reference\nsmbios:\n") + c.smbios +
                           "  system:\n    manufacturer: Lab\n    serial-number: ' SN 9 '\n"
                           "    uuid: 00112233-4455-6677-8899-AABBCCDDEEFF\n");
    json machine = RunJson({"--platform", profile.string()})["machine"];
    EXPECT_EQ(machine["collected"], true);
    EXPECT_EQ(machine["data"]["EntryPoint"], c.entry);
    EXPECT_EQ(machine["data"]["SmbiosVersion"], c.version);
    // The type 1 structure (0x1B bytes, "Lab", " SN 9 ", the closing NUL)
    // and the end-of-table structure (6 bytes), whichever field states it.
    EXPECT_EQ(machine["data"]["TableLength"], 0x1B + 4 + 7 + 1 + 6);
    EXPECT_EQ(machine["data"]["Manufacturer"], "Lab");
    EXPECT_EQ(machine["data"]["SerialNumber"], " SN 9");  // trailing blanks dropped
    EXPECT_EQ(machine["data"]["ProductName"], nullptr);
    EXPECT_EQ(machine["data"]["Uuid"], "00112233-4455-6677-8899-AABBCCDDEEFF");
  }
}

// A string of the longest length a profile may give reaches the report
// whole; one character more is refused at its line.
TEST(MachineReport, StringsOfTheLongestAllowedLength) {
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-machine-strings";
  fs::create_directories(dir);
  const fs::path profile = dir / "p.yaml";
  for (const std::string& entry : {"64-bit", "32-bit"}) {
    SCOPED_TRACE(entry);
    const std::string longest(64, 'M');
    WriteFile(profile, "format: 1\nbase: reference\nsmbios:\n  entry-point: " + entry +
                           "\n  system:\n    manufacturer: " + longest + "\n    family: " + longest + "\n");
    json machine = RunJson({"--platform", profile.string()})["machine"];
    EXPECT_EQ(machine["data"]["Manufacturer"], longest);
    EXPECT_EQ(machine["data"]["Family"], longest);
    EXPECT_EQ(machine["data"]["TableLength"], 0x1B + 2 * 65 + 1 + 6);
    WriteFile(profile, "format: 1\nbase: reference\nsmbios:\n  entry-point: " + entry +
                           "\n  system:\n    manufacturer: " + longest + "M\n");
    test::HostRun refused = test::RunHost({"--platform", profile.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "quorlin64: " + profile.string() + ":6: 'manufacturer' must hold 1 to 64 characters\n");
  }
}

TEST(MachineReport, ACaptureKeepsTheReportOnlyFactsAndAnOlderOneLacksThem) {
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-machine-capture";
  fs::create_directories(dir);
  const fs::path capture = dir / "cap.yaml";
  // Recorded without --json: the capture still keeps the identity.
  test::HostRun recorded = test::RunHost({"--record", capture.string(), "-c:A"});
  ASSERT_EQ(recorded.status, 0) << recorded.err;
  std::string console;
  json original = RunJson({"-c:A"});
  json replay = RunJson({"--platform", capture.string(), "-c:A"}, &console);
  EXPECT_EQ(replay["machine"], original["machine"]);
  EXPECT_EQ(replay["machine"]["data"]["SerialNumber"], "RB1-000001");

  EXPECT_EQ(replay["sections"]["launch_registers"]["data"]["ErrorStatus2"], "0x0");
  EXPECT_TRUE(replay["sections"]["launch_registers"]["unavailable"].empty());

  // Older captures were made before the program read some of the facts only
  // the report uses: format 1 lacks the machine's identity, where TSEG ends
  // and the second error-status register; format 2 only the last. Neither
  // records its command line. Each replays them as not available and
  // changes nothing else, on the console or in the report.
  const std::string fresh = ReadFile(capture);
  ASSERT_NE(fresh.find("\nformat: 3\n"), std::string::npos);
  const size_t arguments = fresh.find("\n  arguments: [\"-c:A\"]\n");
  ASSERT_NE(arguments, std::string::npos);
  struct Older {
    const char* format;
    bool identity;  // the machine and TSEG's end are there
  };
  for (const Older& c : {Older{"1", false}, Older{"2", true}}) {
    SCOPED_TRACE(std::string("format ") + c.format);
    std::string text = fresh;
    text.erase(arguments + 1, std::string("  arguments: [\"-c:A\"]\n").size());
    text.replace(text.find("\nformat: 3\n"), 11, std::string("\nformat: ") + c.format + "\n");
    const fs::path older = dir / "older.yaml";
    WriteFile(older, test::SealCapture(text));
    std::string olderConsole;
    json old = RunJson({"--platform", older.string(), "-c:A"}, &olderConsole);
    EXPECT_EQ(olderConsole, console);
    json& registers = old["sections"]["launch_registers"];
    ASSERT_EQ(registers["unavailable"].size(), 1u);
    EXPECT_EQ(registers["unavailable"][0]["id"], "error-status-2");
    EXPECT_EQ(registers["data"]["ErrorStatus2"], nullptr);
    registers["unavailable"] = json::array();
    registers["data"]["ErrorStatus2"] = "0x0";
    json& chipset = old["sections"]["chipset"];
    if (c.identity) {
      EXPECT_EQ(old, replay);
      continue;
    }
    EXPECT_EQ(old["machine"]["collected"], false);
    EXPECT_EQ(old["machine"]["data"], nullptr);
    ASSERT_EQ(old["machine"]["unavailable"].size(), 1u);
    EXPECT_EQ(old["machine"]["unavailable"][0]["id"], "smbios");
    ASSERT_EQ(chipset["unavailable"].size(), 1u);
    EXPECT_EQ(chipset["unavailable"][0]["id"], "tseg-end");
    EXPECT_EQ(chipset["data"]["Bgsm"], nullptr);
    EXPECT_EQ(replay["sections"]["chipset"]["data"]["Bgsm"], "0x7C000001");
    old["machine"] = replay["machine"];
    chipset["unavailable"] = json::array();
    chipset["data"]["Bgsm"] = replay["sections"]["chipset"]["data"]["Bgsm"];
    EXPECT_EQ(old, replay);
  }
}

}  // namespace
}  // namespace q64
