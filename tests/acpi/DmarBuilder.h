// Builds DMAR tables byte by byte for tests: the 48-byte header, remapping
// structures (DRHD, RMRR, others) and their device scopes, with lengths and
// the checksum computed unless a case overrides them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace q64::test {

using Bytes = std::vector<uint8_t>;

inline void PutLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void SetLe(Bytes& out, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
}

// Sets the checksum byte (offset 9) so that the whole table sums to 0.
inline void FixChecksum(Bytes& table) {
  table.at(9) = 0;
  uint8_t sum = 0;
  for (uint8_t b : table) sum = static_cast<uint8_t>(sum + b);
  table[9] = static_cast<uint8_t>(0x100 - sum);
}

// A device scope: Type, Length, reserved, Enumeration ID, Start Bus, path
// entries (device, function). Length is computed unless given.
struct ScopeSpec {
  uint8_t Type = 1;
  std::vector<std::pair<uint8_t, uint8_t>> Path;
  uint8_t EnumerationId = 0;
  uint8_t StartBus = 0;
  std::optional<uint8_t> Length;
};

inline Bytes ScopeBytes(const ScopeSpec& spec) {
  Bytes out;
  out.push_back(spec.Type);
  out.push_back(spec.Length.value_or(static_cast<uint8_t>(6 + 2 * spec.Path.size())));
  PutLe(out, 0, 2);
  out.push_back(spec.EnumerationId);
  out.push_back(spec.StartBus);
  for (auto [device, function] : spec.Path) {
    out.push_back(device);
    out.push_back(function);
  }
  return out;
}

// A PCI endpoint on bus 0 at device:function, as the engines expect it.
inline ScopeSpec Endpoint(uint8_t device, uint8_t function) {
  return ScopeSpec{1, {{device, function}}, 0, 0, std::nullopt};
}

class DmarBuilder {
 public:
  // A DRHD: Type, Length, Flags, reserved, segment, Register Base Address,
  // then the scopes.
  DmarBuilder& Drhd(uint8_t flags, uint64_t base, const std::vector<ScopeSpec>& scopes = {},
                    std::optional<uint16_t> length = std::nullopt, uint16_t type = 0) {
    Bytes body;
    body.push_back(flags);
    body.push_back(0);
    PutLe(body, 0, 2);  // segment
    PutLe(body, base, 8);
    for (const ScopeSpec& scope : scopes) {
      Bytes b = ScopeBytes(scope);
      body.insert(body.end(), b.begin(), b.end());
    }
    return Structure(type, body, length);
  }

  // An RMRR: Type, Length, reserved, segment, base and limit addresses,
  // then the scopes.
  DmarBuilder& Rmrr(const std::vector<ScopeSpec>& scopes = {Endpoint(0x14, 0)},
                    std::optional<uint16_t> length = std::nullopt, uint16_t type = 1) {
    Bytes body;
    PutLe(body, 0, 2);           // reserved
    PutLe(body, 0, 2);           // segment
    PutLe(body, 0x7C000000, 8);  // base
    PutLe(body, 0x7C7FFFFF, 8);  // limit
    for (const ScopeSpec& scope : scopes) {
      Bytes b = ScopeBytes(scope);
      body.insert(body.end(), b.begin(), b.end());
    }
    return Structure(type, body, length);
  }

  // Any structure: its 4-byte header and body, Length = 4 + body unless
  // given.
  DmarBuilder& Structure(uint16_t type, const Bytes& body,
                         std::optional<uint16_t> length = std::nullopt) {
    PutLe(structures_, type, 2);
    PutLe(structures_, length.value_or(static_cast<uint16_t>(4 + body.size())), 2);
    structures_.insert(structures_.end(), body.begin(), body.end());
    return *this;
  }

  // Raw bytes after the structures so far.
  DmarBuilder& Raw(const Bytes& bytes) {
    structures_.insert(structures_.end(), bytes.begin(), bytes.end());
    return *this;
  }

  DmarBuilder& TableLength(uint32_t length) {
    tableLength_ = length;
    return *this;
  }
  DmarBuilder& BadChecksum() {
    badChecksum_ = true;
    return *this;
  }

  Bytes Build() const {
    Bytes out = {'D', 'M', 'A', 'R'};
    PutLe(out, 0, 4);  // Length, set below
    out.push_back(1);  // Revision
    out.push_back(0);  // Checksum, set below
    for (char c : std::string("QTEST DMARTBL ")) out.push_back(static_cast<uint8_t>(c));
    PutLe(out, 1, 4);  // OEM revision
    PutLe(out, 0x5154, 4);
    PutLe(out, 1, 4);
    out.push_back(38);  // host address width - 1
    out.push_back(1);   // flags
    while (out.size() < 48) out.push_back(0);
    out.insert(out.end(), structures_.begin(), structures_.end());
    SetLe(out, 4, tableLength_.value_or(static_cast<uint32_t>(out.size())), 4);
    uint8_t sum = 0;
    for (uint8_t b : out) sum = static_cast<uint8_t>(sum + b);
    out[9] = static_cast<uint8_t>(0x100 - sum + (badChecksum_ ? 1 : 0));
    return out;
  }

 private:
  Bytes structures_;
  std::optional<uint32_t> tableLength_;
  bool badChecksum_ = false;
};

}  // namespace q64::test
