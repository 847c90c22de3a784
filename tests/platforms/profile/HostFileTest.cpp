/*
 * Pins down how OneLine escapes text for display and how the loader reports a NUL in a source
 * name, comparing the exact text that comes out.
 */
#include <gtest/gtest.h>

#include <string>

#include "platforms/profile/HostFile.h"
#include "platforms/profile/Profile.h"

namespace q64::sim {
namespace {

TEST(OneLine, EscapesWhatWouldBreakTheLineOrReachTheTerminal) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"fs0:\\sinit.bin", "fs0:\\sinit.bin"},
      {"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 \xE2\x82\xAC"},  // text stays as it is
      {"x\x1B[2J", "x\\x1B[2J"},
      {"a\nb\rc\x7F", "a\\x0Ab\\x0Dc\\x7F"},
      {"a\xC2\x85z", "a\\u0085z"},            // NEL, a C1 control
      {"a\xE2\x80\xA8z", "a\\u2028z"},        // LINE SEPARATOR
      {"a\xE2\x80\xA9z", "a\\u2029z"},        // PARAGRAPH SEPARATOR
      {"a\xE2\x80\xAAz", "a\xE2\x80\xAAz"},   // U+202A is text
      {"a\xFFz", "a\\xFFz"},
  };
  for (const Case& c : cases) EXPECT_EQ(OneLine(c.text), c.shown) << c.shown;
}

TEST(ProfileSource, ANulInsideTheNameIsAnError) {
  try {
    // The C++ literal holds a backslash and a zero, which YAML turns into a NUL inside double
    // quotes. A real NUL in the literal would cut the text short before the parser saw it.
    LoadProfileText("format: 1\nfiles:\n  - name: a\n    source: \"module.bin\\0.txt\"\n",
                    "p.yaml", "");
    FAIL() << "loaded";
  } catch (const ProfileError& e) {
    EXPECT_EQ(e.Line(), 4);
    EXPECT_EQ(e.Problem(), "a source name holds a NUL character");
  }
}

}  // namespace
}  // namespace q64::sim
