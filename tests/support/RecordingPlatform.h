// A Platform that forwards every operation to a simulated platform and keeps
// a log of the processor-related ones, each tagged with the processor that
// made it, so tests can assert the exact order of accesses. It can also
// answer CPUID leaf 1 EAX and chosen MSRs with given values, for checks that
// depend on a processor signature the profile does not describe.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platforms/sim/SimPlatform.h"

namespace q64::test {

class RecordingPlatform final : public Platform {
 public:
  explicit RecordingPlatform(sim::SimPlatform& sim) : sim_(sim) {}

  std::optional<uint32_t> Signature;  // CPUID leaf 1 EAX, when set
  std::map<uint32_t, uint64_t> Msrs;  // others read as the SimPlatform's

  // Entries such as "P0 rdmsr 0x1B", "P0 run pi 2 describe", "P0 pause".
  const std::vector<std::string>& Log() const { return log_; }
  // Only the entries that contain text.
  std::vector<std::string> LogWith(const std::string& text) const;

  void ShellExit(uint32_t status) override { sim_.ShellExit(status); }
  void ShellEnablePageBreak() override { sim_.ShellEnablePageBreak(); }
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override {
    return sim_.FileReadAll(name, data, size);
  }
  void* AllocateBuffer(uint64_t size) override;
  void FreeBuffer(void* buffer) override;
  void ConsoleWrite(const char16_t* text, size_t length) override {
    sim_.ConsoleWrite(text, length);
  }
  bool LocateTextOutput() override { return sim_.LocateTextOutput(); }
  void ConsoleSetAttribute(uint32_t attribute) override { sim_.ConsoleSetAttribute(attribute); }
  bool MpLocate(MpProtocol protocol) override;
  EfiStatus ProcessorCount(MpProtocol protocol, uint64_t* count) override;
  EfiStatus CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) override;
  EfiStatus RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                           void* argument) override;
  bool TcgLocate() override { return sim_.TcgLocate(); }
  EfiStatus TcgPassThrough(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                           uint32_t responseSize) override {
    return sim_.TcgPassThrough(command, commandSize, response, responseSize);
  }
  bool Tcg2Locate() override { return sim_.Tcg2Locate(); }
  EfiStatus Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize, uint8_t* response,
                              uint32_t responseSize) override {
    return sim_.Tcg2SubmitCommand(command, commandSize, response, responseSize);
  }
  bool ConfigTableFind(const Guid& guid, uint64_t* address) override {
    return sim_.ConfigTableFind(guid, address);
  }
  void StallMicroseconds(uint64_t microseconds) override { sim_.StallMicroseconds(microseconds); }
  bool Available(Facility facility) override { return sim_.Available(facility); }
  uint8_t PhysRead8(uint64_t address) override;
  uint16_t PhysRead16(uint64_t address) override { return sim_.PhysRead16(address); }
  uint32_t PhysRead32(uint64_t address) override;
  uint64_t PhysRead64(uint64_t address) override { return sim_.PhysRead64(address); }
  void PhysReadBlock(uint64_t address, void* destination, uint64_t length) override {
    sim_.PhysReadBlock(address, destination, length);
  }
  void PhysWrite8(uint64_t address, uint8_t value) override { sim_.PhysWrite8(address, value); }
  void PhysWrite32(uint64_t address, uint32_t value) override { sim_.PhysWrite32(address, value); }
  uint64_t MsrRead(uint32_t index) override;
  void MsrWrite(uint32_t index, uint64_t value) override;
  CpuidResult CpuidQuery(uint32_t leaf, uint32_t subLeaf) override;
  uint64_t Cr4Read() override;
  void Cr4Write(uint64_t value) override;
  uint32_t GetsecLeaf(uint32_t leaf) override;
  void CpuPause() override;
  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                           uint32_t reg) override {
    return sim_.PciConfigRead32(bus, device, function, reg);
  }
  void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint32_t value) override {
    sim_.PciConfigWrite32(bus, device, function, reg, value);
  }

 private:
  void Note(const std::string& what);

  sim::SimPlatform& sim_;
  std::vector<std::string> log_;
};

}  // namespace q64::test
