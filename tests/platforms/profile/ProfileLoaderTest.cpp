/*
 * Drives LoadProfileText with small YAML texts and checks either the Profile that results or the
 * message of the ProfileError. The refusal tests are tables of text and expected message, run
 * through ErrorOf or TpmErrorOf, which give "" for a profile that loads. Expected line numbers
 * count from the start of each text, so adding a line to a case moves them. Other tests cover the
 * byte budget, holes in hex, defaults, and profiles built on the reference. Some cases read files
 * below Q64_SOURCE_DIR, so the source tree must be present when the tests run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "platforms/profile/Profile.h"

namespace q64::sim {
namespace {

// The one-line message a profile gets, or "" when it loads.
std::string ErrorOf(const std::string& yaml) {
  try {
    // The folder is the one that source: names are resolved against. The cases for absolute,
    // climbing and missing names need a real one to be tested against.
    LoadProfileText(yaml, "p.yaml", Q64_SOURCE_DIR "/tests/platforms/profile");
  } catch (const ProfileError& e) {
    return e.what();
  }
  return "";
}

// A message points at the line of the key at fault, or at the start of the entry when something is
// missing from it or the entry as a whole is wrong. For a duplicate or an overlap it points at the
// item later in the text and names the line of the earlier one, whichever has the lower address.
TEST(ProfileLoader, RejectsBadProfilesWithFileAndLine) {
  struct BadCase {
    const char* name;
    std::string yaml;
    std::string message;
  };
  // Regions are compared by their last byte. Base 0x1000 with size 0x100 ends at 0x10FF, so a
  // region at 0x10FF overlaps it, while regions that merely touch are accepted. A region may also
  // end on the very last address: base 0xFFFFFFFFFFFFFFF0 with size 0x10 is valid although base
  // plus size wraps to 0, and size 0x20 is refused.
  const std::vector<BadCase> cases = {
      {"not YAML", "firmware: [unclosed\n", "p.yaml:2: not valid YAML"},
      {"empty", "", "p.yaml: the profile is empty"},
      {"not a mapping", "- 1\n- 2\n", "p.yaml:1: the profile must be a mapping of keys"},
      {"unknown top-level key", "format: 1\nprocessorz: []\n",
       "p.yaml:2: unknown key 'processorz' in the profile"},
      {"unknown nested key", "firmware:\n  text-output: true\n  colour: true\n",
       "p.yaml:3: unknown key 'colour' in firmware"},
      {"wrong format version", "format: 4\n", "p.yaml:1: 'format': number 4 is out of range"},
      {"wrong type: bool", "firmware:\n  text-output: maybe\n",
       "p.yaml:2: 'text-output' must be true or false, not 'maybe'"},
      {"wrong type: list for bool", "firmware:\n  text-output: [1]\n",
       "p.yaml:2: 'text-output' must be a single value"},
      {"wrong choice", "firmware:\n  mp-services: smp\n",
       "p.yaml:2: 'mp-services' must be one of pi, framework, both, none, not 'smp'"},
      {"not a number", "memory:\n  - base: 12abc\n    size: 4\n",
       "p.yaml:2: 'base': '12abc' is not a number"},
      {"negative number", "memory:\n  - base: -1\n    size: 4\n",
       "p.yaml:2: 'base': '-1' is not a number"},
      {"number too large", "memory:\n  - base: 0x10000000000000000\n    size: 4\n",
       "p.yaml:2: 'base': number '0x10000000000000000' does not fit 64 bits"},
      {"fill out of range", "memory:\n  - base: 0\n    size: 4\n    fill: 256\n",
       "p.yaml:4: 'fill': number 256 is out of range 0x0 to 0xFF"},
      {"region without bytes", "memory:\n  - base: 0x1000\n",
       "p.yaml:2: memory region holds no bytes"},
      {"region past the address space", "memory:\n  - base: 0xFFFFFFFFFFFFFFF0\n    size: 0x20\n",
       "p.yaml:2: memory region runs past the end of the address space"},
      {"overlapping regions",
       "memory:\n  - base: 0x1000\n    size: 0x100\n  - base: 0x10FF\n    size: 1\n",
       "p.yaml:4: memory region overlaps the region at line 2"},
      {"odd hex digits", "memory:\n  - base: 0\n    hex: '0 1'\n",
       "p.yaml:3: hex bytes must be pairs of digits"},
      {"bad hex digit", "memory:\n  - base: 0\n    hex: 'zz'\n",
       "p.yaml:3: 'z' is not a hex digit"},
      {"size below contents", "memory:\n  - base: 0\n    hex: '01 02'\n    size: 1\n",
       "p.yaml:4: size 0x1 is smaller than the 2 bytes given"},
      {"two contents", "files:\n  - name: a\n    hex: '01'\n    text: x\n",
       "give only one of hex, text and source"},
      {"missing source file", "files:\n  - name: a\n    source: no-such-file.bin\n",
       "p.yaml:3: cannot read source file"},
      {"file without name", "files:\n  - hex: '01'\n", "p.yaml:2: files entry needs 'name'"},
      {"file twice", "files:\n  - name: a\n    hex: '01'\n  - name: a\n    hex: '02'\n",
       "p.yaml:4: file name given twice"},
      {"files not a list", "files: {name: a}\n", "p.yaml:1: 'files' must be a list"},
      {"allocation ordinal 0", "pool:\n  fail-allocations: [0]\n",
       "p.yaml:2: number 0 is out of range"},
      {"null value", "firmware:\n  text-output:\n", "p.yaml:2: 'text-output' has no value"},
      {"unknown facility", "firmware:\n  unavailable: [cr4, msr]\n",
       "p.yaml:2: unknown facility 'msr' (cr4, getsec, tis, smbios, tseg-end, tpm-in-use, "
       "offline-processors, error-status-2)"},
      {"facilities not a list", "firmware:\n  unavailable: cr4\n",
       "p.yaml:2: 'unavailable' must be a list of cr4, getsec, tis, smbios, tseg-end, tpm-in-use, "
       "offline-processors, error-status-2"},
      // Strictness: every key once, one document, keys are words, one line.
      {"top-level key twice", "format: 1\nname: a\nname: b\n",
       "p.yaml:3: key 'name' given twice in one mapping"},
      {"nested key twice, flow style", "firmware: {text-output: true, text-output: false}\n",
       "p.yaml:1: key 'text-output' given twice in one mapping"},
      {"key twice in a list item", "memory:\n  - base: 0\n    size: 1\n    base: 8\n",
       "p.yaml:4: key 'base' given twice in one mapping"},
      {"a second document", "format: 1\n---\nname: b\n",
       "p.yaml:2: a second YAML document; a profile is one document"},
      {"an empty second document", "format: 1\n--- \n", "p.yaml:2: a second YAML document"},
      {"a key that is a list", "[a, b]: 1\n", "p.yaml:1: a key must be a word"},
      {"control characters in a key", "firmware:\n  \"a\\nb\\e\": 1\n",
       "p.yaml:2: unknown key 'a\\x0Ab\\x1B' in firmware"},
      {"a DEL and a C1 control in a value", "firmware:\n  mp-services: \"x\\x7F\\x85\"\n",
       "not 'x\\x7F\\u0085'"},
      // Overlaps are found whatever the order the items come in.
      {"overlap with an earlier, lower region",
       "memory:\n  - {base: 0x3000, size: 0x10}\n  - {base: 0x1000, size: 0x100}\n"
       "  - {base: 0x2000, size: 0x10}\n  - {base: 0x10F0, size: 0x20}\n",
       "p.yaml:5: memory region overlaps the region at line 3"},
      {"a region that spans others",
       "memory:\n  - {base: 0x3000, size: 0x10}\n  - {base: 0x1000, size: 0x10}\n"
       "  - {base: 0x0, size: 0x10000}\n",
       "p.yaml:4: memory region overlaps the region at line 2"},
      {"adjacent regions, then one that overlaps the top byte",
       "memory:\n  - {base: 0xFFFFFFFFFFFFFFF0, size: 0x10}\n  - {base: 0xFFFFFFFFFFFFFFE0, size: "
       "0x10}\n"
       "  - {base: 0xFFFFFFFFFFFFFFFF, size: 1}\n",
       "p.yaml:4: memory region overlaps the region at line 2"},
      {"PCI function twice",
       "pci:\n  - {bus: 0, device: 2, function: 0}\n  - {bus: 0, device: 1, function: 0}\n"
       "  - {bus: 0, device: 2, function: 0}\n",
       "p.yaml:4: PCI function given twice (also at line 2)"},
      {"flash modules overlap, lower one later",
       "flash:\n  modules:\n    - {address: 0xFFFF0000, size: 0x100}\n"
       "    - {address: 0xFFFE0000, size: 0x100}\n    - {address: 0xFFFEFFFF, size: 2}\n",
       "p.yaml:5: flash module overlaps the module at line 3"},
      {"NV index twice",
       "tpm:\n  nv:\n    - {index: 0x01C10102, size: 4}\n    - {index: 0x1, size: 4}\n"
       "    - {index: 0x01C10102, size: 4}\n",
       "p.yaml:5: NV index given twice (first at line 3)"},
      // The byte budget of the whole profile.
      {"one size past the budget", "files:\n  - name: a\n    size: 0x4000001\n",
       "p.yaml:3: 'size': number 0x4000001 is out of range 0x0 to 0x4000000"},
      {"sizes that add up past the budget",
       "files:\n  - {name: a, size: 0x2000000}\n  - {name: b, size: 0x1000000}\n"
       "memory:\n  - {base: 0, size: 0x1000001}\n",
       "p.yaml:5: 'size' 0x1000001 brings the bytes the profile asks for past its budget of 64 MiB "
       "(50331648 bytes before it, 16777217 more)"},
      {"an alias counts each time", "files:\n  - &f {name: a, size: 0x3000000}\n  - *f\n",
       "p.yaml:2: 'size' 0x3000000 brings the bytes"},
      {"a heap past the budget",
       "memory:\n  - {base: 0x100000000, size: 0x3F80000}\nqel:\n  heap-base: 0x20000000\n"
       "  heap-size: 0x100000\nheap: {}\n",
       "p.yaml:6: the heap of heap-size 0x100000 brings the bytes"},
      // source: stays inside the profile's folder.
      {"absolute source", "files:\n  - name: a\n    source: /etc/hostname\n",
       "p.yaml:3: 'source' must name a file inside the profile's folder, not an absolute path"},
      {"source that climbs out",
       "files:\n  - name: a\n    source: ../sim/../../../CMakeLists.txt\n",
       "p.yaml:3: source file '../sim/../../../CMakeLists.txt' lies outside the profile's folder"},
      {"source that is the folder", "files:\n  - name: a\n    source: .\n",
       "p.yaml:3: source file '.' is not a regular file"},
      {"a capture section in a profile", "format: 1\ncapture: {}\n",
       "p.yaml:2: 'capture' belongs to a capture"},
  };
  // The budget is 64 MiB, or 0x4000000 bytes, and is shared by files, memory and the heap. Sizes
  // 0x2000000 and 0x1000000 leave exactly 0x1000000, so a region of 0x1000001 is one byte too
  // many. A heap of 0x100000 on top of a region of 0x3F80000 makes 0x4080000, also past it. An
  // aliased file of 0x3000000 is counted at both uses, and the error gives the line of the anchor,
  // where the node was written.
  for (const BadCase& c : cases) {
    std::string error = ErrorOf(c.yaml);
    // The expected text only has to occur somewhere in the message, so a case may leave out the
    // file and line or a long ending.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << c.name << ": got \"" << error << "\"";
    // Text taken from the profile, such as a key with a newline in it, must not split the message
    // over two lines.
    EXPECT_EQ(error.find('\n'), std::string::npos) << c.name;
  }
}

// Bytes the loader builds from a small profile count against the budget as
// they are made: each use of an aliased structure, map or table again, and
// the load stops at the item that crosses it.
TEST(ProfileLoader, BuiltBytesCountAgainstTheBudget) {
  // A device scope of 246 bytes, a DRHD of 251 of them (61,762 bytes).
  std::string path = "[0, 0]";
  // 120 path pairs of 2 bytes and 6 fixed bytes give the 246, close to the 255 that a scope's
  // one-byte length can hold.
  for (int i = 1; i < 120; ++i) path += ", [0, 0]";
  std::string scopes = "[&c {type: endpoint, path: [" + path + "]}";
  // 251 scopes of 246 bytes and the 16 fixed bytes of a DRHD give the 61,762, which still fits its
  // 16-bit length.
  for (int i = 1; i < 251; ++i) scopes += ", *c";
  scopes += "]";
  std::string dmar =
      "acpi:\n  tables:\n    - signature: DMAR\n      remapping:\n"
      "        - &s {type: drhd, base: 0xFED90000, scopes: " +
      scopes + "}\n";
  for (int i = 0; i < 1200; ++i) dmar += "        - *s\n";
  // One DMAR of such structures, used by many tables.
  std::string tables =
      "acpi:\n  tables:\n    - &t {signature: DMAR, remapping: [&s {type: drhd, "
      "base: 0xFED90000, scopes: " +
      scopes + "}";
  // 100 structures make a table of about 6.2 MB, and the 21 uses of it below ask for about 130 MB.
  for (int i = 0; i < 99; ++i) tables += ", *s";
  tables += "]}\n";
  for (int i = 0; i < 20; ++i) tables += "    - *t\n";
  // 300 MSRs (19,200 bytes counted per processor).
  std::string msrs = "{0x1000: 1";
  // At 64 bytes an MSR, the 4096 copies below would need 4096 * 19,200 = 78,643,200 bytes.
  for (int i = 1; i < 300; ++i) msrs += ", " + std::to_string(0x1000 + i) + ": 1";
  msrs += "}";
  std::string copies =
      "processors:\n  list:\n    - {apic-id: 0, copies: 4096, msrs: " + msrs + "}\n";
  // A capture's one map aliased to every processor: 16,000 MSRs, 1 MB each.
  std::string map = "{0x1000: 1";
  for (int i = 1; i < 16000; ++i) map += ", " + std::to_string(0x1000 + i) + ": 1";
  map += "}";
  std::string aliased = "processors:\n  list:\n    - {apic-id: 0, msrs: &m " + map + "}\n";
  for (int i = 1; i < 100; ++i) aliased += "    - {apic-id: " + std::to_string(i) + ", msrs: *m}\n";
  // 64 processors of that map fit (65,536,000 bytes); the 66th does not.
  const std::string past = "brings the bytes the profile asks for past its budget of 64 MiB";
  struct Case {
    const char* name;
    // A reference avoids copying the long texts. It is valid because the strings are locals that
    // outlive the table.
    const std::string& yaml;
    std::string message;
  };
  const Case cases[] = {
      {"aliased remapping structures", dmar, "p.yaml:5: this remapping structure " + past},
      {"an aliased table", tables, "p.yaml:3: this table " + past},
      {"MSRs of many copies", copies, "p.yaml:3: the MSRs of its 4096 copies " + past},
      {"one MSR map aliased to many processors", aliased,
       "p.yaml:68: the MSRs of this processor " + past},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the case honest: the text has to stay far below the budget, so that only the bytes
    // made from it can cross the limit.
    ASSERT_LT(c.yaml.size(), 300000u) << "a small profile";
    const auto start = std::chrono::steady_clock::now();
    const std::string error = ErrorOf(c.yaml);
    const auto took = std::chrono::steady_clock::now() - start;
    // Searching backwards from position 0 can only match at the start, so the message has to begin
    // with the expected text, file and line included.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_LT(took, std::chrono::seconds(5)) << "stops at the budget, not after building it all";
  }
  // Under the budget the same shapes load.
  EXPECT_EQ(ErrorOf("processors:\n  list:\n    - {apic-id: 0, copies: 64, msrs: " + msrs + "}\n"),
            "");
}

TEST(ProfileLoader, UnavailableFacilities) {
  struct Case {
    const char* list;
    uint32_t mask;
  };
  // Each facility is one bit: cr4 is 1, getsec 2 and tis 4. Bits are combined with OR, so naming
  // tis twice next to cr4 still gives 5, where adding would give 9.
  const Case cases[] = {{"[]", 0}, {"[cr4]", 1}, {"[getsec, tis]", 6}, {"[tis, cr4, tis]", 5}};
  for (const Case& c : cases) {
    Profile p = LoadProfileText(std::string("firmware:\n  unavailable: ") + c.list + "\n", "p.yaml", "");
    EXPECT_EQ(p.UnavailableMask, c.mask) << c.list;
  }
  EXPECT_EQ(LoadProfileText("format: 1\n", "p.yaml", "").UnavailableMask, 0u);
}

// ".." in a region's or flash module's hex is a byte it does not hold: the
// entry is loaded as the pieces between its holes.
TEST(ProfileLoader, HolesSplitRegionsAndModules) {
  struct Piece {
    uint64_t base;
    std::vector<uint8_t> bytes;
  };
  struct HoleCase {
    const char* what;
    // Carries its own YAML quotes, since it is pasted into the profile text as it stands.
    std::string hex;
    std::vector<Piece> pieces;
  };
  const std::vector<HoleCase> cases = {
      {"no hole", "'11 22'", {{0x1000, {0x11, 0x22}}}},
      {"one in the middle", "'11 .. 33'", {{0x1000, {0x11}}, {0x1002, {0x33}}}},
      {"at both ends", "'.. 22 33 ..'", {{0x1001, {0x22, 0x33}}}},
      {"groups without blanks", "'1122.... 55'", {{0x1000, {0x11, 0x22}}, {0x1004, {0x55}}}},
  };
  for (const HoleCase& c : cases) {
    // The same hex is loaded once as a memory region and once as a flash module, because both
    // sections have to split it in the same way.
    Profile memory =
        LoadProfileText("memory:\n  - base: 0x1000\n    hex: " + c.hex + "\n", "p.yaml", "");
    Profile flash = LoadProfileText(
        "flash:\n  modules:\n    - address: 0xFFFF1000\n      hex: " + c.hex + "\n", "p.yaml", "");
    // The sizes have to match before the loop, which indexes both lists by the number of expected
    // pieces.
    ASSERT_EQ(memory.Memory.size(), c.pieces.size()) << c.what;
    ASSERT_EQ(flash.Flash.Modules.size(), c.pieces.size()) << c.what;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(memory.Memory[i].Base, c.pieces[i].base) << c.what;
      EXPECT_EQ(memory.Memory[i].Bytes, c.pieces[i].bytes) << c.what;
      // Every piece keeps the line of the entry it came from, so an error about a later piece
      // still points at something the user wrote.
      EXPECT_EQ(memory.Memory[i].Line, 2) << c.what;
      // Pieces are listed for a base of 0x1000, so the offset is moved to the module's address:
      // 0x1002 becomes 0xFFFF1002.
      EXPECT_EQ(flash.Flash.Modules[i].Address, c.pieces[i].base - 0x1000 + 0xFFFF1000) << c.what;
      EXPECT_EQ(flash.Flash.Modules[i].Bytes, c.pieces[i].bytes) << c.what;
    }
  }
  // With nothing but holes no piece is left, and the entry is refused as empty instead of
  // vanishing from the profile.
  EXPECT_EQ(ErrorOf("memory:\n  - base: 0x1000\n    hex: '.. ..'\n"),
            "p.yaml:2: memory region holds no bytes (give size:)");
  // A hole takes two dots, like the two digits of the byte it stands for. A lone dot is read as a
  // bad digit.
  EXPECT_EQ(ErrorOf("memory:\n  - base: 0x1000\n    hex: '. 11'\n"),
            "p.yaml:3: '.' is not a hex digit");
  // A file's contents cannot have gaps, so the notation is not accepted there.
  EXPECT_EQ(ErrorOf("files:\n  - name: a\n    hex: '11 ..'\n"), "p.yaml:3: '.' is not a hex digit");
  // A piece overlaps like any region.
  EXPECT_EQ(
      ErrorOf("memory:\n  - base: 0x1000\n    hex: '11 .. 33'\n  - base: 0x1001\n    hex: '22'\n"),
      "");
  EXPECT_EQ(
      ErrorOf("memory:\n  - base: 0x1000\n    hex: '11 .. 33'\n  - base: 0x1002\n    hex: '22'\n"),
      "p.yaml:4: memory region overlaps the region at line 2");
}

TEST(ProfileLoader, ReadsEveryKeyOfTheFormat) {
  // The switches are mostly set away from their defaults, as with text-output: false, so that a
  // key the loader ignored would show up as a wrong value.
  Profile p = LoadProfileText(
      "format: 1\n"
      "name: sample\n"
      "description: all keys\n"
      "firmware:\n"
      "  text-output: false\n"
      "  shell-parameters: false\n"
      "  shell-interface: true\n"
      "  page-break: shell-environment\n"
      "  mp-services: both\n"
      "pool:\n"
      "  fail-allocations: [2, 5]\n"
      "  limit: 0x1000\n"
      "files:\n"
      "  - name: 'fs0:\\acm.bin'\n"
      "    hex: 'de ad be ef'\n"
      "    size: 6\n"
      "    fill: 0xEE\n"
      "  - name: notes.txt\n"
      "    text: hello\n"
      "    read-fails: true\n"
      "  - name: data.bin\n"
      "    source: sample.bin\n"
      "    short-by: 1\n"
      "    open-fails: true\n"
      "memory:\n"
      "  - name: high\n"
      "    base: 0xFED30000\n"
      "    hex: '01'\n"
      "    size: 0x10\n"
      "  - base: 0b1000\n"
      "    size: 2\n",
      "p.yaml", Q64_SOURCE_DIR "/tests/platforms/profile");
  EXPECT_EQ(p.Name, "sample");
  EXPECT_FALSE(p.TextOutput);
  EXPECT_FALSE(p.ShellParameters);
  EXPECT_TRUE(p.ShellInterface);
  EXPECT_EQ(p.PageBreak, PageBreakProtocol::ShellEnvironment);
  EXPECT_EQ(p.Mp, MpServices::Both);
  EXPECT_EQ(p.FailAllocations, (std::vector<uint64_t>{2, 5}));
  // An unset limit is distinct from a limit of 0, so the value is tested for presence before it is
  // read.
  ASSERT_TRUE(p.PoolLimit.has_value());
  EXPECT_EQ(*p.PoolLimit, 0x1000u);
  ASSERT_EQ(p.Files.size(), 3u);
  // Single quotes in YAML leave the backslash alone, so the name holds one backslash and is stored
  // as UTF-16.
  EXPECT_EQ(p.Files[0].Name, u"fs0:\\acm.bin");
  // The four hex bytes come first, and size: 6 asks for two more, which take the fill value 0xEE.
  EXPECT_EQ(p.Files[0].Data, (std::vector<uint8_t>{0xDE, 0xAD, 0xBE, 0xEF, 0xEE, 0xEE}));
  EXPECT_EQ(p.Files[1].Data, (std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(p.Files[1].ReadFails);
  // The contents come from sample.bin, found through the folder passed to the loader. short-by
  // leaves them whole and is kept as a separate number, checked next.
  EXPECT_EQ(p.Files[2].Data, (std::vector<uint8_t>{'Q', '6', '4', '\n'}));
  EXPECT_EQ(p.Files[2].ShortBy, 1u);
  EXPECT_TRUE(p.Files[2].OpenFails);
  ASSERT_EQ(p.Memory.size(), 2u);
  EXPECT_EQ(p.Memory[0].Base, 0xFED30000u);
  EXPECT_EQ(p.Memory[0].Bytes.size(), 0x10u);
  EXPECT_EQ(p.Memory[0].Bytes[0], 1);
  // The base was written as 0b1000, so binary numbers are accepted beside hex and decimal.
  EXPECT_EQ(p.Memory[1].Base, 8u);
}

TEST(ProfileLoader, DefaultsAndTheReferenceProfile) {
  // The format key is there because an empty text is refused; everything else has to come from the
  // defaults.
  Profile minimal = LoadProfileText("format: 1\n", "p.yaml", "");
  EXPECT_TRUE(minimal.TextOutput);
  EXPECT_TRUE(minimal.ShellParameters);
  EXPECT_EQ(minimal.Mp, MpServices::Pi);

  Profile reference = LoadReferenceProfile();
  EXPECT_EQ(reference.Name, "reference");
  // The file in examples/ is the built-in profile.
  std::ifstream in(Q64_SOURCE_DIR "/examples/reference.yaml");
  // The file is compared as text, comments and blank lines included, so an edit to either copy has
  // to be made in the other. If the file cannot be opened the text stays empty and the comparison
  // fails.
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, ReferenceProfileText());
}

TEST(ProfileLoader, MissingProfileFile) {
  try {
    LoadProfileFile("/nonexistent/profile.yaml");
    FAIL();
  } catch (const ProfileError& e) {
    // No line exists to report when the file cannot be opened, so the message goes straight from
    // the path to the problem.
    EXPECT_STREQ(e.what(), "/nonexistent/profile.yaml: cannot open the profile");
  }
}

}  // namespace
}  // namespace q64::sim

namespace q64::sim {
namespace {

// Works as ErrorOf does, but with an empty folder, as none of the TPM cases reads a source file.
std::string TpmErrorOf(const std::string& yaml) {
  try {
    LoadProfileText(yaml, "p.yaml", "");
  } catch (const ProfileError& e) {
    return e.what();
  }
  return "";
}

TEST(ProfileLoader, RejectsBadTpmSections) {
  struct Case {
    std::string yaml;
    std::string message;
  };
  // Limits depend on the family: a 1.2 PCR holds a 20-byte SHA-1 digest, so 32 bytes are refused
  // there, while the default family gets as far as the index check. PCR indexes run from 0 to 23,
  // which makes 24 the first bad one. The memory case starts at 0xFED40F00, inside the register
  // window and not at its base, so the check has to compare ranges.
  const Case cases[] = {
      {"tpm:\n  family: 3.0\n", "p.yaml:2: 'family' must be one of 1.2, 2.0, none, not '3.0'"},
      {"tpm:\n  colour: 1\n", "p.yaml:2: unknown key 'colour' in tpm"},
      {"tpm:\n  family: '1.2'\n  nv:\n    - index: 0x50000001\n", "p.yaml:4: an NV index holds"},
      {"tpm:\n  nv:\n    - index: 1\n      size: 4\n    - index: 1\n      size: 4\n",
       "p.yaml:5: NV index given twice (first at line 3)"},
      {"tpm:\n  family: '1.2'\n  pcrs:\n    - index: 17\n      size: 32\n",
       "p.yaml:4: a TPM 1.2 PCR holds 20 bytes"},
      {"tpm:\n  pcrs:\n    - index: 24\n      size: 32\n", "p.yaml:3: 'index': number 24 is out of range"},
      {"tpm:\n  permanent-flags:\n    nvlocked: true\n",
       "p.yaml:3: unknown key 'nvlocked' in tpm permanent-flags"},
      {"tpm:\n  permanent-flags:\n    nvLocked: 256\n", "p.yaml:3: number 256 is out of range"},
      {"tpm:\n  faults:\n    firmware-status: broken\n", "p.yaml:3: 'broken' is not a number"},
      {"memory:\n  - base: 0xFED40F00\n    size: 4\n",
       "p.yaml:2: memory region overlaps the TPM registers at 0xFED40000"},
  };
  for (const Case& c : cases) {
    std::string message = TpmErrorOf(c.yaml);
    // Only the start of the message is compared, which lets a case stop before a long ending. A
    // message shorter than expected simply fails to match.
    EXPECT_EQ(message.substr(0, c.message.size()), c.message) << c.yaml;
  }
  // The register window covers five localities of 0x1000 bytes from 0xFED40000, so 0xFED45000 is
  // the first address behind it and has to be accepted.
  EXPECT_EQ(TpmErrorOf("memory:\n  - base: 0xFED45000\n    size: 4\n"), "");
}

}  // namespace
}  // namespace q64::sim

namespace q64::sim {
namespace {

TEST(ProfileLoader, BaseReferenceReplacesWholeSections) {
  Profile reference = LoadReferenceProfile();
  // If the reference had no PCI functions or processors, the checks below for a replaced and an
  // inherited section would pass without proving anything.
  ASSERT_FALSE(reference.Pci.empty());
  ASSERT_FALSE(reference.Processors.List.empty());

  // A given section replaces the reference's; the others are inherited.
  Profile p = LoadProfileText(
      "base: reference\n"
      "name: variant\n"
      "firmware:\n"
      "  text-output: false\n"
      "pci: []\n",
      "p.yaml", "");
  EXPECT_EQ(p.Name, "variant");
  EXPECT_FALSE(p.TextOutput);
  EXPECT_EQ(p.Mp, MpServices::Pi);  // the firmware section's other keys take defaults
  EXPECT_TRUE(p.Pci.empty());
  // Inherited sections are compared with the loaded reference and not with fixed counts, so the
  // reference profile can grow without a change here.
  EXPECT_EQ(p.Processors.List.size(), reference.Processors.List.size());
  EXPECT_EQ(p.Flash.Modules.size(), reference.Flash.Modules.size());

  EXPECT_NE(ErrorOf("base: elsewhere.yaml\n").find("p.yaml:1: 'base' must be 'reference'"),
            std::string::npos);
  // Building on the reference does not loosen the key check: an unknown key is an error here as in
  // a profile that stands alone.
  EXPECT_NE(ErrorOf("base: reference\nfirmware: {colours: 1}\n").find("unknown key 'colours'"),
            std::string::npos);
}

}  // namespace
}  // namespace q64::sim
