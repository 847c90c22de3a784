// --acm-info FILE: the "AC Module" section of an ACM file, without a platform
// to verify it against, and a check of the file against its own fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platforms/profile/Transcript.h"

namespace q64::host::offline {

struct Outputs;  // host/offline/OfflineOutputs.h

// Files above this are refused unread; a module's Size field describes at
// most 16 MiB that the section could show, and real modules are far smaller.
inline constexpr uint64_t kAcmFileLimit = 64ull << 20;

struct AcmFileCheck {
  bool moduleTypeOk = false;     // ModuleType 2 (chipset ACM), ModuleVendor 0x8086
  bool uuidPresent = false;      // not all zeros or all ones
  bool extentOk = false;         // header, table, Size and key fit the file
  uint64_t fileBytes = 0;
  uint64_t declaredBytes = 0;    // Size x 4
  uint64_t paddingBytes = 0;     // file bytes after Size x 4
  bool chipsetListOk = false;
  bool processorListPresent = false;  // information table Version 4 or more
  bool processorListOk = false;
  bool Passed() const {
    return moduleTypeOk && extentOk && chipsetListOk && (!processorListPresent || processorListOk);
  }
};

struct AcmFileReport {
  std::string error;  // the file could not be read; nothing else is set
  std::vector<sim::ConsoleEvent> events;
  AcmFileCheck check;
  // The module as the run's JSON report describes one (docs/json.md), with
  // the verdict "not verified" and only the findings about its own layout.
  std::string moduleJson;
};

// A processor signature (CPUID leaf 1 EAX): decimal, or "0x"/"0X" and hex
// digits; up to 32 bits.
bool ParseProcessorSignature(const std::string& text, uint32_t* signature);

// Reads the file and prints the section (with the module's two digests,
// which need no platform) and the file check. The section is the one an ILP
// of that signature gets; without one, that of signature 0.
AcmFileReport ExamineAcmFile(const std::string& path,
                             std::optional<uint32_t> signature = std::nullopt);

// The command: exit status 9 (kExitFindings) when the file fails its check.
int RunAcmFile(const Outputs& o);

}  // namespace q64::host::offline
