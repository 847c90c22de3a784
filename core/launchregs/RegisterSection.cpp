/*
 * Prints the register snapshot as the console's "QEL Registers" section: status bits by name, the
 * decoded error code, one version bit, the range registers and, on processors that have it, the
 * public key hash. The values come from the snapshot, so it must be collected before this runs.
 * The shorter overload takes the MCH family and ILP index from the chipset and processor tables
 * and calls the longer one, which does the printing.
 */
#include "report/Console.h"
#include "launchregs/LaunchRegisters.h"
#include "chipset/Chipset.h"

namespace q64 {
namespace {

constexpr uint64_t kVerFsbifNotImplemented = 0xFFFFFFFF;
constexpr uint64_t kNoPublicKeySignature = 0x406E0;
constexpr uint64_t kSignatureNoStepping = 0xFFFF0;

constexpr uint64_t Bit(uint64_t value, unsigned bit) { return (value >> bit) & 1; }

// One printed line for one register bit. The format's single %X receives the bit as 0 or 1. The
// bit number also stands in the text, so the two have to be changed together.
struct BitLine {
  unsigned bit;
  const char16_t* format;
};

// Lines print in table order, highest bit first. A bit without an entry is not shown by name.
constexpr BitLine kStsLines[] = {
    {16, u"[16] LOCALITY2-OPEN.STS                     = %X\n"},
    {15, u"[15] LOCALITY1-OPEN.STS                     = %X\n"},
    {14, u"[14] LOCALITY3-OPEN.STS                     = %X\n"},
    {11, u"[11] MEM-CONFIG-OK.STS                      = %X\n"},
    {7, u"[7]  PRIVATE-OPEN.STS                       = %X\n"},
    {6, u"[6]  MEM-CONFIG-LOCK.STS                    = %X\n"},
    {5, u"[5]  BASE.LOCKED.STS                        = %X\n"},
    {4, u"[4]  MEM.UNLOCK.STS                         = %X\n"},
    {1, u"[1]  SEXIT.DONE.STS                         = %X\n"},
    {0, u"[0]  SENTER.DONE.STS                        = %X\n"},
};

constexpr BitLine kEstsLines[] = {
    {6, u"[6] WAKE-ERROR.STS                          = %X\n"},
    {1, u"[1] ROGUE.STS                               = %X\n"},
    {0, u"[0] QEL_RESET.STS                           = %X\n"},
};

}  // namespace

void ShowRegisterSection(Platform& platform, const LaunchRegisterSnapshot& snapshot,
                         uint64_t mchFamily, const ProcessorTable& processors,
                         uint64_t ilpIndex) {
  PrintSectionHeader(platform, u"QEL Registers", kEfiWhite);

  ConsolePrint(platform, u"QEL.STS\n");
  for (const BitLine& line : kStsLines) ConsolePrint(platform, line.format, Bit(snapshot.Sts, line.bit));
  ConsolePrint(platform, u"\n");

  ConsolePrint(platform, u"QEL.ESTS\n");
  for (const BitLine& line : kEstsLines) {
    ConsolePrint(platform, line.format, Bit(snapshot.Ests, line.bit));
  }
  ConsolePrint(platform, u"\n");

  ConsolePrint(platform, u"QEL.ERRORCODE                               = 0x%X\n", snapshot.ErrorCode);
  // Families 0, 1 and 2 use the classic layout and its message tables, all others the extended
  // one. WriteErrorCode in the JSON report makes the same split, and the two must agree for both
  // to show the same text.
  if (mchFamily <= 2) {
    DecodeErrorCodeClassic(platform, snapshot.ErrorCode, mchFamily);
  } else {
    DecodeErrorCodeExtended(platform, snapshot.ErrorCode);
  }
  ConsolePrint(platform, u"\n");

  // Exactly one of the two version lines is printed. The register was read as 64 bits, so only its
  // low half is compared: 0x00000000FFFFFFFF counts as not implemented and QEL.VER.EMIF is shown
  // instead.
  if ((snapshot.VerFsbif & 0xFFFFFFFF) == kVerFsbifNotImplemented) {
    ConsolePrint(platform, u"QEL.VER.EMIF[31]                            = %X\n", Bit(snapshot.VerEmif, 31));
  } else {
    ConsolePrint(platform, u"QEL.VER.FSBIF[31]                           = %X\n", Bit(snapshot.VerFsbif, 31));
  }
  // Vendor and device ID only: the revision (bits 47:32) and the extended
  // ID (bits 63:48) are named in the JSON report.
  ConsolePrint(platform, u"QEL.DIDVID                                  = 0x%X\n", snapshot.DidVid);
  // The range registers print whole when an address or size lies above
  // 4 GB, and as eight digits otherwise.
  ConsolePrint(platform, u"QEL.SINIT.BASE                              = 0x%08X\n", Whole{snapshot.SinitBase});
  ConsolePrint(platform, u"QEL.SINIT.SIZE                              = 0x%08X\n", Whole{snapshot.SinitSize});
  ConsolePrint(platform, u"QEL.HEAP.BASE                               = 0x%08X\n", Whole{snapshot.HeapBase});
  ConsolePrint(platform, u"QEL.HEAP.SIZE                               = 0x%08X\n", Whole{snapshot.HeapSize});
  ConsolePrint(platform, u"QEL.DPR                                     = 0x%08X\n", Whole{snapshot.Dpr});

  // A processor without a record leaves no signature to judge; the dump is
  // then shown, as for any processor but the one that lacks the register.
  const ProcessorRecord* ilp = ProcessorSlot(processors, ilpIndex);
  uint64_t signature = ilp != nullptr ? ilp->Signature : 0;
  // The stepping is masked off first, so 0x406E3 matches 0x406E0 and its key dump is left out.
  if ((signature & kSignatureNoStepping) != kNoPublicKeySignature) {
    uint8_t key[32];
    for (size_t i = 0; i < sizeof key; ++i) {
      // Unpacks the words lowest byte first, which restores the byte order of the register space.
      // Byte 9, for example, comes from PublicKey[1] shifted right by 8.
      key[i] = static_cast<uint8_t>(snapshot.PublicKey[i / 8] >> (8 * (i % 8)));
    }
    ConsolePrint(platform, u"QEL.PUBLIC_KEY:\n");
    PrintHexBytes(platform, key, sizeof key);
  }
}

void ShowRegisterSection(Platform& platform, const LaunchRegisterSnapshot& snapshot,
                         const ChipsetIdentity& chipset, const ProcessorTable& processors) {
  ShowRegisterSection(platform, snapshot, chipset.MchFamily, processors, processors.IlpIndex);
}

}  // namespace q64
