// The smallest platform a parser target needs: a few memory ranges that the
// target points at its fuzz bytes (no copy), a TIS FIFO and the firmware TPM
// protocols that answer from a list of responses, a file the shell offers,
// MSRs and PCI registers from small tables, and pool memory that is counted.
// There are no MP services and no configuration table; CPUID, CR4 and
// GETSEC answer zero. A read of memory no range covers, a free of an
// unknown pointer, an MP or TPM call on an absent protocol, or pool still
// allocated when the target checks it is a finding and aborts, as in the
// whole-program targets.
//
// A platform is built once per target and Reset() before each input, so an
// execution costs only what the parser itself does.
#pragma once

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/Platform.h"

namespace q64::fuzz {

class MiniPlatform final : public Platform {
 public:
  // ---- set up by the target ----

  // Memory at base: length bytes that read from bytes (null: every byte
  // reads as fill). Writes to a range with bytes change them; the caller
  // owns the bytes and keeps them alive for the call.
  void Map(uint64_t base, const uint8_t* bytes, uint64_t length, uint8_t fill = 0);

  // TPM responses, in order, for whichever path the program takes: the TIS
  // FIFO of locality 0 (when no firmware protocol is located), TCG (TPM 1.2)
  // or TCG2 (TPM 2.0). Once the list is used up a command gets an empty
  // response (the TIS shows no data, the firmware protocols fail).
  enum class TpmPath : uint8_t { None, Tis, Tcg, Tcg2 };
  void SetTpm(TpmPath path, std::vector<std::pair<const uint8_t*, uint32_t>> responses);
  // What the TIS answers at VID/DID/RID and ACCESS.
  void SetTisIdentity(uint16_t vid, uint16_t did, uint8_t rid, uint8_t access);
  // Whether the TIS registers may be used at all (a backend that cannot
  // reach them); when not, any access to them is a finding.
  void SetTisAvailable(bool available) { tisAvailable_ = available; }

  // A configuration table entry: the address ConfigTableFind gives for guid.
  void SetConfigTable(const Guid& guid, uint64_t address) { configTables_.push_back({guid, address}); }

  // The one file the shell offers, under any name.
  void SetFile(const uint8_t* bytes, uint64_t length, bool present = true);

  void SetMsr(uint32_t index, uint64_t value);
  void SetPci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg, uint32_t value);

  // Before each input: no ranges, no TPM, no file, empty tables; the pool
  // must be empty (checked).
  void Reset();

  // Runs body as part of an application, so that ShellExit ends it; true
  // when body returned, false when the application exited. Nothing with a
  // destructor may live in body's frames across a ShellExit.
  template <typename Body>
  bool Guarded(Body&& body);

  // Aborts with a report unless the pool is empty.
  void CheckPoolEmpty(const char* what) const;

  // ---- Platform ----
  void ShellExit(uint32_t status) override;
  void ShellEnablePageBreak() override {}
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override;
  void* AllocateBuffer(uint64_t size) override;
  void FreeBuffer(void* buffer) override;
  // The text is kept only when asked (a test of what seeds reach), from
  // the last Reset on.
  void ConsoleWrite(const char16_t* text, size_t length) override {
    if (keepConsole_) console_.append(text, length);
  }
  void KeepConsole(bool keep) { keepConsole_ = keep; }
  const std::u16string& Console() const { return console_; }
  bool LocateTextOutput() override { return true; }
  void ConsoleSetAttribute(uint32_t) override {}
  bool MpLocate(MpProtocol) override { return false; }
  bool Available(Facility facility) override {
    return facility != Facility::TisRegisters || tisAvailable_;
  }
  EfiStatus ProcessorCount(MpProtocol protocol, uint64_t* count) override;
  EfiStatus CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) override;
  EfiStatus RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                           void* argument) override;
  bool TcgLocate() override { return tpmPath_ == TpmPath::Tcg; }
  EfiStatus TcgPassThrough(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                           uint32_t responseSize) override;
  bool Tcg2Locate() override { return tpmPath_ == TpmPath::Tcg2; }
  EfiStatus Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                              uint32_t responseSize) override;
  bool ConfigTableFind(const Guid& guid, uint64_t* address) override {
    for (const auto& [vendor, at] : configTables_) {
      if (vendor == guid) {
        *address = at;
        return true;
      }
    }
    return false;
  }
  void StallMicroseconds(uint64_t) override {}
  uint8_t PhysRead8(uint64_t address) override;
  uint16_t PhysRead16(uint64_t address) override;
  uint32_t PhysRead32(uint64_t address) override;
  uint64_t PhysRead64(uint64_t address) override;
  void PhysReadBlock(uint64_t address, void* destination, uint64_t length) override;
  void PhysWrite8(uint64_t address, uint8_t value) override;
  void PhysWrite32(uint64_t address, uint32_t value) override;
  uint64_t MsrRead(uint32_t index) override;
  void MsrWrite(uint32_t, uint64_t) override {}
  CpuidResult CpuidQuery(uint32_t, uint32_t) override { return CpuidResult{}; }
  uint64_t Cr4Read() override { return cr4_; }
  void Cr4Write(uint64_t value) override { cr4_ = value; }
  uint32_t GetsecLeaf(uint32_t) override { return 0; }
  void CpuPause() override {}
  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                           uint32_t reg) override;
  void PciConfigWrite32(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}

 private:
  struct Range {
    uint64_t Base;
    uint64_t Length;
    const uint8_t* Bytes;
    uint8_t Fill;
  };
  [[noreturn]] void Finding(const std::string& what) const;
  [[noreturn]] void UncoveredRead(uint64_t address) const;
  const Range* RangeAt(uint64_t address) const;
  uint8_t ReadByte(uint64_t address);
  uint64_t ReadLe(uint64_t address, uint32_t width);
  bool InTis(uint64_t address) const;
  uint32_t TisRead(uint64_t address, uint32_t width);
  void TisWrite(uint64_t address, uint32_t value);
  // The next response of the list, or false when it is used up.
  bool NextResponse(const uint8_t** bytes, uint32_t* length);
  // A TCG or TCG2 command answered with the next response; a call on the
  // protocol the input did not choose is a finding.
  EfiStatus AnswerFirmwareCommand(TpmPath path, const char* absent, uint8_t* response,
                                  uint32_t responseSize);

  std::vector<Range> ranges_;
  bool keepConsole_ = false;
  std::u16string console_;
  TpmPath tpmPath_ = TpmPath::None;
  std::vector<std::pair<const uint8_t*, uint32_t>> responses_;
  size_t nextResponse_ = 0;
  // TIS: the response being read out of the FIFO.
  const uint8_t* fifo_ = nullptr;
  uint32_t fifoLength_ = 0;
  uint32_t fifoAt_ = 0;
  bool fifoLoaded_ = false;
  uint16_t tisVid_ = 0, tisDid_ = 0;
  uint8_t tisRid_ = 0, tisAccess_ = 0;
  bool tisAvailable_ = true;
  std::vector<std::pair<Guid, uint64_t>> configTables_;

  const uint8_t* file_ = nullptr;
  uint64_t fileLength_ = 0;
  bool filePresent_ = false;

  std::vector<std::pair<uint32_t, uint64_t>> msrs_;
  std::vector<std::pair<uint64_t, uint32_t>> pci_;
  uint64_t cr4_ = 0;

  std::unordered_set<void*> pool_;

  std::jmp_buf exitJump_;
  bool running_ = false;
};

template <typename Body>
bool MiniPlatform::Guarded(Body&& body) {
  running_ = true;
  if (setjmp(exitJump_) == 0) {
    body();
    running_ = false;
    return true;
  }
  running_ = false;
  return false;
}

// The target's one platform, Reset for the next input.
MiniPlatform& FreshPlatform();

// Fuzz input split into TPM responses: each a little-endian 16-bit length
// and that many bytes (the list ends with the input), as the whole-program
// TPM targets read theirs. The pointers point into data.
std::vector<std::pair<const uint8_t*, uint32_t>> SplitResponses(const uint8_t* data, size_t size);

// Reads fuzz input front to back without copying; past its end every
// number reads as zero and every byte run is empty.
class InputBytes {
 public:
  InputBytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint64_t Take(unsigned width) {
    uint64_t value = 0;
    for (unsigned i = 0; i < width && at_ < size_; ++i) {
      value |= static_cast<uint64_t>(data_[at_++]) << (8 * i);
    }
    return value;
  }
  // Up to count bytes: where they start and how many there are.
  std::pair<const uint8_t*, size_t> TakeBytes(size_t count) {
    if (count > size_ - at_) count = size_ - at_;
    std::pair<const uint8_t*, size_t> bytes{data_ + at_, count};
    at_ += count;
    return bytes;
  }
  size_t Left() const { return size_ - at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace q64::fuzz
