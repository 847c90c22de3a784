// Platforms with modules in flash or in shell files, and digests computed
// by the openssl command, independently of the code under test.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platforms/profile/AcmBuilder.h"
#include "platforms/sim/SimPlatform.h"

namespace q64::test {

using Module = std::vector<uint8_t>;

// A default platform whose flash holds the given modules at the given
// addresses, and whose shell offers the given files.
std::unique_ptr<sim::SimPlatform> MakeAcmPlatform(
    const std::vector<std::pair<uint64_t, Module>>& flash,
    const std::vector<std::pair<std::u16string, Module>>& files = {});

// SHA-256 of bytes as `openssl dgst -sha256` computes it.
std::array<uint8_t, 32> OpensslSha256(const std::vector<uint8_t>& bytes);

// The module hash message: bytes 0..0x7F and table..Size x 4 - 1, for the
// information table at the given offset.
std::vector<uint8_t> ModuleHashMessage(const Module& module, uint64_t table = 0x4C0);

// "XX XX ... " lines as PrintHexBytes prints them.
std::string HexDump(const uint8_t* bytes, size_t length);

}  // namespace q64::test
