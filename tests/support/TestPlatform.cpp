/*
 * Thin glue between test cases and the simulator: YAML text becomes a platform, a run's console
 * events become a transcript, and byte vectors become profile text that MakePlatform can load. The
 * helpers share no state, so a platform carries over only what earlier runs left in it.
 */
#include "support/TestPlatform.h"

#include <cctype>
#include <cstdio>

#include "platforms/profile/Transcript.h"

namespace q64::test {

std::unique_ptr<sim::SimPlatform> MakePlatform(const std::string& yaml) {
  return std::make_unique<sim::SimPlatform>(sim::LoadProfileText(yaml, "<test>", ""));
}

sim::RunResult RunProgram(sim::SimPlatform& platform, const std::vector<std::string>& args) {
  std::vector<std::u16string> argv{u"QUORLIN64.efi"};
  for (const std::string& arg : args) argv.push_back(sim::Ucs2FromUtf8(arg));
  return platform.Run(argv, kTestStamp);
}

std::string Transcript(const sim::SimPlatform& platform) {
  return sim::RenderTranscript(platform.ConsoleEvents());
}

std::string YamlHex(const std::vector<uint8_t>& bytes) {
  std::string hex;
  char pair[4];
  for (uint8_t b : bytes) {
    std::snprintf(pair, sizeof pair, "%02X ", b);
    hex += pair;
  }
  return hex;
}

std::string MemoryRegionYaml(uint64_t base, const std::vector<uint8_t>& bytes) {
  char head[64];
  std::snprintf(head, sizeof head, "  - base: 0x%llX\n", static_cast<unsigned long long>(base));
  return std::string(head) + "    hex: '" + YamlHex(bytes) + "'\n";
}

// Writing past the end fills any gap with zeros: 0x1234 at offset 2, width 2, turns an empty
// vector into 00 00 34 12. width must not exceed 8, the bytes value has.
void PutLe(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width) {
  if (bytes.size() < at + width) bytes.resize(at + width, 0);
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string FolderTestName(const std::string& folderName) {
  std::string name = folderName;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

}  // namespace q64::test
