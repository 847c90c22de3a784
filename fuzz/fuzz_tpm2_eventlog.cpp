// TPM 2.0 event logs after a launch: the fuzz input chooses the two log
// descriptors' hash algorithms and NextRecordOffset and fills both event
// containers; each descriptor's AllocatedEventContainerSize is the size of
// the memory that holds its container, so the program is told the truth
// about where the logs end and must not read past them.
//
// Input: u8 count | u16 alg0 | u32 next0 | u16 size0 | u16 alg1 | u32 next1 |
//        container 0 (size0 bytes) | container 1 (the rest)
#include <algorithm>
#include <cstdlib>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr uint64_t kLogAddress[2] = {0x7B000000, 0x7B010000};
constexpr size_t kMaxContainer = 0x10000;
// HEAP_EVENT_LOG_DESCR: HashAlgId at 0, PhysicalAddress at 4,
// AllocatedEventContainerSize at 12, FirstRecordOffset at 16,
// NextRecordOffset at 20; the count of descriptors precedes the first.
constexpr size_t kDescrAddress = 4;
constexpr size_t kDescrAllocated = 12;
constexpr size_t kDescrNext = 20;

struct Base {
  sim::Profile profile;
  size_t descriptor[2];  // where each descriptor starts in the heap region
};

const Base& TheBase() {
  static const Base* base = [] {
    auto* b = new Base{sim::LoadProfileFile(Q64_SOURCE_DIR "/examples/post-launch.yaml"), {}};
    // TPM 2.0 through TCG2, as the reference platform has it.
    b->profile.Tpm = sim::LoadReferenceProfile().Tpm;
    const std::vector<uint8_t>& heap = fuzz::RegionNamed(b->profile, "qel-heap").Bytes;
    // The descriptors as the example gives them: its hash algorithm, the
    // container's address and its 64 KiB size.
    const uint16_t exampleAlg[2] = {0x4, 0xB};
    for (int i = 0; i < 2; ++i) {
      size_t at = 0;
      while (at + kDescrAllocated + 4 <= heap.size() &&
             !(fuzz::GetLe(heap, at, 2) == exampleAlg[i] &&
               fuzz::GetLe(heap, at + kDescrAddress, 8) == kLogAddress[i] &&
               fuzz::GetLe(heap, at + kDescrAllocated, 4) == kMaxContainer)) {
        ++at;
      }
      if (at + kDescrAllocated + 4 > heap.size()) std::abort();
      b->descriptor[i] = at;
    }
    return b;
  }();
  return *base;
}

std::vector<uint8_t> Seed(uint8_t count, uint16_t alg0, const std::vector<uint8_t>& log0,
                          uint16_t alg1, const std::vector<uint8_t>& log1) {
  std::vector<uint8_t> seed{count};
  fuzz::PutLe(seed, seed.size(), alg0, 2);
  fuzz::PutLe(seed, seed.size(), log0.size(), 4);
  fuzz::PutLe(seed, seed.size(), log0.size(), 2);
  fuzz::PutLe(seed, seed.size(), alg1, 2);
  fuzz::PutLe(seed, seed.size(), log1.size(), 4);
  seed.insert(seed.end(), log0.begin(), log0.end());
  seed.insert(seed.end(), log1.begin(), log1.end());
  return seed;
}

// One record of a SHA-1 log: PCRIndex, EventType, digest, EventDataSize, data.
void Sha1Record(std::vector<uint8_t>& log, uint32_t pcr, uint32_t type, uint8_t digest,
                const std::vector<uint8_t>& event) {
  fuzz::PutLe(log, log.size(), pcr, 4);
  fuzz::PutLe(log, log.size(), type, 4);
  log.insert(log.end(), 20, digest);
  fuzz::PutLe(log, log.size(), event.size(), 4);
  log.insert(log.end(), event.begin(), event.end());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    std::vector<uint8_t> sha1;
    Sha1Record(sha1, 17, 0x402, 0xA5, {1, 2, 3, 4});
    Sha1Record(sha1, 18, 0x403, 0x5A, {});
    // SHA-256 log: the 60-byte TCG_PCR_EVENT with the log descriptor, then
    // records with 32-byte digests.
    std::vector<uint8_t> sha256(60, 0);
    fuzz::PutLe(sha256, 4, 3, 4);  // EV_NO_ACTION
    fuzz::PutLe(sha256, 28, 28, 4);
    // The program never checks the signature; any 16 bytes do.
    const char signature[] = "Event Container";
    std::copy(signature, signature + 16, sha256.begin() + 32);
    fuzz::PutLe(sha256, 48, 1, 4);
    fuzz::PutLe(sha256, 52, 0xB, 4);
    fuzz::PutLe(sha256, 56, 32, 4);
    fuzz::PutLe(sha256, sha256.size(), 17, 4);
    fuzz::PutLe(sha256, sha256.size(), 0x402, 4);
    sha256.insert(sha256.end(), 32, 0x11);
    fuzz::PutLe(sha256, sha256.size(), 2, 4);
    sha256.insert(sha256.end(), {0xAB, 0xCD});
    fuzz::WriteSeed(folder, "sha1-and-sha256", Seed(2, 0x4, sha1, 0xB, sha256));
    fuzz::WriteSeed(folder, "sha256-only", Seed(1, 0xB, sha256, 0x4, {}));
    fuzz::WriteSeed(folder, "empty", Seed(2, 0x4, {}, 0xB, {}));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 2 * kMaxContainer + 32) return -1;
  fuzz::InputReader input(data, size);
  const Base& base = TheBase();
  sim::Profile profile = base.profile;
  std::vector<uint8_t>& heap = fuzz::RegionNamed(profile, "qel-heap").Bytes;

  uint8_t count = static_cast<uint8_t>(input.Take(1));
  uint16_t alg[2];
  uint32_t next[2];
  alg[0] = static_cast<uint16_t>(input.Take(2));
  next[0] = static_cast<uint32_t>(input.Take(4));
  size_t size0 = static_cast<size_t>(input.Take(2));
  alg[1] = static_cast<uint16_t>(input.Take(2));
  next[1] = static_cast<uint32_t>(input.Take(4));
  std::vector<uint8_t> log[2];
  log[0] = input.TakeBytes(size0);
  log[1] = input.TakeBytes(kMaxContainer);

  fuzz::PutLe(heap, base.descriptor[0] - 4, count, 4);
  std::vector<sim::MemoryRegion> containers;
  for (int i = 0; i < 2; ++i) {
    size_t at = base.descriptor[i];
    fuzz::PutLe(heap, at, alg[i], 2);
    fuzz::PutLe(heap, at + kDescrAllocated, log[i].size(), 4);
    fuzz::PutLe(heap, at + kDescrNext, next[i], 4);
    if (!log[i].empty()) {
      sim::MemoryRegion region;
      region.Name = "event-log-" + std::to_string(i);
      region.Base = kLogAddress[i];
      region.Bytes = std::move(log[i]);
      containers.push_back(std::move(region));
    }
  }
  for (sim::MemoryRegion& region : containers) profile.Memory.push_back(std::move(region));
  std::sort(profile.Memory.begin(), profile.Memory.end(),
            [](const sim::MemoryRegion& a, const sim::MemoryRegion& b) { return a.Base < b.Base; });
  sim::SimPlatform platform(std::move(profile));
  fuzz::RunAndCheck(platform, std::vector<std::string>{"-c:T"});
  return 0;
}
