// Single x86-64 instructions the platform services are made of. Each is
// volatile asm so the compiler neither drops, merges nor reorders it.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace q64::uefi {

inline CpuidResult Cpuid(uint32_t leaf, uint32_t subLeaf) {
  CpuidResult r;
  __asm__ volatile("cpuid"
                   : "=a"(r.Eax), "=b"(r.Ebx), "=c"(r.Ecx), "=d"(r.Edx)
                   : "a"(leaf), "c"(subLeaf));
  return r;
}

inline uint64_t ReadCr4() {
  uint64_t value;
  __asm__ volatile("mov %%cr4, %0" : "=r"(value));
  return value;
}

inline void WriteCr4(uint64_t value) { __asm__ volatile("mov %0, %%cr4" : : "r"(value) : "memory"); }

// GETSEC (0F 37): EAX selects the leaf; EBX, ECX and EDX go in as 0 and
// may come back changed.
inline uint32_t Getsec(uint32_t leaf) {
  uint32_t eax = leaf, ebx = 0, ecx = 0, edx = 0;
  __asm__ volatile(".byte 0x0f, 0x37" : "+a"(eax), "+b"(ebx), "+c"(ecx), "+d"(edx) : : "memory");
  return eax;
}

inline void Pause() { __asm__ volatile("pause"); }

inline uint32_t InPort32(uint16_t port) {
  uint32_t value;
  __asm__ volatile("inl %1, %0" : "=a"(value) : "Nd"(port));
  return value;
}

inline void OutPort32(uint16_t port, uint32_t value) {
  __asm__ volatile("outl %0, %1" : : "a"(value), "Nd"(port));
}

inline uint64_t ReadFlags() {
  uint64_t flags;
  __asm__ volatile("pushfq; popq %0" : "=r"(flags));
  return flags;
}

inline void DisableInterrupts() { __asm__ volatile("cli" ::: "memory"); }
inline void EnableInterrupts() { __asm__ volatile("sti" ::: "memory"); }

inline uint64_t ReadTsc() {
  uint32_t lo, hi;
  __asm__ volatile("rdtsc" : "=a"(lo), "=d"(hi));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

inline constexpr uint64_t kFlagsInterruptEnable = 1u << 9;

}  // namespace q64::uefi
