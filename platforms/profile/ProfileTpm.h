// The TPM facts of a platform profile (the `tpm:` section, docs/profile.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace q64::sim {

// The TIS registers of the simulated TPM (localities 0 to 4): a device, so
// no memory region of a profile may cover them.
inline constexpr uint64_t kSimTisBase = 0xFED40000;
inline constexpr uint64_t kSimTisSize = 0x5000;

enum class TpmFamily { None, Tpm12, Tpm20 };
enum class TpmFirmwareProtocol { None, Tcg, Tcg2 };

struct TpmNvIndexProfile {
  uint32_t Index = 0;
  std::vector<uint8_t> Data;
  uint32_t Attributes = 0;  // TPM_NV_ATTRIBUTES (1.2) or TPMA_NV (2.0), low 32 bits
  bool ReadStClear = false;
  bool WriteStClear = false;
  bool WriteDefine = false;
  // Reads succeed without authorisation whatever the attributes say (a TPM
  // whose answers differ from what its attributes would make a textbook
  // TPM answer).
  bool Readable = false;
  int Line = 0;

  bool operator==(const TpmNvIndexProfile&) const = default;
};

struct TpmPcrProfile {
  uint32_t Index = 0;
  std::vector<uint8_t> Value;

  bool operator==(const TpmPcrProfile&) const = default;
};

struct TpmVersionProfile {
  uint8_t Major = 1;
  uint8_t Minor = 2;
  uint8_t RevMajor = 1;
  uint8_t RevMinor = 0;
  uint16_t SpecLevel = 0x0002;
  uint8_t ErrataRev = 3;
  uint32_t VendorId = 0x5153494D;  // "QSIM"
  std::vector<uint8_t> VendorSpecific;

  bool operator==(const TpmVersionProfile&) const = default;
};

// A command the chip answers with a chosen response code instead of
// running it (the `answers` list, platforms/profile/ProfileTpmAnswers.cpp).
enum class TpmAnswerCommand {
  Ordinal,         // any command with this ordinal or command code
  NvRead,          // TPM_NV_ReadValue, TPM2_NV_Read
  PcrRead,         // TPM_PcrRead, TPM2_PCR_Read
  PermanentFlags,  // TPM_GetCapability TPM_CAP_FLAG_PERMANENT
  VolatileFlags,   // TPM_GetCapability TPM_CAP_FLAG_VOLATILE
  Version,         // TPM_GetCapability TPM_CAP_VERSION_VAL
  NvPublic,        // TPM_GetCapability TPM_CAP_NV_INDEX
  Startup,         // TPM2_Startup
};
struct TpmAnswerProfile {
  TpmAnswerCommand Command = TpmAnswerCommand::Ordinal;
  uint32_t Ordinal = 0;           // TpmAnswerCommand::Ordinal only
  std::optional<uint32_t> Index;  // NV or PCR index; none: every index
  uint32_t Code = 0;              // the response code, never 0
  int Line = 0;

  bool operator==(const TpmAnswerProfile&) const = default;
};

// A command and the response it got, from a capture.
enum class TpmExchangePath { Tis, Tcg, Tcg2 };
struct TpmExchange {
  TpmExchangePath Path = TpmExchangePath::Tis;
  std::vector<uint8_t> Command;
  std::vector<uint8_t> Response;
  uint64_t Status = 0;  // firmware paths: what the call returned
  int Line = 0;

  bool operator==(const TpmExchange&) const = default;
};

struct TpmProfile {
  TpmFamily Family = TpmFamily::None;
  TpmFirmwareProtocol Firmware = TpmFirmwareProtocol::None;

  // TIS registers of locality 0.
  uint8_t Access = 0xA1;  // tpmRegValidSts, activeLocality, tpmEstablishment
  uint16_t Vid = 0x1014;
  uint16_t Did = 0x0001;
  uint8_t Rid = 0x01;
  uint16_t BurstCount = 0x40;
  std::optional<uint16_t> ResponseBurstCount;  // while a response is read; default BurstCount
  std::optional<uint32_t> Sts;  // a capture's STS of a device that never took a command

  bool Started = true;  // TPM 2.0: TPM2_Startup already done by firmware

  std::vector<TpmNvIndexProfile> Nv;
  std::vector<TpmPcrProfile> Pcrs;
  // TPM_PERMANENT_FLAGS after the tag, in structure order (20 bytes), and
  // TPM_STCLEAR_FLAGS after the tag (5 bytes).
  std::array<uint8_t, 20> PermanentFlags{0, 1, 0, 0, 0, 1, 1, 0, 1, 0,
                                         0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
  std::array<uint8_t, 5> VolatileFlags{0, 1, 0, 1, 0};
  TpmVersionProfile Version;

  // Faults.
  bool ExpectStuck = false;
  std::optional<uint16_t> ResponseTag;
  std::optional<uint32_t> ResponseSize;
  uint64_t BusyReads = 0;  // STS reads after tpmGo that show neither dataAvail nor stsValid
  uint64_t FirmwareStatus = 0;
  std::vector<uint64_t> FirmwareFailCalls;  // 1-based; empty: every call gets FirmwareStatus
  uint64_t NvReadRetries = 0;  // TPM 2.0: the first N TPM2_NV_Read answer TPM_RC_RETRY
  std::vector<TpmAnswerProfile> Answers;  // the first that matches a command answers it

  // A capture's chip answers from its exchanges instead (platforms/sim/SimTpmReplay.cpp).
  bool Replay = false;
  std::vector<TpmExchange> Exchanges;

  bool operator==(const TpmProfile&) const = default;
};

}  // namespace q64::sim
