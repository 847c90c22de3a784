/*
 * Reads a named file into memory under a size limit, decides which path a source name may lead to,
 * and turns arbitrary text into one printable line. The functions share no state, and they report
 * trouble through a FileProblem or a problem text. ResolveSourcePath judges only where a path
 * leads; whether it is a regular file of acceptable size comes out in ReadRegularFile, which
 * checks the opened file itself.
 */
#include "platforms/profile/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace q64::sim {
namespace {

// An empty result means failure and cannot be mistaken for a path, since realpath gives absolute
// ones. It also fails when a part of the path does not exist. Given nullptr it allocates the
// result, so the caller must free it.
std::string RealPath(const std::string& path) {
  char* resolved = realpath(path.empty() ? "." : path.c_str(), nullptr);
  if (resolved == nullptr) return std::string();
  std::string result(resolved);
  std::free(resolved);
  return result;
}

// Even a full 32-bit value gives 2 + 8 characters and the terminator, 11 bytes, so the buffer
// holds the longest result.
void AppendEscape(std::string& out, unsigned value, bool unicode) {
  char buffer[12];
  std::snprintf(buffer, sizeof buffer, unicode ? "\\u%04X" : "\\x%02X", value);
  out += buffer;
}

}  // namespace

// All checks after open go through the descriptor, so the file examined is the file read even if
// path is renamed meanwhile. Each failure leaves out empty and the descriptor closed.
FileProblem ReadRegularFile(const std::string& path, uint64_t limit, std::string& out,
                            bool noFollow) {
  out.clear();
  // Non-blocking, so that opening a FIFO without a writer returns at once.
  int fd = open(path.c_str(),
                O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | (noFollow ? O_NOFOLLOW : 0));
  if (fd < 0) return FileProblem::CannotOpen;
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    close(fd);
    return FileProblem::CannotRead;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return FileProblem::NotRegular;
  }
  if (static_cast<uint64_t>(st.st_size) > limit) {
    close(fd);
    return FileProblem::TooLarge;
  }
  // The size may change, or lie (files under /proc report 0): read up to
  // one byte past the limit, whatever the size said.
  out.resize(static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(st.st_size), limit)) + 1);
  size_t have = 0;
  for (;;) {
    // A full buffer means that the size was too low or that the limit is passed. Growth keeps the
    // length given to read above 0, as a read of 0 bytes would look like the end of the file. From
    // a reported size of 0 the buffer goes 1, 65537, 131074, up to limit + 1.
    if (have == out.size()) {
      if (have > limit) break;
      size_t grow = out.size() < (1u << 16) ? (1u << 16) : out.size();
      out.resize(static_cast<size_t>(std::min<uint64_t>(out.size() + grow, limit + 1)));
    }
    ssize_t n = read(fd, &out[have], out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      out.clear();
      return FileProblem::CannotRead;
    }
    if (n == 0) break;
    have += static_cast<size_t>(n);
  }
  close(fd);
  out.resize(have);
  // The file passed the size check above but held more than it reported.
  if (have > limit) {
    out.clear();
    return FileProblem::TooLarge;
  }
  return FileProblem::None;
}

std::string DescribeFileProblem(FileProblem problem, uint64_t limit) {
  switch (problem) {
    case FileProblem::None:
      return "";
    case FileProblem::CannotOpen:
      return "cannot be opened";
    case FileProblem::NotRegular:
      return "is not a regular file";
    case FileProblem::TooLarge:
      return "is larger than " + std::to_string(limit >> 20) + " MiB";
    case FileProblem::CannotRead:
      return "cannot be read";
  }
  return "cannot be read";
}

std::string ResolveSourcePath(const std::string& folder, const std::string& name, bool anywhere,
                              std::string& problem) {
  problem.clear();
  if (name.empty()) {
    problem = "'source' names no file";
    return std::string();
  }
  if (name[0] == '/' && !anywhere) {
    problem =
        "'source' must name a file inside the profile's folder, not an absolute path "
        "(the host option --source-anywhere allows it)";
    return std::string();
  }
  // With an empty folder the name stays relative; prefixing "/" would make it absolute.
  std::string joined = name[0] == '/' || folder.empty() ? name : folder + "/" + name;
  std::string resolved = RealPath(joined);
  if (resolved.empty()) {
    problem = "cannot read source file '" + name + "'";
    return std::string();
  }
  if (!anywhere) {
    std::string root = RealPath(folder);
    if (root.empty()) {
      problem = "cannot resolve the profile's folder";
      return std::string();
    }
    // The folder itself is inside (and then no regular file).
    if (root != "/") root += "/";
    // The closing slash makes the prefix end at a whole folder name: with root "/data/p/",
    // "/data/p/x" passes and "/data/p2/x" does not.
    if (resolved + "/" != root && resolved.compare(0, root.size(), root) != 0) {
      problem = "source file '" + name +
                "' lies outside the profile's folder "
                "(the host option --source-anywhere allows it)";
      return std::string();
    }
  }
  return resolved;
}

std::string OneLine(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) {
      AppendEscape(out, c, false);
      ++i;
      continue;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // A UTF-8 sequence, checked whole; anything else byte by byte.
    size_t extra = (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : 0;
    uint32_t cp = extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
    bool valid = extra != 0 && i + extra < text.size();
    for (size_t k = 1; valid && k <= extra; ++k) {
      unsigned char cc = static_cast<unsigned char>(text[i + k]);
      valid = (cc & 0xC0) == 0x80;
      cp = cp << 6 | (cc & 0x3F);
    }
    // The smallest code point each sequence length may carry. C0 80 decodes to 0, below 0x80, so
    // this overlong form is refused.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    valid = valid && cp >= kMin[extra] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    // Only the lead byte is consumed, so readable text after a broken sequence survives: E2
    // followed by "A" gives \xE2 and then A.
    if (!valid) {
      AppendEscape(out, c, false);
      ++i;
      continue;
    }
    // C1 controls, and the line and paragraph separators that some
    // terminals and viewers break lines at.
    if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) {
      AppendEscape(out, cp, true);
    } else {
      out.append(text, i, extra + 1);
    }
    i += extra + 1;
  }
  return out;
}

}  // namespace q64::sim
