// A platform profile: the facts a simulated platform is made of. Loaded from
// YAML (docs/profile.md); host-only code, so it may use the standard library.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platforms/profile/ProfileTpm.h"

namespace q64::sim {

enum class PageBreakProtocol { None, UefiShell, ShellEnvironment };
enum class MpServices { None, Pi, Framework, Both };

struct ShellFile {
  std::u16string Name;  // as the program asks for it, compared exactly
  std::vector<uint8_t> Data;
  bool OpenFails = false;   // the shell cannot open it
  bool ReadFails = false;   // the read reports an error
  uint64_t ShortBy = 0;     // the read returns this many bytes fewer
  int Line = 0;             // where the profile gives it, for messages

  bool operator==(const ShellFile&) const = default;
};

struct MemoryRegion {
  std::string Name;
  uint64_t Base = 0;
  std::vector<uint8_t> Bytes;
  int Line = 0;

  bool operator==(const MemoryRegion&) const = default;
};

// One PCI function's configuration space (mechanism 1: registers 0 to 0xFC).
struct PciFunction {
  uint32_t Bus = 0;
  uint32_t Device = 0;
  uint32_t Function = 0;
  std::string Name;
  std::map<uint32_t, uint32_t> Registers;  // by dword offset; others read 0
  // An index/data window: register 0xE4 takes an index, register 0xE8
  // answers the data of the index last written (absent indices read 0).
  bool FeatureWindow = false;
  uint32_t FeatureIndex = 0;  // the index before anything is written
  std::map<uint32_t, uint32_t> FeatureData;
  int Line = 0;

  bool operator==(const PciFunction&) const = default;
};

// An entry of the system table's configuration table.
struct ConfigTableEntry {
  Guid VendorGuid;
  uint64_t Address = 0;

  bool operator==(const ConfigTableEntry&) const = default;
};

struct CpuidLeaf {
  uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;

  bool operator==(const CpuidLeaf&) const = default;
};

// One logical processor, in MP services numbering (docs/profile.md,
// "processors").
struct ProcessorProfile {
  uint32_t ApicId = 0;
  CpuidLeaf Leaf1;
  bool Leaf1EbxGiven = false;  // else EBX[31:24] is the initial APIC ID
  CpuidLeaf Leaf7;
  bool Leaf1Given = false;  // the profile gives the leaf (a capture gives only what was read)
  bool Leaf7Given = false;
  std::map<uint32_t, uint64_t> Msrs;  // beyond the architectural ones
  uint64_t Microcode = 0;             // the loaded revision
  uint64_t BiosSignId = 0;            // MSR 0x8B before the revision is loaded
  uint64_t Cr4 = 0x668;
  uint32_t GetsecCapabilities = 0;
  bool Enabled = true;   // a disabled processor cannot run a routine
  uint64_t RunError = 0; // what RunOnProcessor returns for it instead of running
  uint64_t RunErrorAfter = 0;  // calls that still succeed before RunError
  int Line = 0;

  bool operator==(const ProcessorProfile&) const = default;
};

struct ProcessorsProfile {
  std::vector<ProcessorProfile> List;  // empty: one processor that reports zeros
  uint64_t Ilp = 0;
  std::optional<uint64_t> PiCount;         // what each protocol reports, if not
  std::optional<uint64_t> FrameworkCount;  // the number of processors listed

  bool operator==(const ProcessorsProfile&) const = default;
};

// The flash part, mapped so that it ends at 4 GiB. Bytes no module covers
// read as the fill byte (erased flash reads 0xFF).
struct FlashModule {
  uint64_t Address = 0;
  std::vector<uint8_t> Bytes;
  int Line = 0;

  bool operator==(const FlashModule&) const = default;
};

struct FlashPart {
  uint64_t Size = 0x1000000;
  uint8_t Fill = 0xFF;
  std::vector<FlashModule> Modules;  // sorted by address, not overlapping

  bool operator==(const FlashPart&) const = default;
};

struct Profile {
  std::string Source;  // file name, or "<reference>"
  // 1 to 3; a capture of format 1 lacks the report-only facts, one of format
  // 2 the second error-status register and its command line.
  uint64_t Format = 1;
  std::string Name;
  std::string Description;

  // firmware
  bool TextOutput = true;
  bool ShellParameters = true;
  bool ShellInterface = false;
  PageBreakProtocol PageBreak = PageBreakProtocol::UefiShell;
  MpServices Mp = MpServices::Pi;
  // Bit (1 << Facility) for each facility the platform cannot reach.
  uint32_t UnavailableMask = 0;

  // pool
  std::vector<uint64_t> FailAllocations;  // 1-based ordinals of AllocateBuffer calls
  std::optional<uint64_t> PoolLimit;      // bytes outstanding at most

  std::vector<ShellFile> Files;
  std::vector<MemoryRegion> Memory;
  std::vector<PciFunction> Pci;
  std::vector<ConfigTableEntry> ConfigTables;
  ProcessorsProfile Processors;
  TpmProfile Tpm;
  FlashPart Flash;

  // A capture (the `capture` section, platforms/profile/ProfileCapture.cpp):
  // the platform answers only what the profile gives; anything else is a
  // fact the capture lacks and stops the run.
  bool Capture = false;
  std::vector<Guid> AbsentConfigTables;  // looked up and not found
  // The arguments the captured run was started with (format 3), without the
  // program's name; none for an older capture.
  std::optional<std::vector<std::u16string>> CaptureArguments;

  bool operator==(const Profile&) const = default;
};

// A profile that cannot be used: file, line (1-based, 0 when unknown) and
// the problem, printed as one line.
class ProfileError : public std::runtime_error {
 public:
  ProfileError(const std::string& file, int line, const std::string& problem);
  const std::string& File() const { return file_; }
  int Line() const { return line_; }
  const std::string& Problem() const { return problem_; }

 private:
  std::string file_;
  int line_;
  std::string problem_;
};

// What the user allows a load beyond the defaults (host options).
struct LoadOptions {
  // A source: key may name any regular file, not only one inside the
  // profile's folder.
  bool SourceAnywhere = false;
  // When set, every file a source: key read is added (its resolved path).
  std::vector<std::string>* SourcesRead = nullptr;
};

// baseDirectory resolves file references of the profile ("source:" keys),
// which must lie inside it ("" is the working folder) unless the options
// allow any.
Profile LoadProfileText(const std::string& text, const std::string& sourceName,
                        const std::string& baseDirectory);
Profile LoadProfileText(const std::string& text, const std::string& sourceName,
                        const std::string& baseDirectory, const LoadOptions& options);
Profile LoadProfileFile(const std::string& path);
Profile LoadProfileFile(const std::string& path, const LoadOptions& options);

// The built-in reference platform, and its YAML text.
const std::string& ReferenceProfileText();
Profile LoadReferenceProfile();

}  // namespace q64::sim
