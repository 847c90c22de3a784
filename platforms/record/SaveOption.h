// The firmware program's options that save files after the run, taken out
// of the argument vector by the entry glue before the command line is read,
// so the program's own options, their prefix rule and the usage text stay
// as they are. Each has the four forms every option has:
//   -s:FILE (-S: /s: /S:)    save a capture of the run to FILE;
//   -o:FOLDER (-O: /o: /O:)  save the JSON report and the capture into
//                            FOLDER under names made from the machine's
//                            identity and the firmware clock (MakeSaveStem),
//                            never replacing a file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "smbios/Smbios.h"

namespace q64::record {

struct SaveOption {
  bool Given;
  const char16_t* FileName;  // after the colon; may be empty
};

struct FolderOption {
  bool Given;
  const char16_t* FolderName;  // after the colon; may be empty
};

// Copies argv into kept (room for argc + 1 entries; a null ends it) without
// the save options, the last of which sets option. Returns the number kept.
uint64_t TakeSaveOption(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                        SaveOption& option);

// The same for -o:; kept may be argv itself.
uint64_t TakeFolderOption(uint64_t argc, const char16_t* const* argv, const char16_t** kept,
                          FolderOption& option);

// True when two file names name one file as the shell sees them: the same
// text, letters compared without case (FAT names, and the shell's volume
// names, ignore case).
bool SameFileName(const char16_t* a, const char16_t* b);

// The firmware clock as the run read it (EFI_TIME's fields); Valid false
// when the clock could not be read.
struct ClockTime {
  bool Valid;
  uint16_t Year;
  uint8_t Month;
  uint8_t Day;
  uint8_t Hour;
  uint8_t Minute;
  uint8_t Second;
};

// Characters of a name MakeSaveStem makes, the terminator included: an
// identity of at most 64 characters (SMBIOS text, or a 36-character UUID),
// "-yyyymmdd-hhmmss" and "-NNNN".
inline constexpr size_t kSaveStemChars = 96;

// The name, without folder or extension, of the files -o: saves:
// "<identity>-<yyyymmdd>-<hhmmss>", and "-<counter>" after it when counter
// is 2 or more. The identity is the SMBIOS system serial number, else the
// system UUID, else "unknown"; every character of it that is not an ASCII
// letter, digit, '-' or '_' becomes '_', so the name is a valid FAT long
// name whatever the firmware put in its tables. An unreadable clock gives
// "00000000-000000". Writes the terminated text to out.
void MakeSaveStem(const MachineIdentity& identity, const ClockTime& clock, uint32_t counter,
                  char16_t out[kSaveStemChars]);

// folder + '\' (unless folder already ends in '\' or ':') + stem +
// extension into out (room characters); false when it does not fit.
bool JoinSavePath(const char16_t* folder, const char16_t* stem, const char16_t* extension,
                  char16_t* out, size_t room);

}  // namespace q64::record
