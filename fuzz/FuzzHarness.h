// Shared pieces of the fuzz targets: base platforms loaded once, a whole
// run of the program on a simulated platform, and the findings every target
// treats as fatal (a read of memory no region covers, any other simulated
// fault, pool memory still allocated when the run ends).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"

namespace q64::fuzz {

// A profile from YAML text (which may start with "base: reference"); the
// program aborts when the text does not load, since a target without its
// platform finds nothing.
sim::Profile LoadBase(const char* yaml);

// The memory region of the profile called name; aborts when there is none.
sim::MemoryRegion& RegionNamed(sim::Profile& profile, const std::string& name);

// Runs the program on platform with args (the program's name is added) and
// aborts with a report when the run left a finding.
void RunAndCheck(sim::SimPlatform& platform, const std::vector<std::u16string>& args);
void RunAndCheck(sim::SimPlatform& platform, const std::vector<std::string>& args);

// Little-endian stores into a byte vector that grows as needed.
void PutLe(std::vector<uint8_t>& bytes, size_t offset, uint64_t value, unsigned width);
uint64_t GetLe(const std::vector<uint8_t>& bytes, size_t offset, unsigned width);

// Reads fuzz input front to back; past its end every read gives zeros.
class InputReader {
 public:
  InputReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Take(unsigned width);
  std::vector<uint8_t> TakeBytes(size_t count);
  std::vector<uint8_t> Rest();
  size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// Seed files: LLVMFuzzerInitialize of a target writes its seeds into the
// folder named by Q64_FUZZ_WRITE_SEEDS, when set, and exits.
const char* SeedFolder();
void WriteSeed(const char* folder, const std::string& name, const std::vector<uint8_t>& bytes);

}  // namespace q64::fuzz
