#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/record/ReportOptions.h"

namespace q64::record {
namespace {

TEST(ReportOptions, TakenOutBeforeTheParser) {
  struct Case {
    std::vector<std::u16string> args;  // after the program's name
    std::vector<std::u16string> kept;
    bool json;
    std::u16string file;
    bool exitVerdict;
  };
  const std::vector<Case> cases = {
      {{u"-c:A"}, {u"-c:A"}, false, u"", false},
      {{u"-c:A", u"-j:fs0:\\r.json"}, {u"-c:A"}, true, u"fs0:\\r.json", false},
      {{u"/J:a.json", u"-x"}, {}, true, u"a.json", true},
      {{u"-J:", u"/X"}, {}, true, u"", true},  // an empty name is the writer's to refuse
      {{u"-j:one", u"-j:two"}, {}, true, u"two", false},
      // Not these options: other letters, no colon, more after -x.
      {{u"-j", u"-jx", u"-xy", u"x", u"-a"},
       {u"-j", u"-jx", u"-xy", u"x", u"-a"},
       false,
       u"",
       false},
  };
  for (const Case& c : cases) {
    std::vector<const char16_t*> argv{u"QUORLIN64.efi"};
    for (const std::u16string& a : c.args) argv.push_back(a.c_str());
    std::vector<const char16_t*> kept(argv.size() + 1, u"garbage");
    ReportOptions options{};
    uint64_t count = TakeReportOptions(argv.size(), argv.data(), kept.data(), options);
    ASSERT_EQ(count, c.kept.size() + 1);
    EXPECT_EQ(std::u16string(kept[0]), u"QUORLIN64.efi");
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(std::u16string(kept[i + 1]), c.kept[i]);
    EXPECT_EQ(kept[count], nullptr);
    EXPECT_EQ(options.JsonGiven, c.json);
    if (c.json) EXPECT_EQ(std::u16string(options.JsonFileName), c.file);
    EXPECT_EQ(options.ExitStatusVerdict, c.exitVerdict);
  }
}

TEST(ReportOptions, TheProgramNameIsNeverAnOption) {
  std::vector<const char16_t*> argv{u"-x", u"-j:f"};
  ReportOptions options{};
  // In place, as the entry glue calls it on the vector it already filtered.
  uint64_t count = TakeReportOptions(argv.size(), argv.data(), argv.data(), options);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(std::u16string(argv[0]), u"-x");
  EXPECT_TRUE(options.JsonGiven);
  EXPECT_FALSE(options.ExitStatusVerdict);
}

}  // namespace
}  // namespace q64::record
