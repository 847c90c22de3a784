// A capture holds only what one run read. Whatever else a replay asks for
// is a fact the capture lacks: the platform names it and ends the run,
// rather than answering a value nobody read.
#include <algorithm>
#include <cstdio>
#include <csetjmp>

#include "platforms/sim/SimPlatform.h"

namespace q64::sim {
namespace {

constexpr uint64_t k4GiB = 0x100000000ull;
constexpr uint32_t kMsrBiosSignId = 0x8B;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

// Jumps back into RunGuarded, which reports the run as exited with status 0; missingFact_ is what
// sets such an end apart from a real exit. The jump runs no destructors, so a caller must hold no
// live string or vector here. Outside a run there is nowhere to jump to: this returns, and the
// caller goes on.
void SimPlatform::StopForMissingFact() {
  exitStatus_ = 0;
  if (running_) std::longjmp(exitJump_, 1);
}

// As in the other Lack methods, the first fact named is kept, and the temporaries that build the
// text are gone before the jump.
void SimPlatform::LackMemory(uint64_t address, uint64_t length) {
  if (missingFact_.empty()) {
    missingFact_ = "physical memory: " + std::to_string(length) + " bytes at " + Hex(address);
  }
  StopForMissingFact();
}

// A null name is reported as an empty one, since a string cannot be built from a null pointer.
void SimPlatform::LackFile(const char16_t* name) {
  if (missingFact_.empty()) {
    missingFact_ =
        "the file '" + Utf8FromUcs2(name != nullptr ? std::u16string(name) : std::u16string()) + "'";
  }
  StopForMissingFact();
}

void SimPlatform::LackMsr(uint32_t index) {
  if (missingFact_.empty()) {
    missingFact_ = "MSR " + Hex(index) + " of processor " + std::to_string(processors_.Current());
  }
  StopForMissingFact();
}

void SimPlatform::LackLeaf(uint32_t leaf, uint32_t subLeaf) {
  if (missingFact_.empty()) {
    missingFact_ = "CPUID leaf " + Hex(leaf) + " sub-leaf " + Hex(subLeaf) + " of processor " +
                   std::to_string(processors_.Current());
  }
  StopForMissingFact();
}

void SimPlatform::LackPci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  if (missingFact_.empty()) {
    missingFact_ = "PCI register " + Hex(reg) + " of bus " + std::to_string(bus) + " device " +
                   std::to_string(device) + " function " + std::to_string(function);
  }
  StopForMissingFact();
}

void SimPlatform::LackConfigTable(const Guid& guid) {
  if (missingFact_.empty()) {
    char text[40];
    std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  guid.Data1, guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2],
                  guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
    missingFact_ = std::string("the configuration table entry ") + text;
  }
  StopForMissingFact();
}

// Called after the chip has finished a command or a register write, so the jump does not cut
// through the chip's own code.
void SimPlatform::CheckTpmReplay() {
  if (tpm_->Chip().Lacking().empty()) return;
  if (missingFact_.empty()) missingFact_ = tpm_->Chip().Lacking();
  StopForMissingFact();
}

bool SimPlatform::CaptureGivesMsr(uint32_t index) const {
  // IA32_BIOS_SIGN_ID comes from `microcode` and `bios-sign-id`.
  if (index == kMsrBiosSignId) return true;
  return processors_.CurrentProfile().Msrs.count(index) != 0;
}

// Leaf 1 counts as given for any sub-leaf, leaf 7 only for sub-leaf 0; any other leaf ends a
// replay.
bool SimPlatform::CaptureGivesLeaf(uint32_t leaf, uint32_t subLeaf) const {
  const ProcessorProfile& p = processors_.CurrentProfile();
  if (leaf == 1) return p.Leaf1Given;
  if (leaf == 7 && subLeaf == 0) return p.Leaf7Given;
  return false;
}

// True for an address inside the flash part that no module holds, where SimFlash would answer the
// fill byte. With one module of 0x100 bytes at 0xFF000000 in a 16 MiB part, 0xFF0000FF is given
// and 0xFF000100 is a gap.
bool SimPlatform::CaptureFlashGap(uint64_t address) const {
  const FlashPart& part = profile_.Flash;
  if (address >= k4GiB || address < k4GiB - part.Size) return false;
  // The modules are sorted by address and do not overlap.
  auto after = std::upper_bound(part.Modules.begin(), part.Modules.end(), address,
                                [](uint64_t a, const FlashModule& m) { return a < m.Address; });
  if (after == part.Modules.begin()) return true;
  const FlashModule& m = *(after - 1);
  return address - m.Address >= m.Bytes.size();
}

// A file listed as failing to open still counts as given: the failure is itself a known answer.
bool SimPlatform::CaptureGivesFile(const char16_t* name) const {
  if (name == nullptr) return false;
  return std::any_of(profile_.Files.begin(), profile_.Files.end(),
                     [&](const ShellFile& f) { return f.Name == name; });
}

// A table recorded as absent is a known fact too, so ConfigTableFind can answer not found instead
// of ending the run.
bool SimPlatform::CaptureGivesConfigTable(const Guid& guid) const {
  return std::any_of(profile_.ConfigTables.begin(), profile_.ConfigTables.end(),
                     [&](const ConfigTableEntry& e) { return e.VendorGuid == guid; }) ||
         std::any_of(profile_.AbsentConfigTables.begin(), profile_.AbsentConfigTables.end(),
                     [&](const Guid& g) { return g == guid; });
}

}  // namespace q64::sim
