// The QEL heap: the fuzz bytes are the whole heap, which is exactly as long
// as QEL.HEAP.SIZE says, before or after a launch (first byte, bit 0); the
// walk, the checks, the register and heap sections all read it.
#include <cstdlib>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr uint64_t kQelSts = 0x000;
constexpr uint64_t kHeapSize = 0x308;
constexpr size_t kMaxHeap = 0x10000;

const sim::Profile& Base() {
  static const sim::Profile* base =
      new sim::Profile(sim::LoadProfileFile(Q64_SOURCE_DIR "/examples/post-launch.yaml"));
  return *base;
}

std::vector<uint8_t> Seed(const sim::Profile& profile, bool launched) {
  sim::Profile copy = profile;
  std::vector<uint8_t> heap = fuzz::RegionNamed(copy, "qel-heap").Bytes;
  // The tables lie at the start; the zeros after them need not be in a seed.
  size_t used = heap.size();
  while (used > 0 && heap[used - 1] == 0) --used;
  heap.resize(used < 16 ? 16 : used);
  std::vector<uint8_t> seed{static_cast<uint8_t>(launched ? 1 : 0)};
  seed.insert(seed.end(), heap.begin(), heap.end());
  return seed;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "post-launch", Seed(Base(), true));
    fuzz::WriteSeed(folder, "post-launch-before", Seed(Base(), false));
    fuzz::WriteSeed(folder, "reference", Seed(sim::LoadReferenceProfile(), false));
    sim::Profile garbage = sim::LoadProfileFile(Q64_SOURCE_DIR "/examples/garbage-heap.yaml");
    fuzz::WriteSeed(folder, "garbage-heap", Seed(garbage, true));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > kMaxHeap + 1) return -1;
  sim::Profile profile = Base();
  sim::MemoryRegion& qel = fuzz::RegionNamed(profile, "qel-public");
  uint64_t sts = fuzz::GetLe(qel.Bytes, kQelSts, 8);
  fuzz::PutLe(qel.Bytes, kQelSts, (data[0] & 1) ? (sts | 1) : (sts & ~1ull), 8);
  fuzz::PutLe(qel.Bytes, kHeapSize, size - 1, 8);
  fuzz::RegionNamed(profile, "qel-heap").Bytes.assign(data + 1, data + size);
  sim::SimPlatform platform(std::move(profile));
  fuzz::RunAndCheck(platform, std::vector<std::string>{"-c:RH"});
  return 0;
}
