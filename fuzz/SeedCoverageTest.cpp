// What the parse_pcr_eventlog seeds reach, with the target and its platform
// built as a plain test (no libFuzzer): every seed gets past OsSinitData's
// checks to the container, and the seeds together walk event records, both
// whole ones and one that reaches past the container.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/MiniPlatform.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace q64 {
namespace {

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(PcrEventLogSeeds, ReachTheWalk) {
  std::vector<std::filesystem::path> seeds;
  for (const auto& entry : std::filesystem::directory_iterator(Q64_SOURCE_DIR "/fuzz/corpus/parse_pcr_eventlog")) {
    seeds.push_back(entry.path());
  }
  std::sort(seeds.begin(), seeds.end());
  ASSERT_FALSE(seeds.empty());
  fuzz::MiniPlatform& platform = fuzz::FreshPlatform();  // the one the target resets
  platform.KeepConsole(true);
  size_t records = 0, pastTheEnd = 0;
  for (const auto& seed : seeds) {
    std::ifstream in(seed, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0) << seed;
    std::string text;
    for (char16_t c : platform.Console()) text += c < 0x80 ? static_cast<char>(c) : '?';
    EXPECT_NE(text.find("PCR Event Logs:"), std::string::npos) << seed << "\n" << text;
    records += Count(text, "pcrIndex ");
    pastTheEnd += Count(text, "reaches past the container");
  }
  EXPECT_GT(records, 0u);
  EXPECT_GT(pastTheEnd, 0u);
}

}  // namespace
}  // namespace q64
