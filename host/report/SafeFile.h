// Files the host program writes: a file is replaced whole or not at all.
#pragma once

#include <cstdint>
#include <string>

namespace q64::host {

// Writes size bytes to path.
//
// A regular file (or a name not taken yet) is written to a new file beside
// it, flushed to the disk and renamed over it: on any failure the old file
// is untouched, the new file is removed, and problem says what failed. A
// replaced file keeps its permission bits; a new one gets those the umask
// leaves of 0666. A symbolic link is followed (the file it leads to is
// replaced, the link stays). SIGINT, SIGTERM or SIGHUP while the new file
// exists remove it, then end the program as the signal does by default.
//
// A target that is not a regular file (a terminal, a FIFO, a device such as
// /dev/null or what /dev/stdout leads to) is written to directly, as it is.
bool ReplaceFile(const std::string& path, const void* data, uint64_t size, std::string& problem);

// Whether the two names lead to one existing file (links followed).
bool SameExistingFile(const std::string& a, const std::string& b);

// Called once the new file is written and flushed, before it is renamed
// over the old one (tests: a signal at that moment).
void SetBeforeRenameHookForTest(void (*hook)());

}  // namespace q64::host
