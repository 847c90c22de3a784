// The processor models whose MSRs and display lines differ, by CPUID leaf 1
// EAX with the stepping (bits 3:0) ignored.
#pragma once

#include <cstdint>

namespace q64 {

constexpr uint64_t ProcessorModel(uint64_t signature) { return signature & 0xFFFF0; }

// QEL_CTRL_STS (MSR 0x2E7) exists and its lock bit is tested.
constexpr bool InControlStatusGroup(uint64_t signature) {
  switch (ProcessorModel(signature)) {
    case 0x206A0:
    case 0x306A0:
    case 0x306C0:
    case 0x306D0:
    case 0x40670:
    case 0x406E0:
    case 0x506E0:
      return true;
    default:
      return false;
  }
}

// FIRM_ARMOR_SACM_INFO (MSR 0x13A) exists.
constexpr bool InBootSealGroup(uint64_t signature) {
  switch (ProcessorModel(signature)) {
    case 0x306C0:
    case 0x306D0:
    case 0x40670:
    case 0x406E0:
    case 0x506E0:
      return true;
    default:
      return false;
  }
}

// The processor holds the chipset public key hash (MSRs 0x20 to 0x23) and
// reports QVE in CPUID leaf 7.
constexpr bool InKeyHashGroup(uint64_t signature) {
  switch (ProcessorModel(signature)) {
    case 0x406E0:
    case 0x506E0:
      return true;
    default:
      return false;
  }
}

}  // namespace q64
