// SMBIOS bytes for tests: structures, a System Information formatted area
// and both kinds of entry point with their checksums (DSP0134 5.2, 6.1).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace q64::test {

// A structure: type, formatted area (after the 4-byte header) and strings.
std::vector<uint8_t> Structure(uint8_t type, const std::vector<uint8_t>& formatted,
                               const std::vector<std::string>& strings);

// A type 1 formatted area of SMBIOS 2.4 and later: strings 1 to 4 for
// manufacturer, product, version and serial, the UUID, wake-up, SKU 5 and
// family 6.
std::vector<uint8_t> SystemArea(const std::vector<uint8_t>& uuid);

// A 64-bit ("_SM3_") entry point, 0x18 bytes.
std::vector<uint8_t> Entry64(uint64_t tableLength, uint64_t tableAddress, uint8_t major = 3,
                             uint8_t minor = 3);
// A 32-bit ("_SM_" with "_DMI_") entry point, 0x1F bytes.
std::vector<uint8_t> Entry32(uint64_t tableLength, uint64_t tableAddress, uint8_t major,
                             uint8_t minor);

}  // namespace q64::test
