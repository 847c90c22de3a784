#include "host/report/SafeFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace q64::host {
namespace {

std::string Reason(const char* what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

bool WriteAll(int fd, const uint8_t* data, uint64_t size, int& error) {
  while (size > 0) {
    ssize_t n = write(fd, data, size > (1u << 30) ? (1u << 30) : static_cast<size_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<uint64_t>(n);
  }
  return true;
}

// The new file's name while it exists, for the signal handler.
char gPendingName[4096];
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction gPrevious[3];
bool gInstalled[3];
void (*gBeforeRename)() = nullptr;

extern "C" void RemovePendingAndReraise(int signal) {
  if (gPendingName[0] != 0) unlink(gPendingName);
  // The default action, as if this handler had never been there: the
  // program ends with the signal's usual status.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(signal, &dfl, nullptr);
  raise(signal);
}

sigset_t CleanupSet() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kCleanupSignals) sigaddset(&set, signal);
  return set;
}

// Holds the cleanup signals from the creation of the new file until its
// handlers are in place, and again while they are taken away.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t set = CleanupSet();
    sigprocmask(SIG_BLOCK, &set, &previous_);
  }
  ~SignalsHeld() { sigprocmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_;
};

// Called with the signals held. A signal the program ignores stays ignored.
void InstallCleanup(const char* name) {
  std::snprintf(gPendingName, sizeof gPendingName, "%s", name);
  for (size_t i = 0; i < 3; ++i) {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndReraise;
    sigemptyset(&action.sa_mask);
    gInstalled[i] = false;
    if (sigaction(kCleanupSignals[i], nullptr, &gPrevious[i]) != 0) continue;
    if (gPrevious[i].sa_handler == SIG_IGN) continue;
    gInstalled[i] = sigaction(kCleanupSignals[i], &action, nullptr) == 0;
  }
}

void RemoveCleanup() {
  SignalsHeld held;
  for (size_t i = 0; i < 3; ++i) {
    if (gInstalled[i]) sigaction(kCleanupSignals[i], &gPrevious[i], nullptr);
    gInstalled[i] = false;
  }
  gPendingName[0] = 0;
}

std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

// Where path leads after every symbolic link in its last part; "" with
// error set for a loop.
std::string FollowLinks(std::string path, int& error) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::vector<char> target(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 2);
    ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
    if (n < 0) {
      error = errno;
      return "";
    }
    std::string next(target.data(), static_cast<size_t>(n));
    if (next.empty()) {
      error = ENOENT;
      return "";
    }
    if (next[0] != '/') {
      const std::string folder = FolderOf(path);
      next = (folder == "/" ? "" : folder) + "/" + next;
    }
    path = next;
  }
  error = ELOOP;
  return "";
}

// A terminal, a FIFO or a device takes the bytes as they come.
bool WriteDirectly(const std::string& path, const uint8_t* data, uint64_t size,
                   std::string& problem) {
  int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    problem = Reason("cannot open", errno);
    return false;
  }
  int error = 0;
  bool ok = WriteAll(fd, data, size, error);
  if (close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (!ok) problem = Reason("cannot write", error);
  return ok;
}

}  // namespace

void SetBeforeRenameHookForTest(void (*hook)()) { gBeforeRename = hook; }

bool ReplaceFile(const std::string& given, const void* data, uint64_t size, std::string& problem) {
  int error = 0;
  const std::string path = FollowLinks(given, error);
  if (path.empty()) {
    problem = Reason("cannot follow the link", error);
    return false;
  }
  struct stat old {};
  const bool exists = stat(path.c_str(), &old) == 0;
  if (exists && S_ISDIR(old.st_mode)) {
    problem = "names a folder, not a file";
    return false;
  }
  if (exists && !S_ISREG(old.st_mode)) {
    return WriteDirectly(path, static_cast<const uint8_t*>(data), size, problem);
  }
  size_t slash = path.find_last_of('/');
  std::string folder = FolderOf(path);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    problem = "names a folder, not a file";
    return false;
  }
  std::string pattern = (folder == "/" ? "" : folder) + "/." + leaf + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = -1;
  {
    SignalsHeld held;
    fd = mkstemp(name.data());
    if (fd < 0) {
      problem = Reason("cannot create a file in its folder", errno);
      return false;
    }
    InstallCleanup(name.data());
  }
  // A replaced file keeps its permissions (a capture made 0600 stays so);
  // a new one gets those of a file created the ordinary way.
  mode_t mode = 0;
  if (exists) {
    mode = old.st_mode & 07777;
  } else {
    mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  bool ok = fchmod(fd, mode) == 0 || (error = errno, false);
  if (ok && !WriteAll(fd, static_cast<const uint8_t*>(data), size, error)) ok = false;
  if (ok && fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && gBeforeRename != nullptr) gBeforeRename();
  if (ok && rename(name.data(), path.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) unlink(name.data());
  RemoveCleanup();
  if (!ok) problem = Reason("cannot write", error);
  return ok;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace q64::host
