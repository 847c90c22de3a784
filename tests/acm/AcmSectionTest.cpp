// The "AC Module" section.
#include <gtest/gtest.h>

#include <cstring>

#include "acm/Acm.h"
#include "acm/AcmTestSupport.h"
#include "support/HostProcessorTable.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

using test::Module;

// A module with every field distinct, so a field read from the wrong
// offset shows.
sim::AcmSpec Distinct() {
  // Tests take this as their base and change single fields, so a value altered here also has to be
  // altered in the expected texts below.
  sim::AcmSpec s;
  s.HeaderLen = 0xA1;
  s.HeaderVersion = 0x30001;
  s.ChipsetId = 0xB004;
  s.Flags = 0x8000;
  s.Date = 0x20230415;
  // The two halves differ because signature 0x406E3 prints them apart, 3 as QEL SVN and 5 as SE
  // SVN, while other signatures print 0x50003 as one number.
  s.CpuMinAcmVersion = 0x00050003;
  s.CodeControl = 0x11;
  s.ErrorEntryPoint = 0x22;
  s.GdtLimit = 0x33;
  s.GdtBasePtr = 0x44;
  s.SegSel = 0x55;
  s.EntryPoint = 0x66;
  // The 16 bytes agree with KeySize 4, which counts 4-byte units. The exponent still sits at
  // 0x180, as the key field keeps its full 256 bytes whatever KeySize says.
  s.Key = std::vector<uint8_t>(16, 0xAB);
  s.KeySize = 4;
  s.ScratchSize = 0x8F;
  s.Exponent = 0x10001;
  s.Signature = std::vector<uint8_t>(256, 0x5C);
  s.Uuid = {0x1, 0x2, 0x3, 0x4};
  s.AcmType = 1;
  s.Version = 4;
  s.OsSinitDataVer = 6;
  s.MleHeaderVer = 0x20000;
  s.Capabilities = 0x23;
  s.AcmVersion = 7;
  s.AcmRevision = {1, 2, 3};
  s.Chipsets = {{1, 0x8086, 0x3E10, 0x0C}};
  // Both 64-bit values have a non-zero upper half. The section prints only the lower halves, 4 and
  // 6, so a 3 or 5 in the output would mean the wrong half was read.
  s.Processors = {{0x406E0, 0xFFFF0, 0x0000000300000004ull, 0x0000000500000006ull}};
  s.CodeSize = 0x10;
  return s;
}

struct Shown {
  std::string text;
  Module module;
};

// Fills an AcmList by hand instead of finding or loading a module, so that ShowAcmSection can be
// given images that are cut short or inconsistent. The list borrows the caller's bytes and the
// local hash arrays; nothing in it comes from the platform's allocator, so it must not be passed
// to ReleaseAcms.
Shown Show(const Module& module, uint64_t signature, bool hashes, bool fromFlash = true) {
  auto platform = test::MakeAcmPlatform({});
  AcmList list{};
  list.Count = 1;
  list.FromFlash = fromFlash;
  list.FlashAddress[0] = 0xFFFE0000;
  std::u16string name = u"sinit.bin";
  // No terminator is copied, because the list was zeroed when it was created and the name ends at
  // the first untouched element.
  std::copy(name.begin(), name.end(), list.FileName);
  list.Image[0] = const_cast<uint8_t*>(module.data());
  list.ImageSize[0] = module.size();
  uint8_t key[32], hash[32];
  // The key hash becomes 00 to 1F and the module hash E0 to EF twice, so swapped hashes or a wrong
  // start would show in the dump.
  for (int i = 0; i < 32; ++i) key[i] = static_cast<uint8_t>(i), hash[i] = static_cast<uint8_t>(0xE0 + i % 16);
  // Without hashes both pointers stay null, which the section prints as "(not computed)".
  if (hashes) list.PublicKeyHash[0] = key, list.ModuleHash[0] = hash;
  test::HostProcessorTable processors(2, 1);
  // Only record 1 gets the signature, and index 1 is what the section is asked to use, so reading
  // another record would pick the wrong lines.
  processors[1].Signature = signature;
  ShowAcmSection(*platform, list, processors.table(), 1);
  return {test::Transcript(*platform), module};
}

// The result includes the from text and stops before the to text, which is searched from the start
// of from onwards. A missing marker gives "<missing>", which makes the caller's comparison fail
// instead of throwing from substr.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  size_t a = text.find(from);
  size_t b = text.find(to, a == std::string::npos ? 0 : a);
  if (a == std::string::npos || b == std::string::npos) return "<missing>";
  return text.substr(a, b - a);
}

// Compares the whole transcript, so spacing, order and colour changes count too. The two list
// offsets follow from the layout: the table at 0x4C0 is 0x2C bytes long, which puts the chipset
// list at 0x4EC, and its 4-byte count plus one 16-byte entry puts the processor list at 0x500.
TEST(ShowAcmSection, WholeSectionOnSignature406E0) {
  Module m = sim::BuildAcm(Distinct());
  std::string expected =
      "\n[[WHITE]]********************************************\n"
      "*                 AC Module                *\n"
      "********************************************\n"
      "[[LIGHTGRAY]][[WHITE]]ACM found in flash part at address FFFE0000h\n"
      "[[LIGHTGRAY]]0x00  ModuleType                                  = 0x2\n"
      "0x04  HeaderLen                                   = 0xA1\n"
      "0x08  HeaderVersion                               = 0x30001\n"
      "0x0C  ChipsetID                                   = 0xB004\n"
      "0x0E  Flags\n"
      "      [15]                                        = 1 (Debug Signed)\n"
      "      [14]                                        = 0 (Production Module)\n"
      "0x10  ModuleVendor                                = 0x8086\n"
      "0x14  Date                                        = 0x20230415\n"
      "0x18  Size                                        = 0x" +
      [&] { char b[24]; std::snprintf(b, sizeof b, "%zX", m.size() / 4); return std::string(b); }() +
      "\n"
      "0x1C QEL SVN                                      = 0x3\n"
      "0x1E SE SVN                                       = 0x5\n"
      "0x20  CodeControl                                 = 0x11\n"
      "0x24  ErrorEntryPoint                             = 0x22\n"
      "0x28  GDTLimit                                    = 0x33\n"
      "0x2C  GDTBasePtr                                  = 0x44\n"
      "0x30  SegSel                                      = 0x55\n"
      "0x34  EntryPoint                                  = 0x66\n"
      "0x78  KeySize                                     = 0x4\n"
      "0x7C  ScratchSize                                 = 0x8F\n"
      "0x80  RSAPubKey:\n"
      "AB AB AB AB AB AB AB AB  AB AB AB AB AB AB AB AB \n"
      "\n"
      "0x180 RSAPubExp                                   = 0x10001\n"
      "\n"
      "0x184 RSASig\n" +
      std::string([] {
        // The 256 signature bytes make 16 rows of 16. A row followed by another ends in two
        // spaces, one after the byte and one for the gap between groups of eight; the last row
        // gets its single space from the literal that follows this lambda.
        std::string d;
        for (int line = 0; line < 16; ++line) {
          d += std::string(line ? "  \n" : "") + "5C 5C 5C 5C 5C 5C 5C 5C  5C 5C 5C 5C 5C 5C 5C 5C";
        }
        return d;
      }()) +
      " \n\n"
      "Public Key Hash\n"
      "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  \n"
      "10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F \n"
      "\n"
      "Module Hash\n"
      "E0 E1 E2 E3 E4 E5 E6 E7  E8 E9 EA EB EC ED EE EF  \n"
      "E0 E1 E2 E3 E4 E5 E6 E7  E8 E9 EA EB EC ED EE EF \n"
      "\n"
      "[[WHITE]]Chipset ACM Information Table\n"
      "-----------------------------\n"
      "[[LIGHTGRAY]]0x00 UUID:\n"
      "     UUID0                                  = 0x1\n"
      "     UUID1                                  = 0x2\n"
      "     UUID2                                  = 0x3\n"
      "     UUID3                                  = 0x4\n"
      "0x10 ChipsetACMType                         = 0x1 SINIT\n"
      "0x11 Version                                = 0x4\n"
      "0x12 Length                                 = 0x2C\n"
      "0x14 ChipsetIDList                          = 0x4EC\n"
      "0x18 OsSinitDataVer                         = 0x6\n"
      "0x1C MiMLEHeaderVer                         = 0x20000\n"
      "0x20 Capabilities                           = 0x23\n"
      "0x24 AcmVersion                             = 0x7\n"
      "0x25 AcmRevision                            = 01.02.03\n"
      "0x28 ProcessorIDList                        = 0x500\n"
      "\n"
      "[[WHITE]]Chipset ID List\n"
      "---------------\n"
      "[[LIGHTGRAY]]Count                                    = 0x01\n"
      "[[WHITE]]QEL ACM Chipset ID 00\n"
      "-----------------------\n"
      "[[LIGHTGRAY]]0x00 Flags                               = 0x1\n"
      "0x04 VendorID                            = 0x8086\n"
      "0x08 DeviceID                            = 0x3E10\n"
      "0x0A RevisionID                          = 0xC\n"
      "\n"
      "[[WHITE]]Processor ID List\n"
      "---------------\n"
      "[[LIGHTGRAY]]Count                                  = 01h\n"
      "[[WHITE]]QEL ACM Processor ID 00\n"
      "-----------------------\n"
      "[[LIGHTGRAY]]0x00 FMS                               = 0x406E0\n"
      "0x04 FMSMask                           = 0xFFFF0\n"
      "0x08 PlatformID                        = 0x4\n"
      "0x12 PlatformMask                      = 0x6\n";
  // The signature carries stepping 3, while the layout belongs to 0x406E0, so the choice has to
  // ignore the low four bits.
  EXPECT_EQ(Show(m, 0x406E3, true).text, expected);
}

// Each text in present must occur somewhere in the section and each one in absent nowhere. Order
// and number of occurrences are not checked.
struct LineCase {
  const char* name;
  sim::AcmSpec spec;
  uint64_t signature;
  bool hashes;
  bool fromFlash;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

// Every call starts from a fresh Distinct(), so changes made for one case do not reach the next.
template <typename F>
sim::AcmSpec With(F change) {
  sim::AcmSpec s = Distinct();
  change(s);
  return s;
}

// Signature 0x306A9 is the neutral choice, with neither the split SVN lines nor AcmRevision. The
// chipset count prints as 0x01 and the processor count as 01h, so a match on the former cannot
// come from the processor list. Type 2 shows that every value tried other than 1 is labelled BIOS,
// not just 0.
TEST(ShowAcmSection, LinesPerModuleAndProcessor) {
  const std::vector<LineCase> cases = {
      {"0x506E0: CPUMinACMVersion, and AcmRevision", Distinct(), 0x506E3, true, true,
       {"0x1C  CPUMinACMVersion                            = 0x50003\n",
        "0x25 AcmRevision                            = 01.02.03\n"},
       {"QEL SVN", "SE SVN"}},
      {"other signature: no AcmRevision", Distinct(), 0x306A9, true, true,
       {"0x1C  CPUMinACMVersion                            = 0x50003\n"}, {"AcmRevision"}},
      {"Version 3: no processor list", With([](auto& s) { s.Version = 3; }), 0x306A9, true, true,
       {"Count                                    = 0x01\n"},
       {"ProcessorIDList", "Processor ID List", "QEL ACM Processor ID"}},
      {"chipset count 0", With([](auto& s) { s.Chipsets.clear(); }), 0x306A9, true, true,
       {"Count                                    = 0x00\n"}, {"QEL ACM Chipset ID"}},
      {"type 0 is BIOS", With([](auto& s) { s.AcmType = 0; }), 0x306A9, true, true,
       {"0x10 ChipsetACMType                         = 0x0 BIOS\n"}, {}},
      {"type 2 is BIOS", With([](auto& s) { s.AcmType = 2; }), 0x306A9, true, true,
       {"0x10 ChipsetACMType                         = 0x2 BIOS\n"}, {}},
      {"production flags", With([](auto& s) { s.Flags = 0x4000; }), 0x306A9, true, true,
       {"      [15]                                        = 0 (Production Signed)\n",
        "      [14]                                        = 1 (Pre-Production Module)\n"},
       {}},
      {"loaded from a file", Distinct(), 0x306A9, true, false,
       {"[[WHITE]]ACM (sinit.bin) loaded from command line.\n[[LIGHTGRAY]]"}, {"flash part"}},
      {"no hashes", Distinct(), 0x306A9, false, true,
       {"Public Key Hash\n(not computed)\n\nModule Hash\n(not computed)\n\n"}, {"00 01 02 03"}},
      {"64-bit platform fields print their low 32 bits",
       With([](auto& s) { s.Processors[0].PlatformId = 0xFFFFFFFF00000010ull; }), 0x306A9, true, true,
       {"0x08 PlatformID                        = 0x10\n"}, {}},
  };
  for (const LineCase& c : cases) {
    // Each case gets its own platform inside Show, so the transcript holds this one section only.
    std::string text = Show(sim::BuildAcm(c.spec), c.signature, c.hashes, c.fromFlash).text;
    for (const std::string& line : c.present) {
      EXPECT_NE(text.find(line), std::string::npos) << c.name << ": missing " << line;
    }
    for (const std::string& line : c.absent) {
      EXPECT_EQ(text.find(line), std::string::npos) << c.name << ": unexpected " << line;
    }
  }
}

// The expected text begins with from itself and leaves out to, as Between cuts it.
struct ClipCase {
  const char* name;
  Module module;
  std::string from, to;  // the part of the section compared
  std::string expected;
};

// Offsets, counts and sizes in a module are data and may point anywhere. These cases fix that the
// section prints what lies inside the copy and says how much was left out.
TEST(ShowAcmSection, ModulesThatDoNotFitStayInsideTheCopy) {
  auto cutAfterChipsetEntry = [] {
    sim::AcmSpec s = Distinct();
    s.Chipsets = {{0, 0x8086, 1, 0}, {0, 0x8086, 2, 0}, {0, 0x8086, 3, 0}};
    // Version 3 drops the processor list, so the chipset entries are the last thing printed and
    // the comparison can run to the end of the text.
    s.Version = 3;
    s.CodeSize = 0;
    // The header's Size is written here for the full module and stays as it is when the vector
    // shrinks. The new length is 0x508: the first entry ends at 0x500 and the second would need
    // 0x510, so one of three is shown.
    Module m = sim::BuildAcm(s);
    m.resize(0x4EC + 4 + 16 + 8);  // the second entry is cut short
    return m;
  };
  // A module of 0x4C0 bytes ends where the table begins, 0x2C short. In the key case both lists
  // are empty and leave just their 4-byte counts, so the module ends at 0x4EC + 8 = 0x4F4 and
  // 0x4F4 - 0x80 = 0x474 key bytes remain. KeySize 0x40000000 times 4 is 2^32, which would become
  // 0 in 32-bit arithmetic and hide the excess.
  const std::vector<ClipCase> cases = {
      {"too short for the header and table", Module(0x4C0, 0), "[[LIGHTGRAY]]The", "<end>",
       "[[LIGHTGRAY]]The module holds 0x4C0 bytes; its header and information table need 0x4EC.\n"},
      {"chipset list outside the module", sim::BuildAcm(With([](auto& s) { s.ChipsetIdList = 0x7FFFFFFF; })),
       "[[LIGHTGRAY]]The list", "[[WHITE]]QEL ACM Processor",
       "[[LIGHTGRAY]]The list at offset 0x7FFFFFFF lies outside the module.\n\n"
       "[[WHITE]]Processor ID List\n---------------\n[[LIGHTGRAY]]Count                                  = 01h\n"},
      {"chipset entries cut by the end of the copy", cutAfterChipsetEntry(), "Count", "<end>",
       "Count                                    = 0x03\n"
       "Only 0x1 of the 0x3 entries lie inside the module.\n"
       "[[WHITE]]QEL ACM Chipset ID 00\n-----------------------\n"
       "[[LIGHTGRAY]]0x00 Flags                               = 0x0\n"
       "0x04 VendorID                            = 0x8086\n"
       "0x08 DeviceID                            = 0x1\n"
       "0x0A RevisionID                          = 0x0\n"},
      {"processor count beyond Size x 4", sim::BuildAcm(With([](auto& s) { s.ProcessorCount = 0x100000; })),
       "[[LIGHTGRAY]]Count                                  =", "<end>",
       "[[LIGHTGRAY]]Count                                  = 100000h\n"
       "Only 0x1 of the 0x100000 entries lie inside the module.\n"
       "[[WHITE]]QEL ACM Processor ID 00\n-----------------------\n"
       "[[LIGHTGRAY]]0x00 FMS                               = 0x406E0\n"
       "0x04 FMSMask                           = 0xFFFF0\n"
       "0x08 PlatformID                        = 0x4\n"
       "0x12 PlatformMask                      = 0x6\n"},
      {"key beyond the copy", sim::BuildAcm(With([](auto& s) { s.KeySize = 0x40000000; s.CodeSize = 0; s.Chipsets.clear(); s.Processors.clear(); })),
       "Only", "\n0x180",
       "Only 0x474 key bytes lie inside the module (KeySize 0x40000000).\n"},
  };
  for (const ClipCase& c : cases) {
    // The appended marker gives Between something to stop at when a case compares up to the end of
    // the section.
    std::string text = Show(c.module, 0x306A9, false).text + "<end>";
    EXPECT_EQ(Between(text, c.from, c.to), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace q64
