/*
 * Gives the ACM tests simulated platforms that hold chosen modules, and expected values to compare
 * results with. Modules go into a minimal profile as flash contents or shell files, and the
 * platform is built from that profile. For digests, ModuleHashMessage picks out the hashed bytes
 * and OpensslSha256 passes them to the external command through a temporary file.
 */
#include "acm/AcmTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platforms/profile/Profile.h"

namespace q64::test {

std::unique_ptr<sim::SimPlatform> MakeAcmPlatform(
    const std::vector<std::pair<uint64_t, Module>>& flash,
    const std::vector<std::pair<std::u16string, Module>>& files) {
  sim::Profile profile = sim::LoadProfileText("format: 1\n", "<test>", "");
  for (const auto& [address, bytes] : flash) {
    profile.Flash.Modules.push_back(sim::FlashModule{address, bytes, 0});
  }
  // Puts the modules in address order, so callers may list them in any order.
  std::sort(profile.Flash.Modules.begin(), profile.Flash.Modules.end(),
            [](const sim::FlashModule& a, const sim::FlashModule& b) { return a.Address < b.Address; });
  for (const auto& [name, bytes] : files) {
    sim::ShellFile file;
    file.Name = name;
    file.Data = bytes;
    profile.Files.push_back(file);
  }
  auto platform = std::make_unique<sim::SimPlatform>(std::move(profile));
  platform->LocateTextOutput();
  return platform;
}

std::array<uint8_t, 32> OpensslSha256(const std::vector<uint8_t>& bytes) {
  std::array<uint8_t, 32> digest{};
  // The process ID in the name keeps test processes running at the same time from overwriting each
  // other's input.
  std::string path = (std::filesystem::path(::testing::TempDir()) /
                      ("q64-digest-" + std::to_string(getpid()) + ".bin"))
                         .string();
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // openssl opens the file.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  std::string command = "openssl dgst -sha256 -binary '" + path + "'";
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return digest;
  size_t got = fread(digest.data(), 1, digest.size(), pipe);
  // popen succeeds once the shell starts, so a missing or failing openssl shows up only in this
  // exit status.
  EXPECT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(got, digest.size()) << command;
  std::filesystem::remove(path);
  return digest;
}

std::vector<uint8_t> ModuleHashMessage(const Module& module, uint64_t table) {
  // The size field is little-endian in 4-byte units: bytes 40 02 00 00 give 0x240, or 0x900 bytes.
  // The cast keeps a top byte of 0x80 or more out of the sign bit.
  uint64_t size = static_cast<uint64_t>(module[0x18] | module[0x19] << 8 | module[0x1A] << 16 |
                                        static_cast<uint32_t>(module[0x1B]) << 24) *
                  4;
  std::vector<uint8_t> message(module.begin(), module.begin() + 0x80);
  message.insert(message.end(), module.begin() + table, module.begin() + size);
  return message;
}

std::string HexDump(const uint8_t* bytes, size_t length) {
  std::string out;
  // Holds two digits, a space and the terminating zero.
  char cell[4];
  for (size_t i = 0; i < length; ++i) {
    // At i = 16 both conditions hold, so a full line that is followed by another ends in two
    // spaces, while the last line ends in one.
    if (i > 0 && i % 8 == 0) out += " ";
    if (i > 0 && i % 16 == 0) out += "\n";
    std::snprintf(cell, sizeof cell, "%02X ", bytes[i]);
    out += cell;
  }
  return out + "\n";
}

}  // namespace q64::test
