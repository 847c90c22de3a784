// The "dmar" section of the JSON report: the table's remapping structures
// and their device scopes.
#include "acpi/Dmar.h"

#include "acpi/DmarLayout.h"
#include "common/ByteView.h"
#include "report/ReportSection.h"

namespace q64 {
namespace {

// Device scopes from scopesAt to the structure's end. A scope whose length
// runs past the structure is listed with the length it claims and the path
// entries that lie inside, and ends the list; a length shorter than the
// fixed fields ends it too, since it would never advance.
void WriteScopes(JsonOut& o, const ByteView& structure, uint64_t scopesAt) {
  o.w.Key("Scopes");
  o.w.BeginArray();
  uint64_t offset = scopesAt;
  while (structure.Has(offset, dmar::kScopePathOffset)) {
    const uint8_t length = structure.U8(offset + dmar::kScopeLengthOffset);
    if (length < dmar::kScopePathOffset) break;
    const bool inside = structure.Has(offset, length);
    const uint64_t end = inside ? length : structure.Size - offset;
    o.w.BeginObject();
    o.Num("Type", structure.U8(offset + dmar::kScopeTypeOffset));
    o.Num("Length", length);
    o.Num("StartBus", structure.U8(offset + dmar::kScopeStartBusOffset));
    o.w.Key("Path");
    o.w.BeginArray();
    for (uint64_t p = dmar::kScopePathOffset; p + 2 <= end; p += 2) {
      char entry[6] = {};
      const uint8_t device = structure.U8(offset + p);
      const uint8_t function = structure.U8(offset + p + 1);
      entry[0] = "0123456789ABCDEF"[device >> 4];
      entry[1] = "0123456789ABCDEF"[device & 0xF];
      entry[2] = '.';
      entry[3] = "0123456789ABCDEF"[function >> 4];
      entry[4] = "0123456789ABCDEF"[function & 0xF];
      o.w.String(entry);
    }
    o.w.EndArray();
    o.w.EndObject();
    if (!inside) break;
    offset += length;
  }
  o.w.EndArray();
}

}  // namespace

void WriteDmarReport(JsonOut& o, const DmarCopy& dmar, bool found) {
  if (!BeginSection(o, "dmar", found)) return;
  const ByteView copy{dmar.Table, dmar.Table != nullptr ? dmar.Length : 0};
  const uint64_t declared =
      copy.Has(dmar::kTableLengthOffset, 4) ? copy.U32(dmar::kTableLengthOffset) : 0;
  const ByteView table{copy.Data, declared < copy.Size ? declared : copy.Size};
  o.Num("Length", declared);
  o.w.Key("Structures");
  o.w.BeginArray();
  uint64_t offset = dmar::kFirstStructureOffset;
  for (uint32_t examined = 0;
       examined < dmar::kMaxStructures && table.Has(offset, dmar::kStructHeaderSize); ++examined) {
    const uint8_t type = static_cast<uint8_t>(table.U16(offset + dmar::kStructTypeOffset));
    const uint16_t length = table.U16(offset + dmar::kStructLengthOffset);
    if (type > dmar::kLastKnownType || length < dmar::kStructHeaderSize ||
        !table.Has(offset, length))
      break;
    const ByteView s{table.Data + offset, length};
    o.w.BeginObject();
    o.Num("Offset", offset);
    o.Num("Type", type);
    o.Num("Length", length);
    if (type == dmar::kTypeDrhd && s.Has(dmar::kDrhdFlagsOffset, 1)) {
      o.Hex("Flags", s.U8(dmar::kDrhdFlagsOffset));
    } else {
      o.Null("Flags");
    }
    if ((type == dmar::kTypeDrhd || type == dmar::kTypeRmrr) && s.Has(dmar::kDrhdBaseOffset, 8)) {
      o.Hex("BaseAddress", s.U64(dmar::kDrhdBaseOffset));
    } else {
      o.Null("BaseAddress");
    }
    if (type == dmar::kTypeDrhd) {
      WriteScopes(o, s, dmar::kDrhdScopesOffset);
    } else if (type == dmar::kTypeRmrr) {
      WriteScopes(o, s, dmar::kRmrrScopesOffset);
    } else {
      o.w.Key("Scopes");
      o.w.BeginArray();
      o.w.EndArray();
    }
    o.w.EndObject();
    offset += length;
  }
  o.w.EndArray();
  EndSection(o);
}

}  // namespace q64
