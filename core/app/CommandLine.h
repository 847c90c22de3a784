// The command line: run options and the Display selection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "acm/AcmList.h"
#include "platform/Platform.h"

namespace q64 {

// Display selection bits.
inline constexpr uint64_t kShowProcessor = 0x01;
inline constexpr uint64_t kShowAcm = 0x02;
inline constexpr uint64_t kShowIoq = 0x04;
inline constexpr uint64_t kShowHeap = 0x08;
inline constexpr uint64_t kShowRegisters = 0x10;
inline constexpr uint64_t kShowChipset = 0x20;
inline constexpr uint64_t kShowTpm = 0x40;
inline constexpr uint64_t kShowAll = 0x7F;

struct RunOptions {
  uint64_t DisplaySelection;
  bool AcmRequested;
  char16_t AcmFileName[kAcmFileNameChars];
  bool AcmFileNameGiven;
  // A name that does not fit the field is never cut short (a shorter name
  // could open another file); it is remembered as given but unusable, and
  // loading it fails as a file that cannot be opened.
  bool AcmFileNameTooLong;
  bool SinitVersionWarning;
  bool HelpRequested;
  // An unrecognised selection letter was reported; the program ends
  // without a run.
  bool SelectionRejected;
};

// Reads the argument vector once and sets the options. Stops at the first
// unrecognised selection letter (SelectionRejected): the caller ends the
// application with exit status 0.
void ParseCommandLine(Platform& platform, RunOptions& options, uint64_t argc,
                      const char16_t* const* argv);

// Applies component letters to the Display selection; false after an
// unrecognised letter, which it reports.
bool ParseSelection(Platform& platform, RunOptions& options, const char16_t* letters);

}  // namespace q64
