// SHA256_Init/Update/Final are the interface both programs link (the UEFI
// image takes them from the static libcrypto); OpenSSL 3 marks them
// deprecated in favour of EVP, which needs a runtime the image lacks.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include "acm/Acm.h"
#include "acm/AcmModule.h"
#include "chipset/Chipset.h"
#include "launchregs/LaunchRegisters.h"
#include "report/Console.h"

namespace q64 {

// Modules for processors of signature 0x20652 are checked against this key
// hash, since those processors hold none of their own. The tool carries no
// vendor key: the value is SHA-256 over the 256 bytes 0x00, 0x01 ... 0xFF
// (a stand-in, docs/acm.md), to be replaced by the hash of the production
// key of that processor's modules.
const uint8_t kBuiltInKeyHash[kAcmDigestBytes] = {
    0x40, 0xAF, 0xF2, 0xE9, 0xD2, 0xD8, 0x92, 0x2E, 0x47, 0xAF, 0xD4, 0x64, 0x8E, 0x69, 0x67, 0x49,
    0x71, 0x58, 0x78, 0x5F, 0xBD, 0x1D, 0xA8, 0x70, 0xE7, 0x11, 0x02, 0x66, 0xBF, 0x94, 0x48, 0x80,
};

namespace {

using namespace acm;

// Compared with the full signature, stepping included, unlike the two key hash signatures below,
// which are compared after kSignatureMask. 0x20655 would not select the built-in key.
constexpr uint32_t kSignatureBuiltInKey = 0x20652;
constexpr uint32_t kSignatureMask = 0xFFFF0;
constexpr uint32_t kSignatureKeyHashA = 0x406E0;
constexpr uint32_t kSignatureKeyHashB = 0x506E0;
constexpr uint32_t kFmsQrbSinit = 0x306A0;
constexpr uint32_t kAuxUnprovisioned = 0xFFFFFFFF;
constexpr uint32_t kQrbOsSinitDataVer = 6;

// Row order is the order in which messages are printed, whatever order the tests ran in. An error
// bit without a row here would still fail the module but print no reason.
constexpr MessageRow kAcmErrorsTable[] = {
    {kAcmKeyHashMismatch, u"-- Error: ACM and Chipset public key hashes are different."},
    {kAcmChipsetMismatch, u"-- Error: ACM Chipset ID differs from QEL Chipset ID."},
    {kAcmSignatureInvalid, u"-- Error: ACM signature is invalid."},
    {kAcmProcessorMismatch, u"-- Error: Cannot find match in ACM Processor ID List."},
    {kAcmAuxIncorrect, u"-- ERROR: TPM AUX Index incorrect for QRB supported SINIT module."},
    {kAcmCpuMinVersion, u"-- Error: ACM.CPUMinACMVersion field must be set to 1."},
    {kAcmSinitMinVersion, u"-- Error: AcmVersion does not match Aux.AuxRevocation.SinitMinVer"},
    {kAcmTooShort, u"-- Error: ACM is too short to hold its header and information table."},
    {kAcmSizeOverflows, u"-- Error: ACM Size field is too large: Size x 4 exceeds 32 bits."},
    {kAcmShorterThanSize, u"-- Error: ACM is shorter than its Size field."},
    {kAcmKeyBeyondModule, u"-- Error: ACM public key reaches beyond the module."},
    {kAcmChipsetListBeyondModule, u"-- Error: ACM Chipset ID List reaches beyond the module."},
    {kAcmProcessorListBeyondModule, u"-- Error: ACM Processor ID List reaches beyond the module."},
};

// Turns the layout result into an error bit, with 0 meaning the module can be hashed. The return
// after the switch covers a value outside the enumeration and treats it as a failure.
uint64_t ExtentError(AcmExtent extent) {
  switch (extent) {
    case AcmExtent::Ok:
      return 0;
    case AcmExtent::TooShort:
      return kAcmTooShort;
    case AcmExtent::SizeOverflows:
      return kAcmSizeOverflows;
    case AcmExtent::ShorterThanSize:
      return kAcmShorterThanSize;
    case AcmExtent::KeyBeyondModule:
      return kAcmKeyBeyondModule;
  }
  return kAcmTooShort;
}

// Init resets the context, so one allocation can serve every digest of the run in turn. digest
// must have room for 32 bytes.
void Sha256(SHA256_CTX* context, const uint8_t* data, uint64_t length, uint8_t* digest) {
  SHA256_Init(context);
  SHA256_Update(context, data, length);
  SHA256_Final(digest, context);
}

// Picks the 32 bytes the module's key hash must equal: the built-in value for one exact signature,
// the hash from the processor record for two models in any stepping, and otherwise the value given
// to SetAcmRegisterFacts. The result points into facts or static data and is not to be freed.
const uint8_t* ReferenceKeyHash(const AcmPlatformFacts& facts) {
  if (facts.IlpSignature == kSignatureBuiltInKey) return kBuiltInKeyHash;
  uint32_t masked = facts.IlpSignature & kSignatureMask;
  if (masked == kSignatureKeyHashA || masked == kSignatureKeyHashB) return facts.IlpKeyHash;
  return facts.PublicKey;
}

bool ChipsetEntryMatches(const ByteView& m, uint64_t entry, uint64_t didvid) {
  // didvid packs three 16-bit fields from the low end up: 0x1B0008086 gives vendor 0x8086, device
  // 0xB000 and revision 0x1. Bits 48 and above are ignored.
  uint16_t vendor = static_cast<uint16_t>(didvid);
  uint16_t device = static_cast<uint16_t>(didvid >> 16);
  uint16_t revision = static_cast<uint16_t>(didvid >> 32);
  if (m.U16(entry + kChipsetEntryVendorId) != vendor) return false;
  if (m.U16(entry + kChipsetEntryDeviceId) != device) return false;
  uint16_t entryRevision = m.U16(entry + kChipsetEntryRevisionId);
  // With the flag set, one shared bit is enough: an entry of 0x7 accepts revision 0x2, while
  // without the flag 0x7 and 0x2 differ. A platform revision of 0 matches no mask entry.
  if ((m.U32(entry + kChipsetEntryFlags) & kChipsetRevisionIsMask) != 0) {
    return (entryRevision & revision) != 0;
  }
  return entryRevision == revision;
}

void TestChipset(const ByteView& m, const AcmPlatformFacts& facts, uint64_t& errors) {
  IdListPlace place = ChipsetList(m);
  // Fits is also false when the count word itself is outside. A list that is cut short is not
  // searched at all, so it yields this error rather than a mismatch.
  if (!place.Fits) {
    errors |= kAcmChipsetListBeyondModule;
    return;
  }
  // One matching entry is enough. An empty list fits but matches nothing, so it falls through to
  // the mismatch.
  for (uint64_t j = 0; j < place.Count; ++j) {
    if (ChipsetEntryMatches(m, place.Offset + kListEntries + j * kChipsetEntryBytes, facts.Didvid)) {
      return;
    }
  }
  errors |= kAcmChipsetMismatch;
}

// Returns the module's processor entry offset: the matching entry, or the
// last one when none matches; 0 when there is none.
uint64_t TestProcessor(const ByteView& m, const AcmPlatformFacts& facts, uint64_t& errors) {
  IdListPlace place = ProcessorList(m);
  if (!place.Fits) {
    errors |= kAcmProcessorListBeyondModule;
    return 0;
  }
  // 0 can stand for "no entry" because a real entry begins at least 4 bytes into the module, after
  // the count.
  uint64_t entry = 0;
  for (uint64_t j = 0; j < place.Count; ++j) {
    entry = place.Offset + kListEntries + j * kProcessorEntryBytes;
    // The mask is applied to the platform's value only. With a mask of 0x0FFF3FF0, signature
    // 0x406E3 becomes 0x406E0 and must equal FMS exactly; an FMS bit outside the mask can never
    // match. The platform ID works the same way, and both must match in the same entry.
    bool fms = (m.U32(entry + kProcessorEntryFmsMask) & facts.IlpSignature) ==
               m.U32(entry + kProcessorEntryFms);
    bool platformId = (m.U64(entry + kProcessorEntryPlatformMask) & facts.PlatformId) ==
                      m.U64(entry + kProcessorEntryPlatformId);
    if (fms && platformId) return entry;
  }
  errors |= kAcmProcessorMismatch;
  return entry;
}

void TestQrbSinit(const ByteView& m, const AcmPlatformFacts& facts, uint64_t& errors,
                  CheckResults& results) {
  if (facts.AuxFirstWord != kAuxUnprovisioned) errors |= kAcmAuxIncorrect;
  const uint64_t t = InfoTableOffset(m);
  if (m.U32(t + kInfoOsSinitDataVer) < kQrbOsSinitDataVer && facts.SinitVersionWarning) {
    results.Warnings |= kWarnQrbSinitVersion;
  }
  if (m.U32(kCpuMinAcmVersion) != 1) errors |= kAcmCpuMinVersion;
  if (facts.SinitMinVer > m.U8(t + kInfoAcmVersion)) errors |= kAcmSinitMinVersion;
}

void TestModule(const ByteView& m, const AcmPlatformFacts& facts, const uint8_t* keyHash,
                uint64_t& errors, CheckResults& results) {
  const uint8_t* reference = ReferenceKeyHash(facts);
  for (size_t b = 0; b < kAcmDigestBytes; ++b) {
    if (keyHash[b] != reference[b]) {
      errors |= kAcmKeyHashMismatch;
      break;
    }
  }
  TestChipset(m, facts, errors);
  const uint64_t t = InfoTableOffset(m);
  if (m.U8(t + kInfoVersion) < kInfoVersionProcessorList) return;
  uint64_t entry = TestProcessor(m, facts, errors);
  if (entry != 0 && m.U8(t + kInfoChipsetAcmType) == kAcmTypeSinit &&
      m.U32(entry + kProcessorEntryFms) == kFmsQrbSinit) {
    TestQrbSinit(m, facts, errors, results);
  }
}

// Both digests of module i into freshly allocated buffers.
uint32_t HashModule(Platform& platform, AcmList& list, uint64_t i, SHA256_CTX* context) {
  ByteView m{list.Image[i], list.ImageSize[i]};
  list.PublicKeyHash[i] = static_cast<uint8_t*>(platform.AllocateBuffer(kAcmDigestBytes));
  if (list.PublicKeyHash[i] == nullptr) return kStatusKeyHashMemory;
  Sha256(context, m.Data + kRsaPubKey, static_cast<uint64_t>(m.U32(kKeySize)) * 4,
         list.PublicKeyHash[i]);

  // Bytes 0x00..0x7F, then the module from its information table to its
  // end; CheckAcmExtent put the table inside Size x 4.
  list.ModuleHash[i] = static_cast<uint8_t*>(platform.AllocateBuffer(kAcmDigestBytes));
  if (list.ModuleHash[i] == nullptr ||
      !ModuleHashOf(platform, m.Data, DeclaredLength(m), InfoTableOffset(m), context,
                    list.ModuleHash[i])) {
    // A module without both digests has none: the section shows neither.
    platform.FreeBuffer(list.PublicKeyHash[i]);
    list.PublicKeyHash[i] = nullptr;
    if (list.ModuleHash[i] != nullptr) platform.FreeBuffer(list.ModuleHash[i]);
    list.ModuleHash[i] = nullptr;
    return kStatusModuleHashMemory;
  }
  return kStatusSuccess;
}

}  // namespace

namespace {

// Writes each word lowest byte first, whatever the host's byte order: byte 9 is bits 8 to 15 of
// words[1]. This puts the words into the byte order in which TestModule compares digests.
void WordsToBytes(const uint64_t words[4], uint8_t* bytes) {
  for (size_t b = 0; b < kAcmDigestBytes; ++b) {
    bytes[b] = static_cast<uint8_t>(words[b / 8] >> (8 * (b % 8)));
  }
}

}  // namespace

// When ilpIndex has no record, the signature and key hash in facts keep their earlier values, so
// the caller must have initialised facts.
void SetAcmProcessorFacts(AcmPlatformFacts& facts, const ProcessorTable& processors,
                          uint64_t ilpIndex, uint64_t platformId, bool sinitVersionWarning) {
  if (const ProcessorRecord* ilp = ProcessorSlot(processors, ilpIndex); ilp != nullptr) {
    facts.IlpSignature = static_cast<uint32_t>(ilp->Signature);
    WordsToBytes(ilp->PublicKeyHash, facts.IlpKeyHash);
  }
  facts.PlatformId = platformId;
  facts.SinitVersionWarning = sinitVersionWarning;
}

void SetAcmRegisterFacts(AcmPlatformFacts& facts, uint64_t didvid, const uint64_t publicKey[4]) {
  facts.Didvid = didvid;
  WordsToBytes(publicKey, facts.PublicKey);
}

void SetAcmTpmFacts(AcmPlatformFacts& facts, const uint8_t auxContent[64],
                    const uint8_t auxTailComplement[4]) {
  facts.AuxFirstWord = ByteView{auxContent, 64}.U32(0);
  facts.SinitMinVer = auxTailComplement[0];
}

// Returns a status for what stopped the run; a module that fails its tests is recorded in its
// AcmErrorsMask instead and leaves the status at success. Facts must be filled in beforehand.
uint32_t VerifyAcms(Platform& platform, AcmList& list, const AcmPlatformFacts& facts,
                          CheckResults& results) {
  auto* context = static_cast<SHA256_CTX*>(platform.AllocateBuffer(sizeof(SHA256_CTX)));
  if (context == nullptr) return kStatusModuleHashMemory;
  uint32_t status = kStatusSuccess;
  // With no module found in flash the loop is skipped, but control still reaches the common exit
  // that frees the context.
  if ((results.Warnings & kWarnNoBiosAcm) != 0) status = kStatusNoFlashAcm;
  for (uint64_t i = 0; status == kStatusSuccess && i < list.Count && i < kMaxAcms; ++i) {
    ByteView m{list.Image[i], list.ImageSize[i]};
    uint64_t extent = ExtentError(CheckAcmExtent(m));
    if (extent != 0) {
      // Not hashable as laid out; the other modules are still examined.
      list.AcmErrorsMask[i] |= extent;
      continue;
    }
    // A failed allocation ends the loop through its status condition, so later modules are left
    // without digests.
    status = HashModule(platform, list, i, context);
    if (status == kStatusSuccess) {
      TestModule(m, facts, list.PublicKeyHash[i], list.AcmErrorsMask[i], results);
    }
  }
  platform.FreeBuffer(context);
  return status;
}

MessageTable AcmErrorsTable() {
  return MessageTable{kAcmErrorsTable, sizeof kAcmErrorsTable / sizeof kAcmErrorsTable[0]};
}

void ShowAcmVerdicts(Platform& platform, const AcmList& list) {
  for (uint64_t i = 0; i < list.Count && i < kMaxAcms; ++i) {
    ConsolePrint(platform, u"--------------------------------------------\n");
    if (list.FromFlash) {
      ConsolePrint(platform, u"Verifying ACM: found at address 0x%08X\n", list.FlashAddress[i]);
    } else {
      ConsolePrint(platform, u"Verifying ACM: %s\n", list.FileName);
    }
    uint64_t errors = list.AcmErrorsMask[i];
    for (const MessageRow& row : kAcmErrorsTable) {
      if ((errors & row.Bit) != 0) ConsolePrint(platform, u"%s\n", row.Message);
    }
    // Only error bits decide the verdict. Warnings such as kWarnQrbSinitVersion are kept in the
    // check results and do not turn it into a failure.
    if (errors == 0) {
      SetColor(platform, kEfiGreen);
      ConsolePrint(platform, u"SUCCESS: Examined ACM can be used on current platform.\n");
    } else {
      SetColor(platform, kEfiRed);
      ConsolePrint(platform, u"FAILURE: Examined ACM invalid for use on current platform.\n");
    }
    SetColor(platform, kEfiLightGray);
  }
}

void SetAcmPlatformFacts(AcmPlatformFacts& facts, const ProcessorTable& processors,
                         const ChipsetIdentity& chipset, const LaunchRegisterSnapshot& registers,
                         bool sinitVersionWarning) {
  SetAcmProcessorFacts(facts, processors, processors.IlpIndex, chipset.PlatformId,
                       sinitVersionWarning);
  SetAcmRegisterFacts(facts, registers.DidVid, registers.PublicKey);
}

}  // namespace q64
