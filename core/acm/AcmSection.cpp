#include "acm/Acm.h"
#include "acm/AcmModule.h"
#include "report/Console.h"

namespace q64 {
namespace {

using namespace acm;

// These are compared with a signature whose low four bits were masked off in ShowAcmSection, so
// their last hex digit must stay 0 or they can never match.
constexpr uint32_t kSignatureSvnSplit = 0x406E0;
constexpr uint32_t kSignatureRevisionA = 0x406E0;
constexpr uint32_t kSignatureRevisionB = 0x506E0;

// Headings are printed in white and values in light gray. Every call to Bright here is followed by
// a call to Normal, so the colour does not run on into the values.
void Bright(Platform& platform) { SetColor(platform, kEfiWhite); }
void Normal(Platform& platform) { SetColor(platform, kEfiLightGray); }

// Takes a null digest as "none available", which is how the ACM list marks a module without
// digests. A non-null pointer must refer to kAcmDigestBytes readable bytes.
void ShowDigest(Platform& platform, const char16_t* label, const uint8_t* digest) {
  ConsolePrint(platform, label);
  if (digest != nullptr) {
    PrintHexBytes(platform, digest, kAcmDigestBytes);
  } else {
    // The verification did not run for this module, or could not hash it.
    ConsolePrint(platform, u"(not computed)\n");
  }
  ConsolePrint(platform, u"\n");
}

// The count line of a list, or what stands in for it, and a note when the
// entries run past the module; returns the entries to print.
uint64_t ShowListCount(Platform& platform, const IdListPlace& place, const char16_t* countFormat) {
  // Without a readable count there is nothing to step through, so the 0 returned here makes the
  // caller's loop print no entries.
  if (!place.CountInside) {
    ConsolePrint(platform, u"The list at offset 0x%X lies outside the module.\n", place.Offset);
    return 0;
  }
  ConsolePrint(platform, countFormat, place.Count);
  // The count is the module's own claim and may be far larger than the space left. With a count of
  // 0x10 and room for 3 entries, the note reads 0x3 of 0x10 and the caller prints three.
  if (!place.Fits) {
    ConsolePrint(platform, u"Only 0x%X of the 0x%X entries lie inside the module.\n",
                 place.EntriesInside, place.Count);
  }
  return place.EntriesInside;
}

// Requires a copy of at least kMinimumModuleBytes (0x4EC). The highest byte read at a fixed offset
// is the end of the signature, 0x184 + 256 = 0x284, so only the key, whose length the module
// states, needs its own bound. The signature argument is the masked one.
void ShowHeader(Platform& platform, const ByteView& m, uint32_t signature) {
  ConsolePrint(platform, u"0x00  ModuleType                                  = 0x%X\n", m.U32(kModuleType));
  ConsolePrint(platform, u"0x04  HeaderLen                                   = 0x%X\n", m.U32(kHeaderLen));
  ConsolePrint(platform, u"0x08  HeaderVersion                               = 0x%X\n", m.U32(kHeaderVersion));
  ConsolePrint(platform, u"0x0C  ChipsetID                                   = 0x%X\n", m.U16(kChipsetId));
  // Bits 15 and 14 are tested separately, so a module can show both: flags of 0xC000 print 1 on
  // both lines, as Debug Signed and Pre-Production.
  uint16_t flags = m.U16(kFlags);
  bool debug = (flags & kFlagDebugSigned) != 0;
  bool preProduction = (flags & kFlagPreProduction) != 0;
  ConsolePrint(platform, u"0x0E  Flags\n");
  ConsolePrint(platform, u"      [15]                                        = %X (%s Signed)\n",
               debug ? 1 : 0, debug ? u"Debug" : u"Production");
  ConsolePrint(platform, u"      [14]                                        = %X (%s Module)\n",
               preProduction ? 1 : 0, preProduction ? u"Pre-Production" : u"Production");
  ConsolePrint(platform, u"0x10  ModuleVendor                                = 0x%X\n", m.U32(kModuleVendor));
  ConsolePrint(platform, u"0x14  Date                                        = 0x%X\n", m.U32(kDate));
  ConsolePrint(platform, u"0x18  Size                                        = 0x%X\n", m.U32(kSize));
  // The same four bytes have two readings, chosen by processor. A word of 0x00020001 prints as 0x1
  // and 0x2 on the split signature, and as the single value 0x20001 on others, including when the
  // processor is unknown and the signature is 0.
  if (signature == kSignatureSvnSplit) {
    ConsolePrint(platform, u"0x1C QEL SVN                                      = 0x%X\n", m.U16(kCpuMinAcmVersion));
    ConsolePrint(platform, u"0x1E SE SVN                                       = 0x%X\n", m.U16(kSeSvn));
  } else {
    ConsolePrint(platform, u"0x1C  CPUMinACMVersion                            = 0x%X\n", m.U32(kCpuMinAcmVersion));
  }
  ConsolePrint(platform, u"0x20  CodeControl                                 = 0x%X\n", m.U32(kCodeControl));
  ConsolePrint(platform, u"0x24  ErrorEntryPoint                             = 0x%X\n", m.U32(kErrorEntryPoint));
  ConsolePrint(platform, u"0x28  GDTLimit                                    = 0x%X\n", m.U32(kGdtLimit));
  ConsolePrint(platform, u"0x2C  GDTBasePtr                                  = 0x%X\n", m.U32(kGdtBasePtr));
  ConsolePrint(platform, u"0x30  SegSel                                      = 0x%X\n", m.U32(kSegSel));
  ConsolePrint(platform, u"0x34  EntryPoint                                  = 0x%X\n", m.U32(kEntryPoint));
  ConsolePrint(platform, u"0x78  KeySize                                     = 0x%X\n", m.U32(kKeySize));
  ConsolePrint(platform, u"0x7C  ScratchSize                                 = 0x%X\n", m.U32(kScratchSize));

  ConsolePrint(platform, u"0x80  RSAPubKey:\n");
  // Widened before multiplying so that a large KeySize cannot wrap to a small length. A KeySize of
  // 0x40 gives 256 bytes, which end at 0x180, exactly where the exponent starts.
  uint64_t keyBytes = static_cast<uint64_t>(m.U32(kKeySize)) * 4;
  uint64_t room = m.Size - kRsaPubKey;  // the copy holds at least the header
  // Prints the smaller of the stated key length and what the copy holds after 0x80, so the dump
  // never reads past the buffer. The exponent and signature below stay at their fixed offsets
  // whatever KeySize says.
  PrintHexBytes(platform, m.Data + kRsaPubKey, keyBytes < room ? keyBytes : room);
  if (keyBytes > room) {
    // KeySize x 4 may not fit the formatter's 32 bits; KeySize does.
    ConsolePrint(platform, u"Only 0x%X key bytes lie inside the module (KeySize 0x%X).\n", room,
                 m.U32(kKeySize));
  }
  ConsolePrint(platform, u"\n");
  ConsolePrint(platform, u"0x180 RSAPubExp                                   = 0x%X\n", m.U32(kRsaPubExp));
  ConsolePrint(platform, u"\n");
  ConsolePrint(platform, u"0x184 RSASig\n");
  PrintHexBytes(platform, m.Data + kRsaSig, kRsaSigBytes);
  ConsolePrint(platform, u"\n");
}

void ShowInfoTable(Platform& platform, const ByteView& m, uint32_t signature) {
  const uint64_t t = InfoTableOffset(m);  // the printed offsets are the table's own
  Bright(platform);
  ConsolePrint(platform, u"Chipset ACM Information Table\n");
  ConsolePrint(platform, u"-----------------------------\n");
  Normal(platform);
  ConsolePrint(platform, u"0x00 UUID:\n");
  ConsolePrint(platform, u"     UUID0                                  = 0x%X\n", m.U32(t + kInfoUuid));
  ConsolePrint(platform, u"     UUID1                                  = 0x%X\n", m.U32(t + kInfoUuid + 4));
  ConsolePrint(platform, u"     UUID2                                  = 0x%X\n", m.U32(t + kInfoUuid + 8));
  ConsolePrint(platform, u"     UUID3                                  = 0x%X\n", m.U32(t + kInfoUuid + 12));
  uint8_t type = m.U8(t + kInfoChipsetAcmType);
  ConsolePrint(platform, u"0x10 ChipsetACMType                         = 0x%X %s\n", type,
               type == kAcmTypeSinit ? u"SINIT" : u"BIOS");
  uint8_t version = m.U8(t + kInfoVersion);
  ConsolePrint(platform, u"0x11 Version                                = 0x%X\n", version);
  ConsolePrint(platform, u"0x12 Length                                 = 0x%X\n", m.U16(t + kInfoLength));
  ConsolePrint(platform, u"0x14 ChipsetIDList                          = 0x%X\n", m.U32(t + kInfoChipsetIdList));
  ConsolePrint(platform, u"0x18 OsSinitDataVer                         = 0x%X\n", m.U32(t + kInfoOsSinitDataVer));
  ConsolePrint(platform, u"0x1C MiMLEHeaderVer                         = 0x%X\n", m.U32(t + kInfoMinMleHeaderVer));
  ConsolePrint(platform, u"0x20 Capabilities                           = 0x%X\n", m.U32(t + kInfoCapabilities));
  ConsolePrint(platform, u"0x24 AcmVersion                             = 0x%X\n", m.U8(t + kInfoAcmVersion));
  if (signature == kSignatureRevisionA || signature == kSignatureRevisionB) {
    ConsolePrint(platform, u"0x25 AcmRevision                            = %02d.%02d.%02d\n",
                 m.U8(t + kInfoAcmRevision + 2), m.U8(t + kInfoAcmRevision + 1),
                 m.U8(t + kInfoAcmRevision));
  }
  if (version >= kInfoVersionProcessorList) {
    ConsolePrint(platform, u"0x28 ProcessorIDList                        = 0x%X\n", m.U32(t + kInfoProcessorIdList));
  }
  ConsolePrint(platform, u"\n");
}

void ShowChipsetList(Platform& platform, const ByteView& m) {
  Bright(platform);
  ConsolePrint(platform, u"Chipset ID List\n");
  ConsolePrint(platform, u"---------------\n");
  Normal(platform);
  // The list is bounded by the smaller of Size x 4 and the copy length. A module whose Size is 0
  // therefore has its list reported as outside, however large the copy is.
  IdListPlace place = ChipsetList(m);
  uint64_t shown = ShowListCount(platform, place, u"Count                                    = 0x%02X\n");
  for (uint64_t j = 0; j < shown; ++j) {
    // Entries follow the 4-byte count directly. For a list at 0x4EC, entry 1 starts at 0x4EC + 4 +
    // 0x10 = 0x500. Because j stays below EntriesInside, the whole entry is readable.
    uint64_t e = place.Offset + kListEntries + j * kChipsetEntryBytes;
    Bright(platform);
    ConsolePrint(platform, u"QEL ACM Chipset ID %02d\n", j);
    ConsolePrint(platform, u"-----------------------\n");
    Normal(platform);
    ConsolePrint(platform, u"0x00 Flags                               = 0x%X\n", m.U32(e + kChipsetEntryFlags));
    ConsolePrint(platform, u"0x04 VendorID                            = 0x%X\n", m.U16(e + kChipsetEntryVendorId));
    ConsolePrint(platform, u"0x08 DeviceID                            = 0x%X\n", m.U16(e + kChipsetEntryDeviceId));
    ConsolePrint(platform, u"0x0A RevisionID                          = 0x%X\n", m.U16(e + kChipsetEntryRevisionId));
  }
}

// Call only for tables of version 4 or later; in an older one the word taken as the list offset
// has no such meaning.
void ShowProcessorList(Platform& platform, const ByteView& m) {
  ConsolePrint(platform, u"\n");
  Bright(platform);
  ConsolePrint(platform, u"Processor ID List\n");
  ConsolePrint(platform, u"---------------\n");
  Normal(platform);
  IdListPlace place = ProcessorList(m);
  uint64_t shown = ShowListCount(platform, place, u"Count                                  = %02Xh\n");
  for (uint64_t j = 0; j < shown; ++j) {
    // Same layout as the chipset list but with 24-byte entries: for a list at 0x500, entry 1
    // starts at 0x500 + 4 + 0x18 = 0x51C.
    uint64_t e = place.Offset + kListEntries + j * kProcessorEntryBytes;
    Bright(platform);
    ConsolePrint(platform, u"QEL ACM Processor ID %02d\n", j);
    ConsolePrint(platform, u"-----------------------\n");
    Normal(platform);
    ConsolePrint(platform, u"0x00 FMS                               = 0x%X\n", m.U32(e + kProcessorEntryFms));
    ConsolePrint(platform, u"0x04 FMSMask                           = 0x%X\n", m.U32(e + kProcessorEntryFmsMask));
    ConsolePrint(platform, u"0x08 PlatformID                        = 0x%X\n", m.U64(e + kProcessorEntryPlatformId));
    ConsolePrint(platform, u"0x12 PlatformMask                      = 0x%X\n", m.U64(e + kProcessorEntryPlatformMask));
  }
}

}  // namespace

void ShowAcmSection(Platform& platform, const AcmList& list, const ProcessorTable& processors,
                    uint64_t ilpIndex) {
  uint32_t signature = 0;
  if (const ProcessorRecord* ilp = ProcessorSlot(processors, ilpIndex); ilp != nullptr) {
    signature = static_cast<uint32_t>(ilp->Signature) & 0xFFFF0;
  }
  PrintSectionHeader(platform, u"AC Module", kEfiWhite);
  for (uint64_t i = 0; i < list.Count && i < kMaxAcms; ++i) {
    Bright(platform);
    if (list.FromFlash) {
      ConsolePrint(platform, u"ACM found in flash part at address %08Xh\n", list.FlashAddress[i]);
    } else {
      ConsolePrint(platform, u"ACM (%s) loaded from command line.\n", list.FileName);
    }
    Normal(platform);
    ByteView m{list.Image[i], list.ImageSize[i]};
    // A table offset beyond the copy says so here: the bytes needed run
    // past the module (a garbage HeaderLen may take them past 32 bits).
    if (uint64_t required = RequiredBytes(m); !m.Has(0, required)) {
      ConsolePrint(platform,
                   u"The module holds 0x%X bytes; its header and information table need 0x%X.\n",
                   Whole{m.Size}, Whole{required});
      continue;
    }
    ShowHeader(platform, m, signature);
    ShowDigest(platform, u"Public Key Hash\n", list.PublicKeyHash[i]);
    ShowDigest(platform, u"Module Hash\n", list.ModuleHash[i]);
    ShowInfoTable(platform, m, signature);
    ShowChipsetList(platform, m);
    if (m.U8(InfoTableOffset(m) + kInfoVersion) >= kInfoVersionProcessorList) {
      ShowProcessorList(platform, m);
    }
  }
}

void ShowAcmSection(Platform& platform, const AcmList& list, const ProcessorTable& processors) {
  ShowAcmSection(platform, list, processors, processors.IlpIndex);
}

}  // namespace q64
