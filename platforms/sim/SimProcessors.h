// The logical processors of a simulated platform: per-processor MSRs,
// CPUID, CR4, GETSEC and local APIC, and which one is running.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/Platform.h"
#include "platforms/profile/Profile.h"

namespace q64::sim {

class SimProcessors {
 public:
  explicit SimProcessors(const ProcessorsProfile& profile);

  uint64_t Current() const { return current_; }
  uint64_t Listed() const { return state_.size(); }
  // GetNumberOfProcessors of the protocol.
  uint64_t ReportedCount(MpProtocol protocol) const;
  // StartupThisAP's answer before it would run anything on processor n.
  EfiStatus CheckStartup(uint64_t n);
  // Runs on processor n for the duration of body.
  template <typename Body>
  void RunAs(uint64_t n, Body&& body) {
    uint64_t caller = current_;
    bool wasOnAp = onAp_;
    current_ = n;
    onAp_ = true;
    body();
    current_ = caller;
    onAp_ = wasOnAp;
  }
  // True while a routine started through MP services runs.
  bool OnAp() const { return onAp_; }

  // Each sets *fault (otherwise left alone) when the processor would raise
  // an exception: #GP for an MSR it lacks or a locked one written, #UD for
  // GETSEC without SMX or CR4.SMXE.
  uint64_t ReadMsr(uint32_t index, std::string* fault);
  void WriteMsr(uint32_t index, uint64_t value, std::string* fault);
  CpuidResult Cpuid(uint32_t leaf, uint32_t subLeaf);
  uint64_t Cr4() const { return state_[current_].cr4; }
  const ProcessorProfile& CurrentProfile() const { return state_[current_].profile; }
  void SetCr4(uint64_t value) { state_[current_].cr4 = value; }
  uint32_t Getsec(uint32_t leaf, std::string* fault);

  // A read of the running processor's local APIC page (xAPIC mode, at the
  // base IA32_APIC_BASE names, while the APIC is enabled). False when the
  // access is not entirely inside that page.
  bool ApicRead(uint64_t address, uint32_t width, uint64_t* value) const;

 private:
  struct State {
    ProcessorProfile profile;
    std::map<uint32_t, uint64_t> msrs;
    uint64_t cr4;
    bool revisionRequested;  // 0 written to IA32_BIOS_SIGN_ID, CPUID leaf 1 not yet run
    uint64_t startups;       // routines started on it
  };

  std::vector<State> state_;
  uint64_t current_;
  bool onAp_ = false;
  std::optional<uint64_t> piCount_;
  std::optional<uint64_t> frameworkCount_;
};

}  // namespace q64::sim
