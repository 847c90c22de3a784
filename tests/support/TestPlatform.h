// Helpers for tests that run code on a simulated platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"

namespace q64::test {

// The build stamp every transcript is made with, so transcripts do not
// depend on when the program was built.
inline constexpr BuildStamp kTestStamp{"Oct  3 2014", "10:04:24"};

// A platform from profile YAML text (empty: every default).
std::unique_ptr<sim::SimPlatform> MakePlatform(const std::string& yaml = "format: 1\n");

// Runs the program with the given arguments (the program's name is added).
sim::RunResult RunProgram(sim::SimPlatform& platform, const std::vector<std::string>& args);

std::string Transcript(const sim::SimPlatform& platform);

// Bytes as a profile's `hex:` text: "AB CD ...", each byte followed by a space.
std::string YamlHex(const std::vector<uint8_t>& bytes);
// One `memory:` list item holding bytes at base.
std::string MemoryRegionYaml(uint64_t base, const std::vector<uint8_t>& bytes);
// value's low width bytes, little-endian, at offset at; bytes grows to hold them.
void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width);

// A parameterised test's name for a case folder: its name with every
// character other than a letter or digit made '_'.
std::string FolderTestName(const std::string& folderName);

}  // namespace q64::test
