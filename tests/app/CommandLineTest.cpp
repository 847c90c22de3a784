/*
 * Checks how argument lists turn into run options, console messages and the page-break state. Most
 * tests go through Parse, which runs ParseCommandLine on a new simulated platform and copies out
 * what the checks need, because the platform is gone once Parse returns. Tables of cases then
 * compare those copies with the expected values. ParseSelection is also called directly, since a
 * null string cannot be passed through Parse. The remaining tests use names around the length
 * limit and very long arguments with characters outside ASCII.
 */
#include "app/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platforms/profile/Transcript.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

struct Parsed {
  RunOptions options{};
  sim::RunResult result{};
  std::string text;
  std::string transcript;
  // The page-break state is kept by the platform and not in RunOptions, so it is copied
  // separately.
  bool pageBreak = false;
};

// The profile matters only to cases that depend on the firmware, such as page-break; the default
// is the smallest one used here.
Parsed Parse(const std::vector<std::string>& args,
             const std::string& profile = "format: 1\n") {
  auto platform = test::MakePlatform(profile);
  // The program name takes position 0, as in a real argument list, so the case's arguments start
  // at index 1.
  std::vector<std::u16string> wide{u"QUORLIN64.efi"};
  for (const std::string& arg : args) wide.push_back(sim::Ucs2FromUtf8(arg));
  std::vector<const char16_t*> argv;
  // These pointers refer to the strings in wide, which must therefore not grow or change until
  // parsing is done.
  for (const std::u16string& w : wide) argv.push_back(w.c_str());
  Parsed parsed;
  // Running under the guard records how the call ended, so a case can check that parsing returned
  // normally.
  parsed.result = platform->RunGuarded([&] {
    ParseCommandLine(*platform, parsed.options, argv.size(), argv.data());
    return 0;
  });
  parsed.text = sim::ConsoleTextUtf8(platform->ConsoleEvents());
  parsed.transcript = test::Transcript(*platform);
  parsed.pageBreak = platform->PageBreakOn();
  return parsed;
}

// Reads up to the terminating zero, so an empty result means that the field's first character is
// zero.
std::string Name(const RunOptions& options) {
  std::u16string name;
  for (const char16_t* p = options.AcmFileName; *p != 0; ++p) name.push_back(*p);
  return sim::Utf8FromUcs2(name);
}

struct Case {
  const char* name;
  std::vector<std::string> args;
  uint64_t selection;
  bool acmRequested;
  std::string acmFile;
  // Separate from the name because the two can differ: "-a:one" followed by a bare "-a" leaves an
  // empty name with this still true.
  bool acmFileGiven;
  bool help;
  bool rejected;  // an unrecognised selection letter
  std::string output;
  // Last and with a default, so that only the rows which turn the warning on need to mention it.
  bool sinitWarning = false;
};

// Option names match by their first letter in either case, after '-' or '/'. A bare -c takes the
// next argument as letters even if it starts with '-', whereas -a does not take "-p" as a name.
// Selection bits add up across options, and a bad letter ends parsing but keeps the bits set
// before it. For example, "-c:PQ" keeps kShowProcessor and reports Q.
TEST(ParseCommandLine, Forms) {
  // The value 0x7D has six bits set, as many as there are letters in "pcrhtv", and bit 1 stays
  // clear.
  const std::vector<Case> cases = {
      {"no arguments", {}, 0, false, "", false, false, false, ""},
      {"-c: letters", {"-c:PCR"}, kShowProcessor | kShowChipset | kShowRegisters, false, "", false,
       false, false, ""},
      {"lower-case letters", {"-c:pcrhtv"}, 0x7D, false, "", false, false, false, ""},
      {"/C: form", {"/C:H"}, kShowHeap, false, "", false, false, false, ""},
      {"-c then next argument", {"-c", "T"}, kShowTpm, false, "", false, false, false, ""},
      {"-c:PCR then -c T add up", {"-c:PCR", "-c", "T"},
       kShowProcessor | kShowChipset | kShowRegisters | kShowTpm, false, "", false, false, false,
       ""},
      {"-cRT alone selects nothing", {"-cRT"}, 0, false, "", false, false, false, ""},
      {"-cRT takes letters from the next argument", {"-cRT", "H"}, kShowHeap, false, "", false,
       false, false, ""},
      {"-c:A selects all and requests the ACM", {"-c:A"}, kShowAll, true, "", false, false, false,
       ""},
      {"-c:Ax never examines x", {"-c:Ax"}, kShowAll, true, "", false, false, false, ""},
      {"-c:xA fails on x", {"-c:xA"}, 0, false, "", false, false, true,
       "Unrecognized selection (x)\r\n"},
      {"earlier letters stay set after a bad one", {"-c:PQ"}, kShowProcessor, false, "", false,
       false, true, "Unrecognized selection (Q)\r\n"},
      {"-c followed by -p fails on '-'", {"-c", "-p"}, 0, false, "", false, false, true,
       "Unrecognized selection (-)\r\n"},
      {"blank is not a letter", {"-c:P R"}, kShowProcessor, false, "", false, false, true,
       "Unrecognized selection ( )\r\n"},
      {"-c: empty selects nothing", {"-c:"}, 0, false, "", false, false, false, ""},
      {"-c as last argument", {"-c"}, 0, false, "", false, false, false, ""},
      {"-c, Q, -h: the bad letter ends first", {"-c", "Q", "-h"}, 0, false, "", false, false, true,
       "Unrecognized selection (Q)\r\n"},
      {"-h", {"-h"}, 0, false, "", false, true, false, ""},
      {"-help matches -h", {"-help"}, 0, false, "", false, true, false, ""},
      {"-?", {"-?"}, 0, false, "", false, true, false, ""},
      {"/H", {"/H"}, 0, false, "", false, true, false, ""},
      {"help stops parsing", {"-h", "-c:Q"}, 0, false, "", false, true, false, ""},
      {"-a: with a file", {"-a:sinit.bin"}, 0, true, "sinit.bin", true, false, false, ""},
      {"-a: with nothing after the colon", {"-a:"}, 0, true, "", false, false, false, ""},
      {"-a then next argument", {"-a", "fs0:\\acm.bin"}, 0, true, "fs0:\\acm.bin", true, false,
       false, ""},
      {"-a as last argument", {"-a"}, 0, true, "", false, false, false, ""},
      {"-a followed by -p stores no name", {"-a", "-p"}, 0, true, "", false, false, false, ""},
      {"/A: form", {"/A:x.bin"}, 0, true, "x.bin", true, false, false, ""},
      {"a later -a replaces the name", {"-a:one", "-a:two"}, 0, true, "two", true, false, false,
       ""},
      {"an empty later value clears the name, given stays", {"-a:one", "-a"}, 0, true, "", true,
       false, false, ""},
      {"-v: accepted, no effect", {"-v:9"}, 0, false, "", false, false, false, ""},
      {"-d turns on the SINIT warning", {"-d"}, 0, false, "", false, false, false, "", true},
      {"-debug matches -d", {"-debug"}, 0, false, "", false, false, false, "", true},
      {"other arguments are ignored", {"x", "--", "-z", "c:P"}, 0, false, "", false, false, false,
       ""},
      {"the file name is examined as an option too", {"-a", "/d.bin"}, 0, true, "/d.bin", true,
       false, false, "", true},
  };
  for (const Case& c : cases) {
    Parsed p = Parse(c.args);
    // Names the case in failure messages, since the checks below are shared by the whole table.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(p.options.DisplaySelection, c.selection);
    EXPECT_EQ(p.options.AcmRequested, c.acmRequested);
    EXPECT_EQ(Name(p.options), c.acmFile);
    EXPECT_EQ(p.options.AcmFileNameGiven, c.acmFileGiven);
    EXPECT_EQ(p.options.HelpRequested, c.help);
    EXPECT_EQ(p.options.SinitVersionWarning, c.sinitWarning);
    EXPECT_EQ(p.options.SelectionRejected, c.rejected);
    // Help requests and rejected letters also come back as a normal return; the caller learns of
    // them from the options.
    EXPECT_EQ(p.result.ending, sim::RunResult::Ending::Returned);
    EXPECT_EQ(p.text, c.output);
  }
}

// Order matters with -h: a -p before it has already taken effect, while one after it is not
// reached. A value taken by -a is still examined as an option, so "/pfile" turns page-break on.
TEST(ParseCommandLine, PageBreak) {
  struct PageCase {
    const char* name;
    std::vector<std::string> args;
    std::string profile;
    bool on;
  };
  const std::vector<PageCase> cases = {
      {"-p with the UEFI Shell protocol", {"-p"}, "firmware: {page-break: uefi-shell}\n", true},
      {"-pause matches -p", {"-pause"}, "format: 1\n", true},
      {"-P with the shell environment protocol", {"-P"},
       "firmware: {page-break: shell-environment}\n", true},
      {"-p without a shell protocol has no effect", {"-p"}, "firmware: {page-break: none}\n",
       false},
      {"-p before -h", {"-p", "-h"}, "format: 1\n", true},
      {"-h before -p", {"-h", "-p"}, "format: 1\n", false},
      {"a file name starting with /p turns page-break on", {"-a", "/pfile"}, "format: 1\n", true},
      {"-a followed by -p applies -p", {"-a", "-p"}, "format: 1\n", true},
  };
  for (const PageCase& c : cases) {
    EXPECT_EQ(Parse(c.args, c.profile).pageBreak, c.on) << c.name;
  }
}

TEST(ParseCommandLine, LongFileNamesNeverOverflowTheField) {
  struct NameCase {
    size_t length;
    bool stored;
  };
  // The longest name that is stored has 199 characters; 200 is already too long. A name that is
  // too long is dropped whole, not cut short, and still counts as given.
  for (NameCase c : {NameCase{199, true}, NameCase{200, false}, NameCase{5000, false}}) {
    std::string name(c.length, 'n');
    // Both ways of giving the name, after the colon and as the next argument, must keep the same
    // limit.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-a:" + name}, std::vector<std::string>{"-a", name}}) {
      Parsed p = Parse(args);
      SCOPED_TRACE(c.length);
      EXPECT_TRUE(p.options.AcmRequested);
      EXPECT_TRUE(p.options.AcmFileNameGiven);
      EXPECT_EQ(p.options.AcmFileNameTooLong, !c.stored);
      EXPECT_EQ(Name(p.options), c.stored ? name : "");
    }
  }
  // A shorter name given later is usable again.
  Parsed p = Parse({"-a:" + std::string(300, 'x'), "-a:short"});
  // The flag describes the latest name only, so the 300-character one before it leaves no trace.
  EXPECT_FALSE(p.options.AcmFileNameTooLong);
  EXPECT_EQ(Name(p.options), "short");
}

// Null and empty strings both count as success and select nothing, so neither is treated as a bad
// letter.
TEST(ParseSelection, AbsentStringSucceeds) {
  auto platform = test::MakePlatform();
  RunOptions options{};
  EXPECT_TRUE(ParseSelection(*platform, options, nullptr));
  EXPECT_TRUE(ParseSelection(*platform, options, u""));
  EXPECT_EQ(options.DisplaySelection, 0u);
}

}  // namespace
}  // namespace q64

namespace q64 {
namespace {

TEST(ParseCommandLine, ArgumentsOfAnyLengthAndContent) {
  // Long arguments of every kind, with characters outside ASCII: parsing
  // must neither overflow the name field nor the print buffer.
  std::string huge(100000, 'P');
  // U+FFFF comes first, so it is the character that the rejection message below must show.
  std::string odd = "\xEF\xBF\xBF\xE2\x82\xAC\x7F\x01";  // U+FFFF, euro sign, DEL, SOH
  Parsed selection = Parse({"-c:" + huge});
  // Repeating a letter 100000 times sets the same bit again and changes nothing else.
  EXPECT_EQ(selection.options.DisplaySelection, kShowProcessor);
  Parsed bad = Parse({"-c:" + huge + odd});
  EXPECT_TRUE(bad.options.SelectionRejected);
  // Only the first bad character is printed, so the message stays short however long the argument
  // is.
  EXPECT_EQ(bad.text, "Unrecognized selection (\xEF\xBF\xBF)\r\n");
  Parsed name = Parse({"-a", huge + odd, "-v:" + huge, odd, "-d" + huge});
  EXPECT_TRUE(name.options.AcmFileNameTooLong);
  // The warning comes from "-d" followed by 100000 letters, which still matches on its first
  // letter. It also shows that parsing went on past the name that was too long.
  EXPECT_TRUE(name.options.SinitVersionWarning);
  EXPECT_EQ(name.options.AcmFileName[0], 0);
}

}  // namespace
}  // namespace q64
