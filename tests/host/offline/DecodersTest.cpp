/*
 * Tests two offline commands of the host, the decoding of a launch error code and the examination
 * of an ACM file, chiefly by running the host with arguments and comparing its exit status,
 * console text, error text and JSON. Where a whole run on a platform profile prints the same
 * information, that run's output is the expected value, so the two paths cannot drift apart.
 * Helpers cut the wanted block out of the console text before it is compared. The ACM tests build
 * their modules in memory, write them to a folder of their own and then examine the files, which
 * ties them to the fixture's set-up and tear-down.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostMain.h"
#include "host/offline/AcmFileCommand.h"
#include "host/offline/ErrorCodeCommand.h"
#include "platforms/profile/AcmBuilder.h"
#include "platforms/profile/Transcript.h"
#include "support/HostRun.h"

namespace q64::host::offline {
namespace {

using test::HostRun;
using test::RunHost;

// The ERRORCODE line and the lines that follow it up to the blank line.
std::string ErrorCodeBlock(const std::string& text) {
  size_t start = text.find("QEL.ERRORCODE");
  // No error code line gives an empty string, which the caller must rule out before it searches
  // the block.
  if (start == std::string::npos) return "";
  size_t end = text.find("\n\n", start);
  // The + 1 keeps the first of the two newlines, so the block ends with one complete line and
  // further lines can be appended to it directly. Without a blank line after it, the block runs to
  // the end of the text.
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
}

// The whole string has to be a number: a sign, a leading blank, a stray letter or a bare 0x is
// refused, and so is a value that does not fit, rather than being cut to 64 bits.
TEST(DecodeError, ValuesAndFamiliesParseStrictly) {
  struct Case {
    std::string text;
    bool ok;
    uint64_t value;
  };
  // The first three spell one number: 0x80000C41 is 2147483648 + 3137 = 2147486785. The limit is
  // tested from both sides in both notations: 18446744073709551615 is UINT64_MAX and parses, one
  // more is 2^64 and fails.
  const std::vector<Case> values = {
      {"0x80000C41", true, 0x80000C41},
      {"0X80000c41", true, 0x80000C41},
      {"2147486785", true, 0x80000C41},
      {"0", true, 0},
      {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"18446744073709551615", true, UINT64_MAX},
      {"0x10000000000000000", false, 0},
      {"18446744073709551616", false, 0},
      {"0x", false, 0},
      {"", false, 0},
      {"-1", false, 0},
      {" 1", false, 0},
      {"0x1G", false, 0},
      {"80000C41", false, 0},  // hex digits need their 0x
  };
  for (const Case& c : values) {
    uint64_t value = 0;
    EXPECT_EQ(ParseErrorCodeValue(c.text, &value), c.ok) << c.text;
    // The output is looked at after a success only; what a refused text leaves in it is not laid
    // down here.
    if (c.ok) EXPECT_EQ(value, c.value) << c.text;
  }
  // Families are 0 to 7, or 777 for an unidentified MCH. Unlike the error code itself, a family
  // has no hex form: 0x1 is refused.
  const std::vector<Case> families = {
      {"0", true, 0}, {"2", true, 2},   {"7", true, 7},   {"777", true, 777},
      {"8", false, 0}, {"776", false, 0}, {"0x1", false, 0}, {"", false, 0},
  };
  for (const Case& c : families) {
    // 99 is no expected family, so a parse that reports success without storing a result fails
    // here, even in the case of family 0.
    uint64_t family = 99;
    EXPECT_EQ(ParseMchFamily(c.text, &family), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(family, c.value) << c.text;
  }
}

TEST(DecodeError, SameLinesAsTheRegisterSection) {
  // The register section of a whole run on a profile against the decoder
  // given that run's value and its MCH family.
  struct Case {
    std::string profile;
    // Empty where the printed value is not pinned; the value found in the run's own output is then
    // used without a further check.
    std::string value;
    std::string family;
  };
  const std::vector<Case> cases = {
      {"classic-error.yaml", "0x80000C41", "0"},
      {"extended-error.yaml", "", "777"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost({"--platform", Q64_SOURCE_DIR "/examples/" + c.profile, "-c:R"});
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected = ErrorCodeBlock(run.out);
    // Stops before the search for "= " below, which relies on the block holding a value line.
    ASSERT_FALSE(expected.empty());
    // The value as the section printed it.
    std::string value = expected.substr(expected.find("= ") + 2);
    // The first "= " belongs to the value line, and the cut at its newline drops the bit field
    // lines, which have "= " in them as well.
    value = value.substr(0, value.find('\n'));
    if (!c.value.empty()) EXPECT_EQ(value, c.value);
    // The JSON: the decoder's lines as the run's report holds them, and the
    // reading beyond them, which the section does not print.
    HostRun report = RunHost({"--platform", Q64_SOURCE_DIR "/examples/" + c.profile, "--json", "-"});
    auto registers = nlohmann::json::parse(report.out)["sections"]["launch_registers"]["data"];
    std::string notes;
    // The notes are stored without line ends, so one is added to each to make them comparable with
    // console lines.
    for (const auto& line : registers["ErrorCodeNotes"]) notes += line.get<std::string>() + "\n";
    HostRun decoded = RunHost({"--decode-error", value, "--mch-family", c.family});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    // The block ends in a newline, so the notes follow it as lines of their own, and the
    // comparison covers the decoder's entire output, not just a part of it.
    EXPECT_EQ(decoded.out, expected + notes) << c.profile;

    HostRun json = RunHost({"--decode-error", value, "--mch-family", c.family, "--json", "-"});
    ASSERT_EQ(json.status, 0) << json.err;
    auto fields = nlohmann::json::parse(json.out);
    // A given family selects one decoder; without it there are three decodings, as the later tests
    // show.
    ASSERT_EQ(fields["Decodings"].size(), 1u);
    // Guards the comparison that follows: two missing or empty texts would be equal and prove
    // nothing.
    EXPECT_FALSE(registers["ErrorCodeText"].empty());
    EXPECT_EQ(fields["Decodings"][0]["ErrorCodeText"], registers["ErrorCodeText"]) << c.profile;
    EXPECT_EQ(fields["Decodings"][0]["ErrorCodeNotes"], registers["ErrorCodeNotes"]) << c.profile;
    EXPECT_EQ(json.out.find("QEL.ERRORCODE  "), std::string::npos);  // nothing but the JSON
  }
}

// Covers the classic layout with either message table, the extended layout, and the codes for
// which a line in brackets stands in place of the fields. The note about the processor appears
// where bit 31 is set and bit 30 is clear.
TEST(DecodeError, EachDecoderAndWhyOneShowsNothing) {
  struct Case {
    uint64_t value;
    std::optional<uint64_t> family;
    std::string expected;
  };
  // The first case traced: in 0x80000C41 bits 14:10 are (0xC41 >> 10) & 0x1F = 3, bits 9:4 are
  // (0xC41 >> 4) & 0x3F = 4 and bits 3:0 are 1. The extended layout prints its numbers in hex
  // without a prefix: 0xC1FF4C41 has minor code 1FF and major code 13, which is 0x4C41 >> 10 =
  // 0x13.
  const std::vector<Case> cases = {
      {0x80000C41, 1,
       "QEL.ERRORCODE                               = 0x80000C41\n"
       "[31]    Valid/Invalid                       = 1\n"
       "[30]    Processor/External                  = 0\n"
       "[14:10] ACM Error Code                      = 0x3 Invalid GBSM Base (Gfx Stolen Memory)\n"
       "[9:4]   ACM Progress Code                   = 0x4 Chipset Configuration Testing\n"
       "[3:0]   AC Module Type                      = 0x1 SINIT\n"
       "reported by the processor: code 0xC41\n"},
      // Class 6 has only its empty entry 0; class 0x12 has none.
      {0x80000460, 2,
       "QEL.ERRORCODE                               = 0x80000460\n"
       "[31]    Valid/Invalid                       = 1\n"
       "[30]    Processor/External                  = 0\n"
       "[14:10] ACM Error Code                      = 0x1 <null string>\n"
       "[9:4]   ACM Progress Code                   = 0x6 Enable RQ Protections\n"
       "[3:0]   AC Module Type                      = 0x0 BIOS AC\n"
       "reported by the processor: code 0x460\n"},
      {0x80000125, 0,
       "QEL.ERRORCODE                               = 0x80000125\n"
       "[31]    Valid/Invalid                       = 1\n"
       "[30]    Processor/External                  = 0\n"
       "[14:10] ACM Error Code                      = 0x0 <null string>\n"
       "[9:4]   ACM Progress Code                   = 0x12 <null string>\n"
       "[3:0]   AC Module Type                      = 0x5 \n"
       "reported by the processor: code 0x125\n"},
      {0xC1FF4C41, 3,
       "QEL.ERRORCODE                               = 0xC1FF4C41\n"
       "[31]    Valid(1)/Invalid(0)                 = 1\n"
       "[30]    Processor(0)/External(1)            = 1\n"
       "[24:16] Minor Error Code                    = 1FF\n"
       "[15]    SW Source(0 = ACM/1 = MLE)          = 0\n"
       "[14:10] Major Error Code                    = 13\n"
       "[9:4]   Class Code                          = 4\n"
       "[3:0]   Module Type(0 = BIOS ACM/1 = SINIT) = 1\n"},
      {0xC0008001, 777,
       "QEL.ERRORCODE                               = 0xC0008001\n"
       "[31]    Valid(1)/Invalid(0)                 = 1\n"
       "[30]    Processor(0)/External(1)            = 1\n"
       "[15]    SW Source(0 = ACM/1 = MLE)          = 1\n"},
      {0xC0000001, 777,
       "QEL.ERRORCODE                               = 0xC0000001\n"
       "(no fields: 0xC0000001 is a valid SINIT code without an error)\n"},
      // The classic decoder has no such exception.
      {0xC0000001, 0,
       "QEL.ERRORCODE                               = 0xC0000001\n"
       "[31]    Valid/Invalid                       = 1\n"
       "[30]    Processor/External                  = 1\n"
       "[14:10] ACM Error Code                      = 0x0 \n"
       "[9:4]   ACM Progress Code                   = 0x0 SINIT Exit Point\n"
       "[3:0]   AC Module Type                      = 0x1 SINIT\n"},
      {0x7FFFFFFF, 0,
       "QEL.ERRORCODE                               = 0x7FFFFFFF\n"
       "(no fields: bit 31 is clear, the register holds no error)\n"},
      // Bits above 31 are not shown, as in the register section.
      {0x100000000, 5,
       "QEL.ERRORCODE                               = 0x0\n"
       "(no fields: bit 31 is clear, the register holds no error)\n"},
  };
  for (const Case& c : cases) {
    // DecodeErrorCodeText yields console events whose text ends its lines in CR LF, unlike the
    // output RunHost returns, which is compared with plain newlines elsewhere. The expected text
    // is therefore converted rather than written with both characters.
    EXPECT_EQ(sim::ConsoleTextUtf8(DecodeErrorCodeText(c.value, c.family)),
              [&] {
                std::string crlf;
                for (char ch : c.expected) {
                  // Puts the CR before the LF that the next statement appends.
                  if (ch == '\n') crlf += '\r';
                  crlf += ch;
                }
                return crlf;
              }())
        << std::hex << c.value;
  }
}

TEST(DecodeError, JsonFieldsOfTheExtendedLayout) {
  // An MLE-sourced code (bit 15) is not decoded past its source bit: its
  // lower bits are the MLE's, not a major error, class or module type.
  struct Case {
    const char* value;
    std::vector<std::string> names;
  };
  // The two values differ in bits 15 and 14 alone: 0x8C41 has bit 15 set and 0x4C41 has it clear.
  // The minor error code disappears as well when bit 15 is set, although it lies above that bit.
  const Case cases[] = {
      {"0xC1FF8C41", {"Valid", "External", "MleSource"}},
      {"0xC1FF4C41", {"Valid", "External", "MinorErrorCode", "MleSource", "MajorErrorCode", "ClassCode", "ModuleType"}},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost({"--decode-error", c.value, "--mch-family", "3", "--json", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    nlohmann::json doc = nlohmann::json::parse(run.out);
    std::vector<std::string> names;
    for (const auto& f : doc["Decodings"][0]["Fields"]) names.push_back(f["Name"]);
    // Vectors compare in order, so this also fixes the sequence of the fields, from the highest
    // bits to the lowest.
    EXPECT_EQ(names, c.names) << c.value;
  }
}

// The value line is printed once, then one titled block for each layout. The chosen code has error
// 0x3, whose text differs between message tables A and B, so a mix-up of the two classic blocks
// would show. With --transcript the colour changes appear as [[...]] marks, and the mark for the
// normal colour comes at the start of the line after the title.
TEST(DecodeError, WithoutAFamilyEveryDecoderUnderItsTitle) {
  HostRun run = RunHost({"--decode-error", "0x80000C41", "--transcript"});
  EXPECT_EQ(run.status, 0);
  const std::string expected =
      "QEL.ERRORCODE                               = 0x80000C41\n"
      "\n"
      "[[WHITE]]MCH family 0: classic layout, message table A\n"
      "[[LIGHTGRAY]][31]    Valid/Invalid                       = 1\n"
      "[30]    Processor/External                  = 0\n"
      "[14:10] ACM Error Code                      = 0x3 GBSM Base error\n"
      "[9:4]   ACM Progress Code                   = 0x4 Chipset Configuration Testing\n"
      "[3:0]   AC Module Type                      = 0x1 SINIT\n"
      "reported by the processor: code 0xC41\n"
      "\n"
      "[[WHITE]]MCH families 1 and 2: classic layout, message table B\n"
      "[[LIGHTGRAY]][31]    Valid/Invalid                       = 1\n"
      "[30]    Processor/External                  = 0\n"
      "[14:10] ACM Error Code                      = 0x3 Invalid GBSM Base (Gfx Stolen Memory)\n"
      "[9:4]   ACM Progress Code                   = 0x4 Chipset Configuration Testing\n"
      "[3:0]   AC Module Type                      = 0x1 SINIT\n"
      "reported by the processor: code 0xC41\n"
      "\n"
      "[[WHITE]]Every other MCH family, and an unidentified MCH: extended layout\n"
      "[[LIGHTGRAY]][31]    Valid(1)/Invalid(0)                 = 1\n"
      "[30]    Processor(0)/External(1)            = 0\n"
      "[24:16] Minor Error Code                    = 0\n"
      "[15]    SW Source(0 = ACM/1 = MLE)          = 0\n"
      "[14:10] Major Error Code                    = 3\n"
      "[9:4]   Class Code                          = 4\n"
      "[3:0]   Module Type(0 = BIOS ACM/1 = SINIT) = 1\n"
      "reported by the processor: code 0xC41\n";
  EXPECT_EQ(run.out, expected);
}

// The launch error codes seen on real machines, under each layout: the
// classic error texts, the extended fields, and the processor's reading of
// the codes whose bit 30 is clear.
TEST(DecodeError, CodesSeenOnRealMachines) {
  struct Case {
    uint64_t value;
    const char* errorLineA;  // classic, table A: "[14:10] ACM Error Code ... = " onwards
    const char* errorLineB;  // classic, table B
    // The expected numbers follow from the bits. For 0xC0033451 the minor code is 3, the major
    // code is 0x3451 >> 10 = 0xD, the class is (0x3451 >> 4) & 0x3F = 0x05 and the module type is
    // 1.
    uint64_t minor, major, classCode, module;  // extended fields
    // Null when bit 30 is set, because the code then does not come from the processor. The checks
    // below derive the number of notes and the External field from it.
    nlohmann::json processorCode;
  };
  const std::vector<Case> cases = {
      {0xC0007051, "0x1C <null string>", "0x1C <null string>", 0, 0x1C, 0x05, 1, nullptr},
      {0xC0033451, "0xD <null string>", "0xD <null string>", 3, 0xD, 0x05, 1, nullptr},
      {0x80000007, "0x0 ", "0x0 ", 0, 0, 0, 7, 0x7},
      {0x80000005, "0x0 ", "0x0 ", 0, 0, 0, 5, 0x5},
      {0x8000000C, "0x0 ", "0x0 ", 0, 0, 0, 0xC, 0xC},
      {0xC0060000, "0x0 ", "0x0 ", 6, 0, 0, 0, nullptr},
      {0xC0002871, "0xA SVMM DPR PMR Overlap", "0xA MLE Page did NOT overlap DPR nor PMR regions", 0,
       0xA, 0x07, 1, nullptr},
      // Known by its fields alone: type 1, progress 0x10, error 0x2.
      {0xC0000901, "0x2 LPC MLE Mismatch", "0x2 LCP MLE Mismatch", 0, 0x2, 0x10, 1, nullptr},
  };
  // Searched together with the text and the line end, so an expected "0x0 " matches just a line
  // that has nothing after the blank.
  const std::string label = "[14:10] ACM Error Code                      = ";
  for (const Case& c : cases) {
    std::ostringstream name;
    name << std::hex << std::uppercase << "0x" << c.value;
    const std::string text = sim::ConsoleTextUtf8(DecodeErrorCodeText(c.value, std::nullopt));
    size_t a = text.find(label + c.errorLineA + "\r\n");
    ASSERT_NE(a, std::string::npos) << name.str();
    // The search starts behind table A's line. In several cases both tables give the same text,
    // and a search from the beginning would find the first line again and pass without a second
    // one.
    EXPECT_NE(text.find(label + c.errorLineB + "\r\n", a + 1), std::string::npos) << name.str();
    char minorLine[80];
    // The cast makes the argument fit %llX on platforms where uint64_t is a different type, such
    // as unsigned long.
    std::snprintf(minorLine, sizeof minorLine, "[24:16] Minor Error Code                    = %llX\r\n",
                  static_cast<unsigned long long>(c.minor));
    EXPECT_NE(text.find(minorLine), std::string::npos) << name.str();
    // The names have ten characters, so substr(9) is the last hex digit: 0x8000000C gives "C".
    // This suffices because the processor codes in the table are below 0x10; a case with a longer
    // code needs a longer part of the name here.
    const std::string note = "reported by the processor: code 0x" + name.str().substr(9) + "\r\n";
    size_t notes = 0;
    for (size_t at = text.find("reported by the processor"); at != std::string::npos;
         at = text.find("reported by the processor", at + 1)) {
      ++notes;
    }
    // Under each of the three layouts, or none.
    EXPECT_EQ(notes, c.processorCode.is_null() ? 0u : 3u) << name.str();
    if (!c.processorCode.is_null()) {
      EXPECT_NE(text.find(note), std::string::npos) << name.str();
    }

    HostRun run = RunHost({"--decode-error", name.str(), "--json", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    ASSERT_EQ(doc["Decodings"].size(), 3u);
    for (const auto& d : doc["Decodings"]) {
      // The processor's reading does not depend on the layout, so the three decodings must agree
      // on it.
      EXPECT_EQ(d["ProcessorErrorCode"], c.processorCode) << name.str() << " " << d["Decoder"];
      // None of these codes has a bit of 27:25 set. The key must still be present and hold null,
      // as the const operator[] of nlohmann::json requires the key to exist.
      EXPECT_EQ(d["MinorErrorCodeHigh"], nullptr) << name.str();
      EXPECT_EQ(d["ErrorCodeNotes"].size(), c.processorCode.is_null() ? 0u : 1u) << name.str();
    }
    std::map<std::string, uint64_t> fields;
    // The third decoding is the extended one, the same order as the titled blocks on the console.
    // Keyed by name, the fields can be checked without regard to their position.
    for (const auto& f : doc["Decodings"][2]["Fields"]) fields[f["Name"]] = f["Value"];
    EXPECT_EQ(fields["MinorErrorCode"], c.minor) << name.str();
    EXPECT_EQ(fields["MajorErrorCode"], c.major) << name.str();
    EXPECT_EQ(fields["ClassCode"], c.classCode) << name.str();
    EXPECT_EQ(fields["ModuleType"], c.module) << name.str();
    // External is bit 30, so it is 1 exactly where the table expects no processor code.
    EXPECT_EQ(fields["External"], c.processorCode.is_null() ? 1u : 0u) << name.str();
  }
}

// The extended layout's minor error code is bits 24:16; bits 27:25, which a
// newer definition adds to it, are given apart when any is set.
TEST(DecodeError, ExtendedLayoutMinorCodeJson) {
  struct Case {
    uint64_t value;
    uint64_t minor;  // the MinorErrorCode field, bits 24:16
    uint64_t mleSource;
    // Bits 27:25 as a number of their own, null when they are clear. In 0xC30014A1 bits 27:16 are
    // 0x300: the low nine bits give the minor code 0x100 and 0x300 >> 9 gives 1. In 0xCF0014A1
    // they are 0xF00, which gives 0x100 again and 7.
    nlohmann::json minorHigh;
    nlohmann::json processorCode;
    // The cases without notes spell out json::array(), since empty braces would make a null, and a
    // null is not equal to the empty list the report holds. Braces around a single string make a
    // list of one.
    nlohmann::json notes;
  };
  const std::vector<Case> cases = {
      {0xC10014A1, 0x100, 0, nullptr, nullptr, nlohmann::json::array()},
      {0xC1FF14A1, 0x1FF, 0, nullptr, nullptr, nlohmann::json::array()},
      {0xC30014A1, 0x100, 0, 1, nullptr,
       {"minor error code bits 27:25 = 0x1 (as bits 27:16 the minor error code is 0x300)"}},
      {0xCF0014A1, 0x100, 0, 7, nullptr,
       {"minor error code bits 27:25 = 0x7 (as bits 27:16 the minor error code is 0xF00)"}},
      // Bits 31:28 are not part of it.
      {0xF00014A1, 0, 0, nullptr, nullptr, nlohmann::json::array()},

      // The processor's code takes bits 29:0, bit 24 with them.
      {0x81000007, 0x100, 0, nullptr, 0x1000007, {"reported by the processor: code 0x1000007"}},
  };
  for (const Case& c : cases) {
    std::ostringstream name;
    name << std::hex << std::uppercase << "0x" << c.value;
    HostRun run = RunHost({"--decode-error", name.str(), "--mch-family", "5", "--json", "-"});
    ASSERT_EQ(run.status, 0) << run.err;
    auto doc = nlohmann::json::parse(run.out);
    // The code comes back as a string in upper case hex, the family as a plain number.
    EXPECT_EQ(doc["ErrorCode"], name.str());
    EXPECT_EQ(doc["MchFamily"], 5);
    ASSERT_EQ(doc["Decodings"].size(), 1u);
    const auto& d = doc["Decodings"][0];
    EXPECT_EQ(d["Decoder"], "extended");
    // The list is compared as a whole, so a missing, added or moved field fails. For 0xC30014A1
    // the lower fields are 0x14A1 >> 10 = 5, 0x14A & 0x3F = 0xA and 1. Signed and unsigned JSON
    // integers compare by value, so the literal 1 equals the parsed 1.
    const nlohmann::json expectedFields = {
        {{"Bits", "31"}, {"Name", "Valid"}, {"Value", 1}},
        {{"Bits", "30"}, {"Name", "External"}, {"Value", (c.value >> 30) & 1}},
        {{"Bits", "24:16"}, {"Name", "MinorErrorCode"}, {"Value", c.minor}},
        {{"Bits", "15"}, {"Name", "MleSource"}, {"Value", c.mleSource}},
        {{"Bits", "14:10"}, {"Name", "MajorErrorCode"}, {"Value", (c.value >> 10) & 0x1F}},
        {{"Bits", "9:4"}, {"Name", "ClassCode"}, {"Value", (c.value >> 4) & 0x3F}},
        {{"Bits", "3:0"}, {"Name", "ModuleType"}, {"Value", c.value & 0xF}},
    };
    EXPECT_EQ(d["Fields"], expectedFields) << name.str();
    EXPECT_EQ(d["MinorErrorCodeHigh"], c.minorHigh) << name.str();
    EXPECT_EQ(d["ProcessorErrorCode"], c.processorCode) << name.str();
    EXPECT_EQ(d["ErrorCodeNotes"], c.notes) << name.str();
    // The console line shows the same minor code as the field.
    if (c.mleSource == 0) {
      char line[64];
      std::snprintf(line, sizeof line, "[24:16] Minor Error Code                    = %llX",
                    static_cast<unsigned long long>(c.minor));
      // Looks for an element equal to the whole line; the lines in the JSON carry no CR or LF,
      // hence none in the format above.
      EXPECT_NE(std::find(d["ErrorCodeText"].begin(), d["ErrorCodeText"].end(), line),
                d["ErrorCodeText"].end())
          << name.str();
    }
  }
}

// Mistakes in the arguments end with status 2, one message on the error stream and nothing on the
// output.
TEST(DecodeError, CommandLineMistakes) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // 0x100000000 is 2^32, the first number too large for a 32-bit signature, and 406E3 fails for
  // want of its 0x. The file "x" need not exist: the expected messages concern the options, so the
  // arguments are judged before the file is opened.
  const std::vector<Case> cases = {
      {{"--decode-error"}, "quorlin64: --decode-error needs a value\n"},
      {{"--decode-error", "0xZZ"},
       "quorlin64: --decode-error takes a number, decimal or 0x and hex digits, of up to 64 "
       "bits, not '0xZZ'\n"},
      {{"--decode-error", "1", "--mch-family", "9"},
       "quorlin64: --mch-family must be 0 to 7, or 777 for an unidentified MCH, not '9'\n"},
      {{"--mch-family", "1"}, "quorlin64: --mch-family belongs to --decode-error\n"},
      {{"--decode-error", "1", "--acm-info", "x"},
       "quorlin64: --acm-info cannot be combined with another of --decode-error, --acm-info, "
       "--summarize and --diff\n"},
      {{"--acm-info", "x", "--signature", "0x100000000"},
       "quorlin64: --signature takes a number, decimal or 0x and hex digits, of up to 32 "
       "bits, not '0x100000000'\n"},
      {{"--acm-info", "x", "--signature", "406E3"},
       "quorlin64: --signature takes a number, decimal or 0x and hex digits, of up to 32 "
       "bits, not '406E3'\n"},
      {{"--acm-info", "x", "--signature"}, "quorlin64: --signature needs a processor signature\n"},
      {{"--decode-error", "1", "--signature", "1"},
       "quorlin64: --signature belongs to --acm-info\n"},
      {{"--decode-error", "1", "-c:R"},
       "quorlin64: the diagnostic's own options do not go with --decode-error, --acm-info, "
       "--summarize or --diff\n"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args);
    EXPECT_EQ(run.status, 2) << c.args[0];
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

// Gives each test a folder of its own, named after the random seed and the test, so that tests of
// this class can run side by side in separate processes. The folder is removed with its contents
// after the test.
class AcmFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    // The stream is a temporary that closes at the end of this statement, so the bytes are in the
    // file before the path is returned. Writing the same name again replaces the former contents.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  void SetUp() override {
    // The name of the running test can be asked for here because SetUp runs as part of that test.
    dir_ = std::filesystem::temp_directory_path() /
           ("q64-acm-info-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

// A module that passes the whole file check, with one chipset and one processor entry. The tests
// change a copy in one or two places, so a failed check can be traced to that change. Module type
// and vendor are left at the defaults of AcmSpec, which the check accepts.
sim::AcmSpec GoodSinit() {
  sim::AcmSpec spec;
  spec.AcmType = 1;
  spec.Uuid = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  spec.Chipsets = {sim::AcmChipsetEntry{0, 0x8086, 0x0150, 0x9}};
  spec.Processors = {sim::AcmProcessorEntry{0x306A0, 0xFFFF0, 0, 0}};
  return spec;
}

// The file check's lines, without the colour of their verdicts.
std::string CheckLines(const std::vector<sim::ConsoleEvent>& events) {
  std::string text = sim::ConsoleTextUtf8(events);
  size_t at = text.find("ACM File Check");
  // Goes from the title to the rule of asterisks after it, then to the start of the following
  // line. If either is not found, npos + 1 wraps to 0 and the whole text is returned.
  at = text.find('\n', text.find("****", at)) + 1;
  std::string lines;
  for (char c : text.substr(at)) {
    if (c != '\r') lines += c;
  }
  return lines;
}

TEST_F(AcmFileTest, FileChecks) {
  struct Case {
    std::string name;
    // Applied to the spec before the module is built, so the builder lays out the file from the
    // changed values. May be null, as may damage.
    std::function<void(sim::AcmSpec&)> change;
    // Applied to the finished bytes, so the sizes in the header still describe the undamaged
    // module. Setting byte 7 to 0x10 raises the little-endian length at offset 4 by 0x10000000
    // units of 4 bytes, which moves the table from 0x4C0 to 0x400004C0.
    std::function<void(std::vector<uint8_t>&)> damage;
    bool passed;
    // Some entries begin in the middle of a line, where the length in front of them is of no
    // interest.
    std::vector<std::string> lines;  // each must appear among the check lines
  };
  // Lengths in the header count 4-byte units: with HeaderLen 0xE0 and ScratchSize 0xD0 the table
  // is at 0x1B0 x 4 = 0x6C0, and KeySize 0x40000 means 0x100000 bytes. The table takes 0x2C bytes,
  // so a file needs 0x4C0 + 0x2C = 0x4EC bytes at least, and the chipset list follows at that
  // offset. Padding, a zero UUID or a version 3 table without a processor list does not fail the
  // check.
  const std::vector<Case> cases = {
      {"good", nullptr, nullptr, true,
       {"ModuleType, ModuleVendor                    = 0x2, 0x8086 OK\n",
        "Information table (HeaderLen + ScratchSize) = offset 0x4C0\n",
        "Information table UUID                      = 11111111 22222222 33333333 44444444\n",
        "ChipsetACMType                              = 0x1 SINIT\n",
        "Public key (KeySize x 4 bytes at 0x80)      = 0x100 bytes OK\n",
        "Chipset ID List                             = offset 0x4EC, 0x1 of 0x1 entries inside OK\n",
        "Processor ID List                           = offset 0x500, 0x1 of 0x1 entries inside OK\n"}},
      {"padded", nullptr, [](std::vector<uint8_t>& b) { b.resize(b.size() + 0x100, 0xFF); }, true,
       {"Padding after the module                    = 0x100 bytes\n"}},
      {"truncated", nullptr, [](std::vector<uint8_t>& b) { b.resize(b.size() - 4); }, false,
       {"bytes FAILED: the file is shorter than Size x 4\n"}},
      {"not-a-chipset-acm", [](sim::AcmSpec& s) { s.ModuleType = 1; }, nullptr, false,
       {"= 0x1, 0x8086 FAILED: a chipset ACM has type 0x2 and vendor 0x8086\n"}},
      {"no-uuid", [](sim::AcmSpec& s) { s.Uuid = {}; }, nullptr, true,
       {"= 00000000 00000000 00000000 00000000 (all zeros)\n"}},
      {"key-too-long", [](sim::AcmSpec& s) { s.KeySize = 0x40000; }, nullptr, false,
       {"= 0x100000 bytes FAILED: the key reaches beyond the module\n"}},
      {"chipset-list-outside", [](sim::AcmSpec& s) { s.ChipsetIdList = 0x100000; }, nullptr, false,
       {"Chipset ID List                             = offset 0x100000, count outside the module "
        "FAILED: the list lies outside the module\n"}},
      {"processor-list-long", [](sim::AcmSpec& s) { s.ProcessorCount = 1000; }, nullptr, false,
       {"= offset 0x500, 0xB of 0x3E8 entries inside FAILED: entries reach beyond the module\n"}},
      {"version-3", [](sim::AcmSpec& s) { s.Version = 3; }, nullptr, true,
       {"Processor ID List                           = none (table Version 0x3)\n"}},
      {"header-of-machine-d", [](sim::AcmSpec& s) { s.HeaderLen = 0xE0; s.ScratchSize = 0xD0; }, nullptr,
       true,
       {"Information table (HeaderLen + ScratchSize) = offset 0x6C0\n",
        "ChipsetACMType                              = 0x1 SINIT\n",
        "Chipset ID List                             = offset 0x6EC, 0x1 of 0x1 entries inside OK\n"}},
      {"table-beyond-the-file", nullptr, [](std::vector<uint8_t>& b) { b[0x07] = 0x10; }, false,
       {"bytes FAILED: too short for the header and information table (0x400004EC bytes)\n"
        "Information table (HeaderLen + ScratchSize) = offset 0x400004C0\n"}},
      {"too-short", nullptr, [](std::vector<uint8_t>& b) { b.resize(0x400); }, false,
       {"File length                                 = 0x400 bytes FAILED: too short for the "
        "header and information table (0x4EC bytes)\n"}},
  };
  for (const Case& c : cases) {
    sim::AcmSpec spec = GoodSinit();
    if (c.change) c.change(spec);
    std::vector<uint8_t> bytes = sim::BuildAcm(spec);
    if (c.damage) c.damage(bytes);
    AcmFileReport info = ExamineAcmFile(Write(c.name + ".bin", bytes));
    // A file that was read has no error even if it fails the check; the verdict is in
    // check.Passed().
    ASSERT_EQ(info.error, "") << c.name;
    EXPECT_EQ(info.check.Passed(), c.passed) << c.name;
    std::string lines = CheckLines(info.events);
    for (const std::string& line : c.lines) {
      EXPECT_NE(lines.find(line), std::string::npos) << c.name << ": " << line << "in\n" << lines;
    }
  }
}

// Status 0 stands for a file that passes the check and 9 for one that was read but fails it.
// Status 2 is kept for files that cannot be read and for wrong arguments.
TEST_F(AcmFileTest, SectionWithDigestsAndExitStatus) {
  std::string good = Write("good.bin", sim::BuildAcm(GoodSinit()));
  HostRun run = RunHost({"--acm-info", good});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("ACM (" + good + ") loaded from command line.\n"), std::string::npos);
  // The default key 0x00..0xFF hashes to this value (docs/acm.md).
  EXPECT_NE(run.out.find("Public Key Hash\n40 AF F2 E9"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("(not computed)"), std::string::npos);
  EXPECT_NE(run.out.find("0x1C  CPUMinACMVersion"), std::string::npos);
  // The information table's UUID, word by word as the section shows it.
  HostRun json = RunHost({"--acm-info", good, "--json", "-"});
  nlohmann::json info = nlohmann::json::parse(json.out)["Module"]["InfoTable"];
  EXPECT_EQ(info["Uuid0"], "0x11111111");
  EXPECT_EQ(info["Uuid1"], "0x22222222");
  EXPECT_EQ(info["Uuid2"], "0x33333333");
  EXPECT_EQ(info["Uuid3"], "0x44444444");

  sim::AcmSpec bad = GoodSinit();
  // The check demands vendor 0x8086, so this one field is enough for a failure.
  bad.ModuleVendor = 0x1022;
  HostRun failed = RunHost({"--acm-info", Write("bad.bin", sim::BuildAcm(bad))});
  EXPECT_EQ(failed.status, 9);

  // A module too short to hash still gets its section, without digests.
  std::vector<uint8_t> cut = sim::BuildAcm(GoodSinit());
  // Eight bytes fewer make the file shorter than the size its header states, and the hash over the
  // module cannot be formed.
  cut.resize(cut.size() - 8);
  HostRun shortRun = RunHost({"--acm-info", Write("cut.bin", cut)});
  EXPECT_EQ(shortRun.status, 9);
  EXPECT_NE(shortRun.out.find("Module Hash\n(not computed)\n"), std::string::npos);
}

// The "AC Module" section of console text: its header up to the next
// section header (whose blank line comes first) or the rule before the
// verdicts.
std::string AcmSection(const std::string& text) {
  const std::string stars(44, '*'), dashes(44, '-');
  size_t title = text.find("*                 AC Module                *\n");
  if (title == std::string::npos) return "";
  // Searching backwards from the title finds the upper rule of its box, so the section starts with
  // the box itself.
  size_t start = text.rfind(stars + "\n", title);
  // The first rule behind the title closes the box; the search for the next header has to start
  // below it, or it would stop at this box.
  size_t body = text.find('\n', text.find(stars, title)) + 1;
  size_t header = text.find("\n" + stars + "\n", body);
  // Both ends leave the section with the newline of its last line: the header match begins at the
  // newline of the blank line, the other at the first dash. A search that finds nothing gives
  // npos, the largest value, so min takes the other one; if both fail, the section runs to the end
  // of the text.
  size_t end = std::min(header, text.find(dashes + "\n", body));
  return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

// The module as a report holds it, without the outcome of a verification.
nlohmann::json ModuleLayout(nlohmann::json module) {
  // The argument is a copy, so the caller's document keeps these keys. Erasing a key that an
  // object does not have changes nothing, which lets one function serve both documents.
  for (const char* key : {"ErrorsMask", "Findings", "Verdict"}) module.erase(key);
  return module;
}

TEST_F(AcmFileTest, SignatureGivesTheSectionOfThatProcessor) {
  // A whole run with the file on a platform whose only processor has the
  // signature, against --acm-info given that signature (or none: the
  // section of signature 0).
  sim::AcmSpec spec = GoodSinit();
  spec.CpuMinAcmVersion = 0x00050003;  // QEL SVN 3, SE SVN 5 where split
  // Printed as 01.02.03, but just for the signatures whose case sets revision.
  spec.AcmRevision = {1, 2, 3};
  std::string module = Write("module.bin", sim::BuildAcm(spec));
  struct Case {
    std::optional<std::string> option;  // --signature VALUE
    std::string processor;              // the run's CPUID leaf 1 EAX
    std::string signatureJson;
    // With 0x00050003 the split gives the low half 3 and the high half 5 as two SVN lines, the
    // second at offset 0x1E. Otherwise one line at 0x1C shows 0x50003.
    bool svnSplit;
    bool revision;
  };
  // 329440 is 0x506E0 in decimal, and the JSON must return it in hex. The four signatures cover
  // the combinations with neither line changed, with both, and with the revision alone.
  const std::vector<Case> cases = {
      {std::nullopt, "0x0", "", false, false},
      {"0x406E3", "0x406E3", "0x406E3", true, true},
      {"329440", "0x506E0", "0x506E0", false, true},  // decimal
      {"0x306A9", "0x306A9", "0x306A9", false, false},
  };
  for (const Case& c : cases) {
    std::string label = c.option.value_or("none");
    // Rewritten for each case. The stream is closed at the end of the statement, so the profile is
    // complete before the host reads it. The platform's file bears the same path that --acm-info
    // opens, so both commands are given one name.
    std::ofstream(dir_ / "profile.yaml")
        << "format: 1\nname: acm-signature\nbase: reference\n"
        << "files:\n  - name: '" << module << "'\n    source: module.bin\n"
        << "processors:\n  list:\n"
        << "    - cpuid-1: {eax: " << c.processor << ", ecx: 0x7FFAFBFF}\n"
        << "      getsec-capabilities: 0x1FD\n"
        << "      msrs: {0x17: 0, 0x3A: 0xFF07, 0xFE: 0xD0A, 0x2E7: 1, 0x13A: 0,"
        << " 0x20: 0, 0x21: 0, 0x22: 0, 0x23: 0}\n";
    std::vector<std::string> runArgs = {"--platform", (dir_ / "profile.yaml").string(), "-a", module};
    HostRun run = RunHost(runArgs);
    ASSERT_EQ(run.status, 0) << label << run.err;
    std::string expected = AcmSection(run.out);
    // Two missing sections would compare equal below, so an empty one ends the test here.
    ASSERT_NE(expected, "") << label << run.out;
    // Comparing the result of the search with the flag tests both directions: the line must be
    // there when expected and absent when not.
    EXPECT_EQ(expected.find("QEL SVN ") != std::string::npos, c.svnSplit) << label;
    EXPECT_EQ(expected.find("0x1E SE SVN                                       = 0x5\n") !=
                  std::string::npos, c.svnSplit) << label;
    EXPECT_EQ(expected.find("0x1C  CPUMinACMVersion                            = 0x50003\n") !=
                  std::string::npos, !c.svnSplit) << label;
    EXPECT_EQ(expected.find("0x25 AcmRevision                            = 01.02.03\n") !=
                  std::string::npos, c.revision) << label;

    std::vector<std::string> args = {"--acm-info", module};
    if (c.option) args.insert(args.end(), {"--signature", *c.option});
    HostRun decoded = RunHost(args);
    EXPECT_EQ(decoded.status, 0) << label << decoded.err;
    EXPECT_EQ(AcmSection(decoded.out), expected) << label;

    // The JSON: the same lines, the signature, and the module as the run's
    // report describes it, apart from the verification's outcome.
    runArgs.insert(runArgs.end(), {"--json", "-"});
    nlohmann::json report = nlohmann::json::parse(RunHost(runArgs).out);
    args.insert(args.end(), {"--json", "-"});
    HostRun json = RunHost(args);
    ASSERT_EQ(json.status, 0) << label << json.err;
    nlohmann::json doc = nlohmann::json::parse(json.out);
    std::string text;
    // The lines are joined again with newlines so that AcmSection can cut the section out of them
    // as it does from console output.
    for (const auto& line : doc["Text"]) text += line.get<std::string>() + "\n";
    EXPECT_EQ(AcmSection(text), expected) << label;
    // Without --signature the field is null, although the section is the one for signature 0.
    EXPECT_EQ(doc["Signature"], c.option ? nlohmann::json(c.signatureJson) : nlohmann::json())
        << label;
    EXPECT_EQ(ModuleLayout(doc["Module"]),
              ModuleLayout(report["sections"]["acm"]["data"]["Modules"][0]))
        << label;
  }
}

// Three kinds of path that cannot serve as an ACM file, and a file beyond the size limit, end with
// status 2 and a message that names the path, in contrast to the 9 of a file that was read and
// failed its check.
TEST_F(AcmFileTest, FilesThatCannotBeRead) {
  std::string missing = (dir_ / "missing.bin").string();
  HostRun run = RunHost({"--acm-info", missing});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, "quorlin64: " + missing + ": cannot open the file\n");
  EXPECT_EQ(run.out, "");

  std::string huge = (dir_ / "huge.bin").string();
  std::ofstream(huge).close();
  // One byte above the limit of 67108864 (2^26), which puts the refusal right at the boundary
  // without writing that much data.
  std::filesystem::resize_file(huge, kAcmFileLimit + 1);  // sparse
  HostRun big = RunHost({"--acm-info", huge});
  EXPECT_EQ(big.status, 2);
  EXPECT_NE(big.err.find(": 67108865 bytes; an ACM file holds at most 67108864 bytes"),
            std::string::npos);

  // A FIFO is refused unread, not waited on.
  std::string fifo = (dir_ / "fifo.bin").string();
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here: a
  // host that treated it as a plain file would hang the test instead of failing it.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  HostRun pipe = RunHost({"--acm-info", fifo});
  EXPECT_EQ(pipe.status, 2);
  EXPECT_EQ(pipe.err, "quorlin64: " + fifo + ": is not a regular file\n");

  HostRun folder = RunHost({"--acm-info", dir_.string()});
  EXPECT_EQ(folder.status, 2);
  // Just the program name and the path are fixed for a folder; the reason after them is left open.
  EXPECT_NE(folder.err.find("quorlin64: " + dir_.string() + ": "), std::string::npos);
}

}  // namespace
}  // namespace q64::host::offline
