// The MADT walk that counts processors when no MP services protocol exists:
// the fuzz bytes are the whole table. Its signature is kept, and its Length
// is the number of bytes given, which all lie in memory.
#include <algorithm>
#include <cstdlib>

#include "fuzz/FuzzHarness.h"

namespace {

using namespace q64;

constexpr size_t kRoom = 0x1000;
constexpr size_t kHeader = 44;  // the common header, then the local APIC address and flags

// The reference platform without MP services, its MADT last in the tables
// area with room for a table of up to 4 KiB.
const char kBase[] = R"(format: 1
base: reference
firmware:
  mp-services: none
acpi:
  base: 0x7AFE0000
  rsdp: {location: bios, address: 0xF0000, revision: 2}
  tables:
    - signature: DMAR
      host-address-width: 38
      flags: 1
      structures:
        hex: '00 00 10 00 01 00 00 00  00 10 D9 FE 00 00 00 00'
    - hex: '41 50 49 43'
      size: 0x1000
)";

struct Base {
  sim::Profile profile;
  size_t madt;  // the table's offset in the tables area
};

const Base& TheBase() {
  static const Base* base = [] {
    auto* b = new Base{fuzz::LoadBase(kBase), 0};
    const std::vector<uint8_t>& area = fuzz::RegionNamed(b->profile, "acpi-tables").Bytes;
    const uint8_t apic[] = {'A', 'P', 'I', 'C'};
    auto at = std::search(area.begin(), area.end(), apic, apic + 4);
    if (at == area.end() || area.end() - at < static_cast<long>(kRoom)) std::abort();
    b->madt = static_cast<size_t>(at - area.begin());
    return b;
  }();
  return *base;
}

std::vector<uint8_t> Madt(const std::vector<std::vector<uint8_t>>& structures) {
  std::vector<uint8_t> table(kHeader, 0);
  fuzz::PutLe(table, 36, 0xFEE00000, 4);
  fuzz::PutLe(table, 40, 1, 4);
  for (const auto& s : structures) table.insert(table.end(), s.begin(), s.end());
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* folder = fuzz::SeedFolder()) {
    fuzz::WriteSeed(folder, "four-processors",
                    Madt({{0, 8, 0, 0, 1, 0, 0, 0},
                          {0, 8, 1, 1, 1, 0, 0, 0},
                          {0, 8, 2, 2, 1, 0, 0, 0},
                          {0, 8, 3, 3, 0, 0, 0, 0}}));
    fuzz::WriteSeed(folder, "io-apic-and-x2apic",
                    Madt({{1, 12, 0, 0, 0, 0, 0xC0, 0xFE, 0, 0, 0, 0},
                          {9, 16, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
                          {0, 8, 0, 0, 1, 0, 0, 0}}));
    fuzz::WriteSeed(folder, "zero-length-structure", Madt({{0, 0}}));
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kRoom) return -1;
  const Base& base = TheBase();
  sim::Profile profile = base.profile;
  std::vector<uint8_t> table(data, data + size);
  if (table.size() < 8) table.resize(8);
  table[0] = 'A', table[1] = 'P', table[2] = 'I', table[3] = 'C';
  fuzz::PutLe(table, 4, table.size(), 4);
  std::vector<uint8_t>& area = fuzz::RegionNamed(profile, "acpi-tables").Bytes;
  std::fill(area.begin() + base.madt, area.begin() + base.madt + kRoom, 0);
  std::copy(table.begin(), table.end(), area.begin() + base.madt);
  sim::SimPlatform platform(std::move(profile));
  fuzz::RunAndCheck(platform, std::vector<std::string>{"-c:P"});
  return 0;
}
