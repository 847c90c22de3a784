/*
 * Logs the processor-related operations as text and passes them on to the simulated platform,
 * whose results come back unchanged except where Signature or Msrs supplies a value. An entry is
 * written before its call is forwarded, so the log shows the order in which calls were made.
 * Routines started on a processor go through Trampoline, which puts their accesses in the same
 * log, after the entry for the run.
 */
#include "support/RecordingPlatform.h"

#include <sstream>

#include "cpu/Processors.h"

namespace q64::test {
namespace {

// Upper-case digits without padding, so 27 becomes "0x1B"; text passed to LogWith has to be
// spelled the same way.
std::string Hex(uint64_t value) {
  std::ostringstream s;
  s << "0x" << std::hex << std::uppercase << value;
  return s.str();
}

const char* Name(MpProtocol protocol) { return protocol == MpProtocol::Pi ? "pi" : "framework"; }

// RunOnProcessor hands the routine the simulated platform; this trampoline
// hands it the recorder instead, so the routine's accesses are logged too.
struct Pending {
  RecordingPlatform* recorder;
  ProcessorRoutine routine;
  void* argument;
};

void Trampoline(Platform&, void* pending) {
  auto* p = static_cast<Pending*>(pending);
  p->routine(*p->recorder, p->argument);
}

}  // namespace

// Matches substrings and keeps log order. A search for "rdmsr 0x1" therefore also returns "rdmsr
// 0x1B".
std::vector<std::string> RecordingPlatform::LogWith(const std::string& text) const {
  std::vector<std::string> out;
  for (const std::string& entry : log_) {
    if (entry.find(text) != std::string::npos) out.push_back(entry);
  }
  return out;
}

// The processor number is asked for at the time of the call, so one log can hold entries of
// several processors.
void RecordingPlatform::Note(const std::string& what) {
  log_.push_back("P" + std::to_string(sim_.CurrentProcessor()) + " " + what);
}

void* RecordingPlatform::AllocateBuffer(uint64_t size) {
  Note("alloc " + std::to_string(size));
  return sim_.AllocateBuffer(size);
}

void RecordingPlatform::FreeBuffer(void* buffer) {
  Note("free");
  sim_.FreeBuffer(buffer);
}

bool RecordingPlatform::MpLocate(MpProtocol protocol) {
  Note(std::string("locate ") + Name(protocol));
  return sim_.MpLocate(protocol);
}

EfiStatus RecordingPlatform::ProcessorCount(MpProtocol protocol, uint64_t* count) {
  Note(std::string("count ") + Name(protocol));
  return sim_.ProcessorCount(protocol, count);
}

EfiStatus RecordingPlatform::CurrentProcessorIndex(MpProtocol protocol, uint64_t* index) {
  Note(std::string("whoami ") + Name(protocol));
  return sim_.CurrentProcessorIndex(protocol, index);
}

EfiStatus RecordingPlatform::RunOnProcessor(MpProtocol protocol, uint64_t n,
                                            ProcessorRoutine routine, void* argument) {
  // The routine is recognized by its function address; one that is neither of these two is still
  // run, but logged as "other".
  const char* what = routine == DescribeProcessor       ? "describe"
                     : routine == QuerySmxCapabilities ? "capabilities"
                                                       : "other";
  Note(std::string("run ") + Name(protocol) + " " + std::to_string(n) + " " + what);
  // This lives on the stack and Trampoline gets a pointer to it, so the routine must have finished
  // before this call returns.
  Pending pending{this, routine, argument};
  return sim_.RunOnProcessor(protocol, n, Trampoline, &pending);
}

uint8_t RecordingPlatform::PhysRead8(uint64_t address) {
  Note("read8 " + Hex(address));
  return sim_.PhysRead8(address);
}

uint32_t RecordingPlatform::PhysRead32(uint64_t address) {
  Note("read32 " + Hex(address));
  return sim_.PhysRead32(address);
}

uint64_t RecordingPlatform::MsrRead(uint32_t index) {
  Note("rdmsr " + Hex(index));
  auto found = Msrs.find(index);
  // An index held in Msrs is answered here and the simulation never sees the read. MsrWrite does
  // not update Msrs, so such an index reads the same after a write.
  return found != Msrs.end() ? found->second : sim_.MsrRead(index);
}

void RecordingPlatform::MsrWrite(uint32_t index, uint64_t value) {
  Note("wrmsr " + Hex(index) + " " + Hex(value));
  sim_.MsrWrite(index, value);
}

CpuidResult RecordingPlatform::CpuidQuery(uint32_t leaf, uint32_t subLeaf) {
  Note("cpuid " + std::to_string(leaf) + "." + std::to_string(subLeaf));
  CpuidResult r = sim_.CpuidQuery(leaf, subLeaf);
  // Replaces EAX for every subleaf of leaf 1; the other registers stay as the simulation gave
  // them.
  if (leaf == 1 && Signature) r.Eax = *Signature;
  return r;
}

uint64_t RecordingPlatform::Cr4Read() {
  Note("rdcr4");
  return sim_.Cr4Read();
}

void RecordingPlatform::Cr4Write(uint64_t value) {
  Note("wrcr4 " + Hex(value));
  sim_.Cr4Write(value);
}

uint32_t RecordingPlatform::GetsecLeaf(uint32_t leaf) {
  Note("getsec " + std::to_string(leaf));
  return sim_.GetsecLeaf(leaf);
}

void RecordingPlatform::CpuPause() {
  Note("pause");
  sim_.CpuPause();
}

}  // namespace q64::test
