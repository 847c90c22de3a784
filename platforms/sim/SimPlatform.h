// A simulated platform built from a profile. It behaves as firmware and
// hardware do, and records what the program did to it: console output,
// writes, allocations, and reads that no device or memory answers.
#pragma once

#include <csetjmp>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "platform/Platform.h"
#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPci.h"
#include "platforms/sim/SimProcessors.h"
#include "platforms/sim/SimMmio.h"
#include "platforms/sim/SimTpm.h"
#include "platforms/sim/SimFlash.h"
#include "platforms/profile/Transcript.h"

namespace q64::sim {

struct WriteRecord {
  enum class Target { Memory, Msr, Cr4, Pci };
  Target target;
  uint64_t address;  // physical address, MSR index, or PCI compact address
  uint64_t value;
  uint32_t width;    // bytes
  uint64_t processor;
};

struct RunResult {
  enum class Ending {
    Returned,    // the driver returned status
    Exited,      // the application ended through ShellExit(status)
    NotStarted,  // no shell protocol gave an argument vector; status is the image's
  };
  Ending ending;
  uint64_t status;
};

class SimPlatform final : public Platform {
 public:
  explicit SimPlatform(Profile profile);
  ~SimPlatform();
  SimPlatform(const SimPlatform&) = delete;
  SimPlatform& operator=(const SimPlatform&) = delete;

  // Starts the image as the shell would, with args[0] the program's name.
  RunResult Run(const std::vector<std::u16string>& args, const BuildStamp& stamp,
                RunReportSink* sink = nullptr);
  // Runs body as part of the application, so that ShellExit inside it ends
  // the body (Ending::Exited) instead of the process.
  RunResult RunGuarded(const std::function<uint64_t()>& body);

  // ---- what the run did ----
  const std::vector<ConsoleEvent>& ConsoleEvents() const { return console_; }
  void SetConsoleObserver(ConsoleObserver* observer) { observer_ = observer; }
  size_t OutstandingAllocations() const { return allocations_.size(); }
  uint64_t AllocationCount() const { return allocationCount_; }
  const std::vector<WriteRecord>& Writes() const { return writes_; }
  // Things real hardware would not forgive: reads of memory no region
  // covers, frees of unknown pointers, MP calls on an absent protocol.
  const std::vector<std::string>& Faults() const { return faults_; }
  uint64_t UncoveredReads() const { return uncoveredReads_; }
  uint64_t SimulatedMicroseconds() const { return stalledMicroseconds_; }
  // Process-wide tallies over every simulated platform: faults recorded,
  // and whole runs (Run) that ended with pool memory still allocated. The
  // unit tests check them around each test.
  static uint64_t FaultsEverywhere();
  static std::string LastFaultEverywhere();
  static uint64_t RunsLeavingPool();
  uint64_t StallCount() const { return stallCount_; }
  SimTpm& Tpm() { return *tpm_; }
  bool PageBreakOn() const { return pageBreakOn_; }
  uint64_t CurrentProcessor() const { return processors_.Current(); }
  const Profile& profile() const { return profile_; }
  // On a capture: the fact the run needed and the capture lacks, which
  // stopped it (empty when none did).
  const std::string& MissingFact() const { return missingFact_; }

  // ---- Platform ----
  void ShellExit(uint32_t status) override;
  void ShellEnablePageBreak() override;
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override;
  void* AllocateBuffer(uint64_t size) override;
  void FreeBuffer(void* buffer) override;
  void ConsoleWrite(const char16_t* text, size_t length) override;
  bool LocateTextOutput() override;
  bool Available(Facility facility) override;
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
  uint64_t Cr4Read() override;
  void Cr4Write(uint64_t value) override;
  uint32_t GetsecLeaf(uint32_t leaf) override;
  void CpuPause() override;
  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                           uint32_t reg) override;
  void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint32_t value) override;

 private:
  bool MpPresent(MpProtocol protocol) const;
  // The byte at address, or false when no region covers it.
  bool ReadByte(uint64_t address, uint8_t* value) const;
  uint64_t ReadLittleEndian(uint64_t address, uint32_t width);
  void WriteMemory(uint64_t address, uint64_t value, uint32_t width);
  void Fault(const std::string& what);
  // A routine running on another processor may use only MSRs, CPUID, CR4,
  // GETSEC and 8-bit physical reads.
  void NotOnAp(const char* operation);
  void Emit(ConsoleEvent event);
  // A capture answers only what it gives (platforms/sim/SimCapture.cpp).
  // Each Lack... names the fact and ends the run as ShellExit does, so
  // nothing with a destructor may live in the caller's frame.
  void StopForMissingFact();
  void LackMemory(uint64_t address, uint64_t length);
  void LackFile(const char16_t* name);
  void LackMsr(uint32_t index);
  void LackLeaf(uint32_t leaf, uint32_t subLeaf);
  void LackPci(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg);
  void LackConfigTable(const Guid& guid);
  bool CaptureGivesMsr(uint32_t index) const;
  bool CaptureGivesLeaf(uint32_t leaf, uint32_t subLeaf) const;
  bool CaptureFlashGap(uint64_t address) const;
  bool CaptureGivesFile(const char16_t* name) const;
  bool CaptureGivesConfigTable(const Guid& guid) const;
  void CheckTpmReplay();

  Profile profile_;
  SimPci pci_;
  SimFlash flash_{profile_.Flash};
  std::vector<ConsoleEvent> console_;
  ConsoleObserver* observer_ = nullptr;
  bool textOutputLocated_ = false;
  bool pageBreakOn_ = false;

  std::map<void*, uint64_t> allocations_;
  uint64_t allocationCount_ = 0;
  uint64_t poolInUse_ = 0;

  std::vector<WriteRecord> writes_;
  std::vector<std::string> faults_;
  uint64_t uncoveredReads_ = 0;
  uint64_t stalledMicroseconds_ = 0;
  uint64_t stallCount_ = 0;

  // Memory-mapped devices answer in their ranges instead of memory.
  std::unique_ptr<SimTpm> tpm_;
  MmioBus mmio_;

  SimProcessors processors_;

  std::jmp_buf exitJump_;
  bool running_ = false;
  uint32_t exitStatus_ = 0;
  std::string missingFact_;
};

}  // namespace q64::sim
