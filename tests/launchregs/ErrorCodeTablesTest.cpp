// Every entry of the classic decoder's two message tables and every
// progress name, decoded one by one and compared with a fixture that lists
// the tables entry by entry: a swapped, shifted or dropped entry fails with
// its class and code.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>

#include "launchregs/LaunchRegisters.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

constexpr uint64_t kClasses = 0x12;
constexpr uint64_t kCodes = 32;
constexpr uint64_t kProgressCodes = 0x40;
const std::string kAbsent = "<null string>";

struct Fixture {
  std::map<std::pair<uint64_t, uint64_t>, std::string> A, B;  // (class, code) -> text
  std::map<uint64_t, std::string> Progress;
};

Fixture Load() {
  std::ifstream in(std::string(Q64_SOURCE_DIR) + "/tests/launchregs/error-code-tables.txt");
  EXPECT_TRUE(in.good());
  Fixture f;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t first = line.find('"');
    size_t last = line.rfind('"');
    std::string text = line.substr(first + 1, last - first - 1);
    std::istringstream fields(line.substr(0, first));
    std::string table, cls, code;
    fields >> table >> cls >> code;
    if (table == "progress") {
      f.Progress[std::stoull(cls, nullptr, 0)] = text;
    } else {
      auto& target = table == "A" ? f.A : f.B;
      target[{std::stoull(cls, nullptr, 0), std::stoull(code, nullptr, 0)}] = text;
    }
  }
  return f;
}

// The text after "= 0x<value> " on the decoded line that starts with label.
std::string TextOf(const std::string& transcript, const std::string& label) {
  size_t at = transcript.find(label);
  if (at == std::string::npos) return "(no line " + label + ")";
  size_t end = transcript.find('\n', at);
  std::string line = transcript.substr(at, end - at);
  size_t value = line.find("= 0x");
  size_t blank = line.find(' ', value + 4);
  return blank == std::string::npos ? "" : line.substr(blank + 1);
}

std::string Decoded(uint64_t family, uint64_t cls, uint64_t code, const std::string& label) {
  auto platform = test::MakePlatform();
  DecodeErrorCodeClassic(*platform, 1ull << 31 | code << 10 | cls << 4 | 1, family);
  return TextOf(test::Transcript(*platform), label);
}

TEST(DecodeErrorCodeClassic, EveryTableEntryMatchesTheFixture) {
  Fixture f = Load();
  ASSERT_FALSE(f.A.empty());
  ASSERT_FALSE(f.B.empty());
  const std::pair<uint64_t, const std::map<std::pair<uint64_t, uint64_t>, std::string>*> families[] =
      {{0, &f.A}, {1, &f.B}, {2, &f.B}};
  for (const auto& [family, table] : families) {
    for (uint64_t cls = 0; cls < kClasses; ++cls) {
      for (uint64_t code = 0; code < kCodes; ++code) {
        auto entry = table->find({cls, code});
        const std::string& expected = entry == table->end() ? kAbsent : entry->second;
        EXPECT_EQ(Decoded(family, cls, code, "[14:10]"), expected)
            << "family " << family << " class 0x" << std::hex << cls << " code " << std::dec
            << code;
      }
    }
  }
  // Classes past the tables have no entries at all.
  EXPECT_EQ(Decoded(0, 0x12, 1, "[14:10]"), kAbsent);
  EXPECT_EQ(Decoded(1, 0x3F, 0, "[14:10]"), kAbsent);
}

TEST(DecodeErrorCodeClassic, EveryProgressNameMatchesTheFixture) {
  Fixture f = Load();
  ASSERT_EQ(f.Progress.size(), kClasses);
  for (uint64_t family : {0, 1}) {
    for (uint64_t progress = 0; progress < kProgressCodes; ++progress) {
      auto name = f.Progress.find(progress);
      EXPECT_EQ(Decoded(family, progress, 0, "[9:4]"),
                name == f.Progress.end() ? kAbsent : name->second)
          << "family " << family << " progress 0x" << std::hex << progress;
    }
  }
}

}  // namespace
}  // namespace q64
