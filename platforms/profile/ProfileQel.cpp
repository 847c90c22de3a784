#include "platforms/profile/ProfileQel.h"

#include <sstream>

#include "platforms/profile/ProfileLoadState.h"
#include "platforms/profile/YamlFields.h"

namespace q64::sim {
namespace {

constexpr uint64_t kPublicBase = 0xFED30000;
constexpr uint64_t kPublicSize = 0x10000;
constexpr uint64_t kHeapBaseOffset = 0x300;
constexpr uint64_t kHeapSizeOffset = 0x308;
constexpr uint64_t kMaxSimulatedHeap = 256ull << 20;

struct NamedRegister {
  const char* key;
  uint64_t offset;
};

// The registers of the public space, at their architectural offsets.
constexpr NamedRegister kRegisters[] = {
    {"sts", 0x000},       {"ests", 0x008},       {"errorcode", 0x030},  {"ver-fsbif", 0x100},
    {"didvid", 0x110},    {"ver-emif", 0x200},   {"sinit-base", 0x270}, {"sinit-size", 0x278},
    {"heap-base", 0x300}, {"heap-size", 0x308},  {"reg-310", 0x310},    {"reg-318", 0x318},
    {"dpr", 0x330},       {"error-status-2", 0x8F0},
};
constexpr uint64_t kPublicKeyOffset = 0x400;
constexpr size_t kPublicKeyBytes = 32;

std::string Hex(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

void Put(std::vector<uint8_t>& bytes, uint64_t offset, uint64_t value, unsigned width) {
  if (bytes.size() < offset + width) bytes.resize(offset + width, 0);
  for (unsigned i = 0; i < width; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t Get(const std::vector<uint8_t>& bytes, uint64_t offset) {
  uint64_t value = 0;
  for (unsigned i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

void AddRegion(Profile& profile, MemoryRegion region, const YamlFields& fields,
               const yaml::Node& at, const std::string& what) {
  uint64_t last = region.Base + (region.Bytes.size() - 1);
  if (last < region.Base) fields.Fail(at, what + " runs past the end of the address space");
  if (const MemoryRegion* other = FindOverlappingRegion(profile, region.Base, last)) {
    fields.Fail(at, what + " [" + Hex(region.Base) + ", " + Hex(last) +
                        "] clashes with the memory region at " + LineRef(other->Line));
  }
  profile.Memory.push_back(std::move(region));
}

const MemoryRegion* PublicSpace(const Profile& profile) {
  for (const MemoryRegion& region : profile.Memory) {
    if (region.Name == "qel-public" && region.Base == kPublicBase &&
        region.Bytes.size() >= kPublicSize) {
      return &region;
    }
  }
  return nullptr;
}

// ---- heap tables ----

using Bytes = std::vector<uint8_t>;

uint32_t U32(YamlFields& fields, const std::string& key, uint64_t fallback = 0) {
  return static_cast<uint32_t>(fields.Number(key, fallback, 0, 0xFFFFFFFF));
}

Bytes Digest(YamlFields& fields, const std::string& key) {
  if (!fields.Has(key)) return Bytes(20, 0);
  yaml::Node node = fields.Get(key);
  Bytes bytes = ParseHexBytes(node, fields.File());
  if (bytes.size() != 20) fields.Fail(node, "'" + key + "' must be 20 bytes");
  return bytes;
}

// A table: its size field (the real length unless size-field overrides it)
// and the body.
Bytes Table(YamlFields& fields, const Bytes& body) {
  Bytes table;
  Put(table, 0, fields.Number("size-field", body.size() + 8), 8);
  table.insert(table.end(), body.begin(), body.end());
  return table;
}

Bytes BiosElement(const yaml::Node& node, const std::string& file,
                  const std::string& baseDirectory) {
  YamlFields fields(node, file, "bios-data element");
  uint32_t type = U32(fields, "type");
  Bytes payload;
  if (type == 1) {
    Put(payload, 0, fields.Number("major", 0, 0, 0xFFFF), 2);
    Put(payload, 2, fields.Number("minor", 0, 0, 0xFFFF), 2);
    Put(payload, 4, fields.Number("revision", 0, 0, 0xFFFF), 2);
  } else if (type == 2) {
    std::vector<uint64_t> acms;
    if (yaml::Node list = fields.Get("acms"); list.IsDefined()) {
      if (!list.IsSequence()) fields.Fail(list, "'acms' must be a list of addresses");
      for (const yaml::Node& item : list) acms.push_back(ParseNumber(item, file));
    }
    Put(payload, 0, fields.Number("num-acms", acms.size(), 0, 0xFFFFFFFF), 4);
    for (size_t i = 0; i < acms.size(); ++i) Put(payload, 4 + 8 * i, acms[i], 8);
  } else {
    payload = ParseContents(fields, baseDirectory);
  }
  Bytes element;
  Put(element, 0, type, 4);
  Put(element, 4, fields.Number("size-field", payload.size() + 8, 0, 0xFFFFFFFF), 4);
  element.insert(element.end(), payload.begin(), payload.end());
  fields.Finish();
  return element;
}

Bytes BiosData(YamlFields& fields, const std::string& baseDirectory) {
  Bytes body;
  uint32_t version = U32(fields, "version", 4);
  Put(body, 0x00, version, 4);
  Put(body, 0x04, U32(fields, "bios-sinit-size"), 4);
  Put(body, 0x08, fields.Number("lcp-pd-base", 0), 8);
  Put(body, 0x10, fields.Number("lcp-pd-size", 0), 8);
  Put(body, 0x18, U32(fields, "logical-processors", 1), 4);
  Put(body, 0x1C, U32(fields, "sinit-flags"), 4);
  Put(body, 0x20, U32(fields, "mle-flags"), 4);
  if (yaml::Node list = fields.Get("elements"); list.IsDefined()) {
    if (!list.IsSequence()) fields.Fail(list, "'elements' must be a list");
    for (const yaml::Node& item : list) {
      Bytes element = BiosElement(item, fields.File(), baseDirectory);
      body.insert(body.end(), element.begin(), element.end());
    }
  }
  // Versions with extended elements end the list with Type 0, Size 8.
  if (fields.Bool("terminator", version >= 4)) {
    uint64_t at = body.size();
    Put(body, at, 0, 4);
    Put(body, at + 4, 8, 4);
  }
  return body;
}

Bytes OsMleData(YamlFields& fields, const std::string& baseDirectory) {
  Bytes body;
  if (yaml::Node node = fields.Get("body"); node.IsDefined()) {
    YamlFields contents(node, fields.File(), "os-mle-data body");
    body = ParseContents(contents, baseDirectory);
    contents.Finish();
  }
  return body;
}

// A field the table's version does not have is an error, not ignored.
void NeedsVersion(YamlFields& fields, const std::string& key, uint32_t version, uint32_t least) {
  if (version < least && fields.Has(key)) {
    fields.Fail(fields.Get(key), "'" + key + "' needs version " + std::to_string(least) +
                                     " or more");
  }
}

Bytes OsSinitData(YamlFields& fields) {
  Bytes body;
  uint32_t version = U32(fields, "version", 6);
  Put(body, 0x00, version, 4);
  Put(body, 0x04, U32(fields, "flags"), 4);
  const char* fields64[] = {"mle-page-table-base", "mle-size",      "mle-header-base",
                            "pmr-low-base",        "pmr-low-size",  "pmr-high-base",
                            "pmr-high-size",       "lcp-po-base",   "lcp-po-size"};
  for (size_t i = 0; i < std::size(fields64); ++i) {
    Put(body, 0x08 + 8 * i, fields.Number(fields64[i], 0), 8);
  }
  Put(body, 0x50, U32(fields, "capabilities"), 4);
  NeedsVersion(fields, "rsdt-pointer", version, 5);
  NeedsVersion(fields, "ext-element", version, 6);
  NeedsVersion(fields, "event-log", version, 7);
  if (version >= 5) Put(body, 0x54, fields.Number("rsdt-pointer", 0), 8);
  if (version >= 6) {
    uint32_t type = 0, size = 0;
    uint64_t addr = 0;
    if (yaml::Node node = fields.Get("ext-element"); node.IsDefined()) {
      YamlFields ext(node, fields.File(), "os-sinit-data ext-element");
      type = U32(ext, "type");
      size = U32(ext, "size", 16);
      addr = ext.Number("addr", 0);
      ext.Finish();
    }
    Put(body, 0x5C, type, 4);
    Put(body, 0x60, size, 4);
    Put(body, 0x64, addr, 8);
  }
  if (yaml::Node node = fields.Get("event-log"); node.IsDefined()) {
    YamlFields log(node, fields.File(), "os-sinit-data event-log");
    std::vector<Bytes> descriptors;
    if (yaml::Node list = log.Get("descriptors"); list.IsDefined()) {
      if (!list.IsSequence()) log.Fail(list, "'descriptors' must be a list");
      for (const yaml::Node& item : list) {
        YamlFields d(item, fields.File(), "event-log descriptor");
        Bytes bytes;
        Put(bytes, 0, d.Number("hash-alg", 0, 0, 0xFFFF), 2);
        Put(bytes, 4, d.Number("address", 0), 8);
        Put(bytes, 12, U32(d, "container-size"), 4);
        Put(bytes, 16, U32(d, "first-record"), 4);
        Put(bytes, 20, U32(d, "next-record"), 4);
        d.Finish();
        descriptors.push_back(bytes);
      }
    }
    Put(body, 0x6C, U32(log, "type", 7), 4);
    Put(body, 0x70, 12 + 24 * descriptors.size(), 4);
    Put(body, 0x74, U32(log, "count", descriptors.size()), 4);
    for (const Bytes& d : descriptors) body.insert(body.end(), d.begin(), d.end());
    log.Finish();
  }
  if (version >= 6) {
    uint64_t at = body.size();
    Put(body, at, 0, 4);
    Put(body, at + 4, 8, 4);
  }
  return body;
}

Bytes SinitMleData(YamlFields& fields) {
  Bytes body;
  uint32_t version = U32(fields, "version", 8);
  Put(body, 0x00, version, 4);
  auto place = [&](uint64_t offset, const Bytes& bytes) {
    if (body.size() < offset + bytes.size()) body.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), body.begin() + offset);
  };
  place(0x04, Digest(fields, "bios-acm-id"));
  Put(body, 0x18, U32(fields, "edx-senter-flags"), 4);
  Put(body, 0x1C, fields.Number("mseg-valid", 0), 8);
  place(0x24, Digest(fields, "sinit-hash"));
  place(0x38, Digest(fields, "mle-hash"));
  place(0x4C, Digest(fields, "stm-hash"));
  place(0x60, Digest(fields, "lcp-policy-hash"));
  Put(body, 0x74, U32(fields, "policy-control"), 4);
  Put(body, 0x78, U32(fields, "rlp-wakeup-addr"), 4);
  Put(body, 0x80, U32(fields, "sinit-mdrs"), 4);
  Put(body, 0x84, U32(fields, "mdr-table-offset"), 4);
  Put(body, 0x88, U32(fields, "dmar-table-size"), 4);
  Put(body, 0x8C, U32(fields, "dmar-table-offset"), 4);
  NeedsVersion(fields, "scrtm-status", version, 8);
  if (version >= 8) Put(body, 0x90, U32(fields, "scrtm-status"), 4);
  return body;
}

// A table from its fields, or verbatim (size field included) from raw:.
template <typename Build>
Bytes LoadTable(const yaml::Node& node, const std::string& file, const std::string& what,
                const std::string& baseDirectory, Build build) {
  YamlFields fields(node, file, what);
  Bytes table;
  if (yaml::Node raw = fields.Get("raw"); raw.IsDefined()) {
    YamlFields contents(raw, file, what + " raw");
    table = ParseContents(contents, baseDirectory);
    contents.Finish();
  } else {
    table = Table(fields, build(fields));
  }
  fields.Finish();
  return table;
}

}  // namespace

void LoadQel(const yaml::Node& node, Profile& profile) {
  YamlFields fields(node, profile.Source, "qel");
  MemoryRegion region;
  region.Name = "qel-public";
  region.Base = kPublicBase;
  region.Line = LineOf(node);
  region.Bytes.assign(kPublicSize, 0);
  for (const NamedRegister& reg : kRegisters) {
    Put(region.Bytes, reg.offset, fields.Number(reg.key, 0), 8);
  }
  // Registers without a name of their own, by offset.
  if (yaml::Node others = fields.Get("registers"); others.IsDefined()) {
    if (!others.IsMap()) fields.Fail(others, "'registers' must map offsets to values");
    for (const auto& item : others) {
      uint64_t offset = ParseNumber(item.first, profile.Source, 0, kPublicSize - 8);
      if (offset % 8 != 0) fields.Fail(item.first, "a register offset must be a multiple of 8");
      bool named = offset >= kPublicKeyOffset && offset < kPublicKeyOffset + kPublicKeyBytes;
      for (const NamedRegister& reg : kRegisters) named = named || reg.offset == offset;
      if (named) fields.Fail(item.first, "register " + Hex(offset) + " has a key of its own");
      Put(region.Bytes, offset, ParseNumber(item.second, profile.Source), 8);
    }
  }
  if (yaml::Node key = fields.Get("public-key"); key.IsDefined()) {
    std::vector<uint8_t> bytes = ParseHexBytes(key, profile.Source);
    if (bytes.size() != kPublicKeyBytes) fields.Fail(key, "'public-key' must be 32 bytes");
    std::copy(bytes.begin(), bytes.end(), region.Bytes.begin() + kPublicKeyOffset);
  }
  fields.Finish();
  AddRegion(profile, std::move(region), fields, node, "the QEL public space");
}

void LoadHeap(const yaml::Node& node, Profile& profile, const std::string& baseDirectory) {
  YamlFields fields(node, profile.Source, "heap");
  const MemoryRegion* space = PublicSpace(profile);
  if (space == nullptr) fields.Fail(node, "'heap' needs a 'qel' section giving heap-base");
  uint64_t base = Get(space->Bytes, kHeapBaseOffset);
  uint64_t size = Get(space->Bytes, kHeapSizeOffset);
  if (base == 0) fields.Fail(node, "'heap' needs a non-zero heap-base in 'qel'");
  if (size == 0 || size > kMaxSimulatedHeap) {
    fields.Fail(node, "'heap' needs a heap-size in 'qel' from 1 to " + Hex(kMaxSimulatedHeap));
  }

  Bytes heap;
  auto append = [&](const char* key, auto build) {
    if (yaml::Node table = fields.Get(key); table.IsDefined()) {
      Bytes bytes = LoadTable(table, profile.Source, key, baseDirectory, build);
      heap.insert(heap.end(), bytes.begin(), bytes.end());
    }
  };
  append("bios-data", [&](YamlFields& f) { return BiosData(f, baseDirectory); });
  append("os-mle-data", [&](YamlFields& f) { return OsMleData(f, baseDirectory); });
  append("os-sinit-data", [](YamlFields& f) { return OsSinitData(f); });
  append("sinit-mle-data", [](YamlFields& f) { return SinitMleData(f); });
  if (yaml::Node after = fields.Get("after"); after.IsDefined()) {
    YamlFields contents(after, profile.Source, "heap after");
    Bytes bytes = ParseContents(contents, baseDirectory);
    contents.Finish();
    heap.insert(heap.end(), bytes.begin(), bytes.end());
  }
  fields.Finish();
  if (heap.size() > size) {
    fields.Fail(node, "the heap tables take " + Hex(heap.size()) + " bytes; heap-size is " +
                          Hex(size));
  }
  fields.Charge(node, size - heap.size(), "the heap of heap-size " + Hex(size));
  heap.resize(size, 0);

  MemoryRegion region;
  region.Name = "qel-heap";
  region.Base = base;
  region.Line = LineOf(node);
  region.Bytes = std::move(heap);
  AddRegion(profile, std::move(region), fields, node, "the QEL heap");
}

}  // namespace q64::sim
