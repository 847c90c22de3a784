// A platform that only keeps console text, for code whose result is the
// lines it prints (the error code decoders): the JSON report takes their
// lines as the register section shows them. Every other operation answers
// as nothing there; the printing code it serves reads no hardware.
#pragma once

#include <cstddef>

#include "platform/Platform.h"

namespace q64 {

// Handed as the Platform to code that prints, then read through Text and Length. Only ConsoleWrite
// changes its state. Nothing resets the text, so a second use of the same object appends to the
// first; the buffer lies inside the object and takes 4096 bytes wherever it is placed.
class TextCapture final : public Platform {
 public:
  static constexpr size_t kCapacity = 2048;

  // Ends in a zero only while fewer than kCapacity units are stored, thanks to the zero fill of
  // text_. A full buffer has no terminator, so read it together with Length.
  const char16_t* Text() const { return text_; }
  size_t Length() const { return length_; }

  // Appends, and silently drops what does not fit: with 2040 units stored, a write of 20 keeps its
  // first 8.
  void ConsoleWrite(const char16_t* text, size_t length) override {
    for (size_t i = 0; i < length && length_ < kCapacity; ++i) text_[length_++] = text[i];
  }
  void ConsoleSetAttribute(uint32_t) override {}
  bool LocateTextOutput() override { return false; }

  void ShellExit(uint32_t) override {}
  void ShellEnablePageBreak() override {}
  // Clears both outputs as well as failing, so the caller is not left with an unset pointer or
  // size.
  FileReadStatus FileReadAll(const char16_t*, uint8_t** data, uint64_t* size) override {
    *data = nullptr;
    *size = 0;
    return FileReadStatus::CannotOpen;
  }
  void* AllocateBuffer(uint64_t) override { return nullptr; }
  void FreeBuffer(void*) override {}
  bool MpLocate(MpProtocol) override { return false; }
  // The output behind the pointer is not written; the status alone tells the caller that there is
  // no number.
  EfiStatus ProcessorCount(MpProtocol, uint64_t*) override { return kEfiUnsupported; }
  EfiStatus CurrentProcessorIndex(MpProtocol, uint64_t*) override { return kEfiUnsupported; }
  EfiStatus RunOnProcessor(MpProtocol, uint64_t, ProcessorRoutine, void*) override {
    return kEfiUnsupported;
  }
  bool TcgLocate() override { return false; }
  EfiStatus TcgPassThrough(const uint8_t*, uint32_t, uint8_t*, uint32_t) override {
    return kEfiUnsupported;
  }
  bool Tcg2Locate() override { return false; }
  EfiStatus Tcg2SubmitCommand(const uint8_t*, uint32_t, uint8_t*, uint32_t) override {
    return kEfiUnsupported;
  }
  bool ConfigTableFind(const Guid&, uint64_t*) override { return false; }
  void StallMicroseconds(uint64_t) override {}
  uint8_t PhysRead8(uint64_t) override { return 0; }
  uint16_t PhysRead16(uint64_t) override { return 0; }
  uint32_t PhysRead32(uint64_t) override { return 0; }
  uint64_t PhysRead64(uint64_t) override { return 0; }
  // Unlike the single reads, which return 0, this leaves the destination buffer as the caller had
  // it.
  void PhysReadBlock(uint64_t, void*, uint64_t) override {}
  void PhysWrite8(uint64_t, uint8_t) override {}
  void PhysWrite32(uint64_t, uint32_t) override {}
  uint64_t MsrRead(uint32_t) override { return 0; }
  void MsrWrite(uint32_t, uint64_t) override {}
  CpuidResult CpuidQuery(uint32_t, uint32_t) override { return CpuidResult{}; }
  uint64_t Cr4Read() override { return 0; }
  void Cr4Write(uint64_t) override {}
  uint32_t GetsecLeaf(uint32_t) override { return 0; }
  void CpuPause() override {}
  uint32_t PciConfigRead32(uint32_t, uint32_t, uint32_t, uint32_t) override { return 0; }
  void PciConfigWrite32(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) override {}

 private:
  char16_t text_[kCapacity] = {};
  size_t length_ = 0;
};

}  // namespace q64
