// Encoding: a 4-byte mark, then every member of every structure in
// declaration order. Numbers are unsigned LEB128 (signed ones as their
// 64-bit two's complement), byte strings and lists a count and their
// elements, optionals a flag and the value. One template per structure
// serves both directions, so the two cannot drift apart; a member left out
// of it fails the round trip of every example profile that sets it.
#include "platforms/profile/ProfileCodec.h"

#include <cstring>
#include <type_traits>

namespace q64::sim {
namespace {

constexpr uint8_t kMark[4] = {'Q', '6', '4', 'P'};

class Encoder {
 public:
  static constexpr bool kDecoding = false;

  void Number(uint64_t value) {
    do {
      uint8_t byte = value & 0x7F;
      value >>= 7;
      if (value != 0) byte |= 0x80;
      out_.push_back(byte);
    } while (value != 0);
  }
  void Bytes(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out_.insert(out_.end(), bytes, bytes + size);
  }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

class Decoder {
 public:
  static constexpr bool kDecoding = true;

  Decoder(const uint8_t* bytes, size_t size, const std::string& sourceName)
      : at_(bytes), end_(bytes + size), source_(sourceName) {}

  uint64_t Number() {
    uint64_t value = 0;
    for (unsigned shift = 0; shift < 64; shift += 7) {
      if (at_ == end_) Fail("it ends inside a number");
      uint8_t byte = *at_++;
      uint64_t bits = byte & 0x7F;
      if (shift == 63 && bits > 1) Fail("a number does not fit in 64 bits");
      value |= bits << shift;
      if ((byte & 0x80) == 0) return value;
    }
    Fail("a number does not fit in 64 bits");
  }
  // A count of elements that each take at least one byte: never more than
  // the bytes left, so a damaged count cannot make a huge allocation.
  size_t Count() {
    uint64_t count = Number();
    if (count > Left()) Fail("a count is larger than the bytes left");
    return static_cast<size_t>(count);
  }
  void Bytes(void* data, size_t size) {
    if (size > Left()) Fail("it ends inside a byte string");
    if (size != 0) std::memcpy(data, at_, size);
    at_ += size;
  }
  size_t Left() const { return static_cast<size_t>(end_ - at_); }
  [[noreturn]] void Fail(const std::string& problem) const {
    throw ProfileError(source_, 0, "not an encoded profile: " + problem);
  }

 private:
  const uint8_t* at_;
  const uint8_t* end_;
  const std::string& source_;
};

template <class T>
using Plain = std::remove_const_t<T>;

// Each container template below serves both directions: T is the container,
// const when encoding.
template <class T>
struct IsByteArray : std::false_type {};
template <size_t N>
struct IsByteArray<std::array<uint8_t, N>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class E>
struct IsList<std::vector<E>> : std::bool_constant<!std::is_same_v<E, uint8_t>> {};
template <class T>
struct IsMap : std::false_type {};
template <class K, class V>
struct IsMap<std::map<K, V>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class V>
struct IsOptional<std::optional<V>> : std::true_type {};

// ---- members that are not structures ----

template <class C, class T>
  requires std::is_integral_v<Plain<T>> || std::is_enum_v<Plain<T>>
void Field(C& codec, T& value) {
  using Value = Plain<T>;
  if constexpr (C::kDecoding) {
    uint64_t raw = codec.Number();
    Value decoded;
    if constexpr (std::is_enum_v<Value>) {
      decoded = static_cast<Value>(raw);
      if (static_cast<uint64_t>(decoded) != raw) codec.Fail("an enumeration is out of range");
    } else if constexpr (std::is_signed_v<Value>) {
      decoded = static_cast<Value>(static_cast<int64_t>(raw));
      if (static_cast<uint64_t>(static_cast<int64_t>(decoded)) != raw) {
        codec.Fail("a number is out of range");
      }
    } else {
      decoded = static_cast<Value>(raw);
      if (static_cast<uint64_t>(decoded) != raw) codec.Fail("a number is out of range");
    }
    value = decoded;
  } else if constexpr (std::is_signed_v<Value>) {
    codec.Number(static_cast<uint64_t>(static_cast<int64_t>(value)));
  } else {
    codec.Number(static_cast<uint64_t>(value));
  }
}

// Byte strings: their length, then runs of zeros and literal bytes, each
// a count of zeros, a count of literal bytes and those bytes. Memory
// regions are mostly zeros.
constexpr size_t kMaxByteString = size_t{1} << 30;
constexpr size_t kMinZeroRun = 8;

template <class C, class T>
  requires std::is_same_v<Plain<T>, std::string> || std::is_same_v<Plain<T>, std::vector<uint8_t>>
void Field(C& codec, T& value) {
  if constexpr (C::kDecoding) {
    uint64_t total = codec.Number();
    if (total > kMaxByteString) codec.Fail("a byte string is longer than 1 GiB");
    value.clear();
    while (value.size() < total) {
      uint64_t zeros = codec.Number();
      if (zeros > total - value.size()) codec.Fail("a run of zeros is longer than its string");
      value.resize(value.size() + zeros);
      uint64_t literal = codec.Number();
      if (literal > total - value.size()) codec.Fail("a run of bytes is longer than its string");
      size_t at = value.size();
      if (literal > codec.Left()) codec.Fail("it ends inside a byte string");
      value.resize(at + literal);
      codec.Bytes(value.data() + at, literal);
    }
  } else {
    const auto* data = reinterpret_cast<const uint8_t*>(value.data());
    const size_t size = value.size();
    codec.Number(size);
    size_t i = 0;
    while (i < size) {
      size_t zeros = 0;
      while (i + zeros < size && data[i + zeros] == 0) ++zeros;
      // The literal run ends before a long run of zeros, or before the
      // zeros that end the string.
      size_t start = i + zeros;
      size_t end = start;
      while (end < size) {
        if (data[end] != 0) {
          ++end;
          continue;
        }
        size_t after = end;
        while (after < size && data[after] == 0) ++after;
        if (after - end >= kMinZeroRun || after == size) break;
        end = after;
      }
      codec.Number(zeros);
      codec.Number(end - start);
      codec.Bytes(data + start, end - start);
      i = end;
    }
  }
}

template <class C, class T>
  requires std::is_same_v<Plain<T>, std::u16string>
void Field(C& codec, T& value) {
  if constexpr (C::kDecoding) {
    value.resize(codec.Count());
  } else {
    codec.Number(value.size());
  }
  for (auto& unit : value) Field(codec, unit);
}

template <class C, class T>
  requires IsByteArray<Plain<T>>::value
void Field(C& codec, T& value) {
  codec.Bytes(value.data(), value.size());
}

template <class C, class T>
  requires std::is_same_v<Plain<T>, Guid>
void Field(C& codec, T& guid) {
  Field(codec, guid.Data1);
  Field(codec, guid.Data2);
  Field(codec, guid.Data3);
  codec.Bytes(guid.Data4, sizeof guid.Data4);
}

// Lists, maps and optionals of anything above or below; declared here so
// the structures' templates find them.
template <class C, class T>
  requires IsList<Plain<T>>::value
void Field(C& codec, T& list);
template <class C, class T>
  requires IsMap<Plain<T>>::value
void Field(C& codec, T& map);
template <class C, class T>
  requires IsOptional<Plain<T>>::value
void Field(C& codec, T& value);

// ---- structures ----

#define Q64_STRUCT_FIELD(Type)  \
  template <class C, class T>   \
    requires std::is_same_v<Plain<T>, Type> \
  void Field(C& codec, T& s)

Q64_STRUCT_FIELD(ShellFile) {
  Field(codec, s.Name);
  Field(codec, s.Data);
  Field(codec, s.OpenFails);
  Field(codec, s.ReadFails);
  Field(codec, s.ShortBy);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(MemoryRegion) {
  Field(codec, s.Name);
  Field(codec, s.Base);
  Field(codec, s.Bytes);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(PciFunction) {
  Field(codec, s.Bus);
  Field(codec, s.Device);
  Field(codec, s.Function);
  Field(codec, s.Name);
  Field(codec, s.Registers);
  Field(codec, s.FeatureWindow);
  Field(codec, s.FeatureIndex);
  Field(codec, s.FeatureData);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(ConfigTableEntry) {
  Field(codec, s.VendorGuid);
  Field(codec, s.Address);
}

Q64_STRUCT_FIELD(CpuidLeaf) {
  Field(codec, s.Eax);
  Field(codec, s.Ebx);
  Field(codec, s.Ecx);
  Field(codec, s.Edx);
}

Q64_STRUCT_FIELD(ProcessorProfile) {
  Field(codec, s.ApicId);
  Field(codec, s.Leaf1);
  Field(codec, s.Leaf1EbxGiven);
  Field(codec, s.Leaf7);
  Field(codec, s.Leaf1Given);
  Field(codec, s.Leaf7Given);
  Field(codec, s.Msrs);
  Field(codec, s.Microcode);
  Field(codec, s.BiosSignId);
  Field(codec, s.Cr4);
  Field(codec, s.GetsecCapabilities);
  Field(codec, s.Enabled);
  Field(codec, s.RunError);
  Field(codec, s.RunErrorAfter);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(ProcessorsProfile) {
  Field(codec, s.List);
  Field(codec, s.Ilp);
  Field(codec, s.PiCount);
  Field(codec, s.FrameworkCount);
}

Q64_STRUCT_FIELD(FlashModule) {
  Field(codec, s.Address);
  Field(codec, s.Bytes);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(FlashPart) {
  Field(codec, s.Size);
  Field(codec, s.Fill);
  Field(codec, s.Modules);
}

Q64_STRUCT_FIELD(TpmNvIndexProfile) {
  Field(codec, s.Index);
  Field(codec, s.Data);
  Field(codec, s.Attributes);
  Field(codec, s.ReadStClear);
  Field(codec, s.WriteStClear);
  Field(codec, s.WriteDefine);
  Field(codec, s.Readable);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(TpmPcrProfile) {
  Field(codec, s.Index);
  Field(codec, s.Value);
}

Q64_STRUCT_FIELD(TpmVersionProfile) {
  Field(codec, s.Major);
  Field(codec, s.Minor);
  Field(codec, s.RevMajor);
  Field(codec, s.RevMinor);
  Field(codec, s.SpecLevel);
  Field(codec, s.ErrataRev);
  Field(codec, s.VendorId);
  Field(codec, s.VendorSpecific);
}

Q64_STRUCT_FIELD(TpmAnswerProfile) {
  Field(codec, s.Command);
  Field(codec, s.Ordinal);
  Field(codec, s.Index);
  Field(codec, s.Code);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(TpmExchange) {
  Field(codec, s.Path);
  Field(codec, s.Command);
  Field(codec, s.Response);
  Field(codec, s.Status);
  Field(codec, s.Line);
}

Q64_STRUCT_FIELD(TpmProfile) {
  Field(codec, s.Family);
  Field(codec, s.Firmware);
  Field(codec, s.Access);
  Field(codec, s.Vid);
  Field(codec, s.Did);
  Field(codec, s.Rid);
  Field(codec, s.BurstCount);
  Field(codec, s.ResponseBurstCount);
  Field(codec, s.Sts);
  Field(codec, s.Started);
  Field(codec, s.Nv);
  Field(codec, s.Pcrs);
  Field(codec, s.PermanentFlags);
  Field(codec, s.VolatileFlags);
  Field(codec, s.Version);
  Field(codec, s.ExpectStuck);
  Field(codec, s.ResponseTag);
  Field(codec, s.ResponseSize);
  Field(codec, s.BusyReads);
  Field(codec, s.FirmwareStatus);
  Field(codec, s.FirmwareFailCalls);
  Field(codec, s.NvReadRetries);
  Field(codec, s.Answers);
  Field(codec, s.Replay);
  Field(codec, s.Exchanges);
}

Q64_STRUCT_FIELD(Profile) {
  Field(codec, s.Source);
  Field(codec, s.Name);
  Field(codec, s.Description);
  Field(codec, s.TextOutput);
  Field(codec, s.ShellParameters);
  Field(codec, s.ShellInterface);
  Field(codec, s.PageBreak);
  Field(codec, s.Mp);
  Field(codec, s.FailAllocations);
  Field(codec, s.PoolLimit);
  Field(codec, s.Files);
  Field(codec, s.Memory);
  Field(codec, s.Pci);
  Field(codec, s.ConfigTables);
  Field(codec, s.Processors);
  Field(codec, s.Tpm);
  Field(codec, s.Flash);
  Field(codec, s.Capture);
  Field(codec, s.AbsentConfigTables);
  Field(codec, s.UnavailableMask);
  Field(codec, s.Format);
  Field(codec, s.CaptureArguments);
}

#undef Q64_STRUCT_FIELD

// ---- containers ----

template <class C, class T>
  requires IsList<Plain<T>>::value
void Field(C& codec, T& list) {
  if constexpr (C::kDecoding) {
    // Element by element: the list grows only as bytes are consumed.
    list.clear();
    for (size_t i = codec.Count(); i > 0; --i) Field(codec, list.emplace_back());
  } else {
    codec.Number(list.size());
    for (const auto& element : list) Field(codec, element);
  }
}

template <class C, class T>
  requires IsMap<Plain<T>>::value
void Field(C& codec, T& map) {
  if constexpr (C::kDecoding) {
    map.clear();
    for (size_t i = codec.Count(); i > 0; --i) {
      typename T::key_type key{};
      typename T::mapped_type value{};
      Field(codec, key);
      Field(codec, value);
      if (!map.emplace(key, value).second) codec.Fail("a map repeats a key");
    }
  } else {
    codec.Number(map.size());
    for (const auto& [key, value] : map) {
      Field(codec, key);
      Field(codec, value);
    }
  }
}

template <class C, class T>
  requires IsOptional<Plain<T>>::value
void Field(C& codec, T& value) {
  bool present = value.has_value();
  Field(codec, present);
  if constexpr (C::kDecoding) {
    if (!present) {
      value.reset();
      return;
    }
    typename T::value_type inner{};
    Field(codec, inner);
    value = inner;
  } else {
    if (present) Field(codec, *value);
  }
}

}  // namespace

std::vector<uint8_t> EncodeProfile(const Profile& profile) {
  Encoder encoder;
  encoder.Bytes(kMark, sizeof kMark);
  Field(encoder, profile);
  return encoder.Take();
}

Profile DecodeProfile(const uint8_t* bytes, size_t size, const std::string& sourceName) {
  Decoder decoder(bytes, size, sourceName);
  uint8_t mark[sizeof kMark];
  decoder.Bytes(mark, sizeof mark);
  if (std::memcmp(mark, kMark, sizeof kMark) != 0) decoder.Fail("it does not start with its mark");
  Profile profile;
  Field(decoder, profile);
  if (decoder.Left() != 0) decoder.Fail("bytes follow the profile");
  return profile;
}

}  // namespace q64::sim
