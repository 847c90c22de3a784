// The PCR event log container that OsSinitData names after a launch with a
// TPM 1.2: the fuzz bytes are the whole container, and the memory that holds
// it is exactly as long. Its allocated size is the number of bytes given, so
// the program is told the truth about where the container ends and must not
// read past it; every other field is the input's.
#include <cstdlib>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr size_t kHeader = 44;  // up to and including the next record offset
constexpr size_t kAllocatedSize = 36;
constexpr size_t kMaxContainer = 0x10000;

const sim::Profile& Base() {
  static const sim::Profile* base = new sim::Profile(
      sim::LoadProfileFile(Q64_SOURCE_DIR "/examples/post-launch-tpm12-legacy.yaml"));
  return *base;
}

// The example's container up to its next record offset, where its last
// record ends.
std::vector<uint8_t> ContainerOf(const char* example) {
  sim::Profile profile = sim::LoadProfileFile(std::string(Q64_SOURCE_DIR "/examples/") + example);
  std::vector<uint8_t> container = fuzz::RegionNamed(profile, "pcr-event-log").Bytes;
  size_t next = fuzz::GetLe(container, 42, 2);
  if (next < kHeader || next > container.size()) std::abort();
  container.resize(next);
  return container;
}

// A container header followed by records of these data sizes (the last one
// may claim more than the container holds).
std::vector<uint8_t> WithRecords(const std::vector<uint32_t>& dataSizes, uint32_t claimed) {
  std::vector<uint8_t> c(kHeader, 0);
  const char signature[] = "QEL Event Container";
  for (size_t i = 0; i < sizeof signature; ++i) c[i] = static_cast<uint8_t>(signature[i]);
  c[32] = 1, c[34] = 1;
  fuzz::PutLe(c, 40, kHeader, 2);
  for (uint32_t dataSize : dataSizes) {
    size_t at = c.size();
    fuzz::PutLe(c, at, 17, 4);
    fuzz::PutLe(c, at + 4, 0x402, 4);
    fuzz::PutLe(c, at + 28, dataSize, 4);
    c.resize(at + 32 + dataSize, 0xA5);
  }
  if (claimed != 0) {
    size_t at = c.size();
    fuzz::PutLe(c, at + 4, 0x404, 4);
    fuzz::PutLe(c, at + 28, claimed, 4);
    c.resize(at + 40, 0x5A);
  }
  fuzz::PutLe(c, 42, c.size(), 2);
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "tpm12-legacy", ContainerOf("post-launch-tpm12-legacy.yaml"));
    fuzz::WriteSeed(folder, "tpm12-details", ContainerOf("post-launch-tpm12-details.yaml"));
    fuzz::WriteSeed(folder, "data-sizes", WithRecords({0, 2, 4, 5, 512, 513}, 0));
    fuzz::WriteSeed(folder, "data-past-the-end", WithRecords({20}, 0x1000));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxContainer) return -1;
  sim::Profile profile = Base();
  std::vector<uint8_t> container(data, data + size);
  // The header holds the allocated size itself, so a container is never
  // shorter than it.
  if (container.size() < kHeader) container.resize(kHeader);
  fuzz::PutLe(container, kAllocatedSize, container.size(), 4);
  fuzz::RegionNamed(profile, "pcr-event-log").Bytes = std::move(container);
  sim::SimPlatform platform(std::move(profile));
  fuzz::RunAndCheck(platform, std::vector<std::string>{"-c:T"});
  return 0;
}
