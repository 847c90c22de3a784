// Malformed inputs: each folder under tests/malformed holds a profile.yaml
// whose first line is a comment saying what the case exercises, and
// optionally args (one argument per line). The run must end without a
// crash, a sanitizer report, a simulated fault (a read of memory no region
// covers among them) or pool memory left allocated; what it prints is not
// compared.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platforms/sim/Profile.h"
#include "platforms/sim/SimPlatform.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CaseFolders() {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(Q64_MALFORMED_DIR)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

class Malformed : public ::testing::TestWithParam<fs::path> {};

TEST_P(Malformed, SurvivesWithoutFaultOrLeak) {
  const fs::path& folder = GetParam();
  std::ifstream profileText(folder / "profile.yaml");
  std::string firstLine;
  std::getline(profileText, firstLine);
  ASSERT_EQ(firstLine.rfind("# ", 0), 0u) << "the first line says what the case exercises";
  SCOPED_TRACE(firstLine);

  std::vector<std::string> args;
  std::ifstream argsFile(folder / "args");
  for (std::string line; std::getline(argsFile, line);) args.push_back(line);

  sim::SimPlatform platform(sim::LoadProfileFile((folder / "profile.yaml").string()));
  test::RunProgram(platform, args);
  EXPECT_EQ(platform.UncoveredReads(), 0u);
  for (const std::string& fault : platform.Faults()) ADD_FAILURE() << fault;
  EXPECT_EQ(platform.OutstandingAllocations(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, Malformed, ::testing::ValuesIn(CaseFolders()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           return test::FolderTestName(info.param.filename().string());
                         });

}  // namespace
}  // namespace q64
