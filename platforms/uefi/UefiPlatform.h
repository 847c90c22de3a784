// The platform services on real UEFI firmware.
#pragma once

#include "platform/Platform.h"
#include "platforms/uefi/EfiProtocols.h"

namespace q64::uefi {

class UefiPlatform final : public Platform {
 public:
  UefiPlatform(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable);

  // Entry glue: the argument vector from the Shell Parameters protocol
  // opened on the image handle, else from the older shell interface
  // protocol. False when neither is there.
  bool OpenShellArguments(uint64_t* argc, const char16_t* const** argv);
  // Closes what OpenShellArguments opened; safe to call more than once.
  void CloseShellArguments();

  void ShellExit(uint32_t status) override;
  void ShellEnablePageBreak() override;
  FileReadStatus FileReadAll(const char16_t* name, uint8_t** data, uint64_t* size) override;
  // Saves size bytes as the whole file name through the shell so that a
  // failure at any step never destroys what was there: the bytes go to a
  // new name in the same folder and are flushed, and only then take the
  // final name (EFI_FILE_INFO rename through SetFileInfo). An existing file
  // is first renamed to a backup name (FAT refuses to rename over a name),
  // then the new file takes its name and the backup is deleted; a failed
  // rename puts the backup back. With replace false an existing name is
  // never touched and the save fails. On failure the new file is deleted;
  // false then.
  bool FileSaveWhole(const char16_t* name, const uint8_t* data, uint64_t size, bool replace);
  // The shell opens name for reading (a file or a folder).
  bool FileExists(const char16_t* name);
  // The folder exists or was made (one level, through the shell).
  bool FolderMake(const char16_t* name);
  // The firmware clock (runtime services GetTime).
  bool ClockRead(EFI_TIME* time);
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
  uint64_t Cr4Read() override;
  void Cr4Write(uint64_t value) override;
  uint32_t GetsecLeaf(uint32_t leaf) override;
  void CpuPause() override;

  uint32_t PciConfigRead32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg) override;
  void PciConfigWrite32(uint32_t bus, uint32_t device, uint32_t function, uint32_t reg,
                        uint32_t value) override;

 private:
  void* Locate(const EFI_GUID& guid);
  CpuArchProtocol* CpuArch();

  EFI_HANDLE image_;
  EFI_SYSTEM_TABLE* st_;
  EFI_BOOT_SERVICES* bs_;

  EFI_SHELL_PARAMETERS_PROTOCOL* shellParameters_ = nullptr;  // opened on image_
  EFI_SHELL_INTERFACE* shellInterface_ = nullptr;             // opened on image_

  SIMPLE_TEXT_OUTPUT_INTERFACE* textOutput_ = nullptr;
  PiMpServicesProtocol* piMp_ = nullptr;
  FrameworkMpServicesProtocol* frameworkMp_ = nullptr;
  TcgProtocol* tcg_ = nullptr;
  Tcg2Protocol* tcg2_ = nullptr;
  CpuArchProtocol* cpuArch_ = nullptr;
  bool cpuArchLooked_ = false;
  // Set while a routine runs on another processor through MP services.
  volatile bool dispatching_ = false;
};

}  // namespace q64::uefi
