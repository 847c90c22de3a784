// The TPM commands the tool sends, built byte by byte, and the response
// fields it takes. TPM 1.2 commands go through the TIS transport (direct
// path) or the firmware TCG protocol; TPM 2.0 commands through the firmware
// TCG2 protocol. Only TPM2_Startup changes TPM state.
#pragma once

#include <cstdint>

#include "platform/Platform.h"
#include "tpm/Tpm.h"

namespace q64 {

// TPM 1.2 (TPM Main Part 2 and 3, revision 116).
inline constexpr uint16_t kTpmTagRquCommand = 0x00C1;
inline constexpr uint32_t kTpmOrdNvReadValue = 0x000000CF;
inline constexpr uint32_t kTpmOrdGetCapability = 0x00000065;
inline constexpr uint32_t kTpmOrdPcrRead = 0x00000015;
inline constexpr uint32_t kTpmCapFlag = 0x04;
inline constexpr uint32_t kTpmCapFlagPermanent = 0x108;
inline constexpr uint32_t kTpmCapFlagVolatile = 0x109;
inline constexpr uint32_t kTpmCapVersionVal = 0x1A;
inline constexpr uint32_t kTpmCapNvIndex = 0x11;
inline constexpr uint32_t kTpm12NvBlockSize = 22;
inline constexpr uint32_t kTpm12CapBlockSize = 22;
inline constexpr uint32_t kTpm12PcrBlockSize = 14;
inline constexpr uint32_t kTpm12ResponseCapacity = 256;
// The part of TPM_NV_DATA_PUBLIC a capability read copies (from byte 14).
inline constexpr uint32_t kNvDataPublicCopy = 100;

// TPM 2.0 (TPM 2.0 Library Part 2 and 3).
inline constexpr uint16_t kTpmStNoSessions = 0x8001;
inline constexpr uint16_t kTpmStSessions = 0x8002;
inline constexpr uint32_t kTpmCcStartup = 0x00000144;
inline constexpr uint32_t kTpmCcNvRead = 0x0000014E;
inline constexpr uint32_t kTpmCcPcrRead = 0x0000017E;
inline constexpr uint32_t kTpmRsPw = 0x40000009;
inline constexpr uint16_t kTpmAlgSha256 = 0x000B;
inline constexpr uint32_t kTpmRcInitialize = 0x00000100;
// TPM_RC_RETRY: the TPM did not start the command and asks for it again.
inline constexpr uint32_t kTpmRcRetry = 0x00000922;
// TPM2_NV_Read tries while the TPM answers TPM_RC_RETRY, 1 ms apart.
inline constexpr uint32_t kTpm2NvReadTries = 3;
inline constexpr uint64_t kTpm2RetryStallMicroseconds = 1000;
inline constexpr uint32_t kTpm2BufferSize = 32 * 1024;

// Builders of the complete TPM 1.2 blocks; block holds at least the size.
void BuildTpm12NvRead(uint8_t* block, uint32_t nvIndex, uint32_t dataSize);
void BuildTpm12GetCapability(uint8_t* block, uint32_t capArea, uint32_t subCap);
void BuildTpm12PcrRead(uint8_t* block, uint32_t pcrIndex);

// Direct path: result 0, the TPM return code, a transport status, or 16.
uint32_t Tpm12NvRead(Platform& platform, uint32_t nvIndex, uint8_t* destination, uint32_t size);
uint32_t Tpm12GetCapability(Platform& platform, uint32_t capArea, uint32_t subCap,
                            uint8_t* destination, uint32_t size);
uint32_t Tpm12PcrRead(Platform& platform, uint32_t pcrIndex, uint8_t* destination);

// Firmware path: sends an already built block through TcgPassThrough into a
// zero-filled 256-byte response and copies size bytes from dataOffset when
// both the firmware status and the return code are 0. Result 0 or non-zero.
uint32_t Tpm12PassThrough(Platform& platform, const uint8_t* block, uint32_t blockSize,
                          uint32_t dataOffset, uint8_t* destination, uint32_t size);

// The TPM 2.0 command and response buffers, each kTpm2BufferSize bytes.
struct Tpm2Buffers {
  uint8_t* Command;
  uint8_t* Response;
};

// Prints the firmware status's sentence; true when the call failed.
bool ReportTcgStatus(Platform& platform, EfiStatus status);
bool Tpm2Startup(Platform& platform, Tpm2Buffers& buffers);
// True when the content was copied; result, when given, receives 0, the
// TPM's response code or the firmware's EFI status.
bool Tpm2NvRead(Platform& platform, Tpm2Buffers& buffers, uint32_t nvIndex, uint16_t size,
                uint8_t* destination, uint64_t* result = nullptr);
// pcrIndex 17 or 18; the digest goes into the readings.
bool Tpm2PcrRead(Platform& platform, Tpm2Buffers& buffers, uint32_t pcrIndex,
                 Tpm2Readings& readings);

}  // namespace q64
