#include "report/Console.h"
#include "tpm/Tpm.h"
#include "heap/Heap.h"
#include "tpm/TpmBytes.h"

namespace q64 {
namespace {

// The TPM 2.0 event logs are found through the OsSinitData event log
// pointer element (type 7: a count, then descriptors of hash algorithm,
// address, allocated size and record offsets), wherever the element list
// places it.
constexpr uint64_t kOsSinitVersion = 0;
constexpr uint32_t kMinOsSinitVersion = 7;
constexpr uint32_t kMaxLogsShown = 2;
constexpr uint64_t kElementCount = 8;  // from the element's start

constexpr uint16_t kAlgSha1 = 0x0004;
constexpr uint16_t kAlgSha256 = 0x000B;
// Sizes the record buffer in WalkLog, so it must be at least the largest digest size chosen there.
constexpr uint32_t kMaxDigest = 32;
// 32 bytes of event fields (4 + 4 + 20 + 4) and 28 bytes of descriptor (16 + 4 + 4 + 4).
constexpr uint64_t kSha256HeaderSize = 60;
// The width of a record label with its "= ", 27 + 2 characters.
constexpr uint32_t kDumpIndent = 29;

struct LogDescriptor {
  uint16_t HashAlgId;
  uint64_t PhysicalAddress;
  uint32_t AllocatedEventContainerSize;
  uint32_t NextRecordOffset;
};

LogDescriptor DescriptorOf(const OsSinitEventLog& log) {
  return LogDescriptor{log.HashAlgId, log.PhysicalAddress, log.AllocatedEventContainerSize,
                       log.NextRecordOffset};
}

void PrintSeparator(Platform& platform) {
  ConsolePrint(platform, u"------------------------------------\n");
}

// Expects all kSha256HeaderSize bytes at h. The signature is printed by count, so it needs no
// terminating NUL.
void PrintSha256Header(Platform& platform, const uint8_t* h) {
  PrintSeparator(platform);
  ConsolePrint(platform, u"TCG_PCR_EVENT.PCRIndex      = 0x%X\n", ReadLe32(h, 0));
  ConsolePrint(platform, u"TCG_PCR_EVENT.EventType     = 0x%X\n", ReadLe32(h, 4));
  ConsolePrint(platform, u"TCG_PCR_EVENT.Digest:\n");
  PrintHexBytes(platform, h + 8, 20);
  ConsolePrint(platform, u"TCG_PCR_EVENT.EventDataSize = 0x%X\n", ReadLe32(h, 28));
  ConsolePrint(platform, u"TCG_PCR_EVENT.EventData:\n");
  ConsolePrint(platform, u"TCG_LOG_DESCRIPTOR:\n");
  ConsolePrint(platform, u"Signature:                  = ");
  for (uint32_t i = 0; i < 16; ++i) ConsolePrint(platform, u"%c", h[32 + i]);
  ConsolePrint(platform, u"\n");
  ConsolePrint(platform, u"Revision                    = 0x%X\n", ReadLe32(h, 48));
  ConsolePrint(platform, u"DigestAlgID                 = 0x%X\n", ReadLe32(h, 52));
  ConsolePrint(platform, u"DigestSize                  = 0x%X\n", ReadLe32(h, 56));
  PrintSeparator(platform);
}

// Prints the event data of one record; false when it could not be copied.
bool PrintEventData(Platform& platform, uint64_t address, uint64_t length) {
  ConsolePrint(platform, u"EventData                  = ");
  // Handled before the allocation, so that no zero-size buffer is requested and a null result
  // below can only mean failure.
  if (length == 0) {
    PrintHexBytesIndented(platform, nullptr, 0, kDumpIndent);
    return true;
  }
  auto* data = static_cast<uint8_t*>(platform.AllocateBuffer(length));
  if (data == nullptr) {
    // Ends the line that the label has already begun.
    ConsolePrint(platform, u"\n");
    return false;
  }
  platform.PhysReadBlock(address, data, length);
  PrintHexBytesIndented(platform, data, length, kDumpIndent);
  platform.FreeBuffer(data);
  return true;
}

// Records come from memory a launch left behind: nothing is read past the
// used part of the container (NextRecordOffset) or past its allocated size,
// and a record that would reach beyond them ends the walk.
void WalkLog(Platform& platform, const LogDescriptor& log) {
  // Any other algorithm yields 0 and the log is skipped, because without a digest size the record
  // length is unknown.
  uint32_t digestSize = log.HashAlgId == kAlgSha1 ? 20 : log.HashAlgId == kAlgSha256 ? 32 : 0;
  if (digestSize == 0) return;
  uint64_t base = log.PhysicalAddress;
  uint64_t allocated = log.AllocatedEventContainerSize;
  // Keeps base + position from wrapping, as position stays within the allocated size.
  if (base > UINT64_MAX - allocated) return;
  // The smaller value wins: a NextRecordOffset of 0x300 in a container of 0x200 bytes gives a
  // limit of 0x200.
  uint64_t limit = log.NextRecordOffset < allocated ? log.NextRecordOffset : allocated;
  uint64_t position = 0;
  if (log.HashAlgId == kAlgSha256) {
    // Tested against the allocated size, not the limit, so the header is shown even when
    // NextRecordOffset is below 60; the loop then does not run.
    if (allocated < kSha256HeaderSize) return;
    uint8_t header[kSha256HeaderSize];
    platform.PhysReadBlock(base, header, sizeof header);
    PrintSha256Header(platform, header);
    position = kSha256HeaderSize;
  }
  // PCR index and event type, digest, then data size: 32 bytes for SHA-1, 44 for SHA-256.
  const uint64_t fixedSize = 8 + digestSize + 4;
  while (position < limit) {
    // Subtracting cannot underflow, because the loop condition holds position below limit.
    if (fixedSize > limit - position) return;
    uint8_t fixed[8 + kMaxDigest + 4];
    platform.PhysReadBlock(base + position, fixed, fixedSize);
    uint32_t dataSize = ReadLe32(fixed, 8 + digestSize);
    ConsolePrint(platform, u"PCRIndex                   = 0x%X\n", ReadLe32(fixed, 0));
    ConsolePrint(platform, u"EventType                  = 0x%X\n", ReadLe32(fixed, 4));
    ConsolePrint(platform, u"Digest                     = ");
    PrintHexBytesIndented(platform, fixed + 8, digestSize, kDumpIndent);
    ConsolePrint(platform, u"EventDataSize              = 0x%X\n", dataSize);
    position += fixedSize;
    uint64_t room = limit - position;
    uint64_t shown = dataSize < room ? dataSize : room;
    // Clipped data is printed and then ends the walk: with a dataSize of 100 and 40 bytes left, 40
    // are shown. Otherwise position advances to at most limit.
    if (!PrintEventData(platform, base + position, shown) || shown < dataSize) return;
    position += dataSize;
  }
}

}  // namespace

void ShowTpm2EventLogs(Platform& platform, uint64_t osSinitDataBody, uint64_t osSinitDataSize) {
  if (osSinitDataBody == 0) return;
  // The element and its descriptors must lie within osSinitDataSize bytes
  // of the table's start (counted as a size field is, its own 8 bytes
  // included).
  uint64_t bodyLength = osSinitDataSize > 8 ? osSinitDataSize - 8 : 0;
  if (bodyLength < 4) return;
  uint32_t version = platform.PhysRead32(osSinitDataBody + kOsSinitVersion);
  if (version < kMinOsSinitVersion) return;
  OsSinitElement element{};
  if (!FindOsSinitElement(platform, osSinitDataBody, bodyLength, kOsSinitElementEventLogPointer,
                          element) ||
      element.Size < kElementCount + 4) {
    return;
  }
  uint32_t count = platform.PhysRead32(osSinitDataBody + element.Offset + kElementCount);
  if (count == 0) return;

  LogDescriptor logs[kMaxLogsShown];
  uint32_t shown = 0;
  OsSinitEventLog log{};
  if (!ReadOsSinitEventLog(platform, osSinitDataBody, element, 0, log)) return;
  logs[shown++] = DescriptorOf(log);
  if (count > 1 && ReadOsSinitEventLog(platform, osSinitDataBody, element, 1, log)) {
    logs[shown++] = DescriptorOf(log);
  }

  SetColor(platform, kEfiWhite);
  ConsolePrint(platform, u"PCR Event Logs:\n");
  ConsolePrint(platform, u"---------------\n");
  SetColor(platform, kEfiLightGray);
  for (uint32_t i = 0; i < shown; ++i) WalkLog(platform, logs[i]);
}

void ShowTpm2EventLogs(Platform& platform, const HeapTables& heap) {
  uint64_t length = OsSinitDataBodyLength(heap);
  ShowTpm2EventLogs(platform, heap.OsSinitDataBody, length == 0 ? 0 : length + kHeapTableSizeField);
}

}  // namespace q64
