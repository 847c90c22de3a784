// A platform profile: the facts a simulated platform is made of. Loaded from
// YAML (docs/profile.md); host-only code, so it may use the standard library.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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
};

struct MemoryRegion {
  std::string Name;
  uint64_t Base = 0;
  std::vector<uint8_t> Bytes;
  int Line = 0;
};

// The flash part, mapped so that it ends at 4 GiB. Bytes no module covers
// read as the fill byte (erased flash reads 0xFF).
struct FlashModule {
  uint64_t Address = 0;
  std::vector<uint8_t> Bytes;
  int Line = 0;
};

struct FlashPart {
  uint64_t Size = 0x1000000;
  uint8_t Fill = 0xFF;
  std::vector<FlashModule> Modules;  // sorted by address, not overlapping
};

struct Profile {
  std::string Source;  // file name, or "<reference>"
  std::string Name;
  std::string Description;

  // firmware
  bool TextOutput = true;
  bool ShellParameters = true;
  bool ShellInterface = false;
  PageBreakProtocol PageBreak = PageBreakProtocol::UefiShell;
  MpServices Mp = MpServices::Pi;

  // pool
  std::vector<uint64_t> FailAllocations;  // 1-based ordinals of AllocateBuffer calls
  std::optional<uint64_t> PoolLimit;      // bytes outstanding at most

  std::vector<ShellFile> Files;
  std::vector<MemoryRegion> Memory;
  FlashPart Flash;
};

// A profile that cannot be used: file, line (1-based, 0 when unknown) and
// the problem, printed as one line.
class ProfileError : public std::runtime_error {
 public:
  ProfileError(const std::string& file, int line, const std::string& problem);
  const std::string& File() const { return file_; }
  int Line() const { return line_; }

 private:
  std::string file_;
  int line_;
};

// baseDirectory resolves file references of the profile ("source:" keys).
Profile LoadProfileText(const std::string& text, const std::string& sourceName,
                        const std::string& baseDirectory);
Profile LoadProfileFile(const std::string& path);

// The built-in reference platform, and its YAML text.
const std::string& ReferenceProfileText();
Profile LoadReferenceProfile();

}  // namespace q64::sim
