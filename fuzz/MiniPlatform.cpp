/*
 * Provides a small platform whose memory, registers, file and TPM answers are exactly what a fuzz
 * target has set. FreshPlatform resets the single instance, the target then maps its input and
 * picks a TPM path, and the code under test calls the platform functions. Mapped bytes, file and
 * responses are borrowed pointers, so the input has to outlive the run. All TPM paths draw from
 * one response queue, in order. Calls that break the rules, such as reading uncovered memory, end
 * in Finding, which aborts.
 */
#include "fuzz/MiniPlatform.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tpm/Tis.h"

namespace q64::fuzz {
namespace {

constexpr uint64_t kTisWindow = 0x1000;  // locality 0
constexpr uint32_t kTisBurst = 0x40;

// Packs an address into one number: bus 0, device 5, function 0, register 0x100 gives 0x50100.
// Registers must stay below 0x1000 and functions below 16, or two addresses could share a key.
uint64_t PciKey(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) {
  return static_cast<uint64_t>(bus) << 24 | device << 16 | function << 12 | reg;
}

}  // namespace

// Must not return: ReadByte and PhysReadBlock use their range pointer right after reporting that
// it was null.
void MiniPlatform::Finding(const std::string& what) const {
  std::fprintf(stderr, "==== finding: %s\n", what.c_str());
  std::abort();
}

// With null bytes the whole range reads as fill. Where ranges overlap, the one mapped first
// answers, because RangeAt stops at its first match.
void MiniPlatform::Map(uint64_t base, const uint8_t* bytes, uint64_t length, uint8_t fill) {
  if (length == 0) return;
  ranges_.push_back(Range{base, length, bytes, fill});
}

// Also rewinds the queue and empties the FIFO, so no part of an earlier answer carries over.
void MiniPlatform::SetTpm(TpmPath path,
                          std::vector<std::pair<const uint8_t*, uint32_t>> responses) {
  tpmPath_ = path;
  responses_ = std::move(responses);
  nextResponse_ = 0;
  fifo_ = nullptr;
  fifoLength_ = fifoAt_ = 0;
  fifoLoaded_ = false;
}

void MiniPlatform::SetTisIdentity(uint16_t vid, uint16_t did, uint8_t rid, uint8_t access) {
  tisVid_ = vid, tisDid_ = did, tisRid_ = rid, tisAccess_ = access;
}

void MiniPlatform::SetFile(const uint8_t* bytes, uint64_t length, bool present) {
  file_ = bytes;
  fileLength_ = length;
  filePresent_ = present;
}

// Entries are only appended and MsrRead takes the first match, so a second value for the same
// index has no effect until Reset. SetPci works the same way.
void MiniPlatform::SetMsr(uint32_t index, uint64_t value) { msrs_.emplace_back(index, value); }

void MiniPlatform::SetPci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                          uint32_t value) {
  pci_.emplace_back(PciKey(bus, device, function, reg), value);
}

void MiniPlatform::Reset() {
  // The pool is not cleared here: a block the previous input left allocated aborts now, before the
  // new input is set up.
  CheckPoolEmpty("before an input");
  ranges_.clear();
  console_.clear();
  SetTpm(TpmPath::None, {});
  SetTisIdentity(0, 0, 0, 0);
  SetTisAvailable(true);
  configTables_.clear();
  SetFile(nullptr, 0, false);
  msrs_.clear();
  pci_.clear();
  cr4_ = 0;
}

void MiniPlatform::CheckPoolEmpty(const char* what) const {
  if (!pool_.empty()) {
    Finding(std::to_string(pool_.size()) + " pool allocations outstanding " + what);
  }
}

void MiniPlatform::ShellExit(uint32_t) {
  // Jumping is valid only while the setjmp that filled exitJump_ is still active, which is what
  // running_ stands for.
  if (!running_) Finding("ShellExit outside a run");
  std::longjmp(exitJump_, 1);
}

FileReadStatus MiniPlatform::FileReadAll(const char16_t*, uint8_t** data, uint64_t* size) {
  *data = nullptr;
  *size = 0;
  if (!filePresent_) return FileReadStatus::CannotOpen;
  // AllocateBuffer returns null for size 0, which would turn an empty file into NoMemory. Asking
  // for one byte keeps it Ok with size 0. The copy belongs to the caller, who returns it through
  // FreeBuffer.
  auto* copy = static_cast<uint8_t*>(AllocateBuffer(fileLength_ == 0 ? 1 : fileLength_));
  if (copy == nullptr) return FileReadStatus::NoMemory;
  if (fileLength_ != 0) std::memcpy(copy, file_, fileLength_);
  *data = copy;
  *size = fileLength_;
  return FileReadStatus::Ok;
}

void* MiniPlatform::AllocateBuffer(uint64_t size) {
  // A pool that large does not exist on the machines the tool runs on.
  if (size == 0 || size > (uint64_t{1} << 30)) return nullptr;
  void* buffer = std::calloc(1, size);
  if (buffer != nullptr) pool_.insert(buffer);
  return buffer;
}

void MiniPlatform::FreeBuffer(void* buffer) {
  // The pool holds the live pointers only, so a second free of the same block ends here, and so
  // does a free of null.
  if (pool_.erase(buffer) == 0) Finding("free of a pointer the pool did not give");
  std::free(buffer);
}

EfiStatus MiniPlatform::ProcessorCount(MpProtocol, uint64_t*) {
  Finding("MP call on an absent protocol");
}

EfiStatus MiniPlatform::CurrentProcessorIndex(MpProtocol, uint64_t*) {
  Finding("MP call on an absent protocol");
}

EfiStatus MiniPlatform::RunOnProcessor(MpProtocol, uint64_t, ProcessorRoutine, void*) {
  Finding("MP call on an absent protocol");
}

// When the queue is used up, the outputs are left untouched, so callers must look at the result
// first.
bool MiniPlatform::NextResponse(const uint8_t** bytes, uint32_t* length) {
  if (nextResponse_ >= responses_.size()) return false;
  *bytes = responses_[nextResponse_].first;
  *length = responses_[nextResponse_].second;
  ++nextResponse_;
  return true;
}

// A response is used up even when it does not fit: after kEfiBufferTooSmall the next command gets
// the next response. An exhausted queue gives kEfiDeviceError.
EfiStatus MiniPlatform::AnswerFirmwareCommand(TpmPath path, const char* absent, uint8_t* response,
                                              uint32_t responseSize) {
  if (tpmPath_ != path) Finding(absent);
  const uint8_t* bytes;
  uint32_t length;
  if (!NextResponse(&bytes, &length)) return kEfiDeviceError;
  if (length > responseSize) return kEfiBufferTooSmall;
  if (length != 0) std::memcpy(response, bytes, length);
  return kEfiSuccess;
}

EfiStatus MiniPlatform::TcgPassThrough(const uint8_t*, uint32_t, uint8_t* response,
                                       uint32_t responseSize) {
  return AnswerFirmwareCommand(TpmPath::Tcg, "TCG call on an absent protocol", response,
                               responseSize);
}

EfiStatus MiniPlatform::Tcg2SubmitCommand(const uint8_t*, uint32_t, uint8_t* response,
                                          uint32_t responseSize) {
  return AnswerFirmwareCommand(TpmPath::Tcg2, "TCG2 call on an absent protocol", response,
                               responseSize);
}

const MiniPlatform::Range* MiniPlatform::RangeAt(uint64_t address) const {
  for (const Range& range : ranges_) {
    // Comparing the distance from Base avoids computing Base + Length, which would wrap to 0 for a
    // range of 0x1000 bytes at 0xFFFFFFFFFFFFF000.
    if (address >= range.Base && address - range.Base < range.Length) return &range;
  }
  return nullptr;
}

void MiniPlatform::UncoveredRead(uint64_t address) const {
  char text[64];
  std::snprintf(text, sizeof text, "read of memory no range covers at 0x%llX",
                static_cast<unsigned long long>(address));
  Finding(text);
}

uint8_t MiniPlatform::ReadByte(uint64_t address) {
  const Range* range = RangeAt(address);
  if (range == nullptr) UncoveredRead(address);
  return range->Bytes != nullptr ? range->Bytes[address - range->Base] : range->Fill;
}

uint64_t MiniPlatform::ReadLe(uint64_t address, uint32_t width) {
  // The TPM registers take precedence over a range mapped at the same address.
  if (InTis(address)) return TisRead(address, width);
  // The common case, a read inside one range, without a byte loop.
  const Range* range = RangeAt(address);
  // Requires the whole read to fit in what is left of the range. With 0x1000 bytes at 0x1000, a
  // 4-byte read at 0x1FFE has 2 bytes left and goes to the byte loop, where each byte looks up its
  // own range.
  if (range != nullptr && range->Length - (address - range->Base) >= width) {
    // Starting from zero keeps the bytes above width clear. Copying into the low bytes gives the
    // right value on a little-endian host.
    uint64_t value = 0;
    if (range->Bytes != nullptr) {
      std::memcpy(&value, range->Bytes + (address - range->Base), width);
    } else {
      std::memset(&value, range->Fill, width);
    }
    return value;
  }
  uint64_t value = 0;
  for (uint32_t i = 0; i < width; ++i) value |= static_cast<uint64_t>(ReadByte(address + i)) << (8 * i);
  return value;
}

uint8_t MiniPlatform::PhysRead8(uint64_t address) {
  if (InTis(address)) return static_cast<uint8_t>(TisRead(address, 1));
  return static_cast<uint8_t>(ReadLe(address, 1));
}
uint16_t MiniPlatform::PhysRead16(uint64_t address) {
  return static_cast<uint16_t>(ReadLe(address, 2));
}
uint32_t MiniPlatform::PhysRead32(uint64_t address) {
  if (InTis(address)) return TisRead(address, 4);
  return static_cast<uint32_t>(ReadLe(address, 4));
}
uint64_t MiniPlatform::PhysRead64(uint64_t address) { return ReadLe(address, 8); }

// Looks at mapped ranges only; the TPM register window is not consulted for block reads.
void MiniPlatform::PhysReadBlock(uint64_t address, void* destination, uint64_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  // Range by range: a block may run from one range into the next.
  while (length != 0) {
    const Range* range = RangeAt(address);
    if (range == nullptr) UncoveredRead(address);
    uint64_t at = address - range->Base;
    // Takes what is left of this range or of the request, whichever is smaller. From 0x1F00 in a
    // range ending at 0x2000, a request for 0x300 bytes copies 0x100 and looks up 0x2000 for the
    // other 0x200.
    uint64_t part = range->Length - at < length ? range->Length - at : length;
    if (range->Bytes != nullptr) {
      std::memcpy(out, range->Bytes + at, part);
    } else {
      std::memset(out, range->Fill, part);
    }
    out += part;
    address += part;
    length -= part;
  }
}

void MiniPlatform::PhysWrite8(uint64_t address, uint8_t value) {
  // Writes outside the TPM window are dropped, so the mapped input is never changed by a run.
  if (InTis(address)) TisWrite(address, value);
}

void MiniPlatform::PhysWrite32(uint64_t address, uint32_t value) {
  if (InTis(address)) TisWrite(address, value);
}

uint64_t MiniPlatform::MsrRead(uint32_t index) {
  for (const auto& entry : msrs_) {
    if (entry.first == index) return entry.second;
  }
  return 0;
}

uint32_t MiniPlatform::PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                                       uint32_t reg) {
  uint64_t key = PciKey(bus, device, function, reg);
  for (const auto& entry : pci_) {
    if (entry.first == key) return entry.second;
  }
  return 0xFFFFFFFF;  // no such device
}

bool MiniPlatform::InTis(uint64_t address) const {
  // The window answers for every TPM path but None, so the identity registers can be read even
  // when commands go through TCG or TCG2.
  return tpmPath_ != TpmPath::None && tisAvailable_ && address >= kTisBase &&
         address - kTisBase < kTisWindow;
}

uint32_t MiniPlatform::TisRead(uint64_t address, uint32_t width) {
  switch (address) {
    case kTisAccess:
      return tisAccess_;
    case kTisVid:
      // A 32-bit read here spans both registers: VID 0x1234 and DID 0x5678 give 0x56781234.
      return width >= 4 ? static_cast<uint32_t>(tisDid_) << 16 | tisVid_ : tisVid_;
    case kTisDid:
      return tisDid_;
    case kTisRid:
      return tisRid_;
    case kTisSts: {
      // The device reports itself valid and ready at all times, with the burst count from bit 8
      // up. Data is announced only while response bytes remain, and a one-byte read cuts the burst
      // count off.
      uint32_t sts = kTisStsValid | kTisStsCommandReady | kTisBurst << 8;
      if (fifoLoaded_ && fifoAt_ < fifoLength_) sts |= kTisStsDataAvail;
      return width == 1 ? sts & 0xFF : sts;
    }
    case kTisDataFifo:
      // Every read takes a single byte, whatever its width, and moves the position on.
      if (fifoLoaded_ && fifoAt_ < fifoLength_) return fifo_[fifoAt_++];
      return 0xFF;
    default:
      return 0;
  }
}

void MiniPlatform::TisWrite(uint64_t address, uint32_t value) {
  if (address != kTisSts) return;  // command bytes written to the FIFO are not kept
  // Handled before the go bit, so a write with both bits drops the old answer first and then loads
  // the next one.
  if ((value & kTisStsCommandReady) != 0) {
    fifoLoaded_ = false;
    fifoAt_ = fifoLength_ = 0;
  }
  if ((value & kTisStsGo) != 0 && tpmPath_ == TpmPath::Tis) {
    fifoAt_ = 0;
    // An exhausted queue leaves fifoLoaded_ false, so the status never announces data.
    fifoLoaded_ = NextResponse(&fifo_, &fifoLength_);
  }
}

// One instance serves all inputs, so the reference from an earlier call is the same object, now
// reset.
MiniPlatform& FreshPlatform() {
  static MiniPlatform* platform = new MiniPlatform;
  platform->Reset();
  return *platform;
}

// Splits the input into responses, each a little-endian 16-bit length followed by its bytes. The
// results point into data. A length beyond the end is cut to what is left, and a single leftover
// byte is ignored: 02 00 AA BB 05 00 CC gives AA BB and CC.
std::vector<std::pair<const uint8_t*, uint32_t>> SplitResponses(const uint8_t* data, size_t size) {
  std::vector<std::pair<const uint8_t*, uint32_t>> responses;
  size_t at = 0;
  while (size - at >= 2) {
    size_t length = data[at] | data[at + 1] << 8;
    at += 2;
    if (length > size - at) length = size - at;
    responses.emplace_back(data + at, static_cast<uint32_t>(length));
    at += length;
  }
  return responses;
}

}  // namespace q64::fuzz
