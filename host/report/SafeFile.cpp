#include "host/report/SafeFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

bool ReplaceFile(const std::string& path, const void* data, uint64_t size, std::string& problem) {
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (leaf.empty()) {
    problem = "names a folder, not a file";
    return false;
  }
  std::string pattern = (folder == "/" ? "" : folder) + "/." + leaf + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  int fd = mkstemp(name.data());
  if (fd < 0) {
    problem = Reason("cannot create a file in its folder", errno);
    return false;
  }
  // The permissions a file created the ordinary way gets.
  mode_t mask = umask(0);
  umask(mask);
  int error = 0;
  bool ok = fchmod(fd, 0666 & ~mask) == 0 || (error = errno, false);
  if (ok && !WriteAll(fd, static_cast<const uint8_t*>(data), size, error)) ok = false;
  if (ok && fsync(fd) != 0) {
    error = errno;
    ok = false;
  }
  if (close(fd) != 0 && ok) {
    error = errno;
    ok = false;
  }
  if (ok && rename(name.data(), path.c_str()) != 0) {
    error = errno;
    ok = false;
  }
  if (!ok) {
    unlink(name.data());
    problem = Reason("cannot write", error);
  }
  return ok;
}

bool SameExistingFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace q64::host
