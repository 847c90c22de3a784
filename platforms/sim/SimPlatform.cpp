#include "platforms/sim/SimPlatform.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

namespace q64::sim {
namespace {

constexpr size_t kMaxFaultsKept = 64;
// Every PC has memory below 1 MiB (conventional memory with the BIOS data
// area and the EBDA, the BIOS read-only area at 0xE0000) and the 64 KiB
// above it, where the first KiB of an EBDA at the highest segment ends.
// What no region of the profile covers there reads as zero.
constexpr uint64_t kLowMemoryEnd = 0x110000;
// Allocations larger than this fail as firmware pool would.
constexpr uint64_t kMaxAllocation = 1ull << 30;

// Shared by every platform in the process, unlike the members, so the counters are atomic and
// lastFault is touched only under lastFaultLock.
std::atomic<uint64_t> faultsEverywhere{0};
std::atomic<uint64_t> runsLeavingPool{0};
std::mutex lastFaultLock;
std::string lastFault;

std::string Hex(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

}  // namespace

// pci_ and processors_ are built from profile_, as the parameter has been moved from. The sort has
// to come before any access, because the region lookups are binary searches by base. The bus keeps
// a bare pointer into tpm_, so tpm_ must not be replaced while the bus is in use.
SimPlatform::SimPlatform(Profile profile)
    : profile_(std::move(profile)), pci_(profile_.Pci), processors_(profile_.Processors) {
  std::sort(profile_.Memory.begin(), profile_.Memory.end(),
            [](const MemoryRegion& a, const MemoryRegion& b) { return a.Base < b.Base; });
  tpm_ = std::make_unique<SimTpm>(profile_.Tpm);
  mmio_.Attach(&tpm_->Tis());
}

SimPlatform::~SimPlatform() {
  // Frees what the program left allocated, as a run ended by a jump may not reach its own
  // FreeBuffer calls.
  for (auto& [pointer, size] : allocations_) std::free(pointer);
}

RunResult SimPlatform::Run(const std::vector<std::u16string>& args, const BuildStamp& stamp,
                           RunReportSink* sink) {
  // The entry glue takes the argument vector from the Shell Parameters
  // protocol, else from the older shell interface; without either the image
  // fails to start.
  if (!profile_.ShellParameters && !profile_.ShellInterface) {
    return RunResult{RunResult::Ending::NotStarted, kEfiNotFound};
  }
  std::vector<const char16_t*> argv;
  for (const std::u16string& arg : args) argv.push_back(arg.c_str());
  // The list ends in a null pointer that the count leaves out: two arguments give a count of 2 and
  // three pointers.
  argv.push_back(nullptr);

  // argv lives outside RunGuarded, so it is still destroyed after a jump out of DriverMain; its
  // pointers refer to the caller's strings.
  RunResult result = RunGuarded([&] { return DriverMain(*this, args.size(), argv.data(), stamp, sink); });
  // A replay the platform stopped for a fact its capture lacks never came
  // to the program's own end.
  if (!allocations_.empty() && missingFact_.empty()) {
    runsLeavingPool.fetch_add(1, std::memory_order_relaxed);
  }
  return result;
}

uint64_t SimPlatform::FaultsEverywhere() { return faultsEverywhere.load(std::memory_order_relaxed); }
uint64_t SimPlatform::RunsLeavingPool() { return runsLeavingPool.load(std::memory_order_relaxed); }
std::string SimPlatform::LastFaultEverywhere() {
  std::lock_guard<std::mutex> hold(lastFaultLock);
  return lastFault;
}

// setjmp returns 0 the first time and the body runs; ShellExit and StopForMissingFact come back
// here a second time with 1, and the status is then taken from exitStatus_.
RunResult SimPlatform::RunGuarded(const std::function<uint64_t()>& body) {
  // Nothing with a destructor may live between here and ShellExit's jump;
  // the core has none.
  running_ = true;
  volatile uint64_t result = 0;
  volatile bool exited = false;
  if (setjmp(exitJump_) == 0) {
    result = body();
  } else {
    exited = true;
    result = exitStatus_;
  }
  // From here on exitJump_ refers to a frame about to end, so ShellExit and StopForMissingFact
  // must see false and not jump.
  running_ = false;
  return RunResult{exited ? RunResult::Ending::Exited : RunResult::Ending::Returned, result};
}

// Only notes the fault; the caller carries on. After 70 faults on one platform, faults_ holds the
// first 64, while the shared counter has gone up for all 70.
void SimPlatform::Fault(const std::string& what) {
  faultsEverywhere.fetch_add(1, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> hold(lastFaultLock);
    lastFault = what;
  }
  if (faults_.size() < kMaxFaultsKept) faults_.push_back(what);
}

// Records the misuse and returns, so the operation is still carried out.
void SimPlatform::NotOnAp(const char* operation) {
  if (processors_.OnAp()) {
    Fault(std::string(operation) + " in a routine running on processor " +
          std::to_string(processors_.Current()));
  }
}

// The observer gets each piece of text as it comes, before joining. A page break goes only to the
// transcript, where it also keeps the text before and after it apart.
void SimPlatform::Emit(ConsoleEvent event) {
  if (observer_ != nullptr) {
    if (event.kind == ConsoleEvent::Kind::Text) observer_->OnText(event.text);
    if (event.kind == ConsoleEvent::Kind::Attribute) observer_->OnAttribute(event.attribute);
  }
  // Adjacent text joins, so a transcript does not depend on how the
  // program split its print calls.
  if (event.kind == ConsoleEvent::Kind::Text && !console_.empty() &&
      console_.back().kind == ConsoleEvent::Kind::Text) {
    console_.back().text += event.text;
    return;
  }
  console_.push_back(std::move(event));
}

// ---- Firmware and shell ----

void SimPlatform::ShellExit(uint32_t status) {
  // RunGuarded reads the status after the jump, so it has to be stored first. During a run this
  // does not return.
  exitStatus_ = status;
  if (running_) std::longjmp(exitJump_, 1);
  Fault("ShellExit outside a run");
}

void SimPlatform::ShellEnablePageBreak() {
  if (profile_.PageBreak == PageBreakProtocol::None) return;
  pageBreakOn_ = true;
  Emit(ConsoleEvent{ConsoleEvent::Kind::PageBreak, {}, 0});
}

// On success the buffer belongs to the caller, who must give it to FreeBuffer; on any other status
// *data stays null.
FileReadStatus SimPlatform::FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) {
  *data = nullptr;
  *size = 0;
  // Done before any string is built here, since LackFile may jump past destructors.
  if (profile_.Capture && !CaptureGivesFile(name)) LackFile(name);
  std::u16string wanted = name != nullptr ? std::u16string(name) : std::u16string();
  auto file = std::find_if(profile_.Files.begin(), profile_.Files.end(),
                           [&](const ShellFile& f) { return f.Name == wanted; });
  if (file == profile_.Files.end() || file->OpenFails) return FileReadStatus::CannotOpen;
  uint64_t length = file->Data.size();
  auto* buffer = static_cast<uint8_t*>(AllocateBuffer(length));
  if (buffer == nullptr) return FileReadStatus::NoMemory;
  // The test keeps the subtraction from going below zero: for 10 bytes, ShortBy 3 delivers 7 and
  // ShortBy 12 delivers 0, and both end as a read error.
  uint64_t delivered = file->ShortBy >= length ? 0 : length - file->ShortBy;
  std::memcpy(buffer, file->Data.data(), delivered);
  if (file->ReadFails || delivered != length) {
    FreeBuffer(buffer);
    return FileReadStatus::ReadError;
  }
  *data = buffer;
  *size = length;
  return FileReadStatus::Ok;
}

void* SimPlatform::AllocateBuffer(uint64_t size) {
  NotOnAp("AllocateBuffer");
  // Counts requests from 1, failed ones included, so a 3 in FailAllocations fails the third call;
  // file buffers count too.
  uint64_t ordinal = ++allocationCount_;
  if (std::find(profile_.FailAllocations.begin(), profile_.FailAllocations.end(), ordinal) !=
      profile_.FailAllocations.end()) {
    return nullptr;
  }
  if (size > kMaxAllocation) return nullptr;
  // The size cap above keeps this sum from wrapping. With a limit of 100 and 60 in use, 40 more
  // fit and 41 do not.
  if (profile_.PoolLimit && poolInUse_ + size > *profile_.PoolLimit) return nullptr;
  // A zero-byte request still yields a distinct pointer, as pool does.
  void* pointer = std::calloc(1, size == 0 ? 1 : size);
  if (pointer == nullptr) return nullptr;
  allocations_[pointer] = size;
  poolInUse_ += size;
  return pointer;
}

void SimPlatform::FreeBuffer(void* buffer) {
  NotOnAp("FreeBuffer");
  auto found = allocations_.find(buffer);
  // Null ends here too, as it is never entered in allocations_.
  if (found == allocations_.end()) {
    Fault("FreeBuffer of a pointer that AllocateBuffer did not return");
    return;
  }
  poolInUse_ -= found->second;
  allocations_.erase(found);
  std::free(buffer);
}

void SimPlatform::ConsoleWrite(const char16_t* text, size_t length) {
  NotOnAp("ConsoleWrite");
  if (length == 0) return;
  Emit(ConsoleEvent{ConsoleEvent::Kind::Text, std::u16string(text, length), 0});
}

bool SimPlatform::Available(Facility facility) {
  // A capture of format 1 was made before the program read the facts only
  // its JSON report uses, one of format 2 before it read the second
  // error-status register.
  if ((facility == Facility::Smbios || facility == Facility::TsegEnd) && profile_.Capture &&
      profile_.Format < 2) {
    return false;
  }
  if (facility == Facility::ErrorStatus2 && profile_.Capture && profile_.Format < 3) return false;
  return (profile_.UnavailableMask & (1u << static_cast<uint32_t>(facility))) == 0;
}

bool SimPlatform::LocateTextOutput() {
  textOutputLocated_ = profile_.TextOutput;
  return textOutputLocated_;
}

void SimPlatform::ConsoleSetAttribute(uint32_t attribute) {
  // Dropped until LocateTextOutput has succeeded, so the order of the two calls matters.
  if (!textOutputLocated_) return;
  Emit(ConsoleEvent{ConsoleEvent::Kind::Attribute, {}, attribute});
}

bool SimPlatform::MpPresent(MpProtocol protocol) const {
  switch (profile_.Mp) {
    case MpServices::Both:
      return true;
    case MpServices::Pi:
      return protocol == MpProtocol::Pi;
    case MpServices::Framework:
      return protocol == MpProtocol::Framework;
    case MpServices::None:
      return false;
  }
  return false;
}

bool SimPlatform::MpLocate(MpProtocol protocol) { return MpPresent(protocol); }

EfiStatus SimPlatform::ProcessorCount(MpProtocol protocol, uint64_t* count) {
  if (!MpPresent(protocol)) {
    Fault("ProcessorCount on an MP protocol the platform lacks");
    return kEfiUnsupported;
  }
  *count = processors_.ReportedCount(protocol);
  return kEfiSuccess;
}

EfiStatus SimPlatform::CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) {
  if (!MpPresent(protocol)) {
    Fault("CurrentProcessorIndex on an MP protocol the platform lacks");
    return kEfiUnsupported;
  }
  *index = processors_.Current();
  return kEfiSuccess;
}

EfiStatus SimPlatform::RunOnProcessor(MpProtocol protocol, uint64_t n, ProcessorRoutine routine,
                                      void* argument) {
  if (!MpPresent(protocol)) {
    Fault("RunOnProcessor on an MP protocol the platform lacks");
    return kEfiUnsupported;
  }
  NotOnAp("RunOnProcessor");
  EfiStatus status = processors_.CheckStartup(n);
  if (status != kEfiSuccess) return status;
  processors_.RunAs(n, [&] { routine(*this, argument); });
  return kEfiSuccess;
}

bool SimPlatform::TcgLocate() { return tpm_->TcgLocate(); }

EfiStatus SimPlatform::TcgPassThrough(const uint8_t* command, uint32_t commandSize,
                                      uint8_t* response, uint32_t responseSize) {
  if (!tpm_->TcgLocate()) {
    Fault("TcgPassThrough without a TCG protocol");
    return kEfiUnsupported;
  }
  EfiStatus status =
      tpm_->Submit(TpmCommandRecord::Path::Tcg, command, commandSize, response, responseSize);
  // The chip keeps a note of what it lacks, so the replay is stopped here, before the program can
  // use the response.
  if (profile_.Capture) CheckTpmReplay();
  return status;
}

bool SimPlatform::Tcg2Locate() { return tpm_->Tcg2Locate(); }

EfiStatus SimPlatform::Tcg2SubmitCommand(const uint8_t* command, uint32_t commandSize,
                                         uint8_t* response, uint32_t responseSize) {
  if (!tpm_->Tcg2Locate()) {
    Fault("Tcg2SubmitCommand without a TCG2 protocol");
    return kEfiUnsupported;
  }
  EfiStatus status =
      tpm_->Submit(TpmCommandRecord::Path::Tcg2, command, commandSize, response, responseSize);
  if (profile_.Capture) CheckTpmReplay();
  return status;
}

bool SimPlatform::ConfigTableFind(const Guid& guid, uint64_t* address) {
  // Stops only for a table the capture says nothing about; one it lists as absent goes on to the
  // loop and is not found.
  if (profile_.Capture && !CaptureGivesConfigTable(guid)) LackConfigTable(guid);
  for (const ConfigTableEntry& entry : profile_.ConfigTables) {
    if (entry.VendorGuid == guid) {
      *address = entry.Address;
      return true;
    }
  }
  *address = 0;
  return false;
}

void SimPlatform::StallMicroseconds(uint64_t microseconds) {
  // Only adds up the requested time; nothing waits.
  ++stallCount_;
  stalledMicroseconds_ += microseconds;
}

// ---- Physical memory ----

bool SimPlatform::ReadByte(uint64_t address, uint8_t* value) const {
  // Finds the first region above the address, so the one before it is the only candidate. Regions
  // win over flash, and flash over the zeros of low memory. On false *value is untouched, which
  // ReadLittleEndian relies on for its 0xFF.
  auto after = std::upper_bound(
      profile_.Memory.begin(), profile_.Memory.end(), address,
      [](uint64_t a, const MemoryRegion& region) { return a < region.Base; });
  if (after != profile_.Memory.begin()) {
    const MemoryRegion& region = *(after - 1);
    uint64_t offset = address - region.Base;
    if (offset < region.Bytes.size()) {
      *value = region.Bytes[offset];
      return true;
    }
  }
  // Without this, flash_ would answer the fill byte for an address the capture does not hold.
  if (profile_.Capture && CaptureFlashGap(address)) return false;
  if (flash_.Read(address, value)) return true;
  if (address < kLowMemoryEnd && !profile_.Capture) {
    *value = 0;
    return true;
  }
  return false;
}

// Tries a device, the APIC, one region and bare low memory in that order, and goes byte by byte
// for the rest, such as flash or an access across two regions. Bytes 78 56 34 12 at rising
// addresses read as 0x12345678.
uint64_t SimPlatform::ReadLittleEndian(uint64_t address, uint32_t width) {
  if (width != 1 && width != 4) NotOnAp("A physical read of neither 8 nor 32 bits");
  if (MmioDevice* device = mmio_.Find(address, width)) {
    return device->Read(address - device->Base(), width);
  }
  uint64_t value = 0;
  if (processors_.ApicRead(address, width, &value)) return value;
  // The usual case, an access inside one region, costs one lookup.
  auto after = std::upper_bound(
      profile_.Memory.begin(), profile_.Memory.end(), address,
      [](uint64_t a, const MemoryRegion& region) { return a < region.Base; });
  if (after != profile_.Memory.begin()) {
    const MemoryRegion& region = *(after - 1);
    uint64_t offset = address - region.Base;
    if (offset < region.Bytes.size() && width <= region.Bytes.size() - offset) {
      for (uint32_t i = 0; i < width; ++i) {
        value |= static_cast<uint64_t>(region.Bytes[offset + i]) << (8 * i);
      }
      return value;
    }
  }
  // Or wholly in low memory that no region covers.
  if (!profile_.Capture && address < kLowMemoryEnd && width <= kLowMemoryEnd - address &&
      (after == profile_.Memory.end() || after->Base - address >= width) &&
      (after == profile_.Memory.begin() ||
       address - (after - 1)->Base >= (after - 1)->Bytes.size())) {
    // All the bytes lie below 0x110000 and between the regions on either side. A 4-byte read at
    // 0x10FFFE does not qualify and, with nothing mapped around it, gives 0xFFFF0000 and a fault.
    return 0;
  }
  bool uncovered = false;
  for (uint32_t i = 0; i < width; ++i) {
    uint8_t byte = 0xFF;  // nothing decodes the address: the bus floats high
    if (!ReadByte(address + i, &byte)) uncovered = true;
    value |= static_cast<uint64_t>(byte) << (8 * i);
  }
  if (uncovered) {
    // During a run this does not return; outside one the read is recorded as a fault and the value
    // still handed back.
    if (profile_.Capture) LackMemory(address, width);
    ++uncoveredReads_;
    Fault("read of " + std::to_string(width) + " bytes at " + Hex(address) +
          " that no memory region covers");
  }
  return value;
}

void SimPlatform::WriteMemory(uint64_t address, uint64_t value, uint32_t width) {
  // Recorded before the write is tried, so writes_ also holds those that reach nothing.
  writes_.push_back(WriteRecord{WriteRecord::Target::Memory, address, value, width, processors_.Current()});
  if (MmioDevice* device = mmio_.Find(address, width)) {
    device->Write(address - device->Base(), value, width);
    // The device on the bus is the TPM, so a register write may leave the chip lacking a fact, as
    // a submitted command may.
    if (profile_.Capture) CheckTpmReplay();
    return;
  }
  for (uint32_t i = 0; i < width; ++i) {
    uint64_t at = address + i;
    auto after = std::upper_bound(
        profile_.Memory.begin(), profile_.Memory.end(), at,
        [](uint64_t a, const MemoryRegion& region) { return a < region.Base; });
    if (after == profile_.Memory.begin() || at - (after - 1)->Base >= (after - 1)->Bytes.size()) {
      // The write stops at the first uncovered byte; those before it stay written. Flash and bare
      // low memory count as uncovered here, though they can be read.
      Fault("write at " + Hex(at) + " that no memory region covers");
      return;
    }
    (after - 1)->Bytes[at - (after - 1)->Base] = static_cast<uint8_t>(value >> (8 * i));
  }
}

uint8_t SimPlatform::PhysRead8(uint64_t address) {
  return static_cast<uint8_t>(ReadLittleEndian(address, 1));
}
uint16_t SimPlatform::PhysRead16(uint64_t address) {
  return static_cast<uint16_t>(ReadLittleEndian(address, 2));
}
uint32_t SimPlatform::PhysRead32(uint64_t address) {
  return static_cast<uint32_t>(ReadLittleEndian(address, 4));
}
uint64_t SimPlatform::PhysRead64(uint64_t address) { return ReadLittleEndian(address, 8); }

// An empty block reads nothing. If any byte touches a device, the whole block takes the byte loop,
// so that the device gets its own bytes as one-byte reads.
void SimPlatform::PhysReadBlock(uint64_t address, void* destination, uint64_t length) {
  auto* out = static_cast<uint8_t*>(destination);
  // The usual case, a block inside one memory region or the flash part and
  // clear of every device, is one copy.
  if (length != 0 && mmio_.Touching(address, length) == nullptr) {
    auto after = std::upper_bound(
        profile_.Memory.begin(), profile_.Memory.end(), address,
        [](uint64_t a, const MemoryRegion& region) { return a < region.Base; });
    if (after != profile_.Memory.begin()) {
      const MemoryRegion& region = *(after - 1);
      const uint64_t offset = address - region.Base;
      if (offset < region.Bytes.size() && length <= region.Bytes.size() - offset) {
        std::memcpy(out, region.Bytes.data() + offset, length);
        return;
      }
    }
    // A capture's flash holds only the bytes read; the byte loop below
    // finds the ones it lacks.
    if (!profile_.Capture && flash_.ReadBlock(address, out, length)) return;
  }
  uint64_t missing = 0;
  for (uint64_t i = 0; i < length; ++i) {
    if (MmioDevice* device = mmio_.Find(address + i, 1)) {
      out[i] = static_cast<uint8_t>(device->Read(address + i - device->Base(), 1));
      continue;
    }
    if (!ReadByte(address + i, &out[i])) {
      // ReadByte leaves the byte unset on failure, so the value of an undriven bus goes in here.
      out[i] = 0xFF;
      ++missing;
    }
  }
  if (missing != 0) {
    if (profile_.Capture) LackMemory(address, length);
    ++uncoveredReads_;
    Fault("block read of " + std::to_string(length) + " bytes at " + Hex(address) + " with " +
          std::to_string(missing) + " bytes that no memory region covers");
  }
}

void SimPlatform::PhysWrite8(uint64_t address, uint8_t value) { WriteMemory(address, value, 1); }
void SimPlatform::PhysWrite32(uint64_t address, uint32_t value) {
  WriteMemory(address, value, 4);
}

// ---- Processor (platforms/sim/SimProcessors.cpp) ----

uint64_t SimPlatform::MsrRead(uint32_t index) {
  // Checked before `fault` exists, because the jump in LackMsr would skip its destructor.
  if (profile_.Capture && !CaptureGivesMsr(index)) LackMsr(index);
  std::string fault;
  uint64_t value = processors_.ReadMsr(index, &fault);
  if (!fault.empty()) Fault(fault);
  return value;
}

void SimPlatform::MsrWrite(uint32_t index, uint64_t value) {
  // The MSR number stands in the address field, and the record is made even if the write then
  // faults.
  writes_.push_back(WriteRecord{WriteRecord::Target::Msr, index, value, 8, processors_.Current()});
  std::string fault;
  processors_.WriteMsr(index, value, &fault);
  if (!fault.empty()) Fault(fault);
}

CpuidResult SimPlatform::CpuidQuery(uint32_t leaf, uint32_t subLeaf) {
  if (profile_.Capture && !CaptureGivesLeaf(leaf, subLeaf)) LackLeaf(leaf, subLeaf);
  return processors_.Cpuid(leaf, subLeaf);
}

uint64_t SimPlatform::Cr4Read() { return processors_.Cr4(); }

void SimPlatform::Cr4Write(uint64_t value) {
  writes_.push_back(WriteRecord{WriteRecord::Target::Cr4, 0, value, 8, processors_.Current()});
  processors_.SetCr4(value);
}

uint32_t SimPlatform::GetsecLeaf(uint32_t leaf) {
  std::string fault;
  uint32_t value = processors_.Getsec(leaf, &fault);
  if (!fault.empty()) Fault(fault);
  return value;
}

void SimPlatform::CpuPause() {}

uint32_t SimPlatform::PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function,
                                      uint32_t reg) {
  // Gives is asked before Read, because Read answers 0 or all ones where the capture holds
  // nothing, which would pass for a real value.
  if (profile_.Capture && !pci_.Gives(bus, device, function, reg)) {
    LackPci(bus, device, function, reg);
  }
  return pci_.Read(bus, device, function, reg);
}

void SimPlatform::PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                                   uint32_t value) {
  // Packs the address into one number for the record: bus 0, device 31, function 0, register 0xE4
  // becomes 0xF80E4. pci_ takes the separate numbers and keeps only writes to a feature window's
  // index register, but the others are recorded too.
  uint64_t compact = static_cast<uint64_t>(bus) << 20 | device << 15 | function << 12 | reg;
  writes_.push_back(WriteRecord{WriteRecord::Target::Pci, compact, value, 4, processors_.Current()});
  pci_.Write(bus, device, function, reg, value);
}

}  // namespace q64::sim
