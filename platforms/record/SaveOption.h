// The firmware program's option that saves a capture after the run:
// -s:FILE (or -S:FILE, /s:FILE, /S:FILE, as every option has its four
// forms). The entry glue takes it out of the argument vector before the
// command line is read, so the program's own options, their prefix rule and
// the usage text stay as they are.
#pragma once

#include <cstdint>

namespace q64::record {

struct SaveOption {
  bool Given;
  const char16_t* FileName;  // after the colon; may be empty
};

// Copies argv into kept (room for argc + 1 entries; a null ends it) without
// the save options, the last of which sets option. Returns the number kept.
uint64_t TakeSaveOption(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                        SaveOption& option);

}  // namespace q64::record
