#include "platforms/profile/ProfileSmbios.h"

#include <string>
#include <vector>

#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint64_t kDefaultAddress = 0x7AF00000;
constexpr uint64_t kTableOffset = 0x20;  // the table follows the entry point
constexpr size_t kStringMax = 64;        // what the profile may give per string

void Put(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint8_t Checksum(const Bytes& bytes, size_t first, size_t end) {
  uint8_t sum = 0;
  for (size_t i = first; i < end; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
  return static_cast<uint8_t>(0x100 - sum);
}

// The UUID in its text form, stored as SMBIOS 2.6 and later store it: the
// first three fields little-endian.
void PutUuid(Bytes& structure, size_t offset, YamlFields& fields, const yaml::Node& node,
             bool littleEndian) {
  const std::string text = node.IsScalar() ? node.Scalar() : std::string();
  uint8_t bytes[16];
  if (!ParseRegistryText(text, bytes)) {
    fields.Fail(node, "'uuid' must look like 4C4C4544-0051-3010-8052-B3C04F333432");
  }
  const size_t order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  for (size_t i = 0; i < 16; ++i) Put(structure, offset + i, bytes[littleEndian ? order[i] : i], 1);
}

// The type 1 structure and its strings; every string key is optional.
Bytes SystemStructure(YamlFields& system, bool uuidLittleEndian) {
  Bytes s(0x1B, 0);
  Put(s, 0, 1, 1);
  Put(s, 1, 0x1B, 1);
  Put(s, 2, 0x0001, 2);  // handle
  std::vector<std::string> strings;
  auto text = [&](const char* key, size_t field) {
    if (!system.Has(key)) return;
    yaml::Node node = system.Get(key);
    std::string value = node.IsScalar() ? node.Scalar() : std::string();
    if (value.empty() || value.size() > kStringMax) {
      system.Fail(node, std::string("'") + key + "' must hold 1 to 64 characters");
    }
    for (char c : value) {
      if (c < 0x20 || c > 0x7E) {
        system.Fail(node, std::string("'") + key + "' must be printable ASCII");
      }
    }
    strings.push_back(value);
    Put(s, field, strings.size(), 1);
  };
  text("manufacturer", 4);
  text("product-name", 5);
  text("version", 6);
  text("serial-number", 7);
  if (system.Has("uuid")) {
    yaml::Node node = system.Get("uuid");
    PutUuid(s, 8, system, node, uuidLittleEndian);
  }
  Put(s, 0x18, 6, 1);  // wake-up type: power switch
  text("sku-number", 0x19);
  text("family", 0x1A);
  system.Finish();
  for (const std::string& value : strings) {
    s.insert(s.end(), value.begin(), value.end());
    s.push_back(0);
  }
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

}  // namespace

void LoadSmbios(const yaml::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "smbios");
  const std::string entry = fields.Choice("entry-point", {"64-bit", "32-bit"}, "64-bit");
  const bool bits64 = entry == "64-bit";
  const uint64_t address = fields.Number("address", kDefaultAddress, 0x1000, 0xFFFF0000);
  if (address % 16 != 0) fields.Fail(fields.Get("address"), "'address' must be a multiple of 16");
  const uint64_t major = fields.Number("major", bits64 ? 3 : 2, 2, 255);
  const uint64_t minor = fields.Number("minor", bits64 ? 2 : 8, 0, 255);

  Bytes table;
  size_t largest = 6;  // the end-of-table structure
  if (yaml::Node system = fields.Get("system"); system.IsDefined()) {
    YamlFields systemFields(system, profile.Source, "smbios system");
    table = SystemStructure(systemFields, major > 2 || minor >= 6);
    largest = table.size();
  }
  // The end-of-table structure (type 127).
  const Bytes end = {127, 4, 0xFF, 0xFE, 0, 0};
  table.insert(table.end(), end.begin(), end.end());
  fields.Finish();

  const uint64_t tableAddress = address + kTableOffset;
  Bytes bytes(kTableOffset, 0);
  if (bits64) {
    const char* anchor = "_SM3_";
    for (size_t i = 0; i < 5; ++i) Put(bytes, i, static_cast<uint8_t>(anchor[i]), 1);
    Put(bytes, 6, 0x18, 1);
    Put(bytes, 7, major, 1);
    Put(bytes, 8, minor, 1);
    Put(bytes, 0x0A, 1, 1);  // entry point revision
    Put(bytes, 0x0C, table.size(), 4);
    Put(bytes, 0x10, tableAddress, 8);
    bytes[5] = Checksum(bytes, 0, 0x18);
  } else {
    const char* anchor = "_SM_";
    for (size_t i = 0; i < 4; ++i) Put(bytes, i, static_cast<uint8_t>(anchor[i]), 1);
    Put(bytes, 5, 0x1F, 1);
    Put(bytes, 6, major, 1);
    Put(bytes, 7, minor, 1);
    Put(bytes, 8, largest, 2);
    const char* dmi = "_DMI_";
    for (size_t i = 0; i < 5; ++i) Put(bytes, 0x10 + i, static_cast<uint8_t>(dmi[i]), 1);
    Put(bytes, 0x16, table.size(), 2);
    Put(bytes, 0x18, tableAddress, 4);
    Put(bytes, 0x1C, table.empty() ? 0 : 2, 2);
    bytes[0x15] = Checksum(bytes, 0x10, 0x1F);
    bytes[4] = Checksum(bytes, 0, 0x1F);
  }
  bytes.insert(bytes.end(), table.begin(), table.end());

  const uint64_t last = address + bytes.size() - 1;
  if (const MemoryRegion* other = FindOverlappingRegion(profile, address, last)) {
    fields.Fail(node, "the SMBIOS tables overlap the memory region at " + LineRef(other->Line));
  }
  fields.Charge(node, bytes.size(), "the SMBIOS tables");
  MemoryRegion region;
  region.Name = "smbios";
  region.Base = address;
  region.Bytes = std::move(bytes);
  region.Line = LineOf(node);
  profile.Memory.push_back(std::move(region));
  profile.ConfigTables.push_back(
      ConfigTableEntry{bits64 ? kSmbios3TableGuid : kSmbiosTableGuid, address});
}

}  // namespace q64::sim
