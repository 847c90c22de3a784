// Whole runs: a profile and a command line in, the exact transcript out,
// compared with a reviewed expected transcript.
//
// Each folder under tests/scenarios holds:
//   profile.yaml  the platform (absent: the built-in reference platform)
//   example       instead of profile.yaml: the name of a profile under
//                 examples/, so a shipped example is run as it stands
//   args          the command line, one argument per line (absent: none)
//   expected.txt  the transcript, ending in "[[return N]]" or "[[exit N]]"
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "platforms/profile/Transcript.h"
#include "platforms/sim/SimPlatform.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

namespace fs = std::filesystem;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string RunScenario(const fs::path& folder, sim::SimPlatform** keep = nullptr) {
  sim::Profile profile;
  if (fs::exists(folder / "profile.yaml")) {
    profile = sim::LoadProfileFile((folder / "profile.yaml").string());
  } else if (fs::exists(folder / "example")) {
    std::istringstream name(ReadText(folder / "example"));
    std::string file;
    name >> file;
    profile = sim::LoadProfileFile((fs::path(Q64_SOURCE_DIR) / "examples" / file).string());
  } else {
    profile = sim::LoadReferenceProfile();
  }
  std::vector<std::string> args;
  if (fs::exists(folder / "args")) {
    std::istringstream lines(ReadText(folder / "args"));
    for (std::string line; std::getline(lines, line);) args.push_back(line);
  }
  sim::SimPlatform platform(std::move(profile));
  sim::RunResult result = test::RunProgram(platform, args);
  std::string transcript = test::Transcript(platform);
  switch (result.ending) {
    case sim::RunResult::Ending::Returned:
      transcript += "[[return " + std::to_string(result.status) + "]]\n";
      break;
    case sim::RunResult::Ending::Exited:
      transcript += "[[exit " + std::to_string(result.status) + "]]\n";
      break;
    case sim::RunResult::Ending::NotStarted:
      transcript += "[[not started]]\n";
      break;
  }
  EXPECT_EQ(platform.OutstandingAllocations(), 0u) << folder;
  EXPECT_TRUE(platform.Faults().empty())
      << folder << ": " << (platform.Faults().empty() ? "" : platform.Faults()[0]);
  return transcript;
}

std::vector<fs::path> ScenarioFolders() {
  std::vector<fs::path> folders;
  for (const auto& entry : fs::directory_iterator(Q64_SCENARIO_DIR)) {
    if (entry.is_directory() && fs::exists(entry.path() / "expected.txt")) {
      folders.push_back(entry.path());
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

class Scenario : public ::testing::TestWithParam<fs::path> {};

TEST_P(Scenario, TranscriptMatches) {
  const fs::path& folder = GetParam();
  std::string actual = RunScenario(folder);
  std::string expected = ReadText(folder / "expected.txt");
  if (actual != expected) {
    // Written beside the build for review; never copied over automatically.
    std::ofstream(fs::path(::testing::TempDir()) / (folder.filename().string() + ".actual"))
        << actual;
  }
  EXPECT_EQ(actual, expected) << "scenario " << folder.filename();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Scenario, ::testing::ValuesIn(ScenarioFolders()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                           return test::FolderTestName(info.param.filename().string());
                         });

}  // namespace
}  // namespace q64
