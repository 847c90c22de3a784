/*
 * Pins the exact text and colour changes that the report's print functions send to the console.
 * Each check prints to a fresh simulated platform, turns what that platform recorded into one
 * string and compares it whole. A change of layout, down to a single blank, therefore has to be
 * made in the expected strings too.
 */
#include "report/Console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platforms/profile/Transcript.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

std::unique_ptr<sim::SimPlatform> ColourPlatform() {
  auto platform = test::MakePlatform();
  platform->LocateTextOutput();
  return platform;
}

TEST(PrintSectionHeader, CentresTitleOddBlankLeft) {
  struct HeaderCase {
    const char16_t* title;
    std::string middle;
  };
  // Between the border stars lie 42 columns. QEL Registers has 13 characters and leaves 29 blanks,
  // 15 on the left and 14 on the right. The blank that ends WARNINGS counts as part of its title.
  const std::vector<HeaderCase> cases = {
      {u"WARNINGS ", "*                 WARNINGS                 *"},
      {u"QEL Registers", "*               QEL Registers              *"},
      {u"AC Module", "*                 AC Module                *"},
      {u"PCR17 & PCR18 Check", "*            PCR17 & PCR18 Check           *"},
      {u"TPM Information", "*              TPM Information             *"},
      {u"EVEN", "*                   EVEN                   *"},
  };
  const std::string stars(44, '*');
  for (const HeaderCase& c : cases) {
    auto platform = ColourPlatform();
    PrintSectionHeader(*platform, c.title, kEfiWhite);
    EXPECT_EQ(test::Transcript(*platform),
              "\n[[WHITE]]" + stars + "\n" + c.middle + "\n" + stars + "\n[[LIGHTGRAY]]")
        << sim::Utf8FromUcs2(c.title);
    EXPECT_EQ(c.middle.size(), 44u);
  }
}

// Byte values count up from 0 and wrap, so 256 bytes cover each value once. The indent is ignored
// unless indented is set.
std::string HexDump(size_t length, size_t indent, bool indented) {
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(i);
  auto platform = ColourPlatform();
  if (indented) {
    PrintHexBytesIndented(*platform, bytes.data(), bytes.size(), indent);
  } else {
    PrintHexBytes(*platform, bytes.data(), bytes.size());
  }
  return sim::ConsoleTextUtf8(platform->ConsoleEvents());
}

TEST(PrintHexBytes, LineLayout) {
  const std::string line1 = "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F ";
  struct DumpCase {
    size_t length;
    std::string expected;
  };
  // The extra blank after 8 bytes, and the blank and line break after 16, are written only when
  // another byte follows. So 16 bytes end in one blank, while 17 put two before the first break.
  const std::vector<DumpCase> cases = {
      {0, "\r\n"},
      {1, "00 \r\n"},
      {8, "00 01 02 03 04 05 06 07 \r\n"},
      {9, "00 01 02 03 04 05 06 07  08 \r\n"},
      {16, line1 + "\r\n"},
      {17, line1 + " \r\n10 \r\n"},
      {32, line1 + " \r\n10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F \r\n"},
  };
  for (const DumpCase& c : cases) {
    EXPECT_EQ(HexDump(c.length, 0, false), c.expected) << c.length;
  }
  EXPECT_EQ((line1 + " ").size(), 50u);
}

TEST(PrintHexBytesIndented, IndentsEveryLineButTheFirst) {
  const std::string line1 = "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  \r\n";
  const std::string line2 = "10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F  \r\n";
  // The indent follows a line break between bytes, so dumps of 16 or 0 bytes have none.
  EXPECT_EQ(HexDump(33, 6, true), line1 + "      " + line2 + "      20 \r\n");
  EXPECT_EQ(HexDump(16, 6, true), "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F \r\n");
  EXPECT_EQ(HexDump(0, 6, true), "\r\n");
  // An indent longer than one console write is still written whole.
  EXPECT_EQ(HexDump(17, 300, true), line1 + std::string(300, ' ') + "10 \r\n");
}

TEST(PrintHexBytes, EveryByteValue) {
  std::string expected;
  // Separators belong to the byte that follows them: at 16 both tests hold and give a blank, then
  // a line break. After byte 255 comes only the final break.
  for (unsigned i = 0; i < 256; ++i) {
    if (i > 0 && i % 8 == 0) expected += " ";
    if (i > 0 && i % 16 == 0) expected += "\r\n";
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X ", i);
    expected += digits;
  }
  EXPECT_EQ(HexDump(256, 0, false), expected + "\r\n");
}

TEST(PrintHighlighted, WhiteThenLightGray) {
  auto platform = ColourPlatform();
  PrintHighlighted(*platform, u"Module Hash");
  EXPECT_EQ(test::Transcript(*platform), "[[WHITE]]Module Hash\n[[LIGHTGRAY]]");
}

TEST(PrintBanner, Lines) {
  auto platform = ColourPlatform();
  // The date is printed as given, with both blanks before the 3.
  PrintBanner(*platform, u"10:04:24", u"Oct  3 2014");
  const std::string stars(45, '*');
  EXPECT_EQ(test::Transcript(*platform),
            stars + "\nQUORLIN64 v1.5.10\nBuilt: 10:04:24 Oct  3 2014\n"
                    "QEL platform readiness diagnostic for UEFI\n"
                    "Copyright (c) 2026 The QUORLIN64 developers\n" +
                stars + "\n");
}

}  // namespace
}  // namespace q64
