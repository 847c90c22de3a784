// Authenticated code modules: finding them in flash or loading one from a
// file, the "AC Module" section, and their verification against the
// platform with the per-module verdicts.
#pragma once

#include <cstdint>

#include "acm/AcmList.h"
#include "report/Results.h"
#include "cpu/Processors.h"
#include "platform/Platform.h"
#include "report/ResultBits.h"

namespace q64 {

// Per-module ACM errors mask bits, in the order the verdicts list them.
inline constexpr uint64_t kAcmKeyHashMismatch = 0x1;
inline constexpr uint64_t kAcmChipsetMismatch = 0x2;
inline constexpr uint64_t kAcmSignatureInvalid = 0x4;  // the RSA signature is not checked
inline constexpr uint64_t kAcmProcessorMismatch = 0x8;
inline constexpr uint64_t kAcmAuxIncorrect = 0x10;
inline constexpr uint64_t kAcmCpuMinVersion = 0x20;
inline constexpr uint64_t kAcmSinitMinVersion = 0x40;
// A module that cannot be examined as laid out.
inline constexpr uint64_t kAcmTooShort = 0x80;
inline constexpr uint64_t kAcmSizeOverflows = 0x100;
inline constexpr uint64_t kAcmShorterThanSize = 0x200;
inline constexpr uint64_t kAcmKeyBeyondModule = 0x400;
inline constexpr uint64_t kAcmChipsetListBeyondModule = 0x800;
inline constexpr uint64_t kAcmProcessorListBeyondModule = 0x1000;

// The key hash that modules for processors of signature 0x20652 carry;
// those processors hold no key hash of their own (docs/acm.md).
extern const uint8_t kBuiltInKeyHash[kAcmDigestBytes];

// Scans the flash window and copies up to two modules into the list, also
// recording their addresses in the Flash BIOS ACM list. Status 0 or 16.
uint32_t FindFlashAcms(Platform& platform, AcmList& list, FlashBiosAcmList& flash,
                       CheckResults& results);
// Loads the named file as module 0. A null name (one the command line could
// not hold) cannot be opened. Status 0, 16, 17 or 18.
uint32_t LoadAcmFile(Platform& platform, AcmList& list, const char16_t* fileName,
                     CheckResults& results);
// Records the flash addresses of up to two modules; copies nothing.
void ScanFlashAcmAddresses(Platform& platform, FlashBiosAcmList& flash);

void ShowAcmSection(Platform& platform, const AcmList& list, const ProcessorTable& processors,
                    uint64_t ilpIndex);

// What the verification compares each module with.
struct AcmPlatformFacts {
  uint32_t IlpSignature;                  // CPUID leaf 1 EAX of the ILP
  uint8_t IlpKeyHash[kAcmDigestBytes];    // MSRs 0x20..0x23 of the ILP
  uint64_t PlatformId;                    // IA32_PLATFORM_ID
  uint64_t Didvid;                        // QEL.DIDVID
  uint8_t PublicKey[kAcmDigestBytes];     // QEL.PUBLIC_KEY, in the order read
  uint32_t AuxFirstWord;                  // AUX content bytes 0..3
  uint8_t SinitMinVer;                    // AUX tail complement byte 0
  bool SinitVersionWarning;               // -d
};

// The ILP's part of the facts: its signature and key hash (MSRs 0x20..0x23,
// each word little-endian), IA32_PLATFORM_ID, and whether -d was given.
void SetAcmProcessorFacts(AcmPlatformFacts& facts, const ProcessorTable& processors,
                          uint64_t ilpIndex, uint64_t platformId, bool sinitVersionWarning);
// QEL.DIDVID and the four QEL.PUBLIC_KEY words of the register snapshot.
void SetAcmRegisterFacts(AcmPlatformFacts& facts, uint64_t didvid, const uint64_t publicKey[4]);
// The TPM's AUX content and AUX tail complement.
void SetAcmTpmFacts(AcmPlatformFacts& facts, const uint8_t auxContent[64],
                    const uint8_t auxTailComplement[4]);

// Hashes and tests every module of the list. Status 0, 19, 20 or 21.
uint32_t VerifyAcms(Platform& platform, AcmList& list, const AcmPlatformFacts& facts,
                          CheckResults& results);

void ShowAcmVerdicts(Platform& platform, const AcmList& list);
// The rows of a module's errors mask, in the order the verdicts print them.
MessageTable AcmErrorsTable();

// End of the run: releases every copy and digest and clears the flash
// addresses of the listed modules.
void ReleaseAcms(Platform& platform, AcmList& list, FlashBiosAcmList& flash);

struct JsonOut;
// The "acm" section of the JSON report (acm/AcmReport.cpp).
void WriteAcmReport(JsonOut& o, const AcmList& list, const FlashBiosAcmList& flash, bool loaded);

struct ChipsetIdentity;
struct LaunchRegisterSnapshot;

// The Flash BIOS ACM list for a run whose modules did not come from flash
// (finding them there filled it already).
void FillFlashAcmList(Platform& platform, const AcmList& list, FlashBiosAcmList& flash);

// ShowAcmSection for the ILP.
void ShowAcmSection(Platform& platform, const AcmList& list, const ProcessorTable& processors);

// The processors', the chipset's and the launch registers' part of the
// facts (SetAcmProcessorFacts, then SetAcmRegisterFacts).
void SetAcmPlatformFacts(AcmPlatformFacts& facts, const ProcessorTable& processors,
                         const ChipsetIdentity& chipset, const LaunchRegisterSnapshot& registers,
                         bool sinitVersionWarning);

}  // namespace q64
