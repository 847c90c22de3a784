// A platform that forwards every operation to another platform (the
// firmware, or a simulated platform) and keeps each fact the run read, so
// that the facts can be written out as a platform profile (CaptureWriter.h)
// and the run replayed on the host program.
//
// It follows the core's rules: it runs inside the firmware program, takes
// memory only from the CaptureMemory it is given and never allocates while
// a routine runs on another processor.
#pragma once

#include <cstdint>

#include "platform/Platform.h"
#include "platforms/record/CaptureStore.h"

namespace q64::record {

// MSRs kept per processor; the program reads about twenty.
inline constexpr uint32_t kMsrSlots = 64;
// Physical reads of one routine on another processor, kept until it returns.
inline constexpr uint32_t kApReadSlots = 64;
inline constexpr uint32_t kConfigTableSlots = 16;
// Processor numbers beyond this are not recorded (firmware counts are
// untrusted).
inline constexpr uint64_t kMaxRecordedProcessors = 0x10000;

inline constexpr uint64_t kTisBase = 0xFED40000;
inline constexpr uint64_t kTisSize = 0x5000;

struct MsrFact {
  uint32_t Index;
  uint64_t Value;
};

// What one logical processor answered. Each value is the first one read.
struct ProcessorFacts {
  bool Seen;
  uint32_t MsrCount;
  MsrFact Msrs[kMsrSlots];
  bool Leaf1Known;
  CpuidResult Leaf1;
  bool Leaf7Known;
  CpuidResult Leaf7;
  bool Cr4Known;
  uint64_t Cr4;
  bool GetsecKnown;
  uint32_t GetsecCapabilities;
  bool ApicIdKnown;
  uint32_t ApicId;
  // IA32_BIOS_SIGN_ID before and after the microcode revision was requested
  // (0 written to it, then CPUID leaf 1).
  bool BiosSignIdKnown;
  uint64_t BiosSignId;
  bool MicrocodeKnown;
  uint64_t Microcode;
  bool RevisionRequested;
  bool RevisionLoaded;
  // Routines started on it, and the first refusal.
  uint64_t Runs;
  bool RunErrorKnown;
  EfiStatus RunError;
  uint64_t RunErrorAfter;
};

enum class PciFactKind : uint8_t { Register, WindowData };

struct PciFact {
  uint32_t Bus, Device, Function;
  PciFactKind Kind;
  uint32_t Key;  // register offset, or window index
  uint32_t Value;
};

// A function whose index register (0xE4) the program wrote: an index/data
// window.
struct PciWindow {
  uint32_t Bus, Device, Function;
  bool InitialKnown;
  uint32_t Initial;  // what the index register read before the first write
  uint32_t Index;    // the index last written
};

struct MemoryExtent {
  uint64_t Base;
  uint64_t Length;
  uint8_t* Bytes;
};

enum class TpmPath : uint8_t { Tis, Tcg, Tcg2 };

struct TpmExchangeFact {
  TpmPath Path;
  EfiStatus Status;  // firmware paths
  uint64_t CommandOffset, CommandLength;
  uint64_t ResponseOffset, ResponseLength;
};

struct FileFact {
  uint64_t NameOffset, NameLength;  // UCS-2 units in the byte pool, two bytes each
  FileReadStatus Status;
  uint64_t DataOffset, DataLength;
};

// One argument of the command line the run was started with, UCS-2 units
// in the byte pool, two bytes each.
struct ArgumentFact {
  uint64_t Offset, Length;
};

struct ConfigTableFact {
  Guid VendorGuid;
  bool Found;
  uint64_t Address;
};

struct TisFacts {
  bool AccessKnown;
  uint8_t Access;
  bool VidKnown, DidKnown, RidKnown;
  uint16_t Vid, Did;
  uint8_t Rid;
  // STS as first read before any command byte went into the FIFO; a
  // capture keeps it only for a device that never took one.
  bool StsKnown;
  uint32_t Sts;
  bool Open;  // the last exchange is still being written or read
  bool Sent;  // tpmGo written for it
};

struct MpFacts {
  bool LocateKnown[2];
  bool Located[2];
  bool CountKnown[2];
  uint64_t Count[2];
  bool IlpKnown;
  uint64_t Ilp;
};

class Recorder final : public Platform {
 public:
  Recorder(Platform& inner, CaptureMemory& memory);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Called once, before the application ends (by returning or through
  // ShellExit), so that the capture can be saved while the platform still
  // runs.
  using FinishHook = void (*)(Recorder& recorder, void* context);
  void SetFinishHook(FinishHook hook, void* context);
  void Finish();
  // Gives back the memory of every fact kept (after the capture was
  // written; the application may end without returning here).
  void ReleaseFacts();

  // Keeps the arguments the program is started with (without the program's
  // own name, and without the options that ask for the capture or a
  // report), so that the capture is replayed with the same command line.
  void KeepArguments(uint64_t count, const char16_t* const* arguments);

  // False when a fact could not be kept (no memory, too many of a kind): a
  // replay of the capture may then need a fact it lacks.
  bool Complete() const { return complete_; }

  // ---- the facts ----
  const ProcessorFacts& Bsp() const { return bsp_; }
  const PoolArray<ProcessorFacts>& Aps() const { return aps_; }
  const PoolArray<PciFact>& Pci() const { return pci_; }
  const PoolArray<PciWindow>& PciWindows() const { return windows_; }
  const PoolArray<MemoryExtent>& Memory() const { return extents_; }
  const PoolArray<TpmExchangeFact>& TpmExchanges() const { return exchanges_; }
  const PoolArray<FileFact>& Files() const { return files_; }
  // Whether KeepArguments kept the whole command line, and its arguments.
  bool ArgumentsKept() const { return argumentsKept_; }
  const PoolArray<ArgumentFact>& Arguments() const { return arguments_; }
  const PoolArray<uint8_t>& Bytes() const { return bytes_; }
  const ConfigTableFact* ConfigTables() const { return config_; }
  uint32_t ConfigTableCount() const { return configCount_; }
  const TisFacts& Tis() const { return tis_; }
  const MpFacts& Mp() const { return mp_; }
  bool TextOutputKnown() const { return textOutputKnown_; }
  bool TextOutput() const { return textOutput_; }
  bool TcgLocated() const { return tcgLocated_; }
  bool Tcg2Located() const { return tcg2Located_; }
  // Bit (1 << Facility) for each facility the platform said it cannot reach.
  uint32_t UnavailableMask() const { return unavailableMask_; }

  // ---- Platform ----
  void ShellExit(uint32_t status) override;
  void ShellEnablePageBreak() override;
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override;
  void* AllocateBuffer(uint64_t size) override;
  void FreeBuffer(void* buffer) override;
  void ConsoleWrite(const char16_t* text, size_t length) override;
  bool LocateTextOutput() override;
  void ConsoleSetAttribute(uint32_t attribute) override;
  bool MpLocate(MpProtocol protocol) override;
  EfiStatus ProcessorCount(MpProtocol protocol, uint64_t* count) override;
  EfiStatus CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) override;
  EfiStatus RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                           void* argument) override;
  bool TcgLocate() override;
  EfiStatus TcgPassThrough(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                           uint32_t responseSize) override;
  bool Tcg2Locate() override;
  EfiStatus Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                              uint32_t responseSize) override;
  bool ConfigTableFind(const Guid& guid, uint64_t* address) override;
  void StallMicroseconds(uint64_t microseconds) override;
  uint8_t PhysRead8(uint64_t address) override;
  uint16_t PhysRead16(uint64_t address) override;
  uint32_t PhysRead32(uint64_t address) override;
  uint64_t PhysRead64(uint64_t address) override;
  void PhysReadBlock(uint64_t address, void* destination, uint64_t length) override;
  void PhysWrite8(uint64_t address, uint8_t value) override;
  void PhysWrite32(uint64_t address, uint32_t value) override;
  uint64_t MsrRead(uint32_t index) override;
  void MsrWrite(uint32_t index, uint64_t value) override;
  CpuidResult CpuidQuery(uint32_t leaf, uint32_t subLeaf) override;
  bool Available(Facility facility) override;
  uint64_t Cr4Read() override;
  void Cr4Write(uint64_t value) override;
  uint32_t GetsecLeaf(uint32_t leaf) override;
  void CpuPause() override;
  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                           uint32_t reg) override;
  void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint32_t value) override;

 private:
  friend struct RoutineCall;
  ProcessorFacts& Current();
  void RecordRead(uint64_t address, uint64_t value, uint32_t width);
  void RecordBytes(uint64_t address, const uint8_t* bytes, uint64_t length);
  void MergeExtent(uint64_t address, const uint8_t* bytes, uint64_t length);
  bool ApicRead(uint64_t address, uint32_t width, uint64_t value);
  void TisRead(uint64_t offset, uint64_t value, uint32_t width);
  void TisWrite(uint64_t offset, uint64_t value, uint32_t width);
  void RecordExchange(TpmPath path, const uint8_t* command, uint32_t commandSize,
                      const uint8_t* response, uint32_t responseSize, EfiStatus status);
  bool KeepBytes(const void* bytes, uint64_t length, uint64_t* offset);
  void FlushApReads();
  void Lost() { complete_ = false; }

  Platform& inner_;
  CaptureMemory& memory_;
  bool complete_ = true;
  bool finished_ = false;
  FinishHook hook_ = nullptr;
  void* hookContext_ = nullptr;

  ProcessorFacts bsp_{};
  PoolArray<ProcessorFacts> aps_;
  bool onAp_ = false;
  uint64_t apNumber_ = 0;
  uint32_t apReadCount_ = 0;
  struct ApRead {
    uint64_t Address;
    uint8_t Value;
  } apReads_[kApReadSlots]{};

  PoolArray<PciFact> pci_;
  PoolArray<PciWindow> windows_;
  PoolArray<MemoryExtent> extents_;
  PoolArray<TpmExchangeFact> exchanges_;
  PoolArray<FileFact> files_;
  PoolArray<ArgumentFact> arguments_;
  bool argumentsKept_ = false;
  PoolArray<uint8_t> bytes_;
  ConfigTableFact config_[kConfigTableSlots]{};
  uint32_t configCount_ = 0;
  TisFacts tis_{};
  MpFacts mp_{};
  bool textOutputKnown_ = false;
  bool textOutput_ = false;
  bool tcgLocated_ = false;
  bool tcg2Located_ = false;
  uint32_t unavailableMask_ = 0;
};

}  // namespace q64::record
