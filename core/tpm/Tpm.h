// The TPM: state collection over the TIS transport or the firmware TCG and
// TCG2 protocols, the TPM checks, the "TPM Information" section and the
// TPM 2.0 event logs of a measured launch.
#pragma once

#include <cstdint>

#include "acm/AcmList.h"
#include "report/Results.h"
#include "platform/Platform.h"

namespace q64 {

// What the collection read from a TPM 1.2 and the TIS registers. A read
// result of 0 means the matching content is valid; anything else is the
// TPM return code or a transport or firmware failure, and the content stays
// zero.
struct TpmState {
  uint8_t Access;
  uint16_t Vid;
  uint16_t Did;
  uint8_t Rid;
  uint8_t PsContent[34];
  uint32_t PsReadResult;
  uint8_t PoContent[34];
  uint32_t PoReadResult;
  uint8_t AuxContent[64];
  uint32_t AuxReadResult;
  uint32_t Pcr17ReadResult;
  uint32_t Pcr18ReadResult;
  uint8_t Pcr17Value[20];
  uint8_t Pcr18Value[20];
  uint8_t PermanentFlags[22];  // TPM_PERMANENT_FLAGS as returned (TPM 1.2 Part 2, 7.1)
  uint32_t PermanentFlagsReadResult;
  uint8_t VolatileFlags[7];  // TPM_STCLEAR_FLAGS as returned (7.2)
  uint32_t VolatileFlagsReadResult;
  uint8_t VersionInfo[43];  // TPM_CAP_VERSION_INFO, first 28 vendor bytes (21.6)
  uint32_t VersionReadResult;
  uint32_t AuxAttributes;
  uint32_t AuxAttributesReadResult;
  uint32_t PsAttributes;
  uint8_t PsReadStClear;
  uint8_t PsWriteStClear;
  uint8_t PsWriteDefine;
  uint32_t PsAttributesReadResult;
  uint32_t PoAttributes;
  uint32_t PoAttributesReadResult;
  uint32_t AuxIndexInUse;
  uint8_t AuxTailComplement[4];
  uint8_t TcgProtocolFlag;  // 1: TPM 1.2 commands went through the TCG protocol, 0: the TIS FIFO
  uint8_t Tpm2Flag;  // 1: TPM 2.0 family, everything but the TIS snapshot stays zero
  // The platform cannot reach the TIS registers: Access to Rid were not read.
  uint8_t TisUnavailable;
  // Another program holds the TPM device: no command was sent.
  uint8_t DeviceInUse;
};

// Byte positions within TpmState::PermanentFlags (after the 16-bit tag).
enum PermanentFlag : uint8_t {
  kPermDisable = 2,
  kPermOwnership,
  kPermDeactivated,
  kPermReadPubek,
  kPermDisableOwnerClear,
  kPermAllowMaintenance,
  kPermPhysicalPresenceLifetimeLock,
  kPermPhysicalPresenceHwEnable,
  kPermPhysicalPresenceCmdEnable,
  kPermCekpUsed,
  kPermTpmPost,
  kPermTpmPostLock,
  kPermFips,
  kPermOperator,
  kPermEnableRevokeEk,
  kPermNvLocked,
  kPermReadSrkPub,
  kPermTpmEstablished,
  kPermMaintenanceDone,
  kPermDisableFullDaLogicInfo,
};

// Byte positions within TpmState::VolatileFlags.
enum VolatileFlag : uint8_t {
  kVolDeactivated = 2,
  kVolDisableForceClear,
  kVolPhysicalPresence,
  kVolPhysicalPresenceLock,
  kVolGlobalLock,
};

// Byte positions within TpmState::VersionInfo.
enum VersionField : uint8_t {
  kVerMajor = 2,
  kVerMinor = 3,
  kVerRevMajor = 4,
  kVerRevMinor = 5,
  kVerSpecLevel = 6,  // two bytes, big-endian
  kVerErrataRev = 8,
  kVerVendorId = 9,             // four bytes
  kVerVendorSpecificSize = 13,  // two bytes, big-endian
  kVerVendorSpecific = 15,      // at most 28 bytes kept
};
inline constexpr uint32_t kVendorSpecificKept = 28;

// What the collection read from a TPM 2.0.
struct Tpm2Readings {
  uint8_t AuxContent[104];
  uint8_t PsContent[70];
  uint8_t QveContent[8];
  uint8_t Pcr17Value[32];
  uint16_t Pcr17Length;
  uint8_t Pcr18Value[32];
  uint16_t Pcr18Length;
  // How each NV read ended: 0 when its content above is what the TPM
  // returned, else the TPM's response code, or the TCG2 protocol's EFI status
  // when the command did not complete in the firmware (its high bit set, so
  // never a response code).
  uint64_t AuxReadResult;
  uint64_t PsReadResult;
  uint64_t QveReadResult;
};

// State the TPM subsystem keeps for the whole run besides the TPM state
// record. The driver owns it with the other records and clears it at start.
struct TpmModuleState {
  Tpm2Readings Tpm2;
  bool QveNvIndexFlag;  // the QVE NV index was read successfully
  bool NewAuxLayout;    // decided by RunTpmChecks from the BIOS ACMs
};

inline constexpr uint32_t kNvIndexPs = 0x50000001;
inline constexpr uint32_t kNvIndexPo = 0x40000001;
inline constexpr uint32_t kNvIndexAux = 0x50000003;
inline constexpr uint32_t kNvIndexAuxOld = 0x50000002;
inline constexpr uint32_t kNvIndexQve = 0x50000004;
inline constexpr uint32_t kNvIndexTpm2Aux = 0x01800003;
inline constexpr uint32_t kNvIndexTpm2Ps = 0x01800001;
inline constexpr uint32_t kNvIndexTpm2Qve = 0x01800004;

// Status 0, 16 (no memory) or 24 (TPM2_Startup failed).
uint32_t CollectTpm(Platform& platform, TpmModuleState& module, TpmState& state, CheckResults& results,
                    bool qveFlag);

// The TPM 1.2 configuration tests; always 0. sinitMleDataBody is the
// heap's SinitMleData body address, 0 when the heap walk did not locate it,
// and sinitMleDataSize how far its fields may reach, counted as a size field
// is (the driver passes HeapTableReach: to the end of the heap region).
uint32_t RunTpmChecks(Platform& platform, TpmModuleState& module, const TpmState& state,
                      CheckResults& results, uint64_t mchFamily, const FlashBiosAcmList& flashAcms,
                      uint64_t sinitMleDataBody, uint64_t sinitMleDataSize);

void ShowTpmSection(Platform& platform, const TpmModuleState& module, const TpmState& state);

// osSinitDataBody as the heap walk found it (0: not located) and
// osSinitDataSize how far its fields may reach, counted as a size field is
// (the driver passes HeapTableReach: to the end of the heap region).
void ShowTpm2EventLogs(Platform& platform, uint64_t osSinitDataBody, uint64_t osSinitDataSize);

struct JsonOut;
struct UnavailableFacts;
// The "tpm" section of the JSON report (tpm/TpmReport.cpp).
void WriteTpmReport(JsonOut& o, const TpmState& t, const TpmModuleState& m, bool collected,
                    const UnavailableFacts& unavailable);

struct AcmPlatformFacts;
struct ChipsetIdentity;
struct HeapTables;

// The TPM answered as a TPM 2.0 (the TCG2 path).
bool UsesTpm2(const TpmState& state);

// RunTpmChecks on a TPM 1.2 (nothing on a TPM 2.0), for the chipset's MCH
// family and the heap's SinitMleData as far as the heap region reaches.
void RunTpm12Checks(Platform& platform, TpmModuleState& module, const TpmState& state,
                    CheckResults& results, const ChipsetIdentity& chipset,
                    const FlashBiosAcmList& flashAcms, const HeapTables& heap);

// With QVE enabled on the ILP, the QVE NV index must be provisioned.
void CheckQveIndex(const TpmModuleState& module, bool qveEnabled, CheckResults& results);

// ShowTpm2EventLogs over the heap's OsSinitData.
void ShowTpm2EventLogs(Platform& platform, const HeapTables& heap);

// The TPM's part of the ACM verification facts (acm/Acm.h): its AUX
// content and AUX tail complement.
void SetAcmTpmFacts(AcmPlatformFacts& facts, const TpmState& tpm);

}  // namespace q64
