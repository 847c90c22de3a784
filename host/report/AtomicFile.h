// Files the host writes are there whole or not at all: the text goes to a
// temporary file in the same folder, which is flushed and then renamed over
// the target.
#pragma once

#include <string>

namespace q64::host::report {

// False, with a reason in *error, when the file could not be written; the
// target is then left as it was.
bool WriteFileWhole(const std::string& path, const std::string& content, std::string* error);

}  // namespace q64::host::report
