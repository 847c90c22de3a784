// The machine's identity in the JSON report: what a profile's SMBIOS tables
// say, kept by a capture for its replay, and reported as not available by a
// capture made before the program read them, with the console unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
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
    EXPECT_EQ(machine["data"]["Manufacturer"], "Lab");
    EXPECT_EQ(machine["data"]["SerialNumber"], " SN 9");  // trailing blanks dropped
    EXPECT_EQ(machine["data"]["ProductName"], nullptr);
    EXPECT_EQ(machine["data"]["Uuid"], "00112233-4455-6677-8899-AABBCCDDEEFF");
  }
}

TEST(MachineReport, ACaptureKeepsTheIdentityAndAnOlderOneLacksIt) {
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

  // A capture made before the program read SMBIOS never looked it up.
  std::string text = ReadFile(capture);
  const std::regex entry("    - guid: F2FD1544-9794-4A2C-992E-E5BBCF20E394\n      address: 0x[0-9A-F]+\n");
  ASSERT_TRUE(std::regex_search(text, entry));
  const fs::path older = dir / "older.yaml";
  text = std::regex_replace(text, entry, "");
  // The reference's run looks nothing else up.
  text = std::regex_replace(text, std::regex("  config-tables:\n(?!    - )"), "");
  WriteFile(older, test::SealCapture(text));
  std::string olderConsole;
  json old = RunJson({"--platform", older.string(), "-c:A"}, &olderConsole);
  EXPECT_EQ(old["machine"]["collected"], false);
  EXPECT_EQ(old["machine"]["data"], nullptr);
  ASSERT_EQ(old["machine"]["unavailable"].size(), 1u);
  EXPECT_EQ(old["machine"]["unavailable"][0]["id"], "smbios");
  // Nothing else of the report, and nothing of the console, changes.
  old.erase("machine");
  replay.erase("machine");
  EXPECT_EQ(old, replay);
  EXPECT_EQ(olderConsole, console);
}

}  // namespace
}  // namespace q64
