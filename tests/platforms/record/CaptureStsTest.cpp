// A TIS that never takes a command byte (nothing behind the registers, or
// a burst count stuck at zero): its capture keeps STS as the run read it,
// so the replay times out where the run did instead of simulating a TPM
// the run never saw.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostMain.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;

struct HostRun {
  int status;
  std::string out;
};

HostRun RunHost(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  host::HostIo io{out, err, false, false};
  int status = host::HostMain(args, io);
  EXPECT_EQ(err.str().find("lacks"), std::string::npos) << err.str();
  return HostRun{status, out.str()};
}

TEST(CaptureSts, ReplayOfATisThatTookNoCommandTimesOutAsTheRunDid) {
  struct Case {
    const char* what;
    const char* tpm;
    bool stsKept;
  };
  const Case cases[] = {
      {"burst count stuck at zero", "  family: '1.2'\n  burst-count: 0\n", true},
      {"a TIS TPM that answers", "  family: '1.2'\n", false},
  };
  for (const Case& c : cases) {
    fs::path folder = fs::path(::testing::TempDir()) / "q64-capture-sts";
    fs::create_directories(folder);
    fs::path profile = folder / "profile.yaml";
    fs::path capture = folder / "capture.yaml";
    std::ofstream(profile) << "format: 1\nbase: reference\ntpm:\n" << c.tpm;
    HostRun run = RunHost({"quorlin64", "--platform", profile.string(), "--record",
                           capture.string(), "--json", "-", "-c:T"});
    ASSERT_EQ(run.status, 0) << c.what;
    std::stringstream text;
    text << std::ifstream(capture).rdbuf();
    EXPECT_EQ(text.str().find("\n  sts: ") != std::string::npos, c.stsKept) << c.what;
    HostRun replay = RunHost({"quorlin64", "--platform", capture.string(), "--json", "-", "-c:T"});
    EXPECT_EQ(replay.status, 0) << c.what;
    EXPECT_EQ(replay.out, run.out) << c.what;
  }
}

}  // namespace
}  // namespace q64
