// Malformed inputs: each folder under tests/malformed holds a profile.yaml
// whose first line is a comment saying what the case exercises, and
// optionally args (one argument per line). The run must end without a
// crash, a sanitizer report, a simulated fault (a read of memory no region
// covers among them) or pool memory left allocated; what it prints is not
// compared.
//
// A folder with a file named expect is a hostile input the host program
// refuses: the first line of expect is the exit status, the rest the exact
// text on standard error ({DIR} stands for the folder). The host program
// runs with the arguments of host-args (one a line, {DIR} replaced; without
// it: --platform {DIR}/profile.yaml); with a file stdout-fails, standard
// output refuses every byte. Nothing may reach standard output when the
// status is 2, and no file of the folder may change. With a file named
// expect-stdout, standard output must be exactly its text ({DIR} replaced).
// The hostile saved reports (report-*) are read this way by --summarize and
// --diff.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/HostMain.h"
#include "platforms/profile/Profile.h"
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

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string WithFolder(std::string text, const fs::path& folder) {
  for (size_t at; (at = text.find("{DIR}")) != std::string::npos;) {
    text.replace(at, 5, folder.string());
  }
  return text;
}

// Every regular file of the folder and its bytes, links not followed.
std::map<std::string, std::string> Snapshot(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    files[entry.path().filename().string()] =
        entry.is_symlink()        ? "-> " + fs::read_symlink(entry.path()).string()
        : entry.is_regular_file() ? ReadAll(entry.path())
                                  : std::string("(not a file)");
  }
  return files;
}

// A stream buffer that takes no byte, as a full disk does.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

class Malformed : public ::testing::TestWithParam<fs::path> {};

TEST_P(Malformed, SurvivesWithoutFaultOrLeak) {
  const fs::path& folder = GetParam();
  if (fs::exists(folder / "expect")) {
    std::ifstream profileText(folder / "profile.yaml");
    std::string firstLine;
    std::getline(profileText, firstLine);
    ASSERT_EQ(firstLine.rfind("# ", 0), 0u) << "the first line says what the case exercises";
    SCOPED_TRACE(firstLine);
    std::string expect = WithFolder(ReadAll(folder / "expect"), folder);
    size_t lineEnd = expect.find('\n');
    ASSERT_NE(lineEnd, std::string::npos);
    int status = std::stoi(expect.substr(0, lineEnd));
    std::string message = expect.substr(lineEnd + 1);

    std::vector<std::string> args{"quorlin64"};
    if (fs::exists(folder / "host-args")) {
      std::ifstream argsFile(folder / "host-args");
      for (std::string line; std::getline(argsFile, line);)
        args.push_back(WithFolder(line, folder));
    } else {
      args.push_back("--platform");
      args.push_back((folder / "profile.yaml").string());
    }
    auto before = Snapshot(folder);
    std::ostringstream out, err;
    RefusingBuffer refusing;
    std::ostream full(&refusing);
    bool outFails = fs::exists(folder / "stdout-fails");
    host::HostIo io{outFails ? full : out, err, false, false};
    EXPECT_EQ(host::HostMain(args, io), status);
    EXPECT_EQ(err.str(), message);
    if (status == 2) {
      EXPECT_EQ(out.str(), "");
    }
    if (fs::exists(folder / "expect-stdout")) {
      EXPECT_EQ(out.str(), WithFolder(ReadAll(folder / "expect-stdout"), folder));
    }
    EXPECT_EQ(Snapshot(folder), before) << "a file of the case changed";
    return;
  }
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
