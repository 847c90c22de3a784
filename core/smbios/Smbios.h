// The machine's identity for the machine-readable report: the System
// Information structure (type 1) of the firmware's SMBIOS tables, found
// through the UEFI configuration table (SMBIOS 3.x 64-bit entry point
// first, then the 2.x 32-bit one). Nothing here prints on the console and
// no check depends on it; a lab's fleet summary tells its boards apart by
// it (DMTF DSP0134, sections 5.2 and 7.2).
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64 {

// Room for one SMBIOS string: at most kSmbiosTextChars characters are kept
// (printable ASCII; any other byte becomes '?', trailing blanks dropped).
inline constexpr uint32_t kSmbiosTextChars = 64;

// The structure table is read up to this many bytes; an SMBIOS 3.x entry
// point gives only a maximum size, which firmware may state generously.
inline constexpr uint32_t kSmbiosTableLimit = 0x100000;

enum class SmbiosEntry : uint8_t {
  None,      // no configuration table entry, or no valid anchor and checksum
  Bits64,    // "_SM3_" (SMBIOS 3.x)
  Bits32,    // "_SM_" with its "_DMI_" part (SMBIOS 2.x)
};

enum class SmbiosUuid : uint8_t {
  Absent,      // no type 1 structure, or one too short to hold the UUID
  NotPresent,  // all bytes 0xFF
  NotSet,      // all bytes 0x00
  Given,
};

struct SmbiosText {
  bool Given;  // the structure names a string (a nonzero string number that exists)
  char Text[kSmbiosTextChars + 1];
};

struct MachineIdentity {
  bool Collected;  // the look-up ran (the platform can reach SMBIOS)
  SmbiosEntry Entry;
  uint8_t Major;
  uint8_t Minor;
  uint64_t TableAddress;
  uint64_t TableLength;  // as the entry point states it
  bool TableRead;        // false when no pool was left for the copy
  bool SystemFound;      // a type 1 structure lies inside the table
  SmbiosText Manufacturer;
  SmbiosText ProductName;
  SmbiosText Version;
  SmbiosText SerialNumber;
  SmbiosText SkuNumber;
  SmbiosText Family;
  SmbiosUuid UuidState;
  uint8_t Uuid[16];  // as stored in the structure
};

// Looks the entry point up and reads the type 1 structure; the record is
// cleared first. Reads only inside the entry point's length and the table's
// stated length (at most kSmbiosTableLimit).
void CollectMachineIdentity(Platform& platform, MachineIdentity& identity);

// The UUID in its text form, 36 characters and a NUL, upper-case digits.
// From SMBIOS 2.6 on the first three fields are stored little-endian;
// before, in network order (DSP0134 7.2.1).
void FormatSmbiosUuid(const MachineIdentity& identity, char out[37]);

struct JsonOut;
struct UnavailableFacts;
// The "machine" section of the JSON report (smbios/SmbiosReport.cpp).
void WriteMachineReport(JsonOut& o, const MachineIdentity& m, const UnavailableFacts& unavailable);

}  // namespace q64
