/*
 * Models the logical processors as one State record each, built from the profile, with current_
 * choosing the record that MSR, CPUID, GETSEC and local APIC accesses use. An operation that real
 * hardware would answer with an exception fills the caller's fault string and returns normally, so
 * raising the fault is left to the caller. The microcode revision takes three calls in order:
 * WriteMsr of 0 to IA32_BIOS_SIGN_ID, Cpuid leaf 1, then ReadMsr. CheckStartup only decides
 * whether a routine may start on another processor; the switch itself happens in RunAs.
 */
#include "platforms/sim/SimProcessors.h"

#include <sstream>

namespace q64::sim {
namespace {

constexpr uint32_t kMsrPlatformId = 0x17;
constexpr uint32_t kMsrApicBase = 0x1B;
constexpr uint32_t kMsrFeatureControl = 0x3A;
constexpr uint32_t kMsrBiosSignId = 0x8B;
constexpr uint32_t kMsrMtrrCap = 0xFE;

// IA32_APIC_BASE: BSP flag (bit 8), APIC global enable (bit 11), base in
// bits 35:12. Firmware leaves every APIC enabled at the default base.
constexpr uint64_t kApicBsp = 1ull << 8;
constexpr uint64_t kApicEnable = 1ull << 11;
constexpr uint64_t kApicBaseMask = 0x0000000FFFFFF000ull;
// Works out to 0xFEE00800; the constructor adds the BSP flag for processor Ilp, giving 0xFEE00900.
constexpr uint64_t kDefaultApicBase = 0xFEE00000 | kApicEnable;
constexpr uint64_t kApicPageSize = 0x1000;
// Local APIC version register of a current xAPIC: version 0x15, 7 LVT
// entries.
constexpr uint32_t kApicVersion = 0x00060015;

constexpr uint64_t kCr4Smxe = 1ull << 14;
constexpr uint32_t kCpuid1EcxSmx = 1u << 6;

std::string Hex(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

}  // namespace

SimProcessors::SimProcessors(const ProcessorsProfile& profile)
    : current_(profile.Ilp), piCount_(profile.PiCount), frameworkCount_(profile.FrameworkCount) {
  std::vector<ProcessorProfile> list = profile.List;
  // A profile without processors still runs on one, which reports zeros.
  if (list.empty()) list.emplace_back();
  for (size_t i = 0; i < list.size(); ++i) {
    State state{list[i], {}, list[i].Cr4, false, 0};
    // These defaults go in before the profile's own Msrs, so a listed value replaces them.
    // BiosSignId is stored last and wins over an entry for the same index in Msrs. An index in
    // none of these places counts as an MSR the processor lacks.
    state.msrs[kMsrPlatformId] = 0;
    state.msrs[kMsrApicBase] = kDefaultApicBase | (i == profile.Ilp ? kApicBsp : 0);
    state.msrs[kMsrFeatureControl] = 0;
    state.msrs[kMsrMtrrCap] = 0;
    for (const auto& [index, value] : list[i].Msrs) state.msrs[index] = value;
    state.msrs[kMsrBiosSignId] = list[i].BiosSignId;
    // Leaf 1 carries the initial APIC ID in EBX bits 31:24, so ApicId 2 gives 0x02000000 unless
    // the profile set EBX itself.
    if (!list[i].Leaf1EbxGiven) state.profile.Leaf1.Ebx = list[i].ApicId << 24;
    state_.push_back(std::move(state));
  }
  // Every accessor indexes state_ with current_ unchecked, so an Ilp beyond the list falls back to
  // processor 0.
  if (current_ >= state_.size()) current_ = 0;
}

// The profile may report a count that differs from the processors listed. CheckStartup goes by the
// list, not by this number.
uint64_t SimProcessors::ReportedCount(MpProtocol protocol) const {
  const std::optional<uint64_t>& given = protocol == MpProtocol::Pi ? piCount_ : frameworkCount_;
  return given.value_or(state_.size());
}

EfiStatus SimProcessors::CheckStartup(uint64_t n) {
  // StartupThisAP refuses unknown numbers, the caller's own processor and
  // disabled processors (UEFI PI Vol. 2, EFI_MP_SERVICES_PROTOCOL).
  if (n >= state_.size() || n == current_ || !state_[n].profile.Enabled) {
    return kEfiInvalidParameter;
  }
  State& state = state_[n];
  // A RunError of 0 means no failure is planned. With RunErrorAfter 2, two startups succeed and
  // the third fails; refused startups are not counted, so later ones fail too.
  if (state.profile.RunError != 0 && state.startups >= state.profile.RunErrorAfter) {
    return state.profile.RunError;
  }
  ++state.startups;
  return kEfiSuccess;
}

uint64_t SimProcessors::ReadMsr(uint32_t index, std::string* fault) {
  const auto& msrs = state_[current_].msrs;
  auto found = msrs.find(index);
  if (found == msrs.end()) {
    *fault = "#GP: RDMSR " + Hex(index) + " on processor " + std::to_string(current_) +
             ", which lacks that MSR";
    return 0;
  }
  return found->second;
}

void SimProcessors::WriteMsr(uint32_t index, uint64_t value, std::string* fault) {
  State& state = state_[current_];
  auto found = state.msrs.find(index);
  std::string where = " on processor " + std::to_string(current_);
  if (found == state.msrs.end()) {
    *fault = "#GP: WRMSR " + Hex(index) + where + ", which lacks that MSR";
    return;
  }
  // Bit 0 is the lock bit. A first write that sets it succeeds, and writes after that fault.
  if (index == kMsrFeatureControl && (found->second & 1) != 0) {
    *fault = "#GP: WRMSR of the locked IA32_FEATURE_CONTROL" + where;
    return;
  }
  found->second = value;
  // A nonzero write cancels a pending request, so the next CPUID leaf 1 leaves the written value
  // in place.
  if (index == kMsrBiosSignId) state.revisionRequested = value == 0;
}

CpuidResult SimProcessors::Cpuid(uint32_t leaf, uint32_t subLeaf) {
  State& state = state_[current_];
  const ProcessorProfile& p = state.profile;
  switch (leaf) {
    case 1:
      // CPUID leaf 1 loads the microcode revision into IA32_BIOS_SIGN_ID
      // bits 63:32 once 0 has been written to it.
      if (state.revisionRequested) {
        // Microcode 0x2B is stored as 0x0000002B00000000.
        state.msrs[kMsrBiosSignId] = p.Microcode << 32;
        state.revisionRequested = false;
      }
      return CpuidResult{p.Leaf1.Eax, p.Leaf1.Ebx, p.Leaf1.Ecx, p.Leaf1.Edx};
    case 7:
      if (subLeaf == 0) return CpuidResult{p.Leaf7.Eax, p.Leaf7.Ebx, p.Leaf7.Ecx, p.Leaf7.Edx};
      return CpuidResult{0, 0, 0, 0};
    default:
      return CpuidResult{0, 0, 0, 0};
  }
}

// SMX support is tested before CR4.SMXE, so a processor without SMX reports that first whatever
// CR4 holds.
uint32_t SimProcessors::Getsec(uint32_t leaf, std::string* fault) {
  const State& state = state_[current_];
  std::string where = " on processor " + std::to_string(current_);
  if ((state.profile.Leaf1.Ecx & kCpuid1EcxSmx) == 0) {
    *fault = "#UD: GETSEC" + where + ", which lacks SMX";
    return 0;
  }
  if ((state.cr4 & kCr4Smxe) == 0) {
    *fault = "#UD: GETSEC with CR4.SMXE clear" + where;
    return 0;
  }
  if (leaf != 0) {
    *fault = "GETSEC leaf " + std::to_string(leaf) + where + " is not modelled";
    return 0;
  }
  return state.profile.GetsecCapabilities;
}

bool SimProcessors::ApicRead(uint64_t address, uint32_t width, uint64_t* value) const {
  const State& state = state_[current_];
  uint64_t apicBase = state.msrs.at(kMsrApicBase);
  if ((apicBase & kApicEnable) == 0) return false;
  uint64_t base = apicBase & kApicBaseMask;
  // Comparing width with the room left in the page avoids computing address + width, which could
  // wrap. A 4-byte read at offset 0xFFE has 2 bytes of room and is refused.
  if (address < base || address - base >= kApicPageSize || width > kApicPageSize - (address - base)) {
    return false;
  }
  *value = 0;
  for (uint32_t i = 0; i < width; ++i) {
    uint64_t offset = address - base + i;
    // Registers are 32 bits wide at 16-byte intervals.
    uint32_t reg = 0;
    // Clearing the low four bits finds the register a byte belongs to: offset 0x23 falls under
    // 0x20. With ApicId 3 the register is 0x03000000, so that byte reads 3. Registers not listed
    // read as zero.
    switch (offset & ~0xFull) {
      case 0x20:
        reg = state.profile.ApicId << 24;
        break;
      case 0x30:
        reg = kApicVersion;
        break;
    }
    uint64_t byte = (offset & 0xF) < 4 ? (reg >> (8 * (offset & 3))) & 0xFF : 0;
    *value |= byte << (8 * i);
  }
  return true;
}

}  // namespace q64::sim
