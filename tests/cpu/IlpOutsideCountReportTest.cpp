// Firmware that numbers the running processor one past the processors it
// counts: the report still holds every counted record and the ILP's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "platforms/profile/Profile.h"
#include "support/HostRun.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(ProcessorsReport, IlpAtTheProcessorCount) {
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-ilp-report";
  fs::create_directories(dir);
  const fs::path profile = dir / "ilp.yaml";
  // The reference platform's eight processors and one more; both
  // protocols count eight and the program runs on the ninth.
  std::string text = sim::ReferenceProfileText();
  for (auto [from, to] : {std::pair<std::string, std::string>{"  ilp: 3\n", "  ilp: 8\n  pi-count: 8\n  framework-count: 8\n"},
                          {"copies: 8              # APIC IDs 0 to 7", "copies: 9"}}) {
    size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  }
  std::ofstream(profile) << text;
  test::HostRun run = test::RunHost({"--json", "-", "--platform", profile.string(), "--", "-c:P"});
  ASSERT_EQ(run.status, 0) << run.err;
  json cpu = json::parse(run.out)["sections"]["processors"]["data"];
  EXPECT_EQ(cpu["ProcessorCount"], 8);
  EXPECT_EQ(cpu["IlpIndex"], 8);
  const json& records = cpu["Records"];
  // The counted processors in order, then the ILP under its own number.
  ASSERT_EQ(records.size(), 9u);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(records[i]["Number"], i) << i;
    EXPECT_EQ(records[i]["ApicId"], i) << i;
    EXPECT_EQ(records[i]["Signature"], "0x506E3") << i;
  }
  // The console shows the same ILP first.
  EXPECT_NE(run.err.find("CPU 08 -- ILP"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace q64
