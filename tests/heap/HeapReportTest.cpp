// The heap section of the JSON report for an OsSinitData of version 5: the
// fields that version has, and null for the ones it has not.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "support/HostRun.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(HeapReport, OsSinitDataVersion5) {
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-heap-report";
  fs::create_directories(dir);
  const fs::path profile = dir / "v5.yaml";
  std::ofstream(profile) << "format: 1\nbase: reference\n"
                            "qel: {sts: 0x1, heap-base: 0x7B720000, heap-size: 0xE0000}\n"
                            "heap:\n"
                            "  bios-data: {version: 3}\n"
                            "  os-mle-data: {body: {hex: 'A1 A2'}}\n"
                            "  os-sinit-data: {version: 5, flags: 0x77, pmr-high-base: 0x100000000,\n"
                            "    pmr-high-size: 0x37E000000, capabilities: 0x20,"
                            " rsdt-pointer: 0x17AFE0080}\n"
                            "  sinit-mle-data: {version: 8}\n";
  test::HostRun run = test::RunHost({"--json", "-", "--platform", profile.string(), "--", "-c:H"});
  ASSERT_EQ(run.status, 0) << run.err;
  json heap = json::parse(run.out)["sections"]["heap"]["data"];
  json table = heap["Tables"][2];
  ASSERT_EQ(table["Name"], "OsSinitData");
  EXPECT_EQ(table["Located"], true);
  EXPECT_EQ(table["Size"], 8 + 0x5C);
  const json& f = table["Fields"];
  EXPECT_EQ(f["Format"], "fields");
  EXPECT_EQ(f["Version"], "0x5");
  EXPECT_EQ(f["Flags"], nullptr);  // version 7 only
  EXPECT_EQ(f["PmrHighBase"], "0x100000000");
  EXPECT_EQ(f["PmrHighSize"], "0x37E000000");
  EXPECT_EQ(f["Capabilities"], "0x20");
  EXPECT_EQ(f["EfiRsdtPointer"], "0x17AFE0080");
  for (const char* key : {"ExtElementType", "ExtElementSize", "ExtElementAddr", "ExtElements",
                          "EventLog", "EventLogPointer"}) {
    EXPECT_EQ(f[key], nullptr) << key;
  }
  // The SinitMleData after it is still located and formatted.
  EXPECT_EQ(heap["Tables"][3]["Fields"]["Format"], "fields");
}

}  // namespace
}  // namespace q64
