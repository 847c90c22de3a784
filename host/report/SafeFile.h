// Files the host program writes: a file is replaced whole or not at all.
#pragma once

#include <cstdint>
#include <string>

namespace q64::host {

// Writes size bytes to a new file beside path, flushes it to the disk and
// renames it over path. On any failure path is untouched, the new file is
// removed, and problem says what failed.
bool ReplaceFile(const std::string& path, const void* data, uint64_t size, std::string& problem);

// Whether the two names lead to one existing file (links followed).
bool SameExistingFile(const std::string& a, const std::string& b);

}  // namespace q64::host
