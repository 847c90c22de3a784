// The report-only facts of the launch registers in the JSON report: the
// second error-status register, bit 31 of VER.FSBIF and VER.EMIF by
// position, and a launch status that the processors contradict. Values of
// the real machines are named by their letters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "support/HostRun.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Binary mode keeps the bytes as they are, so edits that contain \n match the file's own line
// ends. A file that cannot be opened reads as an empty text.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The reference profile with each `from` text replaced by `to`.
std::string Edited(std::vector<std::pair<std::string, std::string>> edits) {
  // Edits apply in order to the already changed text, and each replaces only the first match. The
  // search uses EXPECT because gtest's ASSERT macros need a void function; the guard after it
  // keeps a missed text from making replace throw.
  std::string text = ReadFile(fs::path(Q64_SOURCE_DIR) / "examples" / "reference.yaml");
  for (const auto& [from, to] : edits) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
  }
  return text;
}

// BF against FF in the last byte is a difference of 0x40, which is bit 6. Both strings must keep
// the profile's spelling, since kSmx is the text searched for and kNoSmx its replacement.
constexpr const char* kNoSmx = "ecx: 0x7FFAFBBF";  // CPUID.1.ECX bit 6 clear
constexpr const char* kSmx = "ecx: 0x7FFAFBFF";

TEST(RegisterReport, ReportOnlyFactsOfTheRealMachines) {
  // The first two expectations are json because they can be more than one kind of value: the
  // status is a hex string, and the FSBIF bit is true, false or null.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> edits;
    json errorStatus2;
    json fsbifBit31;
    bool emifBit31;
    bool contradiction;
  };
  // An FSBIF of all ones counts as not implemented and its bit is null, while 0x7FFFFFFF is a real
  // value with bit 31 clear. Status 0x83 has bit 0, the launched bit, and 0x82 does not, so only
  // 0x83 without SMX is a contradiction. The two leading spaces in the sts edits keep them from
  // matching inside ests.
  const Case cases[] = {
      {"reference", {}, "0x0", true, true, false},
      {"machine A: 0xC at 0x8F0 after a failed launch",
       {{"  errorcode: 0x0\n", "  errorcode: 0xC0007051\n  error-status-2: 0xC\n"}},
       "0xC", true, true, false},
      {"machine B: 0x8 at 0x8F0",
       {{"  errorcode: 0x0\n", "  errorcode: 0xC0033451\n  error-status-2: 0x8\n"}},
       "0x8", true, true, false},
      // A 64-bit register: the high half is kept.
      {"high half of the register", {{"  ests: 0x0\n", "  ests: 0x0\n  error-status-2: 0x100000008\n"}},
       "0x100000008", true, true, false},
      {"machine H: VER.FSBIF not implemented, VER.EMIF bit 31 set",
       {{"  ver-fsbif: 0x80000000\n", "  ver-fsbif: 0xFFFFFFFF\n"},
        {"  ver-emif: 0x80000000\n", "  ver-emif: 0x9D003000\n"}},
       "0x0", nullptr, true, false},
      {"machine D: VER.FSBIF all ones", {{"  ver-fsbif: 0x80000000\n", "  ver-fsbif: 0xFFFFFFFFFFFFFFFF\n"}},
       "0x0", nullptr, true, false},
      {"VER.FSBIF implemented with bit 31 clear",
       {{"  ver-fsbif: 0x80000000\n", "  ver-fsbif: 0x7FFFFFFF\n"},
        {"  ver-emif: 0x80000000\n", "  ver-emif: 0x0\n"}},
       "0x0", false, false, false},
      {"machine E: launched status, no SMX",
       {{"  sts: 0x0 ", "  sts: 0x83 "}, {kSmx, kNoSmx}}, "0x0", true, true, true},
      {"launched with SMX", {{"  sts: 0x0 ", "  sts: 0x83 "}}, "0x0", true, true, false},
      {"no SMX, not launched", {{"  sts: 0x0 ", "  sts: 0x82 "}, {kSmx, kNoSmx}}, "0x0", true,
       true, false},
  };
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-register-report";
  fs::create_directories(dir);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path profile = dir / "p.yaml";
    // The stream is a temporary, closed at the end of this statement, so the profile is complete
    // on disk before the run reads it. Each case overwrites the same file.
    std::ofstream(profile, std::ios::binary) << Edited(c.edits);
    // With --json - the report takes standard output and the console text goes to standard error,
    // which is why the console checks below read run.err.
    test::HostRun run = test::RunHost({"--json", "-", "--platform", profile.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    json report = json::parse(run.out);
    const json& registers = report["sections"]["launch_registers"];
    EXPECT_TRUE(registers["unavailable"].empty());
    const json& data = registers["data"];
    EXPECT_EQ(data["ErrorStatus2"], c.errorStatus2);
    EXPECT_EQ(data["VerFsbifBit31"], c.fsbifBit31);
    EXPECT_EQ(data["VerEmifBit31"], c.emifBit31);
    // ASSERT, so that element 0 is not read from an empty list.
    ASSERT_EQ(data["Contradictions"].size(), c.contradiction ? 1u : 0u);
    if (c.contradiction) {
      EXPECT_EQ(data["Contradictions"][0]["id"], "launched-without-smx");
      EXPECT_NE(data["Contradictions"][0]["text"].get<std::string>().find("no SMX"),
                std::string::npos);
      // The console follows the launch status: no word of the contradiction.
      EXPECT_NE(run.err.find("System is in QEL Environment."), std::string::npos);
      EXPECT_EQ(run.err.find("SMX"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace q64
