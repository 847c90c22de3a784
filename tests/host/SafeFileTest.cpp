#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "host/report/SafeFile.h"

namespace q64::host {
namespace {

namespace fs = std::filesystem;

fs::path TempFolder(const std::string& name) {
  fs::path folder = fs::path(::testing::TempDir()) / ("q64-safefile-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Entries(const fs::path& folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++n;
  return n;
}

bool Replace(const fs::path& path, const std::string& text) {
  std::string problem;
  return ReplaceFile(path.string(), text.data(), text.size(), problem);
}

// A link is followed: the file it leads to is replaced and the link stays.
TEST(SafeFile, ALinkIsFollowedAndKept) {
  fs::path folder = TempFolder("link");
  std::ofstream(folder / "target") << "old";
  fs::create_directory(folder / "sub");
  fs::create_symlink("../target", folder / "sub" / "relative");
  fs::create_symlink(folder / "sub" / "relative", folder / "chain");
  for (const char* name : {"sub/relative", "chain"}) {
    ASSERT_TRUE(Replace(folder / name, std::string("via ") + name)) << name;
    EXPECT_TRUE(fs::is_symlink(folder / name)) << name;
    EXPECT_EQ(ReadText(folder / "target"), std::string("via ") + name);
  }
  // A link to a name not taken yet creates that file.
  fs::create_symlink("new", folder / "dangling");
  ASSERT_TRUE(Replace(folder / "dangling", "fresh"));
  EXPECT_TRUE(fs::is_symlink(folder / "dangling"));
  EXPECT_EQ(ReadText(folder / "new"), "fresh");
  EXPECT_EQ(Entries(folder), 5u);  // no file left behind
}

// What is not a regular file is written to as it is, never replaced.
TEST(SafeFile, ANonRegularTargetIsWrittenDirectly) {
  fs::path folder = TempFolder("special");
  const fs::path fifo = folder / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = ReadText(fifo); });
  ASSERT_TRUE(Replace(fifo, "through the pipe"));
  reader.join();
  EXPECT_EQ(received, "through the pipe");
  EXPECT_TRUE(fs::is_fifo(fifo));

  // A null device, and a link to it (as /dev/stdout is a link), as root.
  const fs::path null = folder / "null";
  if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
    GTEST_SKIP() << "no device node can be made here";
  }
  fs::create_symlink(null, folder / "out");
  for (const fs::path& target : {null, folder / "out"}) {
    ASSERT_TRUE(Replace(target, "nothing")) << target;
    EXPECT_TRUE(fs::is_character_file(null));
  }
  EXPECT_TRUE(fs::is_symlink(folder / "out"));
  EXPECT_EQ(Entries(folder), 3u);
}

TEST(SafeFile, AReplacedFileKeepsItsModeANewOneFollowsTheUmask) {
  fs::path folder = TempFolder("mode");
  mode_t saved = umask(022);
  struct Case {
    const char* name;
    int before;  // -1: no file yet
    mode_t after;
  };
  const Case cases[] = {{"private", 0600, 0600}, {"shared", 0664, 0664}, {"new", -1, 0644}};
  for (const Case& c : cases) {
    const fs::path path = folder / c.name;
    if (c.before >= 0) {
      std::ofstream(path) << "old";
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.before)), 0);
    }
    ASSERT_TRUE(Replace(path, "new")) << c.name;
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.after) << c.name;
    EXPECT_EQ(ReadText(path), "new");
  }
  umask(saved);
}

void RaiseTerm() { raise(SIGTERM); }
void RaiseInt() { raise(SIGINT); }
void RaiseHup() { raise(SIGHUP); }

// A signal while the new file is on disk removes it and ends the program
// as the signal does, the old file untouched.
TEST(SafeFile, ASignalDuringTheWriteRemovesTheNewFile) {
  struct Case {
    int signal;
    void (*raise)();
  };
  const Case cases[] = {{SIGTERM, RaiseTerm}, {SIGINT, RaiseInt}, {SIGHUP, RaiseHup}};
  for (const Case& c : cases) {
    fs::path folder = TempFolder("signal" + std::to_string(c.signal));
    const fs::path path = folder / "capture.yaml";
    std::ofstream(path) << "old capture";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      signal(c.signal, SIG_DFL);
      SetBeforeRenameHookForTest(c.raise);
      Replace(path, "new capture");
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status)) << c.signal;
    if (WIFSIGNALED(status)) EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(ReadText(path), "old capture");
    EXPECT_EQ(Entries(folder), 1u) << c.signal;
  }
}

}  // namespace
}  // namespace q64::host
