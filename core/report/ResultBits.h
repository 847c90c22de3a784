// Every bit a test can set in the check results, named once. Each name
// stands beside the message row it selects in report/Results.cpp, and the
// tables there are written with these names, in the order they print (which
// is not the order of the bit values).
#pragma once

#include <cstdint>

namespace q64 {

// Errors
inline constexpr uint64_t kErrNoRlpInfo = 0x1ull;
// Each constant is a single bit, so one mask can carry several findings: Errors of 0x6 selects
// both this row and the kErrFeatureControl row. A new constant needs a position that is still free
// within its own mask.
inline constexpr uint64_t kErrNoSmx = 0x2ull;
inline constexpr uint64_t kErrFeatureControl = 0x4ull;
inline constexpr uint64_t kErrFeatureControlDiffers = 0x8ull;
inline constexpr uint64_t kErrMicrocodeDiffers = 0x20ull;
inline constexpr uint64_t kErrSenterEnables = 0x40ull;
inline constexpr uint64_t kErrCtrlStsUnlocked = 0x80ull;
inline constexpr uint64_t kErrMchNotQel = 0x100ull;
inline constexpr uint64_t kErrPchNotQel = 0x200ull;
inline constexpr uint64_t kErrSinitRegion = 0x1000ull;
inline constexpr uint64_t kErrHeapRegion = 0x2000ull;
inline constexpr uint64_t kErrDprSize = 0x20000ull;
inline constexpr uint64_t kErrDprLock = 0x40000ull;
inline constexpr uint64_t kErrDprMismatch = 0x80000ull;
inline constexpr uint64_t kErrMcDprEnableLock = 0x100000ull;
inline constexpr uint64_t kErrDprTopTseg = 0x200000ull;
// The value falls back from 0x200000 to 0x8000 because the constants follow the rows of the table.
// Moving a constant changes nothing in the output; only moving its row does.
inline constexpr uint64_t kErrQelReset = 0x8000ull;
inline constexpr uint64_t kErrBiosOsDataSize = 0x10000ull;
inline constexpr uint64_t kErrTis = 0x1000000ull;
inline constexpr uint64_t kErrAuxNotAllocated = 0x2000000ull;
inline constexpr uint64_t kErrNoTpm = 0x4000000ull;
inline constexpr uint64_t kErrCapabilities = 0x8000000ull;
inline constexpr uint64_t kErrDisabled = 0x10000000ull;
inline constexpr uint64_t kErrDeactivated = 0x20000000ull;
inline constexpr uint64_t kErrAuxNotInitialized = 0x40000000ull;
inline constexpr uint64_t kErrPcr17 = 0x80000000ull;
// This is bit 32, the first one that does not fit in 32 bits. Any variable that carries these
// masks must stay uint64_t, or this finding and those above it are lost.
inline constexpr uint64_t kErrPcr18 = 0x100000000ull;
inline constexpr uint64_t kErrPcr0To15 = 0x200000000ull;
inline constexpr uint64_t kErrTwoAuxIndices = 0x400000000ull;
inline constexpr uint64_t kErrDmarNotFound = 0x1000000000ull;
// The audio findings take bits 37 to 42, one for each property compared, so a single bad structure
// can report several of them together.
inline constexpr uint64_t kErrHdaDisabled = 0x2000000000ull;
inline constexpr uint64_t kErrHdaBase = 0x4000000000ull;
inline constexpr uint64_t kErrHdaType = 0x8000000000ull;
inline constexpr uint64_t kErrHdaLength = 0x10000000000ull;
inline constexpr uint64_t kErrHdaFlag = 0x20000000000ull;
inline constexpr uint64_t kErrHdaScope = 0x40000000000ull;
inline constexpr uint64_t kErrDrhdCount = 0x80000000000ull;
inline constexpr uint64_t kErrGfxDisabled = 0x100000000000ull;
inline constexpr uint64_t kErrGfxBase = 0x200000000000ull;
inline constexpr uint64_t kErrGfxType = 0x400000000000ull;
inline constexpr uint64_t kErrGfxLength = 0x800000000000ull;
inline constexpr uint64_t kErrGfxFlag = 0x1000000000000ull;
inline constexpr uint64_t kErrGfxFirstScope = 0x2000000000000ull;
inline constexpr uint64_t kErrGfxSecondScope = 0x4000000000000ull;

// Errors2
inline constexpr uint64_t kErr2DmiPegBase = 0x1ull;
// Errors2 uses the same low positions again: this value equals kErrNoSmx. Both are plain uint64_t,
// so the compiler accepts a kErr2 constant OR-ed into Errors, and the SMX message would then print
// instead.
inline constexpr uint64_t kErr2DmiPegType = 0x2ull;
inline constexpr uint64_t kErr2DmiPegLength = 0x4ull;
inline constexpr uint64_t kErr2DmiPegFlag = 0x8ull;
inline constexpr uint64_t kErr2DmiPegDisabled = 0x10ull;
inline constexpr uint64_t kErr2DmarMalformed = 0x20ull;
inline constexpr uint64_t kErr2InterruptRemapping = 0x80ull;
inline constexpr uint64_t kErr2RmrrType = 0x100ull;
inline constexpr uint64_t kErr2RmrrSize = 0x200ull;
// From here to kErr2DmarChecksum the bits separate the stages of finding the DMAR table through
// the RSDP and RSDT, so the printed row shows which stage failed.
inline constexpr uint64_t kErr2NoRsdp = 0x1000ull;
inline constexpr uint64_t kErr2RsdpChecksum = 0x2000ull;
inline constexpr uint64_t kErr2RsdtChecksum = 0x4000ull;
inline constexpr uint64_t kErr2DmarNotInRsdt = 0x8000ull;
inline constexpr uint64_t kErr2DmarChecksum = 0x10000ull;
// Read with the next constant, this gives the expected order by rising address: SINIT, then heap,
// then TSEG, with no gaps.
inline constexpr uint64_t kErr2SinitBelowHeap = 0x200000ull;
inline constexpr uint64_t kErr2HeapBelowTseg = 0x400000ull;
inline constexpr uint64_t kErr2MvmmRoom = 0x800000ull;
inline constexpr uint64_t kErr2ScratchDigest = 0x1000000ull;
inline constexpr uint64_t kErr2SinitHashExtended = 0x2000000ull;
inline constexpr uint64_t kErr2LegacyPcr17 = 0x4000000ull;
inline constexpr uint64_t kErr2LegacyPcr18 = 0x8000000ull;
inline constexpr uint64_t kErr2SinitDigest = 0x10000000ull;
inline constexpr uint64_t kErr2DetailsPcr17 = 0x20000000ull;
inline constexpr uint64_t kErr2AuthoritiesPcr18 = 0x40000000ull;
inline constexpr uint64_t kErr2SinitSize = 0x80000000ull;
inline constexpr uint64_t kErr2BiosAcId = 0x1000000000ull;
inline constexpr uint64_t kErr2PostSenterAux = 0x2000000000ull;
inline constexpr uint64_t kErr2CsNotLocked = 0x100000000000ull;
inline constexpr uint64_t kErr2FmaProfile = 0x200000000000ull;
inline constexpr uint64_t kErr2QveIndex = 0x400000000000ull;

// Warnings
inline constexpr uint64_t kWarnNoRlpInfo = 0x1ull;
// Bits in this mask never change the verdict, which looks only at the two error masks.
inline constexpr uint64_t kWarnQrbSinitVersion = 0x8ull;
inline constexpr uint64_t kWarnUnknownMch = 0x100ull;
inline constexpr uint64_t kWarnUnknownPch = 0x200ull;
inline constexpr uint64_t kWarnMchDisabled = 0x400ull;
inline constexpr uint64_t kWarnBadMicrocode = 0x10000ull;
inline constexpr uint64_t kWarnNpw = 0x100000ull;
inline constexpr uint64_t kWarnPsReadError = 0x1000000ull;
inline constexpr uint64_t kWarnPsNotInitialized = 0x2000000ull;
inline constexpr uint64_t kWarnNvUnlocked = 0x10000000ull;
inline constexpr uint64_t kWarnAuxDeprecated = 0x80000000ull;
// A DRHD has a 16-byte header, and a device scope with one path step takes 8 bytes. Length 24
// therefore names one graphics function and length 32 names two, which is what this warning and
// the next tell apart.
inline constexpr uint64_t kWarnGfxDrhdShort = 0x100000000000ull;
inline constexpr uint64_t kWarnGfxDrhdLong = 0x200000000000ull;
inline constexpr uint64_t kWarnNoBiosAcm = 0x1000000000000000ull;

// Information
inline constexpr uint64_t kInfoPoNotAllocated = 0x1ull;
inline constexpr uint64_t kInfoPoNotInitialized = 0x2ull;

}  // namespace q64
