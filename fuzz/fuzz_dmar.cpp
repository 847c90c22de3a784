// The DMA-remapping checks: the fuzz bytes are the whole DMAR table of the
// reference platform, in its place among the ACPI tables. Its signature is
// kept and its Length is the number of bytes given; the tables area ends
// where the table does, so any read past Length is a read of memory no
// region covers.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr size_t kMaxTable = 0x10000;
constexpr size_t kHeader = 8;  // signature and Length

// Where the DMAR starts in a profile's tables area, and its Length; aborts
// when the profile has none.
size_t FindDmar(const sim::Profile& profile, size_t* length) {
  sim::Profile copy = profile;
  const std::vector<uint8_t>& area = fuzz::RegionNamed(copy, "acpi-tables").Bytes;
  const uint8_t dmar[] = {'D', 'M', 'A', 'R'};
  auto at = std::search(area.begin(), area.end(), dmar, dmar + 4);
  if (at == area.end()) std::abort();
  size_t offset = static_cast<size_t>(at - area.begin());
  *length = fuzz::GetLe(area, offset + 4, 4);
  if (*length < kHeader || *length > area.size() - offset) std::abort();
  return offset;
}

struct Base {
  sim::Profile profile;
  size_t dmar;  // the table's offset in the tables area
};

const Base& TheBase() {
  static const Base* base = [] {
    auto* b = new Base{sim::LoadReferenceProfile(), 0};
    size_t length = 0;
    b->dmar = FindDmar(b->profile, &length);
    // The DMAR is the last table, so the area can end with the fuzz bytes.
    if (fuzz::RegionNamed(b->profile, "acpi-tables").Bytes.size() - b->dmar - length >= 16) {
      std::abort();
    }
    return b;
  }();
  return *base;
}

std::vector<uint8_t> DmarOf(const sim::Profile& profile) {
  sim::Profile copy = profile;
  size_t length = 0;
  size_t offset = FindDmar(copy, &length);
  const std::vector<uint8_t>& area = fuzz::RegionNamed(copy, "acpi-tables").Bytes;
  return std::vector<uint8_t>(area.begin() + offset, area.begin() + offset + length);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "reference", DmarOf(sim::LoadReferenceProfile()));
    for (const char* name : {"q35-iommu", "dmar-errors", "dmar-malformed"}) {
      std::string path = std::string(Q64_SOURCE_DIR "/tests/scenarios/") + name + "/profile.yaml";
      fuzz::WriteSeed(folder, name, DmarOf(sim::LoadProfileFile(path)));
    }
    for (const char* name : {"classic-error"}) {
      std::string path = std::string(Q64_SOURCE_DIR "/examples/") + name + ".yaml";
      fuzz::WriteSeed(folder, std::string("example-") + name, DmarOf(sim::LoadProfileFile(path)));
    }
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxTable) return -1;
  const Base& base = TheBase();
  sim::Profile profile = base.profile;
  std::vector<uint8_t> table(data, data + size);
  if (table.size() < kHeader) table.resize(kHeader);
  table[0] = 'D', table[1] = 'M', table[2] = 'A', table[3] = 'R';
  fuzz::PutLe(table, 4, table.size(), 4);
  std::vector<uint8_t>& area = fuzz::RegionNamed(profile, "acpi-tables").Bytes;
  area.resize(base.dmar);
  area.insert(area.end(), table.begin(), table.end());
  sim::SimPlatform platform(std::move(profile));
  fuzz::RunAndCheck(platform, std::vector<std::string>{"-c:A"});
  return 0;
}
