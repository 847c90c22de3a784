// The MADT walk that counts processors when no MP services protocol exists,
// called directly: the fuzz bytes are the whole table, found through the
// RSDP and XSDT. Its signature is kept, and its Length is the number of
// bytes given, which all lie in memory. The ILP's local APIC ID is 2. Same
// input as the madt target.
#include <cstring>

#include "acpi/Acpi.h"
#include "cpu/Processors.h"
#include "fuzz/MiniPlatform.h"

namespace {

using namespace q64;

constexpr uint64_t kRsdp = 0xE0000;
constexpr uint64_t kXsdt = 0x7AFE0000;
constexpr uint64_t kMadt = 0x7AFE1000;
constexpr uint64_t kApicBase = 0xFEE00000;
constexpr size_t kMaxTable = 0x1000;
constexpr uint8_t kIlpApicId = 2;

void Put(uint8_t* at, uint64_t value, unsigned width) { std::memcpy(at, &value, width); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxTable) return -1;
  static uint8_t rsdp[36], xsdt[44], apicId[4], madt[kMaxTable];
  std::memcpy(rsdp, "RSD PTR ", 8);
  rsdp[15] = 2;
  Put(rsdp + 24, kXsdt, 8);
  std::memcpy(xsdt, "XSDT", 4);
  Put(xsdt + 4, sizeof xsdt, 4);
  Put(xsdt + 36, kMadt, 8);
  Put(apicId, static_cast<uint32_t>(kIlpApicId) << 24, 4);

  size_t length = size < 8 ? 8 : size;
  std::memset(madt, 0, 8);
  if (size != 0) std::memcpy(madt, data, size);
  std::memcpy(madt, "APIC", 4);
  Put(madt + 4, length, 4);

  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  platform.Map(kRsdp, rsdp, sizeof rsdp);
  platform.Map(kXsdt, xsdt, sizeof xsdt);
  platform.Map(kMadt, madt, length);
  platform.Map(kApicBase + 0x20, apicId, sizeof apicId);
  platform.SetMsr(0x1B, kApicBase | 0x900);

  ProcessorTable table{};
  bool returned = platform.Guarded([&] { CollectProcessorsFromMadt(platform, table); });
  if (!returned) __builtin_trap();  // the table is there: the walk must not end the run
  // The ILP is one of the processors counted, or the first when none is.
  if (table.ProcessorCount != 0 ? table.IlpIndex >= table.ProcessorCount : table.IlpIndex != 0) {
    __builtin_trap();
  }
  return 0;
}
