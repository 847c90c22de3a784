#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/HostMain.h"
#include "support/CaptureSeal.h"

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
      // Names print as one line of text: controls and bytes that are not
      // UTF-8 escaped, UTF-8 kept.
      {{"--platform", "/no/\x1b[2J\nx\xff\xc3\xa9.yaml"},
       "quorlin64: /no/\\x1B[2J\\x0Ax\\xFF\xc3\xa9.yaml: cannot open the profile\n"},
      {{"--col\tor"}, "quorlin64: unknown option '--col\\x09or' (see --help)\n"},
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

namespace fs = std::filesystem;

// A folder of its own for each test, emptied first.
fs::path Scratch(const std::string& name) {
  fs::path folder = fs::path(::testing::TempDir()) / ("q64-host-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

void Write(const fs::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}

std::string Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Files the host program reads: only regular ones, never more than the
// limit, never waiting on one.
TEST(HostMain, ReadsOnlyRegularFilesWithinTheLimit) {
  fs::path folder = Scratch("read");
  fs::path fifo = folder / "fifo.yaml";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::path large = folder / "large.yaml";
  Write(large, "format: 1\n");
  fs::resize_file(large, (64u << 20) + 1);  // sparse: nothing is written
  fs::path inside = folder / "data.bin";
  Write(inside, "DATA");
  fs::create_symlink("data.bin", folder / "link.bin");
  Write(folder / "linked.yaml",
        "format: 1\nbase: reference\nfiles:\n  - name: a\n    source: link.bin\n");
  Write(folder / "absolute.yaml",
        "format: 1\nbase: reference\nfiles:\n  - name: a\n    source: " + inside.string() + "\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"a FIFO with no writer",
       {"--platform", fifo.string()},
       2,
       "quorlin64: " + fifo.string() + ": the profile is not a regular file\n"},
      {"a profile past 64 MiB",
       {"--platform", large.string()},
       2,
       "quorlin64: " + large.string() + ": the profile is larger than 64 MiB\n"},
      {"a file under /proc, whose size says 0",
       {"--platform", "/proc/self/status"},
       2,
       "quorlin64: /proc/self/status:1: unknown key 'Name' in the profile\n"},
      {"a link inside the folder to a file inside it",
       {"--platform", (folder / "linked.yaml").string()},
       0,
       ""},
      {"an absolute source refused",
       {"--platform", (folder / "absolute.yaml").string()},
       2,
       "quorlin64: " + (folder / "absolute.yaml").string() +
           ":5: 'source' must name a file inside the profile's folder, not an absolute path (the "
           "host option --source-anywhere allows it)\n"},
      {"an absolute source allowed",
       {"--source-anywhere", "--platform", (folder / "absolute.yaml").string()},
       0,
       ""},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, c.status) << c.what;
    EXPECT_EQ(run.err, c.err) << c.what;
  }
}

// A stream buffer that takes no byte, as a full disk does.
class RefusingBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char*, std::streamsize) override { return 0; }
};

TEST(HostMain, OutputThatCannotBeWrittenIsAHostError) {
  RefusingBuffer refusing;
  std::ostream full(&refusing);
  std::ostringstream err;
  HostIo io{full, err, false, false};
  EXPECT_EQ(HostMain({"quorlin64", "-c:A"}, io), 2);
  EXPECT_EQ(err.str(), "quorlin64: cannot write to standard output\n");

  // A failure that escapes where it happens (here a stream that throws)
  // still ends in one line and exit status 2.
  std::ostream throwing(&refusing);
  throwing.exceptions(std::ios::badbit | std::ios::failbit);
  std::ostringstream err2;
  HostIo io2{throwing, err2, false, false};
  EXPECT_EQ(HostMain({"quorlin64", "-c:A"}, io2), 2);
  EXPECT_EQ(err2.str().rfind("quorlin64: ", 0), 0u) << err2.str();
  EXPECT_EQ(err2.str().find('\n'), err2.str().size() - 1) << err2.str();
}

// --record replaces its file whole or not at all, and never the profile.
TEST(HostMain, RecordReplacesTheFileOnlyWhenTheCaptureIsWhole) {
  fs::path folder = Scratch("record");
  fs::path file = folder / "capture.yaml";
  Write(file, "old");
  HostRun saved = RunHost({"--record", file.string(), "-c:C"});
  EXPECT_EQ(saved.status, 0);
  std::string capture = Read(file);
  EXPECT_EQ(capture, test::SealCapture(capture)) << "a whole, sealed capture";
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << "no file left beside it";

  // The name is a folder that holds something: the rename fails, the folder
  // and its file stay, and nothing is left beside them.
  fs::path busy = folder / "busy.yaml";
  fs::create_directories(busy);
  Write(busy / "keep", "kept");
  HostRun failed = RunHost({"--record", busy.string(), "-c:C"});
  EXPECT_EQ(failed.status, 2);
  EXPECT_EQ(failed.err.rfind("quorlin64: " + busy.string() + ": cannot write the capture (", 0), 0u)
      << failed.err;
  EXPECT_EQ(Read(busy / "keep"), "kept");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 2);

  // The profile itself, by its name or through a link.
  fs::path profile = folder / "p.yaml";
  Write(profile, "format: 1\n");
  fs::create_symlink("p.yaml", folder / "alias.yaml");
  for (const fs::path& target : {profile, folder / "alias.yaml"}) {
    HostRun refused = RunHost({"--platform", profile.string(), "--record", target.string()});
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.err, "quorlin64: " + target.string() +
                               ": --record would replace the profile given to --platform\n");
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(Read(profile), "format: 1\n");
  }
}

// An output never replaces an input of the command, nor another output:
// one line, status 2, before anything runs, every file as it was. Files are
// told apart by device and inode, names not taken yet by their resolved
// name.
TEST(HostMain, AnOutputNeverReplacesAnInputOrAnotherOutput) {
  namespace fs = std::filesystem;
  fs::path folder = fs::path(::testing::TempDir()) / "q64-clobber";
  fs::remove_all(folder);
  fs::create_directories(folder / "sub");
  const std::string dir = folder.string() + "/";
  std::ofstream(folder / "p.yaml") << "format: 1\nfiles:\n  - name: 'fs0:\\sinit.bin'\n"
                                      "    source: module.bin\n";
  std::ofstream(folder / "module.bin") << "MODULE";
  std::ofstream(folder / "a.json") << "{}\n";
  std::ofstream(folder / "b.json") << "{}\n";
  fs::create_hard_link(folder / "p.yaml", folder / "sub" / "hard.yaml");
  fs::create_directories(folder / "root");
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"--platform", dir + "p.yaml", "--json", dir + "p.yaml"},
       dir + "p.yaml: --json would replace the profile given to --platform"},
      {{"--platform", dir + "p.yaml", "--junit", dir + "sub/../p.yaml"},
       dir + "sub/../p.yaml: --junit would replace the profile given to --platform"},
      {{"--platform", dir + "p.yaml", "--html", dir + "sub/hard.yaml"},
       dir + "sub/hard.yaml: --html would replace the profile given to --platform"},
      {{"--platform", dir + "p.yaml", "-j:" + dir + "p.yaml"},
       dir + "p.yaml: --json would replace the profile given to --platform"},
      {{"--platform", dir + "p.yaml", "--record", dir + "module.bin"},
       dir + "module.bin: --record would replace a source: file of the profile"},
      {{"--record", dir + "new.yaml", "--json", dir + "sub/../new.yaml"},
       dir + "new.yaml: --record would replace the output of --json"},
      {{"--json", dir + "a.json", "--junit", dir + "a.json"},
       dir + "a.json: --junit would replace the output of --json"},
      {{"--acm-info", dir + "module.bin", "--json", dir + "module.bin"},
       dir + "module.bin: --json would replace the file given to --acm-info"},
      {{"--diff", dir + "a.json", dir + "b.json", "--json", dir + "b.json"},
       dir + "b.json: --json would replace an input of --diff"},
      {{"--summarize", dir + "a.json", "--html", dir + "a.json"},
       dir + "a.json: --html would replace an input of --summarize"},
      {{"--live-root=" + dir + "root", "-a", dir + "module.bin", "--json", dir + "module.bin"},
       dir + "module.bin: --json would replace the file given to -a"},
      {{"--live-root=" + dir + "root", "-a:" + dir + "module.bin", "-s:" + dir + "module.bin"},
       dir + "module.bin: --record would replace the file given to -a"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, "quorlin64: " + c.message + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(Read(folder / "module.bin"), "MODULE");
    EXPECT_EQ(Read(folder / "a.json"), "{}\n");
    EXPECT_FALSE(fs::exists(folder / "new.yaml"));
  }
  EXPECT_EQ(fs::hard_link_count(folder / "p.yaml"), 2u);
}

// What the user typed reaches the console as text: a control character or
// a line separator in it is shown escaped, as in the host's messages.
TEST(HostMain, TheConsoleShowsControlsFromTheCommandLineEscaped) {
  struct Case {
    std::string letter;
    std::string shown;
  };
  const Case cases[] = {
      {"\x1B", "\\x1B"},
      {"\x07", "\\x07"},
      {"\xC2\x9B", "\\u009B"},
      {"\xE2\x80\xA8", "\\u2028"},
      {"\xC3\xA9", "\xC3\xA9"},  // text as it is
  };
  for (const Case& c : cases) {
    HostRun run = RunHost({"-c:" + c.letter});
    EXPECT_EQ(run.out, "Unrecognized selection (" + c.shown + ")\n") << c.shown;
  }
}

}  // namespace
}  // namespace q64::host
