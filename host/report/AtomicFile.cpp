/*
 * Writes to a hidden temporary file and renames it last, removing it on each failure after its
 * creation, so readers of the target never meet a partial text.
 */
#include "host/report/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace q64::host::report {

bool WriteFileWhole(const std::string& path, const std::string& content, std::string* error) {
  std::string folder = ".";
  // The slash is kept, so "out/r.json" gives "out/.quorlin64-XXXXXX". rename cannot cross file
  // systems, hence the same folder.
  if (size_t slash = path.rfind('/'); slash != std::string::npos) folder = path.substr(0, slash + 1);
  if (folder.empty()) folder = "/";
  std::string pattern = (folder == "." ? std::string("./") : folder) + ".quorlin64-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) {
    *error = path + ": cannot create a temporary file beside it: " + std::strerror(errno);
    return false;
  }
  // The message is built first because close and unlink may change errno.
  auto fail = [&](const char* what) {
    *error = path + ": " + what + ": " + std::strerror(errno);
    close(fd);
    unlink(name.data());
    return false;
  };
  // mkstemp makes the file 0600; the report is as readable as any other
  // file the user writes.
  mode_t mask = umask(0);
  // umask can only be read by setting it, so the old value is put back at once; 022 yields mode
  // 0644.
  umask(mask);
  if (fchmod(fd, 0666 & ~mask) != 0) return fail("cannot set the file's mode");
  size_t done = 0;
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += static_cast<size_t>(n);
  }
  if (fsync(fd) != 0) return fail("cannot flush");
  // Does not use fail, which would close the descriptor a second time.
  if (close(fd) != 0) {
    *error = path + ": cannot close: " + std::strerror(errno);
    unlink(name.data());
    return false;
  }
  if (std::rename(name.data(), path.c_str()) != 0) {
    *error = path + ": cannot rename the temporary file over it: " + std::strerror(errno);
    unlink(name.data());
    return false;
  }
  return true;
}

}  // namespace q64::host::report
