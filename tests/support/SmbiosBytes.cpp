/*
 * Builds raw SMBIOS structures and entry points as byte vectors. SystemArea yields a formatted
 * area without a header, which Structure then wraps with header and strings. The entry point
 * builders take the finished table's length and address, and compute their checksums last, once
 * the bytes these cover are final.
 */
#include "tests/support/SmbiosBytes.h"

#include "tests/support/TestPlatform.h"

namespace q64::test {

using Bytes = std::vector<uint8_t>;

namespace {

// The byte that makes bytes [first, end) of e sum to zero, at offset at.
void Checksum(Bytes& e, size_t first, size_t end, size_t at) {
  uint8_t sum = 0;
  // Cleared first so that an old value cannot enter the sum. A sum of 0 gives 0x100, which the
  // cast below turns into 0.
  e[at] = 0;
  for (size_t i = first; i < end; ++i) sum = static_cast<uint8_t>(sum + e[i]);
  e[at] = static_cast<uint8_t>(0x100 - sum);
}

}  // namespace

Bytes Structure(uint8_t type, const Bytes& formatted, const std::vector<std::string>& strings) {
  // The length byte counts the header and formatted area but not the strings, so more than 251
  // formatted bytes would wrap it.
  Bytes s = {type, static_cast<uint8_t>(4 + formatted.size()), 0x34, 0x12};
  s.insert(s.end(), formatted.begin(), formatted.end());
  for (const std::string& text : strings) {
    s.insert(s.end(), text.begin(), text.end());
    s.push_back(0);
  }
  // Without strings the set still ends in two zero bytes: this one and the next.
  if (strings.empty()) s.push_back(0);
  s.push_back(0);
  return s;
}

Bytes SystemArea(const Bytes& uuid) {
  Bytes f = {1, 2, 3, 4};
  f.insert(f.end(), uuid.begin(), uuid.end());
  f.push_back(6);
  f.push_back(5);
  f.push_back(6);
  return f;
}

Bytes Entry64(uint64_t tableLength, uint64_t tableAddress, uint8_t major, uint8_t minor) {
  Bytes e(0x18, 0);
  const char* anchor = "_SM3_";
  for (int i = 0; i < 5; ++i) e[i] = static_cast<uint8_t>(anchor[i]);
  e[6] = 0x18;
  e[7] = major;
  e[8] = minor;
  e[0x0A] = 1;
  PutLe(e, 0x0C, tableLength, 4);
  PutLe(e, 0x10, tableAddress, 8);
  Checksum(e, 0, e.size(), 5);
  return e;
}

Bytes Entry32(uint64_t tableLength, uint64_t tableAddress, uint8_t major, uint8_t minor) {
  Bytes e(0x1F, 0);
  const char* anchor = "_SM_";
  for (int i = 0; i < 4; ++i) e[i] = static_cast<uint8_t>(anchor[i]);
  e[5] = 0x1F;
  e[6] = major;
  e[7] = minor;
  const char* dmi = "_DMI_";
  for (int i = 0; i < 5; ++i) e[0x10 + i] = static_cast<uint8_t>(dmi[i]);
  PutLe(e, 0x16, tableLength, 2);
  PutLe(e, 0x18, tableAddress, 4);
  PutLe(e, 0x1C, 2, 2);
  Checksum(e, 0x10, 0x1F, 0x15);  // the "_DMI_" part's own, then the whole
  Checksum(e, 0, e.size(), 4);
  return e;
}

}  // namespace q64::test
