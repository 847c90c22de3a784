/*
 * Checks how a saved report gets its path, from the command line to the finished name. A folder
 * argument is taken out of the argument vector, a stem is made from machine identity, clock and
 * counter, and folder, stem and extension are joined in a buffer of limited size. Each step is
 * tested alone on literal inputs, with output buffers that start out full of junk.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platforms/record/SaveOption.h"

namespace q64::record {
namespace {

TEST(FolderOption, TakenOutInEveryFormTheLastOneCounts) {
  struct Case {
    std::vector<std::u16string> args;  // after the program's name
    std::vector<std::u16string> kept;
    bool given;
    std::u16string folder;
  };
  const std::vector<Case> cases = {
      {{u"-c:A"}, {u"-c:A"}, false, u""},
      {{u"-c:A", u"-o:fs0:\\reports"}, {u"-c:A"}, true, u"fs0:\\reports"},
      {{u"/O:a", u"-o:b"}, {}, true, u"b"},
      {{u"-O:"}, {}, true, u""},  // refused by the entry glue, not here
      {{u"-o", u"-ox", u"o:x", u"-p"}, {u"-o", u"-ox", u"o:x", u"-p"}, false, u""},
  };
  for (const Case& c : cases) {
    std::vector<const char16_t*> argv{u"QUORLIN64.efi"};
    for (const std::u16string& a : c.args) argv.push_back(a.c_str());
    // One slot more than argv, because a vector from which nothing is taken still needs room for
    // the closing null. The junk fill makes the null check below prove a write.
    std::vector<const char16_t*> kept(argv.size() + 1, u"garbage");
    FolderOption option{};
    uint64_t count = TakeFolderOption(argv.size(), argv.data(), kept.data(), option);
    ASSERT_EQ(count, c.kept.size() + 1);
    for (size_t i = 0; i < c.kept.size(); ++i) EXPECT_EQ(std::u16string(kept[i + 1]), c.kept[i]);
    EXPECT_EQ(kept[count], nullptr);
    EXPECT_EQ(option.Given, c.given);
    if (c.given) {
      EXPECT_EQ(std::u16string(option.FolderName), c.folder);
    }
  }
}

TEST(SaveOption, SameFileNameIgnoresCaseOnly) {
  struct Case {
    const char16_t* a;
    const char16_t* b;
    bool same;
  };
  // The shorter name comes once on each side, so a comparison that stops at the end of either one
  // fails.
  const Case cases[] = {
      {u"fs0:\\r.json", u"FS0:\\R.JSON", true},
      {u"r.json", u"r.json", true},
      {u"r.json", u"r.jso", false},
      {u"r.jso", u"r.json", false},
      {u"fs0:\\a", u"fs1:\\a", false},
      {u"", u"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SameFileName(c.a, c.b), c.same);
  }
  EXPECT_FALSE(SameFileName(nullptr, u"a"));
}

// A null serial is not given, while an empty one is given but has no text; the stem must fall back
// to the UUID for both.
MachineIdentity Identity(const char* serial, bool uuid) {
  MachineIdentity id{};
  if (serial != nullptr) {
    id.SerialNumber.Given = true;
    std::strncpy(id.SerialNumber.Text, serial, kSmbiosTextChars);
  }
  if (uuid) {
    id.Major = 3;
    id.UuidState = SmbiosUuid::Given;
    // The first three UUID fields are stored low byte first: 2c 5d 1e 6a reads as 6A1E5D2C and b4
    // 93 as 93B4.
    const uint8_t bytes[16] = {0x2c, 0x5d, 0x1e, 0x6a, 0xb4, 0x93, 0x2f, 0x4c,
                               0x8e, 0x71, 0x0d, 0x3a, 0x5b, 0x9c, 0x4f, 0x10};
    std::memcpy(id.Uuid, bytes, 16);
  }
  return id;
}

std::u16string Stem(const MachineIdentity& id, const ClockTime& clock, uint32_t counter) {
  char16_t out[kSaveStemChars];
  std::fill(std::begin(out), std::end(out), u'#');
  MakeSaveStem(id, clock, counter, out);
  return std::u16string(out);
}

TEST(SaveOption, StemFromIdentityAndClock) {
  const ClockTime clock{true, 2026, 3, 7, 9, 5, 2};
  // Same digits as clock, so the zeros in the expected stem can come only from the flag.
  const ClockTime unread{false, 2026, 3, 7, 9, 5, 2};
  struct Case {
    MachineIdentity id;
    ClockTime clock;
    uint32_t counter;
    std::u16string stem;
  };
  const std::string longSerial(kSmbiosTextChars, 'S');
  // Counter 1 adds no suffix, 2 adds -2. Each replaced character becomes one underscore, so *?
  // becomes two.
  const std::vector<Case> cases = {
      {Identity("RIG-0042", true), clock, 1, u"RIG-0042-20260307-090502"},
      {Identity("RIG-0042", true), clock, 2, u"RIG-0042-20260307-090502-2"},
      {Identity("RIG-0042", true), clock, 123, u"RIG-0042-20260307-090502-123"},
      // Blanks, separators, dots and what SMBIOS text made of non-ASCII bytes.
      {Identity("A B/C\\D:E.F*?", true), clock, 1, u"A_B_C_D_E_F__-20260307-090502"},
      // No serial, or an empty one: the UUID (SMBIOS 2.6+ byte order).
      {Identity(nullptr, true), clock, 1, u"6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10-20260307-090502"},
      {Identity("", true), clock, 1, u"6A1E5D2C-93B4-4C2F-8E71-0D3A5B9C4F10-20260307-090502"},
      {Identity(nullptr, false), clock, 1, u"unknown-20260307-090502"},
      {Identity("X1", false), unread, 1, u"X1-00000000-000000"},
      {Identity(longSerial.c_str(), false), clock, 999999999,
       std::u16string(longSerial.begin(), longSerial.end()) + u"-20260307-090502-999999999"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Stem(c.id, c.clock, c.counter), c.stem);
  }
}

TEST(SaveOption, JoinSavePathAddsOneSeparatorAndChecksRoom) {
  struct Case {
    const char16_t* folder;
    size_t room;
    bool fits;
    std::u16string path;
  };
  // A folder ending in a backslash or a colon gets no separator. For r the path is 1 + 1 + 3 + 5 =
  // 10 characters, so 11 fits with the terminator and 10 does not.
  const Case cases[] = {
      {u"fs0:\\reports", 64, true, u"fs0:\\reports\\S-1.json"},
      {u"fs0:\\reports\\", 64, true, u"fs0:\\reports\\S-1.json"},
      {u"fs0:", 64, true, u"fs0:S-1.json"},
      {u"r", 11, true, u"r\\S-1.json"},  // exactly room for the terminator
      {u"r", 10, false, u""},
  };
  for (const Case& c : cases) {
    std::vector<char16_t> out(c.room, u'#');
    bool fits = JoinSavePath(c.folder, u"S-1", u".json", out.data(), c.room);
    EXPECT_EQ(fits, c.fits);
    if (fits) {
      EXPECT_EQ(std::u16string(out.data()), c.path);
    }
  }
}

}  // namespace
}  // namespace q64::record
