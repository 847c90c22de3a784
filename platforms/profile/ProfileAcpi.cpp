/*
 * Builds a platform's ACPI tables from YAML and stores them in the profile as memory regions, with
 * a configuration table entry for the RSDP where wanted. LoadAcpi makes the listed tables first,
 * then lays out one area from sizes alone, and only then fills the RSDT and XSDT with the
 * addresses found and the RSDP with theirs. Any table may instead be given as raw bytes, which are
 * taken as they stand, while built ones get their length and checksum last. Regions are checked
 * for overlap against those already in the profile.
 */
#include "platforms/profile/ProfileAcpi.h"

#include <map>
#include <optional>
#include <utility>

#include "platforms/profile/ProfileDmar.h"
#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

// Layouts as ACPI 6.x defines them: RSDP (5.2.5.3), the system description
// table header (5.2.6), RSDT (5.2.7), XSDT (5.2.8), MADT (5.2.12) and its
// processor local APIC structure (5.2.12.2). The DMAR header is the common
// header, the host address width byte, a flags byte and 10 reserved bytes.
constexpr size_t kRsdp1Size = 20;
constexpr size_t kRsdp2Size = 36;
constexpr size_t kHeaderSize = 36;
constexpr size_t kMadtFixedSize = 44;
constexpr size_t kDmarFixedSize = 48;
// Type, length, processor ID and APIC ID take one byte each, the flags four.
constexpr size_t kLocalApicSize = 8;
constexpr size_t kChecksumOffset = 9;
// ACPI has readers look for the RSDP on 16-byte boundaries; the tables area uses the same step.
constexpr uint64_t kAlignment = 16;

constexpr uint64_t kDefaultBase = 0x7FFE0000;
constexpr uint64_t kDefaultBiosAddress = 0xF0000;
constexpr uint64_t kDefaultEbdaSegment = 0x9FC0;
// The word in the BIOS data area that holds the real-mode segment of the EBDA.
constexpr uint64_t kEbdaSegmentPointer = 0x40E;

// UEFI 2.x section 4.6: the ACPI 1.0 table GUID, under which firmware
// publishes an RSDP of revision 0 or 1.
constexpr Guid kAcpi10TableGuid = {
    0xEB9D2D30, 0x2D88, 0x11D3, {0x9A, 0x16, 0x00, 0x90, 0x27, 0x3F, 0xC1, 0x4D}};

using Bytes = std::vector<uint8_t>;

// Little-endian, growing the buffer with zeros as needed, so a caller appends by passing
// bytes.size() as the offset. Put(bytes, 0, 0x9FC0, 2) writes C0 9F. Bits above width bytes are
// dropped, so callers must bound the value first.
void Put(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
  for (size_t i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Writes no terminator and no padding: text for a fixed field must already have the field's
// length, which is why the OEM strings end in spaces.
void PutText(Bytes& bytes, size_t offset, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) Put(bytes, offset + i, static_cast<uint8_t>(text[i]), 1);
}

// The byte that makes bytes [first, end) sum to zero.
uint8_t Checksum(const Bytes& bytes, size_t first, size_t end, size_t at) {
  uint8_t sum = 0;
  for (size_t i = first; i < end; ++i) {
    // The checksum's own byte is left out, so whatever it holds beforehand does not matter.
    if (i != at) sum = static_cast<uint8_t>(sum + bytes[i]);
  }
  // A sum of 0x30 gives 0xD0. A sum of 0 gives 0x100, which the cast turns into 0.
  return static_cast<uint8_t>(0x100 - sum);
}

// A system description table header with this tool's OEM fields.
Bytes Header(const std::string& signature, uint8_t revision) {
  // The zeros also stand in for the length and the checksum until Seal writes them.
  Bytes bytes(kHeaderSize, 0);
  PutText(bytes, 0, signature);
  Put(bytes, 8, revision, 1);
  PutText(bytes, 10, "QRLN  ");
  PutText(bytes, 16, "QUORLIN ");
  Put(bytes, 24, 1, 4);
  PutText(bytes, 28, "QRLN");
  Put(bytes, 32, 1, 4);
  return bytes;
}

// Writes Length (the real size unless a profile overrides it) and then the
// checksum over the bytes laid out.
void Seal(Bytes& bytes, std::optional<uint64_t> length) {
  // Length comes first because the checksum covers it. An overridden Length changes just this
  // field, not how many bytes are laid out or summed.
  Put(bytes, 4, length.value_or(bytes.size()), 4);
  bytes[kChecksumOffset] = Checksum(bytes, 0, bytes.size(), kChecksumOffset);
}

// True only for the keys that supply bytes; size or fill alone does not make a table raw.
bool HasContents(const YamlFields& fields) {
  return fields.Has("hex") || fields.Has("text") || fields.Has("source");
}

// A table given whole as bytes takes no other description.
void RejectWithRaw(YamlFields& fields, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (fields.Has(key)) {
      fields.Fail(fields.Get(key),
                  std::string("'") + key + "' cannot go with raw bytes, which are the whole table");
    }
  }
}

// An absent key gives no bytes, so callers can append the result unconditionally. The nested
// mapping has its own reader and so its own Finish.
Bytes NestedContents(YamlFields& fields, const std::string& key, const std::string& base) {
  yaml::Node node = fields.Get(key);
  if (!node.IsDefined()) return {};
  YamlFields nested(node, fields.File(), key);
  Bytes bytes = ParseContents(nested, base);
  nested.Finish();
  return bytes;
}

// Data is complete once LoadTable returns. Address stays 0 until LoadAcpi lays out the area.
struct Table {
  Bytes Data;
  bool InRsdt = true;
  bool InXsdt = true;
  uint64_t Address = 0;
};

// Returns the table without length and checksum; LoadTable seals it once the body is whole.
// Described processors come first, then the raw bytes of structures.
Bytes MadtBody(YamlFields& fields, const std::string& base) {
  Bytes bytes = Header("APIC", static_cast<uint8_t>(fields.Number("revision", 3, 0, 0xFF)));
  Put(bytes, 36, fields.Number("local-apic-address", 0xFEE00000, 0, 0xFFFFFFFF), 4);
  Put(bytes, 40, fields.Number("flags", 1, 0, 0xFFFFFFFF), 4);
  if (yaml::Node list = fields.Get("processors"); list.IsDefined()) {
    if (!list.IsSequence()) fields.Fail(list, "'processors' must be a list");
    // Counts the processors written, copies included, to number the next entry by default: after a
    // first entry with copies 4, the second starts at processor ID 4.
    uint64_t index = 0;
    for (const yaml::Node& item : list) {
      YamlFields p(item, fields.File(), "processors entry");
      uint64_t processorId = p.Number("processor-id", index, 0, 0xFF);
      uint64_t apicId = p.RequiredNumber("apic-id", 0, 0xFF);
      uint64_t flags = p.Bool("enabled", true) ? 1 : 0;
      uint64_t copies = p.Number("copies", 1, 1, 0x100);
      // Each ID is stored in one byte, so the last copy must still fit: from 0xFE two copies reach
      // 0xFF and pass, three are refused.
      if (processorId + copies - 1 > 0xFF || apicId + copies - 1 > 0xFF) {
        p.Fail(item, "processor or APIC IDs of the copies run past 0xFF");
      }
      p.Finish();
      p.Charge(item, kLocalApicSize * copies, "this MADT entry");
      for (uint64_t k = 0; k < copies; ++k) {
        // Taken before the first Put, which already lengthens the buffer; the offsets below all
        // count from the start of this entry.
        size_t at = bytes.size();
        Put(bytes, at, 0, 1);  // type 0: processor local APIC
        // The structure's own length, by which a reader steps to the next one.
        Put(bytes, at + 1, 8, 1);
        Put(bytes, at + 2, processorId + k, 1);
        Put(bytes, at + 3, apicId + k, 1);
        Put(bytes, at + 4, flags, 4);
        ++index;
      }
    }
  }
  Bytes more = NestedContents(fields, "structures", base);
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

Bytes DmarBody(YamlFields& fields, const std::string& base) {
  Bytes bytes = Header("DMAR", static_cast<uint8_t>(fields.Number("revision", 1, 0, 0xFF)));
  // The DMAR layout stores the width minus one, so 38 stands for 39 address bits.
  Put(bytes, 36, fields.Number("host-address-width", 38, 0, 0xFF), 1);
  Put(bytes, 37, fields.Number("flags", 1, 0, 0xFF), 1);
  // Fills in the ten reserved bytes, 38 to 47, so that the structures start at offset 48.
  bytes.resize(kDmarFixedSize, 0);
  Bytes more = NestedContents(fields, "structures", base);
  bytes.insert(bytes.end(), more.begin(), more.end());
  if (yaml::Node list = fields.Get("remapping"); list.IsDefined()) {
    Bytes described = LoadDmarStructures(list, fields.File(), base);
    bytes.insert(bytes.end(), described.begin(), described.end());
  }
  return bytes;
}

void ReadListedIn(YamlFields& fields, Table& table) {
  yaml::Node node = fields.Get("listed-in");
  if (!node.IsDefined()) return;
  if (!node.IsSequence()) fields.Fail(node, "'listed-in' must be a list of rsdt, xsdt");
  // A given list replaces the default of both. An empty list is accepted: the table still lies in
  // memory, but no built root table gets its address.
  table.InRsdt = table.InXsdt = false;
  for (const yaml::Node& item : node) {
    // An item that is not a scalar becomes an empty word and ends in the Fail below.
    std::string word = item.IsScalar() ? item.Scalar() : "";
    if (word == "rsdt") {
      table.InRsdt = true;
    } else if (word == "xsdt") {
      table.InXsdt = true;
    } else {
      fields.Fail(item, "'listed-in' names rsdt or xsdt, not '" + word + "'");
    }
  }
}

Table LoadTable(const yaml::Node& node, const std::string& file, const std::string& base) {
  YamlFields fields(node, file, "tables entry");
  Table table;
  ReadListedIn(fields, table);
  // Raw bytes skip Seal, so their length and checksum stay as given. listed-in is not among the
  // rejected keys, since it says where the table is listed and not what it holds.
  if (HasContents(fields)) {
    RejectWithRaw(fields, {"signature", "revision", "length", "local-apic-address", "flags",
                           "processors", "structures", "host-address-width", "body",
                           "remapping"});
    table.Data = ParseContents(fields, base);
    fields.Finish();
    // An empty table would also get the same address as the table laid after it.
    if (table.Data.empty()) fields.Fail(node, "a table needs at least one byte");
    return table;
  }
  std::string signature = fields.RequiredText("signature");
  if (signature.size() != 4) fields.Fail(fields.Get("signature"), "a signature has 4 characters");
  // The fixed part this builds counts against the budget, each use of an
  // aliased table again; its entries and contents count as they are made.
  fields.Charge(node,
                signature == "APIC"   ? kMadtFixedSize
                : signature == "DMAR" ? kDmarFixedSize
                                      : kHeaderSize,
                "this table");
  std::optional<uint64_t> length;
  if (fields.Has("length")) length = fields.Number("length", 0, 0, 0xFFFFFFFF);
  if (signature == "APIC") {
    table.Data = MadtBody(fields, base);
  } else if (signature == "DMAR") {
    table.Data = DmarBody(fields, base);
  } else {
    table.Data = Header(signature, static_cast<uint8_t>(fields.Number("revision", 1, 0, 0xFF)));
    Bytes body = NestedContents(fields, "body", base);
    table.Data.insert(table.Data.end(), body.begin(), body.end());
  }
  fields.Finish();
  // Must follow the last change to the bytes, as both the length and the checksum depend on all of
  // them.
  Seal(table.Data, length);
  return table;
}

// How an RSDT or XSDT is made: built from the tables listed in it, with an
// optional Length or entry list of the profile's own, or given whole.
struct RootSpec {
  bool Present = true;
  std::optional<uint64_t> Length;
  // Unset means the addresses of the listed tables; set but empty means a root table without
  // entries.
  std::optional<std::vector<uint64_t>> Entries;
  // Empty when the table is to be built; LoadRoot refuses raw contents of no bytes, so the two
  // cases stay distinct.
  Bytes Raw;
  uint64_t Address = 0;
  Bytes Data;
};

// An absent key gives the default: present and built from the listed tables. maxEntry is the
// largest address an entry of this root table can hold.
RootSpec LoadRoot(YamlFields& parent, const std::string& key, const std::string& base,
                  uint64_t maxEntry) {
  RootSpec spec;
  yaml::Node node = parent.Get(key);
  if (!node.IsDefined()) return spec;
  YamlFields fields(node, parent.File(), key);
  spec.Present = fields.Bool("present", true);
  if (HasContents(fields)) {
    RejectWithRaw(fields, {"length", "entries"});
    spec.Raw = ParseContents(fields, base);
    if (spec.Raw.empty()) fields.Fail(node, "a table needs at least one byte");
  }
  if (fields.Has("length")) spec.Length = fields.Number("length", 0, 0, 0xFFFFFFFF);
  if (yaml::Node entries = fields.Get("entries"); entries.IsDefined()) {
    if (!entries.IsSequence()) fields.Fail(entries, "'entries' must be a list of addresses");
    // Set before the loop, so that an empty list still counts as given.
    spec.Entries.emplace();
    for (const yaml::Node& item : entries) {
      spec.Entries->push_back(ParseNumber(item, fields.File(), 0, maxEntry));
    }
  }
  fields.Finish();
  return spec;
}

// Works because kAlignment is a power of two: 36 becomes 48, and 48 stays 48.
uint64_t AlignUp(uint64_t value) { return (value + kAlignment - 1) & ~(kAlignment - 1); }

void AddRegion(Profile& profile, const YamlFields& fields, const yaml::Node& at,
               const std::string& name, uint64_t base, Bytes bytes) {
  // The last address, not the end, so a region may reach the top of the address space without
  // wrapping. bytes must not be empty, or the subtraction would wrap.
  uint64_t last = base + (bytes.size() - 1);
  if (last < base) fields.Fail(at, name + " runs past the end of the address space");
  // Sees only regions added so far; of two that collide, the one added later is reported.
  if (const MemoryRegion* other = FindOverlappingRegion(profile, base, last)) {
    fields.Fail(at, name + " overlaps the memory region at " + LineRef(other->Line));
  }
  MemoryRegion region;
  region.Name = name;
  region.Base = base;
  region.Bytes = std::move(bytes);
  region.Line = LineOf(at);
  profile.Memory.push_back(std::move(region));
}

// The result must be exactly as long as RootSize said, because the tables behind it have been
// given their addresses by then. listed must therefore hold as many addresses as were counted
// there.
Bytes BuildRoot(const RootSpec& spec, const char* signature, const std::vector<uint64_t>& listed,
                size_t entrySize) {
  if (!spec.Raw.empty()) return spec.Raw;
  Bytes bytes = Header(signature, 1);
  const std::vector<uint64_t>& entries = spec.Entries ? *spec.Entries : listed;
  for (uint64_t entry : entries) Put(bytes, bytes.size(), entry, entrySize);
  Seal(bytes, spec.Length);
  return bytes;
}

// Size a root table will have, before the addresses it lists are known.
size_t RootSize(const RootSpec& spec, size_t listed, size_t entrySize) {
  if (!spec.Raw.empty()) return spec.Raw.size();
  // Three tables listed in an XSDT give 36 + 3 * 8 = 60 bytes, so what follows starts at offset 64
  // from it.
  return kHeaderSize + (spec.Entries ? spec.Entries->size() : listed) * entrySize;
}

}  // namespace

void LoadAcpi(const yaml::Node& node, Profile& profile, const std::string& baseDirectory) {
  YamlFields fields(node, profile.Source, "acpi");
  uint64_t base = fields.Number("base", kDefaultBase, 0, 0xFFFFFFFF);
  if (base % kAlignment != 0) fields.Fail(fields.Get("base"), "'base' must be a multiple of 16");

  std::vector<Table> tables;
  if (yaml::Node list = fields.Get("tables"); list.IsDefined()) {
    if (!list.IsSequence()) fields.Fail(list, "'tables' must be a list");
    // Each table once: a use of an alias copies what it built and counts
    // those bytes again.
    std::map<const void*, std::pair<size_t, uint64_t>> built;  // index in tables, bytes counted
    for (const yaml::Node& item : list) {
      if (auto again = built.find(item.Identity()); again != built.end()) {
        ChargeBytes(again->second.second, profile.Source, LineOf(item), "this table");
        // The copy gets an address of its own during layout, so a table used twice lies in memory
        // twice.
        tables.push_back(tables[again->second.first]);
        continue;
      }
      const uint64_t chargedBefore = ChargedBytes();
      tables.push_back(LoadTable(item, profile.Source, baseDirectory));
      // The difference takes in all that LoadTable charged, nested contents included, so a
      // repeated use costs as much as the first.
      built[item.Identity()] = {tables.size() - 1, ChargedBytes() - chargedBefore};
    }
  }
  RootSpec rsdt = LoadRoot(fields, "rsdt", baseDirectory, 0xFFFFFFFF);
  RootSpec xsdt = LoadRoot(fields, "xsdt", baseDirectory, UINT64_MAX);

  // The RSDP's own description.
  yaml::Node rsdpNode = fields.Get("rsdp");
  yaml::Node rsdpAt = rsdpNode.IsDefined() ? rsdpNode : node;
  std::optional<YamlFields> rsdpFields;
  if (rsdpNode.IsDefined()) rsdpFields.emplace(rsdpNode, profile.Source, "rsdp");
  // Without an rsdp mapping, r is the acpi mapping and serves for error positions. Values of the
  // RSDP are read through rsdpFields, so its keys are not looked up among those of acpi.
  YamlFields& r = rsdpFields ? *rsdpFields : fields;
  // Without an rsdp mapping the fallback is returned as it is, with no range check.
  auto rsdpNumber = [&](const char* key, uint64_t fallback, uint64_t min, uint64_t max) {
    return rsdpFields ? rsdpFields->Number(key, fallback, min, max) : fallback;
  };
  std::string location =
      rsdpFields ? rsdpFields->Choice("location", {"bios", "ebda", "config-table"}, "bios")
                 : "bios";
  uint64_t revision = rsdpNumber("revision", 2, 0, 0xFF);

  // Lay out the tables area: the RSDP when only the configuration table
  // points at it, then the RSDT, the XSDT and the tables, 16-byte aligned.
  uint64_t cursor = 0;
  uint64_t areaRsdp = 0;
  bool rsdpInArea = location == "config-table";
  // The RSDP takes the start of the area. Its 36 bytes are rounded up to 48, also for a shorter
  // RSDP, so the layout does not depend on its revision.
  if (rsdpInArea) {
    areaRsdp = base;
    cursor = AlignUp(kRsdp2Size);
  }
  std::vector<uint64_t> inRsdt, inXsdt;
  size_t rsdtCount = 0, xsdtCount = 0;
  // Counted ahead of the layout: the root tables lie before the tables, so their sizes must be
  // known before any table has an address.
  for (const Table& t : tables) {
    rsdtCount += t.InRsdt ? 1 : 0;
    xsdtCount += t.InXsdt ? 1 : 0;
  }
  if (rsdt.Present) {
    rsdt.Address = base + cursor;
    cursor = AlignUp(cursor + RootSize(rsdt, rsdtCount, 4));
  }
  if (xsdt.Present) {
    xsdt.Address = base + cursor;
    cursor = AlignUp(cursor + RootSize(xsdt, xsdtCount, 8));
  }
  uint64_t tableBytes = 0;
  // Tables are laid in list order, and the root tables list them in the same order.
  for (Table& t : tables) {
    t.Address = base + cursor;
    cursor = AlignUp(cursor + t.Data.size());
    tableBytes += t.Data.size();
    if (t.InRsdt) inRsdt.push_back(t.Address);
    if (t.InXsdt) inXsdt.push_back(t.Address);
  }
  // The tables were counted as they were made; the root tables, the RSDP
  // and the alignment between them count here.
  fields.Charge(node, cursor - tableBytes, "the root tables and alignment of the tables area");
  // RSDT entries are 4 bytes wide, and Put would cut a higher address. An area that ends exactly
  // at 4 GiB passes; without an RSDT there is no such limit.
  if (rsdt.Present && base + cursor > 0x100000000ull) {
    fields.Fail(node, "the tables at 'base' would put the RSDT's entries above 4 GiB");
  }
  if (rsdt.Present) rsdt.Data = BuildRoot(rsdt, "RSDT", inRsdt, 4);
  if (xsdt.Present) xsdt.Data = BuildRoot(xsdt, "XSDT", inXsdt, 8);

  // The RSDP: given whole, or built.
  Bytes rsdpBytes;
  bool rawRsdp = rsdpFields && HasContents(*rsdpFields);
  if (rawRsdp) {
    RejectWithRaw(r, {"revision", "rsdt-address", "xsdt-address"});
    rsdpBytes = ParseContents(r, baseDirectory);
    if (rsdpBytes.empty()) r.Fail(rsdpAt, "an RSDP needs at least one byte");
    // What follows in the area starts 48 bytes in, so a longer RSDP could run into it.
    if (rsdpBytes.size() > kRsdp2Size && rsdpInArea) {
      r.Fail(rsdpAt, "an RSDP in the tables area holds at most 36 bytes");
    }
  } else {
    // An RSDP of revision 0 or 1 ends after 20 bytes; given an xsdt-address
    // it still carries the later fields, which readers must then ignore.
    bool extended = revision >= 2 || (rsdpFields && rsdpFields->Has("xsdt-address"));
    rsdpBytes.assign(extended ? kRsdp2Size : kRsdp1Size, 0);
    PutText(rsdpBytes, 0, "RSD PTR ");
    PutText(rsdpBytes, 9, "QRLN  ");
    Put(rsdpBytes, 15, revision, 1);
    // Defaults to where the RSDT was laid, or to 0 when there is none. An address in the profile
    // is stored as given and need not lead to a table.
    Put(rsdpBytes, 16, rsdpNumber("rsdt-address", rsdt.Present ? rsdt.Address : 0, 0, 0xFFFFFFFF),
        4);
    uint64_t xsdtAddress =
        rsdpNumber("xsdt-address", xsdt.Present ? xsdt.Address : 0, 0, UINT64_MAX);
    if (extended) {
      Put(rsdpBytes, 20, kRsdp2Size, 4);
      Put(rsdpBytes, 24, xsdtAddress, 8);
    }
    // The order matters: the second checksum covers all 36 bytes, this one at offset 8 included,
    // so writing byte 8 afterwards would spoil it.
    rsdpBytes[8] = Checksum(rsdpBytes, 0, kRsdp1Size, 8);
    if (extended) rsdpBytes[32] = Checksum(rsdpBytes, 0, kRsdp2Size, 32);
  }

  // Where the RSDP lies, and whether the configuration table points at it.
  uint64_t rsdpAddress = areaRsdp;
  bool inConfigTable = true;
  if (location == "bios") {
    // The BIOS area that readers scan, up to its last 16-byte step below 1 MiB.
    rsdpAddress = rsdpNumber("address", kDefaultBiosAddress, 0xE0000, 0xFFFF0);
    if (rsdpAddress % kAlignment != 0)
      r.Fail(r.Get("address"), "'address' must be a multiple of 16");
  } else if (location == "ebda") {
    // The default segment 0x9FC0 with offset 0 gives address 0x9FC00. The largest offset, 0x3F0,
    // is the last 16-byte step in the first KiB, the part of the EBDA that readers search.
    uint64_t segment = rsdpNumber("ebda-segment", kDefaultEbdaSegment, 0, 0xFFFF);
    uint64_t offset = rsdpNumber("ebda-offset", 0, 0, 0x3F0);
    if (offset % kAlignment != 0)
      r.Fail(r.Get("ebda-offset"), "'ebda-offset' must be a multiple of 16");
    rsdpAddress = segment * 16 + offset;
    // Readers find the EBDA through this word, so the segment is stored in memory as a region of 2
    // bytes.
    Bytes pointer;
    Put(pointer, 0, segment, 2);
    AddRegion(profile, r, rsdpAt, "ebda-pointer", kEbdaSegmentPointer, pointer);
  }
  // In the BIOS area or the EBDA a scan can find the RSDP, so the profile may turn the
  // configuration table entry off.
  if (location != "config-table" && rsdpFields) {
    inConfigTable = rsdpFields->Bool("config-table", true);
  } else if (rsdpFields && rsdpFields->Has("config-table")) {
    r.Fail(rsdpFields->Get("config-table"),
           "an RSDP in the tables area is found only through the configuration table");
  }
  if (rsdpFields) {
    if (location != "bios" && rsdpFields->Has("address")) {
      r.Fail(rsdpFields->Get("address"), "'address' is for an RSDP in the BIOS area");
    }
    if (location != "ebda" && (rsdpFields->Has("ebda-segment") || rsdpFields->Has("ebda-offset"))) {
      r.Fail(rsdpNode, "'ebda-segment' and 'ebda-offset' are for an RSDP in the EBDA");
    }
    rsdpFields->Finish();
  }
  fields.Finish();

  if (inConfigTable) {
    // A raw RSDP goes under the ACPI 2.0 GUID whatever revision its bytes carry, as they are not
    // examined here.
    profile.ConfigTables.push_back(ConfigTableEntry{
        revision >= 2 || rawRsdp ? kAcpi20TableGuid : kAcpi10TableGuid, rsdpAddress});
  }
  if (!rsdpInArea) AddRegion(profile, r, rsdpAt, "acpi-rsdp", rsdpAddress, rsdpBytes);

  // Happens with no tables, both root tables absent and the RSDP elsewhere. AddRegion needs at
  // least one byte.
  if (cursor == 0) return;
  // Zero-filled, so the gaps left by alignment read as 0.
  Bytes area(cursor, 0);
  // Turns an address back into an offset in the area. The copy stays inside because the cursor was
  // advanced by at least the size of each piece.
  auto place = [&](uint64_t address, const Bytes& bytes) {
    std::copy(bytes.begin(), bytes.end(), area.begin() + static_cast<ptrdiff_t>(address - base));
  };
  if (rsdpInArea) place(areaRsdp, rsdpBytes);
  if (rsdt.Present) place(rsdt.Address, rsdt.Data);
  if (xsdt.Present) place(xsdt.Address, xsdt.Data);
  for (const Table& t : tables) place(t.Address, t.Data);
  AddRegion(profile, fields, node, "acpi-tables", base, std::move(area));
}

}  // namespace q64::sim
