#include "acpi/Dmar.h"
#include "acpi/DmarLayout.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

using namespace dmar;

// The scope counts are taken as if every scope were 8 bytes long.
constexpr uint64_t kScopeStride = 8;

constexpr uint8_t kScopePciEndpoint = 1;
constexpr uint8_t kEngineScopeLength = 8;  // one PCI endpoint with a one-entry path

constexpr uint32_t kEnginePositions = 3;

constexpr uint8_t kHdaDevice = 27;
constexpr uint8_t kGfxDevice = 2;
constexpr uint16_t kHdaDrhdLength = 24;
constexpr uint16_t kGfxOneFunctionLength = 24;
constexpr uint16_t kGfxTwoFunctionsLength = 32;

// MCHBAR offsets of the engines' base registers.
constexpr uint64_t kFamily1HdaBase = 0xD40;
constexpr uint64_t kFamily1GfxBase = 0xD00;
constexpr uint64_t kFamily1DmiPegBase = 0xDC0;
constexpr uint64_t kGfxBase = 0x5400;
constexpr uint64_t kDmiPegBase = 0x5410;

constexpr uint32_t kNoFunction = 0xFFFFFFFF;

enum class EngineKind : uint8_t { None, Hda, Gfx, DmiPeg };

struct ExpectedEngine {
  EngineKind Kind;
  uint64_t Base;
  bool BaseRead;  // false: MCHBAR is disabled and the base could not be read
};

bool MchDisabled(const CheckResults& results) { return (results.Warnings & kWarnMchDisabled) != 0; }

void MarkMalformed(CheckResults& results) { results.Errors2 |= kErr2DmarMalformed; }

// The engines the chipset is known to have, by position. With MCHBAR
// disabled its registers are not decoded, so the bases are not read.
void BuildExpectedEngines(Platform& platform, const ChipsetIdentity& chipset,
                          const CheckResults& results,
                          ExpectedEngine (&engines)[kEnginePositions]) {
  for (ExpectedEngine& engine : engines) engine = ExpectedEngine{EngineKind::None, 0, false};
  auto atMchBar = [&](EngineKind kind, uint64_t offset) {
    if (MchDisabled(results)) return ExpectedEngine{kind, 0, false};
    return ExpectedEngine{kind, platform.PhysRead64(chipset.MchBar + offset), true};
  };
  switch (chipset.MchFamily) {
    case 0:
      engines[0] = ExpectedEngine{EngineKind::DmiPeg, chipset.ImcRemapBar, true};
      break;
    case 1:
      engines[0] = atMchBar(EngineKind::Hda, kFamily1HdaBase);
      engines[1] = atMchBar(EngineKind::Gfx, kFamily1GfxBase);
      engines[2] = atMchBar(EngineKind::DmiPeg, kFamily1DmiPegBase);
      break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
      engines[0] = atMchBar(EngineKind::Gfx, kGfxBase);
      engines[1] = atMchBar(EngineKind::DmiPeg, kDmiPegBase);
      break;
    default:
      // No known engines: the DRHDs are not tested against positions.
      break;
  }
}

// The bytes [offset, offset + length) of view, or an empty view.
ByteView SubView(ByteView view, uint64_t offset, uint64_t length) {
  if (!view.Has(offset, length)) return ByteView{nullptr, 0};
  return ByteView{view.Data + offset, length};
}

// From offset to the end of view.
ByteView FromOffset(ByteView view, uint64_t offset) {
  if (offset > view.Size) return ByteView{nullptr, 0};
  return SubView(view, offset, view.Size - offset);
}

struct DeviceScope {
  uint8_t Type;
  uint8_t Length;
  uint8_t EnumerationId;
  uint8_t StartBus;
  ByteView Path;  // the path entries, two bytes each
};

enum class ScopeRead {
  Whole,       // its fixed fields and its path entries lie inside the table
  Unreadable,  // a byte the checks read lies past the table
};

// A scope is read as laid out even where it runs past its own structure:
// only bytes outside the table make it unreadable. A scope shorter than its
// fixed fields has no path entries.
ScopeRead ReadScope(ByteView view, uint64_t offset, DeviceScope* scope) {
  if (!view.Has(offset, kScopePathOffset)) return ScopeRead::Unreadable;
  scope->Type = view.U8(offset + kScopeTypeOffset);
  scope->Length = view.U8(offset + kScopeLengthOffset);
  scope->EnumerationId = view.U8(offset + kScopeEnumerationIdOffset);
  scope->StartBus = view.U8(offset + kScopeStartBusOffset);
  scope->Path = ByteView{nullptr, 0};
  if (scope->Length <= kScopePathOffset) return ScopeRead::Whole;
  uint64_t pathBytes = (scope->Length - kScopePathOffset) & ~1ull;  // whole entries only
  if (!view.Has(offset + kScopePathOffset, pathBytes)) return ScopeRead::Unreadable;
  scope->Path = SubView(view, offset + kScopePathOffset, pathBytes);
  return ScopeRead::Whole;
}

// True when any path entry differs from (device, function).
bool PathDiffers(const DeviceScope& scope, uint8_t device, uint8_t function) {
  for (uint64_t entry = 0; entry + 2 <= scope.Path.Size; entry += 2) {
    if (scope.Path.Data[entry] != device || scope.Path.Data[entry + 1] != function) return true;
  }
  return false;
}

bool EndpointFieldsDiffer(const DeviceScope& scope) {
  return scope.Type != kScopePciEndpoint || scope.Length != kEngineScopeLength ||
         scope.EnumerationId != 0 || scope.StartBus != 0;
}

// Walks the (Length - 16) / 8 scopes of an engine's DRHD, each next one at
// the previous one plus its Length, and asks wrong(index, scope) of each. A
// scope that would be read past the table ends the walk and counts as wrong.
template <typename Wrong, typename Report>
void WalkEngineScopes(ByteView drhd, uint16_t length, CheckResults& results, Wrong wrong,
                      Report report) {
  if (length < kDrhdScopesOffset) return;
  uint32_t count = static_cast<uint32_t>((length - kDrhdScopesOffset) / kScopeStride);
  uint64_t offset = kDrhdScopesOffset;
  for (uint32_t index = 0; index < count; ++index) {
    DeviceScope scope{};
    if (ReadScope(drhd, offset, &scope) == ScopeRead::Unreadable) {
      MarkMalformed(results);
      report(index);
      return;
    }
    if (wrong(index, scope)) report(index);
    offset += scope.Length;
  }
}

struct DrhdFields {
  uint16_t Type;
  uint16_t Length;
  uint8_t Flags;
  uint64_t Base;
};

// The caller has made sure the DRHD is at least 16 bytes and inside drhd.
DrhdFields ReadDrhd(ByteView drhd) {
  DrhdFields fields{};
  fields.Type = drhd.U16(kStructTypeOffset);
  fields.Length = drhd.U16(kStructLengthOffset);
  fields.Flags = drhd.U8(kDrhdFlagsOffset);
  fields.Base = drhd.U64(kDrhdBaseOffset);
  return fields;
}

bool BaseDiffers(const DrhdFields& fields, uint64_t expectedBase, const CheckResults& results) {
  return fields.Base != (expectedBase & ~1ull) && !MchDisabled(results);
}

void CheckHdaDrhd(ByteView drhd, uint64_t expectedBase, CheckResults& results) {
  DrhdFields fields = ReadDrhd(drhd);
  if (fields.Type != 0) results.Errors |= kErrHdaType;
  if (fields.Length != kHdaDrhdLength) results.Errors |= kErrHdaLength;
  if (fields.Flags != 0) results.Errors |= kErrHdaFlag;
  if (BaseDiffers(fields, expectedBase, results)) results.Errors |= kErrHdaBase;
  WalkEngineScopes(
      drhd, fields.Length, results,
      [](uint32_t, const DeviceScope& scope) {
        return EndpointFieldsDiffer(scope) || PathDiffers(scope, kHdaDevice, 0);
      },
      [&](uint32_t) { results.Errors |= kErrHdaScope; });
}

void CheckDmiPegDrhd(ByteView drhd, const ExpectedEngine& engine, CheckResults& results) {
  DrhdFields fields = ReadDrhd(drhd);
  if (fields.Type != 0) results.Errors2 |= kErr2DmiPegType;
  if (fields.Flags != 1) results.Errors2 |= kErr2DmiPegFlag;
  if (BaseDiffers(fields, engine.Base, results)) results.Errors2 |= kErr2DmiPegBase;
  // A base that could not be read is unknown, not disabled.
  if (engine.BaseRead && (engine.Base & ~1ull) == 0) results.Errors2 |= kErr2DmiPegDisabled;
}

// Reads the RMRR's Type and the lengths of its (Length - 24) / 8 scopes.
// Only each scope's Length byte is read, so only a Length byte past the
// table makes the RMRR unreadable; every other inconsistency of the lengths
// (a short RMRR, a short scope, a scope running past the RMRR) is what the
// size test reports.
void CheckRmrr(ByteView rmrr, CheckResults& results) {
  uint16_t type = rmrr.U16(kStructTypeOffset);
  uint16_t length = rmrr.U16(kStructLengthOffset);
  if (type != kTypeRmrr) results.Errors2 |= kErr2RmrrType;

  uint16_t sum = static_cast<uint16_t>(kRmrrScopesOffset);
  uint32_t count =
      length < kRmrrScopesOffset ? 0 : static_cast<uint32_t>((length - kRmrrScopesOffset) / kScopeStride);
  uint64_t offset = kRmrrScopesOffset;
  for (uint32_t index = 0; index < count; ++index) {
    if (!rmrr.Has(offset + kScopeLengthOffset, 1)) {
      MarkMalformed(results);
      break;
    }
    uint8_t scopeLength = rmrr.U8(offset + kScopeLengthOffset);
    sum = static_cast<uint16_t>(sum + scopeLength);
    offset += scopeLength;
  }
  if (length != sum) results.Errors2 |= kErr2RmrrSize;
}

}  // namespace

void CheckGfxDrhd(Platform& platform, ByteView drhd, uint64_t expectedBase, CheckResults& results) {
  if (platform.PciConfigRead32(0, 2, 0, 0) == kNoFunction) return;  // no graphics device
  bool twoFunctions = platform.PciConfigRead32(0, 2, 1, 0) != kNoFunction;
  uint16_t expectedLength = twoFunctions ? kGfxTwoFunctionsLength : kGfxOneFunctionLength;

  DrhdFields fields = ReadDrhd(drhd);
  if (fields.Type != 0) results.Errors |= kErrGfxType;
  if (fields.Length != expectedLength) {
    if (fields.Length != kGfxOneFunctionLength && fields.Length != kGfxTwoFunctionsLength) {
      results.Errors |= kErrGfxLength;
    } else if (fields.Length == kGfxOneFunctionLength) {
      results.Warnings |= kWarnGfxDrhdShort;
    } else {
      results.Warnings |= kWarnGfxDrhdLong;
    }
  }
  if (fields.Flags != 0) results.Errors |= kErrGfxFlag;
  if (BaseDiffers(fields, expectedBase, results)) results.Errors |= kErrGfxBase;
  // Scope i is expected to name graphics function i; there is no third one.
  WalkEngineScopes(
      drhd, fields.Length, results,
      [](uint32_t index, const DeviceScope& scope) {
        return index >= 2 || EndpointFieldsDiffer(scope) ||
               PathDiffers(scope, kGfxDevice, static_cast<uint8_t>(index));
      },
      [&](uint32_t index) {
        results.Errors |= index == 0 ? kErrGfxFirstScope : kErrGfxSecondScope;
      });
}

void CheckDmar(Platform& platform, const DmarCopy& dmar, const ChipsetIdentity& chipset,
               CheckResults& results) {
  ExpectedEngine engines[kEnginePositions];
  BuildExpectedEngines(platform, chipset, results, engines);

  ByteView copy{dmar.Table, dmar.Table != nullptr ? dmar.Length : 0};
  uint32_t tableLength = copy.Has(kTableLengthOffset, 4) ? copy.U32(kTableLengthOffset)
                                                         : static_cast<uint32_t>(copy.Size);
  // The copy holds Length bytes; never look beyond either.
  ByteView table = SubView(copy, 0, tableLength <= copy.Size ? tableLength : copy.Size);

  if (tableLength != 0) {
    uint8_t sum = 0;
    for (uint64_t i = 0; i < table.Size; ++i) sum = static_cast<uint8_t>(sum + table.Data[i]);
    if (sum != 0) results.Errors2 |= kErr2DmarChecksum;
  }
  if (tableLength > copy.Size || table.Size < kFirstStructureOffset) MarkMalformed(results);

  // Positions follow table order; DRHDs beyond the last position have no
  // engine to be tested against.
  uint64_t drhdOffsets[kEnginePositions] = {};
  uint32_t drhdCount = 0;
  uint64_t offset = kFirstStructureOffset;
  for (uint32_t examined = 0; offset < table.Size && examined < kMaxStructures; ++examined) {
    if (!table.Has(offset, kStructHeaderSize)) {
      MarkMalformed(results);  // a header cut off by the table's end
      break;
    }
    uint16_t type = table.U16(offset + kStructTypeOffset);
    uint16_t length = table.U16(offset + kStructLengthOffset);
    uint8_t kind = static_cast<uint8_t>(type & 0xFF);
    if (kind > kLastKnownType) break;
    if (length < kStructHeaderSize || !table.Has(offset, length)) {
      MarkMalformed(results);
      break;
    }
    if (kind == kTypeDrhd) {
      if (length < kDrhdScopesOffset) MarkMalformed(results);
      if (drhdCount < kEnginePositions) drhdOffsets[drhdCount++] = offset;
    } else if (kind == kTypeRmrr) {
      CheckRmrr(FromOffset(table, offset), results);
    }
    offset += length;
  }

  for (uint32_t position = 0; position < drhdCount; ++position) {
    const ExpectedEngine& engine = engines[position];
    ByteView drhd = FromOffset(table, drhdOffsets[position]);
    uint16_t length = drhd.U16(kStructLengthOffset);
    if (length < kDrhdScopesOffset) continue;  // too short to hold its base
    switch (engine.Kind) {
      case EngineKind::Hda:
        CheckHdaDrhd(drhd, engine.Base, results);
        break;
      case EngineKind::Gfx:
        CheckGfxDrhd(platform, drhd, engine.Base, results);
        break;
      case EngineKind::DmiPeg:
        CheckDmiPegDrhd(drhd, engine, results);
        break;
      case EngineKind::None:
        break;
    }
  }
}

void CheckDmarFound(uint32_t locateStatus, CheckResults& results) {
  if (locateStatus == kStatusNoDmar) results.Errors |= kErrDmarNotFound;
}

}  // namespace q64
