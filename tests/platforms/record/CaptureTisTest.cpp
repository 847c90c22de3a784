// The TPM's register block in a capture: ACCESS answers what the captured
// run read there, whatever the replayed run writes to it, while a profile's
// TIS model still grants and gives up locality 0 as a TIS does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "host/HostMain.h"
#include "support/CaptureSeal.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kAccess = 0xFED40000;

TEST(CaptureTis, AccessWritesChangeTheModelNotTheCapture) {
  struct Case {
    const char* what;
    bool capture;
    uint8_t access;  // as the profile or capture states it
    uint8_t write;
    uint8_t expected;
  };
  const Case cases[] = {
      // A CRB interface's LOC_STATE at offset 0: the run read 0x83 after it
      // wrote requestUse there, and the write did nothing.
      {"capture, requestUse", true, 0x83, 0x02, 0x83},
      {"capture, relinquish", true, 0xA1, 0x20, 0xA1},
      {"profile, requestUse grants locality 0", false, 0x81, 0x02, 0xA1},
      {"profile, relinquish gives it up", false, 0xA1, 0x20, 0x81},
  };
  for (const Case& c : cases) {
    std::ostringstream yaml;
    yaml << "format: 1\ntpm:\n  family: '2.0'\n  access: 0x" << std::hex << unsigned(c.access)
         << "\n";
    if (c.capture) yaml << "capture: {}\n";
    std::unique_ptr<sim::SimPlatform> platform =
        test::MakePlatform(c.capture ? test::SealCapture(yaml.str()) : yaml.str());
    EXPECT_EQ(platform->PhysRead8(kAccess), c.access) << c.what;
    platform->PhysWrite8(kAccess, c.write);
    EXPECT_EQ(platform->PhysRead8(kAccess), c.expected) << c.what;
  }
}

std::string RunHost(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  host::HostIo io{out, err, false, false};
  EXPECT_EQ(host::HostMain(args, io), 0) << err.str();
  return out.str();
}

// The whole path: a capture whose ACCESS byte says no locality is active
// (what a CRB device answers after the program's requestUse write) replays
// to a TPM section that says so too.
TEST(CaptureTis, ReplayShowsTheActiveLocalityTheRunRead) {
  fs::path file = fs::path(::testing::TempDir()) / "q64-capture-tis.yaml";
  RunHost({"quorlin64", "--record", file.string(), "-c:T"});
  std::stringstream text;
  text << std::ifstream(file).rdbuf();
  std::string capture = text.str();
  const std::regex accessKey("(\n  access: )0x[0-9A-F]+\n");
  ASSERT_TRUE(std::regex_search(capture, accessKey)) << "the capture states ACCESS";
  std::ofstream(file) << test::SealCapture(std::regex_replace(capture, accessKey, "$010x83\n"));

  std::string report = RunHost({"quorlin64", "--platform", file.string(), "-c:T"});
  EXPECT_NE(report.find("[0] tpmEstablishment                        = 1\n"
                        "[5] activeLocality                          = 0\n"
                        "[7] tpmRegValidSts                          = 1\n"),
            std::string::npos)
      << report;
}

}  // namespace
}  // namespace q64
