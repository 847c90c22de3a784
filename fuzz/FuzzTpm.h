// TPM response fuzzing: the fuzz input is a list of responses, each a
// little-endian 16-bit length and that many bytes, that replace the chip's
// answers to the program's commands one after another, whatever path the
// commands take (TIS FIFO, TCG, TCG2). A length of 0xFFFF keeps the chip's
// own answer; once the list ends the chip answers as its profile says.
#pragma once

#include <string>
#include <vector>

#include "fuzz/FuzzHarness.h"

namespace q64::fuzz {

constexpr uint16_t kKeepResponse = 0xFFFF;

inline void RunWithResponses(sim::Profile profile, const std::vector<std::string>& args,
                             const uint8_t* data, size_t size) {
  sim::SimPlatform platform(std::move(profile));
  InputReader input(data, size);
  platform.Tpm().Chip().SetResponseFilter(
      [&input](const std::vector<uint8_t>&, std::vector<uint8_t>& response) {
        if (input.Left() < 2) return;
        uint64_t length = input.Take(2);
        if (length == kKeepResponse) return;
        response = input.TakeBytes(length);
      });
  RunAndCheck(platform, args);
}

// A seed that replays the chip's own answers of a run, so mutations start
// from responses the program accepts.
inline std::vector<uint8_t> RecordResponses(sim::Profile profile,
                                            const std::vector<std::string>& args) {
  sim::SimPlatform platform(std::move(profile));
  std::vector<uint8_t> seed;
  platform.Tpm().Chip().SetResponseFilter(
      [&seed](const std::vector<uint8_t>&, std::vector<uint8_t>& response) {
        PutLe(seed, seed.size(), response.size(), 2);
        seed.insert(seed.end(), response.begin(), response.end());
      });
  RunAndCheck(platform, args);
  return seed;
}

}  // namespace q64::fuzz
