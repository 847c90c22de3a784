/*
 * Checks that a profile turned into bytes by EncodeProfile comes back equal from DecodeProfile,
 * and that bytes of another shape are refused with a ProfileError. The round trip runs over the
 * repository's own profiles, then over one built by hand with extreme values. Comparisons go
 * through ExpectSameProfile, which relies on the equality operators of the profile's types. The
 * refusal test edits good bytes or writes short ones by hand, so its cases depend on the order and
 * form in which the encoder writes fields.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platforms/profile/ProfileCodec.h"

namespace q64::sim {
namespace {

namespace fs = std::filesystem;

// Every profile of the repository that loads: examples, scenarios and
// malformed-input cases. Between them they set nearly every field.
std::vector<fs::path> RepositoryProfiles() {
  std::vector<fs::path> paths;
  for (const char* folder : {"examples", "tests/scenarios", "tests/malformed", "tests/e2e/profiles"}) {
    // The iterator throws if a folder does not exist, so a renamed folder fails the test instead
    // of quietly shortening the list.
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(Q64_SOURCE_DIR) / folder)) {
      if (entry.path().extension() == ".yaml") paths.push_back(entry.path());
    }
  }
  return paths;
}

// Section by section, so a failure names what the codec lost.
void ExpectSameProfile(const Profile& a, const Profile& b, const std::string& what) {
  EXPECT_EQ(a.Source, b.Source) << what;
  EXPECT_EQ(a.Name, b.Name) << what;
  EXPECT_TRUE(a.Files == b.Files) << what << ": files";
  EXPECT_TRUE(a.Memory == b.Memory) << what << ": memory";
  EXPECT_TRUE(a.Pci == b.Pci) << what << ": pci";
  EXPECT_TRUE(a.ConfigTables == b.ConfigTables) << what << ": configuration tables";
  EXPECT_TRUE(a.Processors == b.Processors) << what << ": processors";
  EXPECT_TRUE(a.Tpm == b.Tpm) << what << ": tpm";
  EXPECT_TRUE(a.Flash == b.Flash) << what << ": flash";
  EXPECT_TRUE(a == b) << what << ": the rest";
}

TEST(ProfileCodec, EveryRepositoryProfileSurvivesTheRoundTrip) {
  size_t loaded = 0;
  for (const fs::path& path : RepositoryProfiles()) {
    Profile profile;
    try {
      profile = LoadProfileFile(path.string());
    } catch (const ProfileError&) {
      continue;  // a profile the loader refuses on purpose
    }
    ++loaded;
    std::vector<uint8_t> bytes = EncodeProfile(profile);
    // The name given to the decoder is deliberately not the path: Source is compared too, so it
    // has to come back out of the bytes.
    ExpectSameProfile(DecodeProfile(bytes.data(), bytes.size(), "x"), profile, path.string());
  }
  // Without a minimum the test would pass on an empty list, or if the loader refused every
  // profile.
  EXPECT_GE(loaded, 30u) << "the profiles were not found";
}

TEST(ProfileCodec, TheBuiltInReferenceIsItsYamlLoaded) {
  ExpectSameProfile(LoadReferenceProfile(),
                    LoadProfileText(ReferenceProfileText(), "<reference>", ""), "reference");
}

TEST(ProfileCodec, ValuesAtTheEdgesOfTheirFields) {
  Profile profile;
  // The explicit length keeps all 10 characters; built from the bare literal, the string would
  // stop at the NUL.
  profile.Source = std::string("nul\0inside", 10);
  // The name ends in a lone surrogate, which is not valid UTF-16, so the codec has to carry the
  // code units as they are. The last field is negative, so its sign has to survive too.
  profile.Files.push_back(ShellFile{u"\u00E9\uFFFF\xD800", {0, 0, 0}, true, false, UINT64_MAX, -1});
  MemoryRegion region;
  region.Base = UINT64_MAX - 15;
  // Zero runs of every length around the threshold, and zeros at both ends.
  for (size_t run = 0; run < 20; ++run) {
    region.Bytes.insert(region.Bytes.end(), run, 0);
    region.Bytes.push_back(static_cast<uint8_t>(run + 1));
  }
  region.Bytes.insert(region.Bytes.end(), 9, 0);
  profile.Memory.push_back(region);
  profile.Memory.push_back(MemoryRegion{"zeros", 0, std::vector<uint8_t>(100000, 0), 7});
  profile.Processors.PiCount = 0;
  profile.Processors.List.resize(2);
  profile.Processors.List[1].Msrs = {{0, 0}, {UINT32_MAX, UINT64_MAX}};
  profile.Tpm.ResponseTag = 0xFFFF;
  profile.Tpm.PermanentFlags.fill(0xFF);
  profile.ConfigTables.push_back(ConfigTableEntry{{0xFFFFFFFF, 0, 0xFFFF, {1, 2, 3, 4, 5, 6, 7, 8}}, 1});
  profile.PageBreak = PageBreakProtocol::ShellEnvironment;
  std::vector<uint8_t> bytes = EncodeProfile(profile);
  // The region of 100000 zeros alone would break this limit if it were stored byte by byte.
  EXPECT_LT(bytes.size(), 1000u) << "runs of zeros are stored as counts";
  ExpectSameProfile(DecodeProfile(bytes.data(), bytes.size(), "x"), profile, "edges");
}

// Bytes the encoder did not write end in a ProfileError, never a crash, a
// read past the end or a huge allocation.
TEST(ProfileCodec, RefusesBytesItDidNotWrite) {
  Profile profile = LoadReferenceProfile();
  const std::vector<uint8_t> good = EncodeProfile(profile);
  // Gives the message of the refusal, or "" when the bytes are accepted. Only ProfileError is
  // caught, so another kind of exception fails the test.
  auto problem = [](std::vector<uint8_t> bytes) -> std::string {
    try {
      DecodeProfile(bytes.data(), bytes.size(), "p.bin");
    } catch (const ProfileError& e) {
      return e.what();
    }
    return "";
  };
  // Every truncation is refused.
  for (size_t size = 0; size < good.size(); size += 1 + size / 64) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_NE(problem(cut), "") << "cut to " << size << " bytes";
  }
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  // Numbers are stored seven bits to a byte, lowest first, with the top bit set while more follow.
  // FF FF FF FF 0F is therefore 2^32 - 1, here a string length. The count C0 84 3D below works out
  // as 64 + 4 * 128 + 61 * 16384 = 1000000.
  std::vector<uint8_t> hugeString = {'Q', '6', '4', 'P', 0xFF, 0xFF, 0xFF, 0xFF, 0x0F};
  std::vector<uint8_t> overlong = {'Q', '6', '4', 'P'};
  overlong.insert(overlong.end(), 10, 0xFF);
  overlong.push_back(0x01);
  // Source "", name "", description "", then TextOutput = 2.
  std::vector<uint8_t> badBool = {'Q', '6', '4', 'P', 0, 0, 0, 2};
  // Files: a count of a million with a few bytes left.
  std::vector<uint8_t> badCount = {'Q', '6', '4', 'P', 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0xC0, 0x84, 0x3D};
  // A string of 4 bytes whose zero run claims 9.
  std::vector<uint8_t> longRun = {'Q', '6', '4', 'P', 4, 9, 0};
  const std::vector<Case> cases = {
      {"no mark", {'Q', '6', '4', 'X', 0}, "p.bin: not an encoded profile: it does not start with its mark"},
      {"bytes after the end", longer, "p.bin: not an encoded profile: bytes follow the profile"},
      {"string over 1 GiB", hugeString, "p.bin: not an encoded profile: a byte string is longer than 1 GiB"},
      {"number over 64 bits", overlong, "p.bin: not an encoded profile: a number does not fit in 64 bits"},
      {"bool of 2", badBool, "p.bin: not an encoded profile: a number is out of range"},
      {"count beyond the bytes", badCount,
       "p.bin: not an encoded profile: a count is larger than the bytes left"},
      {"zero run beyond its string", longRun,
       "p.bin: not an encoded profile: a run of zeros is longer than its string"},
  };
  for (const Case& c : cases) EXPECT_EQ(problem(c.bytes), c.message) << c.name;
}

}  // namespace
}  // namespace q64::sim
