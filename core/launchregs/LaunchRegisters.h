// QEL public register snapshot, its checks, the decoding of QEL.ERRORCODE
// and the "QEL Registers" section.
#pragma once

#include <cstdint>

#include "report/Results.h"
#include "cpu/Processors.h"
#include "platform/Platform.h"
#include "report/Unavailable.h"

namespace q64 {

// The QEL public space and the offsets of the registers the tool reads.
inline constexpr uint64_t kQelPublicBase = 0xFED30000;
inline constexpr uint64_t kQelStsOffset = 0x000;
inline constexpr uint64_t kQelEstsOffset = 0x008;
inline constexpr uint64_t kQelErrorCodeOffset = 0x030;
inline constexpr uint64_t kQelVerFsbifOffset = 0x100;
inline constexpr uint64_t kQelDidVidOffset = 0x110;
inline constexpr uint64_t kQelVerEmifOffset = 0x200;
inline constexpr uint64_t kQelSinitBaseOffset = 0x270;
inline constexpr uint64_t kQelSinitSizeOffset = 0x278;
inline constexpr uint64_t kQelHeapBaseOffset = 0x300;
inline constexpr uint64_t kQelHeapSizeOffset = 0x308;
inline constexpr uint64_t kQelRegister310Offset = 0x310;
inline constexpr uint64_t kQelRegister318Offset = 0x318;
inline constexpr uint64_t kQelDprOffset = 0x330;
inline constexpr uint64_t kQelPublicKeyOffset = 0x400;
// The second error-status register, read for the JSON report only.
inline constexpr uint64_t kQelErrorStatus2Offset = 0x8F0;

// QEL.STS bit 0: the platform runs after a measured launch.
inline constexpr uint64_t kSenterDoneSts = 0x1;

// One consistent copy of the QEL public registers, taken once per run.
// Each field is one 64-bit read at the offset above.
struct LaunchRegisterSnapshot {
  uint64_t Sts;
  uint64_t Ests;
  uint64_t ErrorCode;
  uint64_t VerFsbif;
  uint64_t DidVid;
  uint64_t VerEmif;
  uint64_t SinitBase;
  uint64_t SinitSize;
  uint64_t HeapBase;
  uint64_t HeapSize;
  uint64_t Register310;
  uint64_t Register318;
  uint64_t Dpr;
  // The 32-byte chipset public key hash, in the order read: byte 0 of the
  // hash is the lowest byte of PublicKey[0].
  uint64_t PublicKey[4];
  // For the JSON report only (ReadErrorStatus2), not part of the snapshot's
  // seventeen reads: the register at offset 0x8F0, one 64-bit read like the
  // other status registers; ErrorStatus2Read tells whether it was read.
  bool ErrorStatus2Read;
  uint64_t ErrorStatus2;
};

// Seventeen 64-bit reads in field order. Cannot fail.
void CollectLaunchRegisters(Platform& platform, LaunchRegisterSnapshot& snapshot);

// The report-only read of the second error-status register, made once
// after the verdict.
void ReadErrorStatus2(Platform& platform, LaunchRegisterSnapshot& snapshot);

// The range, lock and placement tests; they only set bits. Returns 0.
// ilpSignature is CPUID leaf 1 EAX of the ILP; mcDpr and tsegBase are the
// memory controller's DPR (B0:D0:F0 0x5C) and TSEG base (0xB8) registers.
uint32_t CheckLaunchRegisters(const LaunchRegisterSnapshot& snapshot, CheckResults& results,
                              uint64_t ilpSignature, uint64_t mcDpr, uint64_t tsegBase);

// The two layouts of QEL.ERRORCODE. The classic one takes MCH family 0, 1
// or 2 (which selects its message table); both print nothing for a value
// whose valid bit is clear.
void DecodeErrorCodeClassic(Platform& platform, uint64_t errorCode, uint64_t mchFamily);
void DecodeErrorCodeExtended(Platform& platform, uint64_t errorCode);

// What QEL.ERRORCODE says beyond the two decoders, for the reports only (the
// register section prints the decoders' lines alone). A valid code with bit
// 30 clear was reported by the processor, whose error code fills bits 29:0
// (0x80000007: code 0x7). In the extended layout, a newer definition of the
// minor error code takes bits 27:16 instead of 24:16; bits 27:25 are shown
// when an external, ACM-sourced code sets any of them.
struct ErrorCodeReading {
  bool FromProcessor;
  uint64_t ProcessorCode;  // bits 29:0, when FromProcessor
  bool MinorHighSet;
  uint64_t MinorHigh;      // bits 27:25, when MinorHighSet
  uint64_t WideMinor;      // bits 27:16, when MinorHighSet
};
// extendedLayout: the code is read in the extended layout (MCH families
// other than 0, 1 and 2); the classic layout has no minor error code.
ErrorCodeReading ReadErrorCode(uint64_t errorCode, bool extendedLayout);
// The reading as text lines, "reported by the processor: code 0x7" and the
// minor error code's bits 27:25; nothing when there is nothing to add.
void PrintErrorCodeReading(Platform& platform, const ErrorCodeReading& reading);

// The "QEL Registers" section; the ILP's signature decides whether the
// public key hash is shown.
void ShowRegisterSection(Platform& platform, const LaunchRegisterSnapshot& snapshot,
                         uint64_t mchFamily, const ProcessorTable& processors,
                         uint64_t ilpIndex);

struct ChipsetIdentity;
struct JsonOut;
// The "launch_registers" section of the JSON report, with the error code
// decoded for the chipset's MCH family (launchregs/RegisterReport.cpp).
// The processors tell whether the launch the status claims could have
// happened (a launch needs SMX on every processor).
void WriteLaunchRegistersReport(JsonOut& o, const LaunchRegisterSnapshot& s,
                                const ChipsetIdentity& chipset, const ProcessorTable& processors,
                                bool collected, bool senterDone,
                                const UnavailableFacts& unavailable);

struct ChipsetIdentity;

// QEL disabled: the ILP's SENTER global enable is not set and firmware set
// up neither a SINIT region nor a DPR region.
bool QelDisabled(const LaunchRegisterSnapshot& snapshot, const ProcessorTable& processors);

// CheckLaunchRegisters with the ILP's signature and the chipset's DPR and
// TSEG base registers.
uint32_t CheckLaunchRegisters(const LaunchRegisterSnapshot& snapshot, CheckResults& results,
                              const ProcessorTable& processors, const ChipsetIdentity& chipset);

// ShowRegisterSection for the chipset's MCH family and the ILP.
void ShowRegisterSection(Platform& platform, const LaunchRegisterSnapshot& snapshot,
                         const ChipsetIdentity& chipset, const ProcessorTable& processors);

}  // namespace q64
