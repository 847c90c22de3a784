/*
 * Checks the text of the console's register section for made-up register values. Each test fills a
 * snapshot, and a shared helper prints it to a test platform and hands back the transcript. One
 * test compares a whole section character by character, another covers the choices that depend on
 * register values, chipset family and processor signature, and the last covers an error code of
 * zero. The snapshots start zeroed, so a test sets only the registers it is about.
 */
#include <gtest/gtest.h>

#include <string>

#include "launchregs/LaunchRegisters.h"
#include "support/HostProcessorTable.h"
#include "support/TestPlatform.h"

namespace q64 {
namespace {

// The signature goes only into the entry at index ilp, and the default of 1 is not the first
// entry. A section that read entry 0 instead would miss it and choose wrongly whether to show the
// key.
std::string Section(const LaunchRegisterSnapshot& s, uint64_t family, uint64_t signature,
                    uint64_t ilp = 1) {
  auto platform = test::MakePlatform();
  platform->LocateTextOutput();
  test::HostProcessorTable table(ilp + 1, ilp);
  table[ilp].Signature = signature;
  ShowRegisterSection(*platform, s, family, table.table(), ilp);
  return test::Transcript(*platform);
}

// Expects the full text, then inverts the two status registers to show that each named line
// follows its own bit.
TEST(ShowRegisterSection, WholeSection) {
  LaunchRegisterSnapshot s{};
  s.Sts = 0x1C8F3;  // bits 16 15 14 11 7 6 5 4 1 0 set, others too
  s.Ests = 0x43;
  // Decodes as bit 31 = 1, bit 30 = 0, bits 14:10 = 3 (0xC00 >> 10), bits 9:4 = 4 and bits 3:0 =
  // 1, the values in the expected lines.
  s.ErrorCode = 0x80000C41;
  s.VerFsbif = 0x80000000;
  s.VerEmif = 0;
  // Only bits 31:0 are printed: the 0x0007 above them is dropped and the line reads 0x1E51B002.
  s.DidVid = 0x00071E51B002;
  s.SinitBase = 0x17B700000;  // above 4 GB: printed whole
  s.SinitSize = 0x20000;
  s.HeapBase = 0x7B720000;
  s.HeapSize = 0xE0000;
  s.Dpr = 0x31;
  // Each word is printed from its lowest byte up, so these four words come out as 00 to 1F in
  // order.
  s.PublicKey[0] = 0x0706050403020100;
  s.PublicKey[1] = 0x0F0E0D0C0B0A0908;
  s.PublicKey[2] = 0x1716151413121110;
  s.PublicKey[3] = 0x1F1E1D1C1B1A1918;
  const std::string expected =
      "\n[[WHITE]]********************************************\n"
      "*               QEL Registers              *\n"
      "********************************************\n"
      "[[LIGHTGRAY]]QEL.STS\n"
      "[16] LOCALITY2-OPEN.STS                     = 1\n"
      "[15] LOCALITY1-OPEN.STS                     = 1\n"
      "[14] LOCALITY3-OPEN.STS                     = 1\n"
      "[11] MEM-CONFIG-OK.STS                      = 1\n"
      "[7]  PRIVATE-OPEN.STS                       = 1\n"
      "[6]  MEM-CONFIG-LOCK.STS                    = 1\n"
      "[5]  BASE.LOCKED.STS                        = 1\n"
      "[4]  MEM.UNLOCK.STS                         = 1\n"
      "[1]  SEXIT.DONE.STS                         = 1\n"
      "[0]  SENTER.DONE.STS                        = 1\n"
      "\n"
      "QEL.ESTS\n"
      "[6] WAKE-ERROR.STS                          = 1\n"
      "[1] ROGUE.STS                               = 1\n"
      "[0] QEL_RESET.STS                           = 1\n"
      "\n"
      "QEL.ERRORCODE                               = 0x80000C41\n"
      "[31]    Valid/Invalid                       = 1\n"
      "[30]    Processor/External                  = 0\n"
      "[14:10] ACM Error Code                      = 0x3 GBSM Base error\n"
      "[9:4]   ACM Progress Code                   = 0x4 Chipset Configuration Testing\n"
      "[3:0]   AC Module Type                      = 0x1 SINIT\n"
      "\n"
      "QEL.VER.FSBIF[31]                           = 1\n"
      "QEL.DIDVID                                  = 0x1E51B002\n"
      "QEL.SINIT.BASE                              = 0x17B700000\n"
      "QEL.SINIT.SIZE                              = 0x00020000\n"
      "QEL.HEAP.BASE                               = 0x7B720000\n"
      "QEL.HEAP.SIZE                               = 0x000E0000\n"
      "QEL.DPR                                     = 0x00000031\n"
      "QEL.PUBLIC_KEY:\n"
      "00 01 02 03 04 05 06 07  08 09 0A 0B 0C 0D 0E 0F  \n"
      "10 11 12 13 14 15 16 17  18 19 1A 1B 1C 1D 1E 1F \n";
  EXPECT_EQ(Section(s, 0, 0x506E3), expected);
  // Bits not named by the section do not leak into the named ones.
  s.Sts = ~0x1C8F3ull;
  s.Ests = ~0x43ull;
  std::string inverted = Section(s, 0, 0x506E3);
  // Only the status lines are searched, because the error code below them still prints its valid
  // bit as 1. The order check keeps the length passed to substr from wrapping below zero.
  size_t from = inverted.find("QEL.STS\n");
  size_t to = inverted.find("QEL.ERRORCODE");
  ASSERT_LT(from, to);
  EXPECT_EQ(inverted.substr(from, to - from).find("= 1"), std::string::npos);
}

// Each row names a text that must appear and one that must not, so a choice that printed both
// forms fails too.
TEST(ShowRegisterSection, Choices) {
  const std::string emif = "QEL.VER.EMIF[31]                            = ";
  const std::string fsbif = "QEL.VER.FSBIF[31]                           = ";
  const std::string classic = "[31]    Valid/Invalid";
  const std::string extended = "[31]    Valid(1)/Invalid(0)";
  const std::string key = "QEL.PUBLIC_KEY:\n";
  struct Case {
    const char* name;
    uint64_t verFsbif, verEmif, family, signature;
    std::string present, absent;
  };
  // The FSBIF line gives way to the EMIF line when the low 32 bits of VER.FSBIF are all ones,
  // whatever the upper half holds. Families 1 and 2 use the classic decoder, 3 and the unknown 777
  // the extended one. The key is dropped for 0x406E0 and 0x406EB alike, which differ only in the
  // low four bits, the stepping.
  const Case cases[] = {
      {"fsbif not implemented", 0xFFFFFFFF, 0x80000000, 0, 0x506E3, emif + "1\n", fsbif},
      {"fsbif upper half ignored", 0x12345678FFFFFFFF, 0, 0, 0x506E3, emif + "0\n", fsbif},
      {"fsbif implemented", 0x7FFFFFFF, 0x80000000, 0, 0x506E3, fsbif + "0\n", emif},
      {"family 1 classic", 0, 0, 1, 0x506E3, classic, extended},
      {"family 2 classic", 0, 0, 2, 0x506E3, classic, extended},
      {"family 3 extended", 0, 0, 3, 0x506E3, extended, classic},
      {"unknown mch extended", 0, 0, 777, 0x506E3, extended, classic},
      {"406E0 has no key", 0, 0, 0, 0x406E0, "QEL.DPR", key},
      {"406E0 any stepping", 0, 0, 0, 0x406EB, "QEL.DPR", key},
      {"506E0 shows the key", 0, 0, 0, 0x506E0, key, "QEL.VER.EMIF"},
  };
  for (const Case& c : cases) {
    LaunchRegisterSnapshot s{};
    s.VerFsbif = c.verFsbif;
    s.VerEmif = c.verEmif;
    // Must not be zero: a zero error code prints no field lines, and the family rows would find
    // neither decoder's label.
    s.ErrorCode = 0x80000C41;
    std::string text = Section(s, c.family, c.signature);
    EXPECT_NE(text.find(c.present), std::string::npos) << c.name;
    EXPECT_EQ(text.find(c.absent), std::string::npos) << c.name;
  }
}

// Zero prints as 0x0, without padding, and the blank line and VER.FSBIF follow at once, which
// leaves no room for field lines. VER.FSBIF is 0 here, which counts as implemented.
TEST(ShowRegisterSection, ErrorCodeZeroShowsOnlyTheValue) {
  LaunchRegisterSnapshot s{};
  std::string text = Section(s, 777, 0);
  EXPECT_NE(text.find("QEL.ERRORCODE                               = 0x0\n\nQEL.VER.FSBIF"),
            std::string::npos);
}

}  // namespace
}  // namespace q64
