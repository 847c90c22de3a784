// The "tpm" section of the JSON report: a TPM 2.0 NV read that failed keeps
// its response code and shows no content, so it cannot pass for an index
// that holds zeros.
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

// The reference platform with a TPM 2.0 whose AUX index starts with 0xA3
// and whose PS index holds zeros only.
std::string Tpm2Profile(const std::string& answers) {
  return "format: 1\nbase: reference\ntpm:\n  family: '2.0'\n" + answers +
         "  nv:\n"
         "    - index: 0x01800003\n      attributes: 0x20040000\n      hex: 'A3'\n      size: 104\n"
         "    - index: 0x01800001\n      attributes: 0x20040000\n      hex: '00'\n      size: 70\n";
}

json NvIndex(const json& report, const std::string& name) {
  for (const json& entry : report["sections"]["tpm"]["data"]["NvIndices"]) {
    if (entry["Name"] == name) return entry;
  }
  ADD_FAILURE() << "no NV index " << name;
  return json();
}

TEST(TpmReport, Tpm2NvReadFailureKeepsItsCodeAndNoContent) {
  const fs::path dir = fs::path(::testing::TempDir()) / "q64-tpm-report";
  fs::create_directories(dir);
  struct Case {
    const char* name;
    const char* answers;
    json auxResult, psResult;  // null: the read succeeded
  };
  const Case cases[] = {
      {"every read succeeds", "", nullptr, nullptr},
      {"the AUX read fails", "  answers:\n    - {command: nv-read, index: 0x01800003, code: 0x14A}\n",
       "0x14A", nullptr},
      {"the PS read of an index of zeros fails",
       "  answers:\n    - {command: nv-read, index: 0x01800001, code: 0x18B}\n", nullptr, "0x18B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path profile = dir / "p.yaml";
    std::ofstream(profile, std::ios::binary) << Tpm2Profile(c.answers);
    test::HostRun run = test::RunHost({"--json", "-", "--platform", profile.string(), "--", "-c:T"});
    ASSERT_EQ(run.status, 0) << run.err;
    const json report = json::parse(run.out);
    const json aux = NvIndex(report, "AUX");
    const json ps = NvIndex(report, "PS");
    EXPECT_EQ(aux["ReadResult"], c.auxResult);
    EXPECT_EQ(ps["ReadResult"], c.psResult);
    if (c.auxResult.is_null()) {
      EXPECT_EQ(aux["Content"], "A3" + std::string(103 * 2, '0'));
    } else {
      EXPECT_TRUE(aux["Content"].is_null());
    }
    if (c.psResult.is_null()) {
      EXPECT_EQ(ps["Content"], std::string(70 * 2, '0'));
    } else {
      EXPECT_TRUE(ps["Content"].is_null());
    }
  }
}

}  // namespace
}  // namespace q64
