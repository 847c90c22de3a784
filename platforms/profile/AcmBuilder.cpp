/*
 * Lays out a synthetic ACM image in memory from an AcmSpec. BuildAcm first works out where the
 * information table and the two ID lists go, sizes a zeroed buffer to hold them, and then writes
 * every field through Put and PutBytes. Optional spec values replace the computed counts, pointers
 * and sizes in the output, so an image can contradict its own layout while the writes still follow
 * the real one.
 */
#include "platforms/profile/AcmBuilder.h"

#include <algorithm>

#include "acm/AcmFormat.h"

namespace q64::sim {
namespace {

using namespace q64::acm;

// Stores the low width bytes of value, lowest first: 0x1234 at width 2 gives 34 12. There is no
// bounds check, so the buffer must already reach offset + width.
void Put(std::vector<uint8_t>& out, uint64_t offset, uint64_t value, unsigned width) {
  for (unsigned i = 0; i < width; ++i) out[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Copies at most limit bytes; a shorter input leaves the rest of the field as it was.
void PutBytes(std::vector<uint8_t>& out, uint64_t offset, const std::vector<uint8_t>& bytes,
              uint64_t limit) {
  std::copy_n(bytes.begin(), std::min<uint64_t>(bytes.size(), limit), out.begin() + offset);
}

}  // namespace

std::vector<uint8_t> AcmSpec::DefaultKey() {
  std::vector<uint8_t> key(256);
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

std::vector<uint8_t> AcmSpec::DefaultSignature() {
  std::vector<uint8_t> signature(256);
  for (size_t i = 0; i < signature.size(); ++i) signature[i] = static_cast<uint8_t>(0xFF - i);
  return signature;
}

std::vector<uint8_t> BuildAcm(const AcmSpec& spec) {
  bool processorList = spec.Version >= kInfoVersionProcessorList;
  const uint64_t t = InfoTableAt(spec.HeaderLen, spec.ScratchSize);
  // A HeaderLen or ScratchSize that puts the table past the build limit leaves the table out,
  // which keeps the buffer small; the header still carries both values as given.
  const bool tableLaid = t + kInfoTableBytes <= kAcmBuildLimit;
  uint64_t chipsetList = spec.ListsAt.value_or(tableLaid ? t + kInfoTableBytes : kFixedHeaderBytes);
  if (chipsetList > kAcmBuildLimit) chipsetList = kFixedHeaderBytes;
  // Uses the real number of entries, not ChipsetCount, so a false count changes only the stored
  // field and never moves the processor list.
  uint64_t processorListAt = chipsetList + kListEntries + spec.Chipsets.size() * kChipsetEntryBytes;
  uint64_t body = processorListAt +
                  (processorList ? kListEntries + spec.Processors.size() * kProcessorEntryBytes : 0);
  // The lists may sit below the header's end or the key's end, so the largest end decides; every
  // later write depends on this to stay inside the buffer.
  body = std::max({body, kFixedHeaderBytes, kRsaPubKey + spec.Key.size(),
                   tableLaid ? t + kInfoTableBytes : 0});
  // Rounds up to whole 4-byte units, since the size field counts those: 1001 bytes become 1004,
  // stored as 251.
  uint64_t natural = (body + spec.CodeSize + 3) & ~uint64_t{3};
  std::vector<uint8_t> out(natural, 0);

  // The lists first, then the table, the key material and the header, so
  // that where a field value makes them overlap, the header reads as given.
  Put(out, chipsetList, spec.ChipsetCount.value_or(static_cast<uint32_t>(spec.Chipsets.size())), 4);
  for (size_t j = 0; j < spec.Chipsets.size(); ++j) {
    uint64_t e = chipsetList + kListEntries + j * kChipsetEntryBytes;
    Put(out, e + kChipsetEntryFlags, spec.Chipsets[j].Flags, 4);
    Put(out, e + kChipsetEntryVendorId, spec.Chipsets[j].VendorId, 2);
    Put(out, e + kChipsetEntryDeviceId, spec.Chipsets[j].DeviceId, 2);
    Put(out, e + kChipsetEntryRevisionId, spec.Chipsets[j].RevisionId, 2);
  }
  if (processorList) {
    Put(out, processorListAt,
        spec.ProcessorCount.value_or(static_cast<uint32_t>(spec.Processors.size())), 4);
    for (size_t j = 0; j < spec.Processors.size(); ++j) {
      uint64_t e = processorListAt + kListEntries + j * kProcessorEntryBytes;
      Put(out, e + kProcessorEntryFms, spec.Processors[j].Fms, 4);
      Put(out, e + kProcessorEntryFmsMask, spec.Processors[j].FmsMask, 4);
      Put(out, e + kProcessorEntryPlatformId, spec.Processors[j].PlatformId, 8);
      Put(out, e + kProcessorEntryPlatformMask, spec.Processors[j].PlatformMask, 8);
    }
  }

  if (tableLaid) {
    for (size_t i = 0; i < 4; ++i) Put(out, t + kInfoUuid + 4 * i, spec.Uuid[i], 4);
    Put(out, t + kInfoChipsetAcmType, spec.AcmType, 1);
    Put(out, t + kInfoVersion, spec.Version, 1);
    // The two default lengths differ by 4 bytes, the width of the processor list pointer written
    // below only when that list exists.
    Put(out, t + kInfoLength, spec.Length.value_or(processorList ? 0x2C : 0x28), 2);
    Put(out, t + kInfoChipsetIdList,
        spec.ChipsetIdList.value_or(static_cast<uint32_t>(chipsetList)), 4);
    Put(out, t + kInfoOsSinitDataVer, spec.OsSinitDataVer, 4);
    Put(out, t + kInfoMinMleHeaderVer, spec.MleHeaderVer, 4);
    Put(out, t + kInfoCapabilities, spec.Capabilities, 4);
    Put(out, t + kInfoAcmVersion, spec.AcmVersion, 1);
    // The revision is stored back to front: {1, 2, 3} in the spec becomes the bytes 3, 2, 1.
    Put(out, t + kInfoAcmRevision, spec.AcmRevision[2], 1);
    Put(out, t + kInfoAcmRevision + 1, spec.AcmRevision[1], 1);
    Put(out, t + kInfoAcmRevision + 2, spec.AcmRevision[0], 1);
    if (processorList) {
      Put(out, t + kInfoProcessorIdList,
          spec.ProcessorIdList.value_or(static_cast<uint32_t>(processorListAt)), 4);
    }
  }

  Put(out, kRsaPubExp, spec.Exponent, 4);
  PutBytes(out, kRsaSig, spec.Signature, kRsaSigBytes);
  // Unlike the signature, the key is not cut to a fixed size; body was enlarged to hold all of it.
  PutBytes(out, kRsaPubKey, spec.Key, spec.Key.size());

  Put(out, kModuleType, spec.ModuleType, 4);
  Put(out, kHeaderLen, spec.HeaderLen, 4);
  Put(out, kHeaderVersion, spec.HeaderVersion, 4);
  Put(out, kChipsetId, spec.ChipsetId, 2);
  Put(out, kFlags, spec.Flags, 2);
  Put(out, kModuleVendor, spec.ModuleVendor, 4);
  Put(out, kDate, spec.Date, 4);
  Put(out, kSize, spec.Size.value_or(static_cast<uint32_t>(natural / 4)), 4);
  Put(out, kCpuMinAcmVersion, spec.CpuMinAcmVersion, 4);
  Put(out, kCodeControl, spec.CodeControl, 4);
  Put(out, kErrorEntryPoint, spec.ErrorEntryPoint, 4);
  Put(out, kGdtLimit, spec.GdtLimit, 4);
  Put(out, kGdtBasePtr, spec.GdtBasePtr, 4);
  Put(out, kSegSel, spec.SegSel, 4);
  Put(out, kEntryPoint, spec.EntryPoint, 4);
  Put(out, kKeySize, spec.KeySize.value_or(static_cast<uint32_t>(spec.Key.size() / 4)), 4);
  Put(out, kScratchSize, spec.ScratchSize, 4);

  // A recognisable body, so a digest covers something other than zeros.
  for (uint64_t b = body; b < natural; ++b) out[b] = static_cast<uint8_t>(b * 13 + 7);
  // Cuts or zero-extends the finished image last, so the header's default size still states the
  // natural length and disagrees with the real one.
  if (spec.Bytes) out.resize(*spec.Bytes, 0);
  return out;
}

}  // namespace q64::sim
