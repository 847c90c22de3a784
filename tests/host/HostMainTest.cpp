#include "host/HostMain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include <sstream>
#include <string>
#include <vector>

namespace q64::host {
namespace {

struct HostRun {
  int status;
  std::string out;
  std::string err;
};

HostRun RunHost(const std::vector<std::string>& args, bool terminal = false,
                bool noColor = false) {
  std::ostringstream out, err;
  HostIo io{out, err, terminal, noColor};
  std::vector<std::string> full{"quorlin64"};
  full.insert(full.end(), args.begin(), args.end());
  int status = HostMain(full, io);
  return HostRun{status, out.str(), err.str()};
}

const std::string kProfiles = Q64_SOURCE_DIR "/tests/host/";

TEST(HostMain, HostErrorsExitTwoWithOneLine) {
  struct ErrorCase {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<ErrorCase> cases = {
      {{"--frobnicate"}, "quorlin64: unknown option '--frobnicate' (see --help)\n"},
      {{"--color=sometimes"}, "quorlin64: --color must be auto, always or never, not 'sometimes'\n"},
      {{"--encoding=latin1"}, "quorlin64: --encoding must be utf-8 or ucs-2, not 'latin1'\n"},
      {{"--platform"}, "quorlin64: --platform needs a file name\n"},
      {{"--platform", "/no/such.yaml"}, "quorlin64: /no/such.yaml: cannot open the profile\n"},
      {{"--platform=" + kProfiles + "bad-key.yaml"},
       "quorlin64: " + kProfiles + "bad-key.yaml:4: unknown key 'colours' in firmware\n"},
      {{"--live", "--platform", "x.yaml"},
       "quorlin64: --live runs on this machine: no --platform or --transcript with it\n"},
      {{"--live", "--transcript"},
       "quorlin64: --live runs on this machine: no --platform or --transcript with it\n"},
  };
  for (const ErrorCase& c : cases) {
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

// The refusals themselves are the live backend's tests; here, that the host
// prints the one line, no report, and the documented status.
TEST(HostMain, RefusedLiveRunPrintsOneLineAndItsStatus) {
  char folder[] = "/tmp/q64-empty-root-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  HostRun run = RunHost({std::string("--live-root=") + folder, "-c:A"});
  rmdir(folder);
  // Not root is refused first; as root, the empty tree has no CPU list.
  EXPECT_EQ(run.status, geteuid() == 0 ? 8 : 4);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err.rfind("quorlin64: --live: ", 0), 0u) << run.err;
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

TEST(HostMain, HostOptionsNeverReachTheProgram) {
  // Host options are removed before the program sees the vector, so the
  // program gets "-c Q": the letters come from "Q", not from "--color=never".
  HostRun run = RunHost({"-c", "--color=never", "Q"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Unrecognized selection (Q)\n");

  HostRun usage = RunHost({"--encoding=utf-8", "-h"});
  EXPECT_EQ(usage.status, 1);
  EXPECT_EQ(usage.out.rfind("Usage:   QUORLIN64 [-h -c [XXX] -a [<ACM>] -p]\n", 0), 0u);

  // After "--" every argument is the program's, even one that looks like a
  // host option.
  HostRun passed = RunHost({"--", "--help"});
  EXPECT_EQ(passed.status, 0);
  EXPECT_NE(passed.out.find("SUCCESS"), std::string::npos);
}

TEST(HostMain, HelpAndReference) {
  HostRun help = RunHost({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--platform FILE"), std::string::npos);
  EXPECT_NE(help.out.find("'quorlin64 -h'"), std::string::npos);

  HostRun reference = RunHost({"--print-reference"});
  EXPECT_EQ(reference.status, 0);
  EXPECT_NE(reference.out.find("name: reference"), std::string::npos);
}

TEST(HostMain, ColourAndEncoding) {
  const std::string green = "\x1b[0;32;40m";
  struct ColourCase {
    std::vector<std::string> args;
    bool terminal;
    bool noColor;
    bool coloured;
  };
  const std::vector<ColourCase> cases = {
      {{}, false, false, false},
      {{}, true, false, true},
      {{}, true, true, false},
      {{"--color=always"}, false, true, true},
      {{"--color=never"}, true, false, false},
      {{"--color=auto"}, true, false, true},
  };
  for (const ColourCase& c : cases) {
    HostRun run = RunHost(c.args, c.terminal, c.noColor);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find(green) != std::string::npos, c.coloured);
    EXPECT_EQ(run.out.find('\r'), std::string::npos);  // CR LF became LF
    if (c.coloured) {
      EXPECT_EQ(run.out.substr(run.out.size() - 4), "\x1b[0m");
    }
  }

  // Exact mode: UCS-2LE code units with CR LF, never colours.
  HostRun exact = RunHost({"--encoding=ucs-2", "--color=always"}, true);
  ASSERT_GE(exact.out.size(), 6u);
  EXPECT_EQ(exact.out.substr(0, 6), std::string("*\0*\0*\0", 6));
  EXPECT_NE(exact.out.find(std::string("\r\0\n\0", 4)), std::string::npos);
  EXPECT_EQ(exact.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(exact.out.size() % 2, 0u);
}

TEST(HostMain, ImageWithoutShellProtocolDoesNotStart) {
  HostRun run = RunHost({"--platform", kProfiles + "no-shell.yaml", "-h"});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("did not start"), std::string::npos);
}

}  // namespace
}  // namespace q64::host
