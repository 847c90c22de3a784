// The DMA-remapping checks, called directly on a copy of the fuzz bytes:
//
//   u8 MCH family | u8 flags | u64 engine base 0, 1, 2 | the DMAR table
//
// Flags: bit 0 MCHBAR is disabled; bits 1 and 2 graphics functions 0 and 1
// exist. The engine bases are what the chipset registers say the DRHDs
// must hold, by position (the family picks the registers). The table's
// copy is exactly as long as the bytes given, whatever its Length says.
#include <cstring>

#include "acpi/Dmar.h"
#include "fuzz/MiniPlatform.h"
#include "report/ResultBits.h"

namespace {

using namespace q64;

constexpr uint64_t kMchBar = 0xFED10000;
constexpr size_t kMchBarSize = 0x6000;
constexpr size_t kHeader = 2 + 3 * 8;
constexpr size_t kMaxTable = 0x10000;

// The registers that hold each position's base, by family group.
constexpr uint64_t kFamily1Registers[3] = {0xD40, 0xD00, 0xDC0};
constexpr uint64_t kLaterRegisters[2] = {0x5400, 0x5410};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader || size > kHeader + kMaxTable) return -1;
  fuzz::InputBytes input(data, size);
  ChipsetIdentity chipset{};
  chipset.MchFamily = input.Take(1);
  const uint8_t flags = static_cast<uint8_t>(input.Take(1));
  uint64_t bases[3];
  for (uint64_t& base : bases) base = input.Take(8);
  chipset.MchBar = kMchBar;
  chipset.ImcRemapBar = bases[0];

  static uint8_t mchBar[kMchBarSize];
  for (int i = 0; i < 3; ++i) std::memcpy(mchBar + kFamily1Registers[i], &bases[i], 8);
  for (int i = 0; i < 2; ++i) std::memcpy(mchBar + kLaterRegisters[i], &bases[i], 8);

  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();
  platform.Map(kMchBar, mchBar, sizeof mchBar);
  if ((flags & 2) != 0) platform.SetPci(0, 2, 0, 0, 0x01628086);
  if ((flags & 4) != 0) platform.SetPci(0, 2, 1, 0, 0x01628086);

  // The copy the program would own, exactly as long as the table given.
  std::pair<const uint8_t*, size_t> table = input.TakeBytes(kMaxTable);
  DmarCopy dmar{nullptr, static_cast<uint32_t>(table.second)};
  if (table.second != 0) {
    dmar.Table = static_cast<uint8_t*>(platform.AllocateBuffer(table.second));
    std::memcpy(dmar.Table, table.first, table.second);
  }
  CheckResults results{};
  if ((flags & 1) != 0) results.Warnings |= kWarnMchDisabled;
  CheckDmar(platform, dmar, chipset, results);
  ReleaseDmar(platform, dmar);
  platform.CheckPoolEmpty("after the DMAR checks");
  return 0;
}
