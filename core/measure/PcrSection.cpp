/*
 * Prints two console sections: the comparison of PCR17 and PCR18 with their expected values, and
 * the TPM 1.2 event log. The first computes no hash and compares no digest: it shows values
 * already held in PcrCheck and TpmState and takes its verdicts from the replay flags and the
 * Errors2 bits, so the checks must have run before it. The second follows physical addresses from
 * the OsSinitData body to an element, to the container and to its records, and bounds each record
 * by the container's allocated size. Both change the console colour and put it back to light gray.
 */
#include "report/Console.h"
#include "measure/HeapFields.h"
#include "measure/Pcr.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

using namespace measure;

constexpr uint32_t kSinitMleVersionScrtm = 8;

// Event log container (in place, at the address OsSinitData gives).
constexpr uint64_t kContainerMajor = 32;
constexpr uint64_t kContainerMinor = 33;
constexpr uint64_t kEventMajor = 34;
constexpr uint64_t kEventMinor = 35;
// Read as 32 bits, so it ends at 40, where the two 16-bit record offsets start. The five signature
// words printed first take bytes 0 to 19.
constexpr uint64_t kContainerSize = 36;
constexpr uint64_t kFirstRecord = 40;
constexpr uint64_t kNextRecord = 42;
constexpr uint32_t kOsSinitVersionExtElements = 6;

// Event record.
constexpr uint64_t kRecordPcrIndex = 0;
constexpr uint64_t kRecordEventType = 4;
constexpr uint64_t kRecordDigest = 8;
constexpr uint64_t kRecordDataSize = 28;
constexpr uint64_t kRecordHeader = 32;
constexpr uint32_t kLastEventType = 0x400;  // types below this end the log
// Also the size of DumpPhysical's stack buffer, so the two must change together. Event data of 512
// bytes prints whole, while 513 bytes print only their first 256.
constexpr uint32_t kWholeDumpLimit = 512;
constexpr uint32_t kShortDump = 256;

void Dump(Platform& platform, const char16_t* label, const uint8_t* bytes, size_t length) {
  ConsolePrint(platform, label);
  PrintHexBytes(platform, bytes, length);
}

// A register whose replay did not run has no expected value to compare
// with, so it is neither valid nor incorrect.
void Verdict(Platform& platform, bool replayed, bool incorrect, const char16_t* incorrectText,
             const char16_t* validText, const char16_t* notVerifiedText) {
  // An error bit wins over the replay flag: if both say something is wrong, the incorrect text is
  // printed, not the unverified one. Green needs a replay that ran and no error bit; the other two
  // outcomes are red.
  bool valid = replayed && !incorrect;
  SetColor(platform, valid ? kEfiGreen : kEfiRed);
  ConsolePrint(platform, incorrect ? incorrectText : replayed ? validText : notVerifiedText);
  // The attribute stays in force until it is set again, so without this the output that follows
  // would keep the verdict's colour.
  SetColor(platform, kEfiLightGray);
  ConsolePrint(platform, u"\n");
}

constexpr const char16_t* kPcr17NotVerified =
    u"PCR17 value is not verified: the expected value could not be computed.\n";
constexpr const char16_t* kPcr18NotVerified =
    u"PCR18 value is not verified: the expected value could not be computed.\n";

void DumpPhysical(Platform& platform, uint64_t address, uint32_t length) {
  // One buffer, so the lines break as one dump of the data would.
  uint8_t buffer[kWholeDumpLimit];
  // Nothing here limits length, so the caller must keep it within kWholeDumpLimit or the copy
  // would run over the buffer.
  platform.PhysReadBlock(address, buffer, length);
  PrintHexBytes(platform, buffer, length);
}

}  // namespace

void ShowPcrCheck(Platform& platform, const HeapTables& heap, const PcrCheck& pcr,
                  const TpmState& tpm, const CheckResults& results) {
  SinitMleFields f = ReadSinitMleFields(platform, heap);
  PrintSectionHeader(platform, u"PCR17 & PCR18 Check", kEfiWhite);
  Dump(platform, u"PCR17 Value:\n", tpm.Pcr17Value, kPcrDigestBytes);
  ConsolePrint(platform, u"\n");
  Dump(platform, u"Expected PCR17 value after HASH_START/HASH_END:\n", pcr.SinitPcr17,
       kPcrDigestBytes);
  ConsolePrint(platform, u"\n");

  // With the details bit clear, the legacy layout applies: the hash inputs are listed one by one
  // and the function returns early. The fields are byte arrays, dumped in memory order; Le32 turns
  // them into numbers for the bit tests only.
  if ((Le32(f.Capabilities) & kCapabilityDetails) == 0) {
    ConsolePrint(platform, u"PCR17 data to be hashed:\n");
    Dump(platform, u"BiosAcmID:\n", f.BiosAcmId, kPcrDigestBytes);
    Dump(platform, u"MsegValid:\n", f.MsegValid, 8);
    Dump(platform, u"StmHash:\n", f.StmHash, kPcrDigestBytes);
    Dump(platform, u"PolicyControl:\n", f.PolicyControl, 4);
    Dump(platform, u"LcpPolicyHash:\n", f.LcpPolicyHash, kPcrDigestBytes);
    ConsolePrint(platform, u"Capabilities:\n");
    // The list shows what goes into the hash, so when PolicyControl does not select the
    // capabilities, four zero bytes stand in their place instead of the heap's bytes.
    if ((Le32(f.PolicyControl) & kPolicyControlCapabilities) != 0) {
      PrintHexBytes(platform, f.Capabilities, 4);
    } else {
      ConsolePrint(platform, u"%02X %02X %02X %02X\n", 0, 0, 0, 0);
    }
    if (f.Version >= kSinitMleVersionScrtm) {
      Dump(platform, u"ProcessorSCRTMStatus:\n", f.ScrtmStatus, 4);
    }
    Dump(platform, u"Combined hash to be extended:\n", pcr.LegacyCombinedHash, kPcrDigestBytes);
    Dump(platform, u"Expected final PCR17 value:\n", pcr.LegacyPcr17, kPcrDigestBytes);
    Verdict(platform, pcr.Pcr17Replayed, (results.Errors2 & kErr2LegacyPcr17) != 0,
            u"PCR17 value is incorrect\n", u"PCR17 value is valid.\n", kPcr17NotVerified);
    Dump(platform, u"PCR18 Value:\n", tpm.Pcr18Value, kPcrDigestBytes);
    ConsolePrint(platform, u"\n");
    Dump(platform, u"PCR18 data to be extended:\n", f.MleHash, kPcrDigestBytes);
    Dump(platform, u"Expected PCR18 value:\n", pcr.LegacyPcr18, kPcrDigestBytes);
    Verdict(platform, pcr.Pcr18Replayed, (results.Errors2 & kErr2LegacyPcr18) != 0,
            u"PCR18 value is incorrect\n", u"PCR18 value is valid.\n", kPcr18NotVerified);
    return;
  }
  Dump(platform, u"Expected final PCR17 value:\n", pcr.DetailsPcr17, kPcrDigestBytes);
  // Each layout has its own pair of error bits. This path must test the details and authorities
  // bits, since the legacy ones say nothing about the values shown here.
  Verdict(platform, pcr.Pcr17Replayed, (results.Errors2 & kErr2DetailsPcr17) != 0,
          u"PCR17 value is incorrect\n", u"PCR17 value is valid.\n", kPcr17NotVerified);
  Dump(platform, u"PCR18 Value:\n", tpm.Pcr18Value, kPcrDigestBytes);
  ConsolePrint(platform, u"\n");
  Dump(platform, u"Expected final PCR18 value:\n", pcr.AuthoritiesPcr18, kPcrDigestBytes);
  Verdict(platform, pcr.Pcr18Replayed, (results.Errors2 & kErr2AuthoritiesPcr18) != 0,
          u"PCR18 value is incorrect\n", u"PCR18 value is valid.\n", kPcr18NotVerified);
}

void ShowEventLog(Platform& platform, const HeapTables& heap) {
  uint64_t body = heap.OsSinitDataBody;
  uint64_t length = OsSinitDataBodyLength(heap);
  // The version read next takes four bytes, so a shorter body ends the function first. Up to the
  // section header every failed condition returns silently, leaving no empty section on the
  // console.
  if (body == 0 || length < 4) return;
  if (platform.PhysRead32(body + kOsVersion) < kOsSinitVersionExtElements) return;
  // The event log element, found by type in the element list: its Type,
  // its Size and the container's address.
  OsSinitElement element{};
  // The size test runs only after the element was found. It makes sure that the element holds its
  // header and the full 8-byte container address read below.
  if (!FindOsSinitElement(platform, body, length, kOsSinitElementTpm12EventLog, element) ||
      element.Size < kOsSinitElementHeader + 8) {
    return;
  }
  uint64_t container = platform.PhysRead64(body + element.Offset + kOsSinitElementHeader);

  PrintSectionHeader(platform, u"PCR Event Log", kEfiWhite);
  ConsolePrint(platform, u"\n");
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"PCR Event Log Container:\n");
  ConsolePrint(platform, u"------------------------\n");
  SetColor(platform, kEfiLightGray);
  ConsolePrint(platform, u"Signature = %X %X %X %X %x\n", platform.PhysRead32(container),
               platform.PhysRead32(container + 4), platform.PhysRead32(container + 8),
               platform.PhysRead32(container + 12), platform.PhysRead32(container + 16));
  // This size and the first record offset alone steer the walk below. The next record offset is
  // printed but does not end it.
  uint32_t allocated = platform.PhysRead32(container + kContainerSize);
  uint16_t first = platform.PhysRead16(container + kFirstRecord);
  ConsolePrint(platform, u"Container Major Version                     = 0x%X\n",
               platform.PhysRead8(container + kContainerMajor));
  ConsolePrint(platform, u"Container Minor Version                     = 0x%X\n",
               platform.PhysRead8(container + kContainerMinor));
  ConsolePrint(platform, u"PCREvent  Major Version                     = 0x%X\n",
               platform.PhysRead8(container + kEventMajor));
  ConsolePrint(platform, u"PCREvent  Minor Version                     = 0x%X\n",
               platform.PhysRead8(container + kEventMinor));
  ConsolePrint(platform, u"Allocated Event Container size              = 0x%X\n", allocated);
  ConsolePrint(platform, u"First record offset                         = 0x%X\n", first);
  ConsolePrint(platform, u"Next record offset                          = 0x%X\n",
               platform.PhysRead16(container + kNextRecord));
  ConsolePrint(platform, u"\n");
  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"PCR Event Logs:\n");
  ConsolePrint(platform, u"---------------\n");
  SetColor(platform, kEfiLightGray);

  // Offsets from the container's start; every record, header and data,
  // must lie inside the allocated size.
  uint64_t offset = first;
  // The offset is 64 bits wide and the size 32, so adding a large data size cannot wrap round to
  // an earlier record. Inside the loop the offset is below a 32-bit size, so the casts for
  // printing lose nothing.
  while (offset < allocated) {
    // The loop condition keeps this subtraction from going below zero. With 256 bytes allocated
    // and offset 240, only 16 remain, too few for a 32-byte header, so no field of it is read.
    if (allocated - offset < kRecordHeader) {
      ConsolePrint(platform, u"Event record at offset 0x%X reaches past the container.\n",
                   static_cast<uint32_t>(offset));
      return;
    }
    uint64_t record = container + offset;
    uint32_t eventType = platform.PhysRead32(record + kRecordEventType);
    // An unused slot filled with zeros has type 0 and so ends the log quietly, without the message
    // about the container's end.
    if (eventType < kLastEventType) return;
    uint32_t dataSize = platform.PhysRead32(record + kRecordDataSize);
    ConsolePrint(platform, u"pcrIndex                                    = 0x%X\n",
                 platform.PhysRead32(record + kRecordPcrIndex));
    ConsolePrint(platform, u"eventType                                   = 0x%X\n", eventType);
    uint8_t digest[kPcrDigestBytes];
    platform.PhysReadBlock(record + kRecordDigest, digest, kPcrDigestBytes);
    Dump(platform, u"Digest:\n", digest, kPcrDigestBytes);
    ConsolePrint(platform, u"eventDataSize                               = 0x%X\n", dataSize);
    // The header check above guarantees that this difference is not negative. With 256 bytes
    // allocated and offset 48, the room is 176: a data size of 176 passes and brings the next
    // offset to exactly 256, ending the loop, while 177 stops the walk. The header's fields are
    // printed before this test, so the rejected size can be seen in the output.
    if (dataSize > allocated - offset - kRecordHeader) {
      ConsolePrint(platform, u"Event record at offset 0x%X reaches past the container.\n",
                   static_cast<uint32_t>(offset));
      return;
    }
    if (dataSize > 4) {
      ConsolePrint(platform, u"Event Data:\n");
      DumpPhysical(platform, record + kRecordHeader,
                   dataSize <= kWholeDumpLimit ? dataSize : kShortDump);
    } else if (dataSize > 0) {
      // The u32 at the data's start, but no byte beyond the container.
      uint64_t room = allocated - offset - kRecordHeader;
      uint32_t value = 0;
      // Bytes are combined lowest first. If just two bytes, 34 and 12 in hex, are left in the
      // container, the value is 0x1234 and its upper half stays zero.
      for (uint64_t i = 0; i < 4 && i < room; ++i) {
        value |= static_cast<uint32_t>(platform.PhysRead8(record + kRecordHeader + i)) << (8 * i);
      }
      ConsolePrint(platform, u"Event Data                                  = 0x%X\n", value);
    }
    ConsolePrint(platform, u"\n");
    // The header alone moves the offset on by 32, so even records without data bring the walk
    // closer to its end.
    offset += kRecordHeader + dataSize;
  }
}

}  // namespace q64
