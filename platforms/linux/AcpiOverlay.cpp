/*
 * Collects the table files of a folder and lays them out as one byte image behind an RSDP and an
 * RSDT. ReadAcpiTableFolder filters and sorts the files; the AcpiOverlay constructor takes such a
 * list and relies on the first table having a full 36-byte header. Offsets are settled before any
 * byte is written, because the root tables hold absolute addresses and their checksums cover them.
 */
#include "platforms/linux/AcpiOverlay.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "platforms/linux/LinuxFiles.h"

namespace q64::live {
namespace {

constexpr uint64_t kRsdpSize = 20;  // the ACPI 1.0 part
constexpr uint64_t kHeaderSize = 36;
constexpr uint64_t kAlignment = 16;
constexpr uint64_t kFourGiB = 1ull << 32;

// Masking works because kAlignment is a power of two: 20 gives 32, and 32 stays 32.
uint64_t AlignUp(uint64_t value) { return (value + kAlignment - 1) & ~(kAlignment - 1); }

void Put32(std::vector<uint8_t>& bytes, uint64_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The byte that makes the sum of bytes [first, first + length) zero.
void Checksum(std::vector<uint8_t>& bytes, uint64_t first, uint64_t length, uint64_t at) {
  // The checksum byte lies inside the summed range, so its old value must not count. A sum of 0x34
  // then stores 0xCC, and a sum of 0 stores 0x100 cut to 0.
  bytes[at] = 0;
  uint8_t sum = 0;
  for (uint64_t i = first; i < first + length; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  bytes[at] = static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

std::vector<AcpiTableFile> ReadAcpiTableFolder(const std::string& folder) {
  std::vector<AcpiTableFile> tables;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return tables;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name.size() < 4 || name == "DSDT" || name == "FACS") continue;
    std::string path = folder + "/" + name;
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    auto bytes = ReadBinaryFile(path);
    // A table shorter than its header is not one.
    if (!bytes || bytes->size() < kHeaderSize) continue;
    tables.push_back({name, std::move(*bytes)});
  }
  closedir(dir);
  // readdir promises no order; sorting keeps the layout, and the choice of the table whose OEM
  // fields are borrowed, the same from run to run.
  std::sort(tables.begin(), tables.end(),
            [](const AcpiTableFile& a, const AcpiTableFile& b) { return a.Name < b.Name; });
  return tables;
}

AcpiOverlay::AcpiOverlay(uint64_t rsdpAddress, const std::vector<AcpiTableFile>& tables) {
  if (tables.empty()) return;
  const uint64_t rsdt = AlignUp(kRsdpSize);
  // With three tables the RSDT starts at 32 and is 36 + 12 = 48 bytes long, so the first table
  // goes to offset 80.
  const uint64_t rsdtLength = kHeaderSize + 4 * tables.size();
  uint64_t end = AlignUp(rsdt + rsdtLength);
  std::vector<uint64_t> offsets;
  for (const AcpiTableFile& table : tables) {
    offsets.push_back(end);
    end = AlignUp(end + table.Bytes.size());
  }
  // The RSDT holds 32-bit addresses.
  if (rsdpAddress >= kFourGiB || end > kFourGiB - rsdpAddress) return;

  std::vector<uint8_t> bytes(end, 0);
  const std::vector<uint8_t>& first = tables.front().Bytes;
  // RSDP: signature, checksum, the OEM ID of the first table, revision 0.
  const char kRsdpSignature[] = "RSD PTR ";
  std::copy(kRsdpSignature, kRsdpSignature + 8, bytes.begin());
  std::copy(first.begin() + 10, first.begin() + 16, bytes.begin() + 9);
  bytes[15] = 0;
  Put32(bytes, 16, static_cast<uint32_t>(rsdpAddress + rsdt));
  Checksum(bytes, 0, kRsdpSize, 8);
  // RSDT header: the first table's OEM and creator fields.
  const char kRsdtSignature[] = "RSDT";
  std::copy(kRsdtSignature, kRsdtSignature + 4, bytes.begin() + rsdt);
  Put32(bytes, rsdt + 4, static_cast<uint32_t>(rsdtLength));
  bytes[rsdt + 8] = 1;
  std::copy(first.begin() + 10, first.begin() + kHeaderSize, bytes.begin() + rsdt + 10);
  for (size_t i = 0; i < tables.size(); ++i) {
    Put32(bytes, rsdt + kHeaderSize + 4 * i, static_cast<uint32_t>(rsdpAddress + offsets[i]));
    std::copy(tables[i].Bytes.begin(), tables[i].Bytes.end(), bytes.begin() + offsets[i]);
    placed_.emplace_back(tables[i].Name, rsdpAddress + offsets[i]);
  }
  // Has to follow the loop, since the sum covers the entries written there.
  Checksum(bytes, rsdt, rsdtLength, rsdt + 9);
  // Set last: after an early return bytes_ is still empty, so Active() stays false.
  base_ = rsdpAddress;
  bytes_ = std::move(bytes);
}

uint64_t AcpiOverlay::AddressOf(const std::string& name) const {
  for (const auto& [placedName, address] : placed_) {
    if (placedName == name) return address;
  }
  return 0;
}

}  // namespace q64::live
