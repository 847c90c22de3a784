// A folder laid out like the parts of / the live backend reads: sysfs CPU
// lists and microcode versions, /proc/cpuinfo, MSR and CPUID files, PCI
// configuration files, ACPI table files, a memory image and the EFI system
// table file. Every file is a regular file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platforms/linux/LinuxPlatform.h"

namespace q64::test {

class FakeRoot {
 public:
  FakeRoot();
  ~FakeRoot();
  const std::filesystem::path& Path() const { return root_; }

  void Write(const std::string& relative, const std::string& text);
  void WriteBytes(const std::string& relative, const std::vector<uint8_t>& bytes);
  // Bytes at an offset of a file, which grows (sparse) as needed.
  void WriteAt(const std::string& relative, uint64_t offset, const std::vector<uint8_t>& bytes);
  void Resize(const std::string& relative, uint64_t size);
  void Remove(const std::string& relative);
  std::vector<uint8_t> Read(const std::string& relative) const;

  void SetMsr(uint32_t cpu, uint32_t index, uint64_t value);
  void SetCpuid(uint32_t cpu, uint32_t leaf, uint32_t eax, uint32_t ebx, uint32_t ecx,
                uint32_t edx);
  void SetPci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value);
  static std::string PciConfig(uint32_t bus, uint32_t device, uint32_t function);

  // Two online CPUs numbered 0 and 2, a memory image that ends at the TIS
  // registers, a q35-like set of PCI functions, ACPI tables in sysfs only
  // (the RSDP's memory is past the image's end), no TPM.
  void LayOutMachine();

 private:
  std::filesystem::path root_;
};

// Pins by bookkeeping: the "thread" is on whatever CPU it was pinned to
// last; CPUs in Refused cannot be pinned to.
class FakePinner final : public live::CpuPinner {
 public:
  int CurrentCpu() override { return current; }
  bool Pin(uint32_t cpu) override {
    pins.push_back(cpu);
    if (refused.count(cpu) != 0) return false;
    current = static_cast<int>(cpu);
    return true;
  }
  int current = 0;
  std::set<uint32_t> refused;
  std::vector<uint32_t> pins;
};

}  // namespace q64::test
