/*
 * Checks how FormatText expands a 16-bit format string into a caller's buffer, and how much text
 * ConsolePrint lets through in one call. The Format helper supplies the buffer and trims it to the
 * returned count, so each test compares a whole string. A table covers the conversions, widths and
 * line ends. The tests after it work around the print limit, where a line end needs two places and
 * padding can ask for more than the buffer holds.
 */
#include "report/Format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Transcript.h"
#include "report/Console.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// The buffer starts out full of question marks, so a returned count larger than what was really
// written shows up as stray marks in the comparison. The default capacity is the limit that
// console printing works under.
std::u16string Format(const char16_t* format, const std::vector<PrintArg>& args,
                      size_t capacity = kPrintLimit) {
  std::u16string out(capacity, u'?');
  size_t n = FormatText(out.data(), capacity, format, args.data(), args.size());
  out.resize(n);
  return out;
}

struct FormatCase {
  const char* name;
  const char16_t* format;
  std::vector<PrintArg> args;
  std::u16string expected;
};

TEST(FormatText, ConversionsAndWidths) {
  const char16_t kText[] = u"abc";
  // A plain number prints its low 32 bits: 0x100000005 gives 5 under %d. A Whole with any high bit
  // set prints all 64, so the same value gives 4294967301. A Whole that fits 32 bits behaves like
  // a plain number, which is why 0xFFFFFFFF is still -1. Widths are minimums and never shorten a
  // value.
  const std::vector<FormatCase> cases = {
      {"plain", u"plain", {}, u"plain"},
      {"string", u"<%s>", {kText}, u"<abc>"},
      {"null string", u"<%s>", {nullptr}, u"<<null string>>"},
      {"char", u"(%c)", {u'x'}, u"(x)"},
      {"NUL char prints nothing", u"(%c%c)", {0, u'y'}, u"(y)"},
      {"decimal", u"%d", {1234}, u"1234"},
      {"negative decimal", u"%d", {-42}, u"-42"},
      {"decimal of 32-bit all ones", u"%d", {0xFFFFFFFFu}, u"-1"},
      {"zero-padded decimal 2", u"%02d", {7}, u"07"},
      {"zero-padded decimal 4", u"%04d", {42}, u"0042"},
      {"upper hex", u"%X", {0xBEEFu}, u"BEEF"},
      {"lower hex", u"%x", {0xBEEFu}, u"beef"},
      {"%02X", u"%02X", {0x5}, u"05"},
      {"%04X", u"%04X", {0xAB}, u"00AB"},
      {"%08X", u"%08X", {0x1234}, u"00001234"},
      {"%02x", u"%02x", {0xA}, u"0a"},
      {"%04x", u"%04x", {0xAB}, u"00ab"},
      {"%08x", u"%08x", {0xABCDEFu}, u"00abcdef"},
      {"width narrower than value", u"%02X", {0x12345}, u"12345"},
      {"%0X without width", u"%0X", {0x1F}, u"1F"},
      {"64-bit value prints low 32 bits", u"%X", {0x123456789ABCDEF0ull}, u"9ABCDEF0"},
      {"64-bit value, decimal", u"%d", {0x100000005ull}, u"5"},
      {"whole value with high half set, hex", u"0x%X", {Whole{0x37E000000ull}}, u"0x37E000000"},
      {"whole value with high half set, lower hex", u"%x", {Whole{0x100000000ull}}, u"100000000"},
      {"whole value with high half set, padded", u"%08X", {Whole{0x1FFull << 32}}, u"1FF00000000"},
      {"whole value with high half set, wider pad", u"%012X", {Whole{0x100000000ull}}, u"000100000000"},
      {"whole value with high half set, decimal", u"%d", {Whole{0x100000005ull}}, u"4294967301"},
      {"whole value of 32 bits prints as before", u"%08X", {Whole{0x7E000000ull}}, u"7E000000"},
      {"whole value of 32 bits, decimal as before", u"%d", {Whole{0xFFFFFFFFull}}, u"-1"},
      {"whole value, all 64 bits", u"%X", {Whole{~0ull}}, u"FFFFFFFFFFFFFFFF"},
      {"whole value, char takes 16 bits", u"(%c)", {Whole{(1ull << 32) | u'z'}}, u"(z)"},
      {"line end becomes CR LF", u"a\nb\n", {}, u"a\r\nb\r\n"},
      {"LF inside a %s argument stays bare", u"%s\n", {u"x\ny"}, u"x\ny\r\n"},
      {"percent sign", u"100%%", {}, u"100%"},
      {"missing argument", u"[%X][%s]", {}, u"[0][<null string>]"},
      {"several", u"%s v%d.%d.%d\n", {u"QUORLIN64", 1, 5, 10}, u"QUORLIN64 v1.5.10\r\n"},
  };
  for (const FormatCase& c : cases) {
    EXPECT_EQ(Format(c.format, c.args), c.expected) << c.name;
  }
}

TEST(FormatText, CutsAt320Characters) {
  std::u16string longText(400, u'x');
  std::vector<PrintArg> args{longText.c_str()};
  EXPECT_EQ(Format(u"%s", args), std::u16string(320, u'x'));

  // A line end is written whole or not at all.
  std::u16string almost(319, u'y');
  std::vector<PrintArg> args2{almost.c_str()};
  // After 319 characters one place is left, too few for CR LF. Output ends there, and the text
  // after the line end does not slip into the free place either.
  EXPECT_EQ(Format(u"%s\nmore", args2), almost);

  std::u16string exact(318, u'z');
  std::vector<PrintArg> args3{exact.c_str()};
  // Here 318 + 2 fills the 320 places exactly, so the line end is kept and only the text after it
  // is lost.
  EXPECT_EQ(Format(u"%s\nmore", args3), exact + u"\r\n");

  // Plain text of the format itself is cut the same way.
  std::u16string literal(400, u'w');
  EXPECT_EQ(Format(literal.c_str(), {}), std::u16string(320, u'w'));
  std::u16string literalAlmost = std::u16string(319, u'v') + u"\nmore";
  EXPECT_EQ(Format(literalAlmost.c_str(), {}), std::u16string(319, u'v'));

  // Padding respects the cut too: a huge width never writes past the buffer.
  std::u16string padded = Format(u"%0999X", {{1}}, 16);
  // Width 999 puts 998 zeros before the digit, so a 16-character buffer holds nothing but padding
  // and the 1 is never reached.
  EXPECT_EQ(padded, std::u16string(16, u'0'));
}

TEST(ConsolePrint, WritesAtMost320CharactersPerCall) {
  auto platform = test::MakePlatform();
  std::u16string longText(1000, u'q');
  // The two arguments ask for 2000 characters. The single event expected below shows that the
  // surplus is dropped, not carried over into a second write.
  ConsolePrint(*platform, u"%s%s", longText.c_str(), longText.c_str());
  ASSERT_EQ(platform->ConsoleEvents().size(), 1u);
  EXPECT_EQ(platform->ConsoleEvents()[0].text.size(), kPrintLimit);
}

}  // namespace
}  // namespace q64
