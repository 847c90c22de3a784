// Reading the files a user names (a profile, a profile's source: files)
// without trusting them: only regular files, their size checked before any
// byte is read, never more than the limit plus one byte read, and a file
// that leaves the profile's folder refused unless the user allows it.
#pragma once

#include <cstdint>
#include <string>

namespace q64::sim {

enum class FileProblem { None, CannotOpen, NotRegular, TooLarge, CannotRead };

// Reads the regular file at path, at most limit bytes, into out. A FIFO, a
// device or a directory is NotRegular and is never read (nor waited on).
// With noFollow a link as the last part of path cannot be opened either.
FileProblem ReadRegularFile(const std::string& path, uint64_t limit, std::string& out,
                            bool noFollow = false);

// What a problem is called in a message ("is not a regular file").
std::string DescribeFileProblem(FileProblem problem, uint64_t limit);

// Where a source: name leads. name is resolved against folder ("" is the
// working folder), links and ".." included; unless anywhere is set, an
// absolute name or a resolved path outside folder is refused. Returns the
// resolved path, or "" with problem set.
std::string ResolveSourcePath(const std::string& folder, const std::string& name, bool anywhere,
                              std::string& problem);

// text with every control character (C0, DEL, C1), U+2028 and U+2029 and
// every byte that is not UTF-8 written as an escape (\xHH for a byte,
// \uHHHH for a character), so that it prints as one line and sends the
// terminal nothing but text.
std::string OneLine(const std::string& text);

}  // namespace q64::sim
