// A simulated platform whose calling processor answers CPUID leaf 1 and
// chosen MSRs with given values; everything else goes to the SimPlatform.
#pragma once

#include <map>

#include "platform/Platform.h"
#include "platforms/sim/SimPlatform.h"

namespace q64::test {

// Reads of the two overridden kinds get the same answer whichever processor is running, since
// nothing here looks at the processor number. Each other call is passed on unchanged, so memory,
// PCI, console and TPM state stay in the one simulator.
class ProcessorOverride final : public Platform {
 public:
  // Keeps a reference and owns nothing: the simulator must outlive this object.
  explicit ProcessorOverride(sim::SimPlatform& sim) : sim_(sim) {}

  // Replaces EAX even when left at 0, so set it before the code under test runs if that code looks
  // at the signature.
  uint32_t Signature = 0;             // CPUID leaf 1 EAX
  std::map<uint32_t, uint64_t> Msrs;  // others read as the SimPlatform's

  CpuidResult CpuidQuery(uint32_t leaf, uint32_t subLeaf) override {
    CpuidResult r = sim_.CpuidQuery(leaf, subLeaf);
    // EBX, ECX and EDX stay the simulator's, so feature flags still come from its profile.
    if (leaf == 1) r.Eax = Signature;
    return r;
  }
  uint64_t MsrRead(uint32_t index) override {
    // find leaves the map as it is; indexing with [] would add a 0 for an unknown MSR and hide the
    // simulator's value from then on.
    auto found = Msrs.find(index);
    return found != Msrs.end() ? found->second : sim_.MsrRead(index);
  }

  void ShellExit(uint32_t status) override { sim_.ShellExit(status); }
  void ShellEnablePageBreak() override { sim_.ShellEnablePageBreak(); }
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override {
    return sim_.FileReadAll(name, data, size);
  }
  // Buffers come from the simulator's pool, so its count of outstanding allocations includes those
  // made through this object.
  void* AllocateBuffer(uint64_t size) override { return sim_.AllocateBuffer(size); }
  void FreeBuffer(void* buffer) override { sim_.FreeBuffer(buffer); }
  void ConsoleWrite(const char16_t* text, size_t length) override {
    sim_.ConsoleWrite(text, length);
  }
  bool LocateTextOutput() override { return sim_.LocateTextOutput(); }
  void ConsoleSetAttribute(uint32_t attribute) override { sim_.ConsoleSetAttribute(attribute); }
  bool MpLocate(MpProtocol protocol) override { return sim_.MpLocate(protocol); }
  EfiStatus ProcessorCount(MpProtocol protocol, uint64_t* count) override {
    return sim_.ProcessorCount(protocol, count);
  }
  EfiStatus CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) override {
    return sim_.CurrentProcessorIndex(protocol, index);
  }
  EfiStatus RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                           void* argument) override {
    // The routine gets its argument unchanged. Whether its reads see the overrides depends on the
    // Platform the routine itself calls.
    return sim_.RunOnProcessor(protocol, n, routine, argument);
  }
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
  uint8_t PhysRead8(uint64_t address) override { return sim_.PhysRead8(address); }
  uint16_t PhysRead16(uint64_t address) override { return sim_.PhysRead16(address); }
  uint32_t PhysRead32(uint64_t address) override { return sim_.PhysRead32(address); }
  uint64_t PhysRead64(uint64_t address) override { return sim_.PhysRead64(address); }
  void PhysReadBlock(uint64_t address, void* destination, uint64_t length) override {
    sim_.PhysReadBlock(address, destination, length);
  }
  void PhysWrite8(uint64_t address, uint8_t value) override { sim_.PhysWrite8(address, value); }
  void PhysWrite32(uint64_t address, uint32_t value) override { sim_.PhysWrite32(address, value); }
  // A write goes to the simulator and does not update Msrs, so an MSR listed there keeps reading
  // as its given value afterwards.
  void MsrWrite(uint32_t index, uint64_t value) override { sim_.MsrWrite(index, value); }
  uint64_t Cr4Read() override { return sim_.Cr4Read(); }
  void Cr4Write(uint64_t value) override { sim_.Cr4Write(value); }
  uint32_t GetsecLeaf(uint32_t leaf) override { return sim_.GetsecLeaf(leaf); }
  void CpuPause() override { sim_.CpuPause(); }
  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                           uint32_t reg) override {
    return sim_.PciConfigRead32(bus, device, function, reg);
  }
  void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint32_t value) override {
    sim_.PciConfigWrite32(bus, device, function, reg, value);
  }

 private:
  sim::SimPlatform& sim_;
};

}  // namespace q64::test
