/*
 * Decides whether a profile's chosen answers apply to a raw TPM command and builds the short
 * response if one does. ChosenAnswer walks profile.Answers in order and hands each entry to
 * Matches, which reads the command code at offset 6 and then the parameters that kind of answer
 * needs. The parsing helpers take fields at fixed big-endian offsets and report a short command as
 * no match, so a truncated command falls through to false.
 */
#include "platforms/sim/SimTpmAnswers.h"

namespace q64::sim {
namespace {

// TPM 1.2 ordinals and capability areas (TPM Main Part 2 and 3), TPM 2.0
// command codes (Library Part 2).
constexpr uint32_t kOrdNvReadValue = 0xCF;
constexpr uint32_t kOrdGetCapability = 0x65;
constexpr uint32_t kOrdPcrRead = 0x15;
constexpr uint32_t kCapFlag = 0x04;
constexpr uint32_t kCapFlagPermanent = 0x108;
constexpr uint32_t kCapFlagVolatile = 0x109;
constexpr uint32_t kCapVersionVal = 0x1A;
constexpr uint32_t kCapNvIndex = 0x11;
constexpr uint32_t kCcStartup = 0x144;
constexpr uint32_t kCcNvRead = 0x14E;
constexpr uint32_t kCcPcrRead = 0x17E;
constexpr uint16_t kTagRspCommand = 0x00C4;
constexpr uint16_t kStNoSessions = 0x8001;

// The big-endian u32 at offset, when the command holds it.
bool Be32At(const std::vector<uint8_t>& c, size_t at, uint32_t* value) {
  if (c.size() < at + 4) return false;
  *value = static_cast<uint32_t>(c[at]) << 24 | static_cast<uint32_t>(c[at + 1]) << 16 |
           static_cast<uint32_t>(c[at + 2]) << 8 | c[at + 3];
  return true;
}

// An answer without an Index applies to every index.
bool IndexMatches(const TpmAnswerProfile& answer, uint32_t index) {
  return !answer.Index || *answer.Index == index;
}

// A TPM2_PCR_Read selects the answer's PCR in any bank (every PCR without
// an index).
bool Tpm2SelectsPcr(const std::vector<uint8_t>& c, const TpmAnswerProfile& answer) {
  // After the 10-byte header come a u32 count and then the selections: a two-byte bank, a size
  // byte and that many bitmap bytes. A bitmap of 00 04 00 has bit 2 of byte 1 set, which is PCR 1
  // * 8 + 2 = 10.
  uint32_t count = 0;
  if (!Be32At(c, 10, &count)) return false;
  size_t p = 14;
  for (uint32_t i = 0; i < count && p + 3 <= c.size(); ++i) {
    uint8_t select = c[p + 2];
    for (uint8_t k = 0; k < select && p + 3 + k < c.size(); ++k) {
      for (uint32_t bit = 0; bit < 8; ++bit) {
        if ((c[p + 3 + k] & (1u << bit)) != 0 && IndexMatches(answer, k * 8u + bit)) return true;
      }
    }
    p += 3 + select;
  }
  return false;
}

// The area is at offset 10 and the sub-capability at 18, past the u32 at 14 that gives its size. A
// null subCap accepts any sub-capability.
bool Capability(const std::vector<uint8_t>& c, uint32_t area, const uint32_t* subCap) {
  uint32_t cap = 0;
  uint32_t sub = 0;
  if (!Be32At(c, 10, &cap) || cap != area) return false;
  return subCap == nullptr || (Be32At(c, 18, &sub) && sub == *subCap);
}

bool Matches(const TpmProfile& profile, const TpmAnswerProfile& answer,
             const std::vector<uint8_t>& c) {
  uint32_t ordinal = 0;
  uint32_t index = 0;
  if (!Be32At(c, 6, &ordinal)) return false;
  const bool tpm12 = profile.Family == TpmFamily::Tpm12;
  switch (answer.Command) {
    case TpmAnswerCommand::Ordinal:
      return ordinal == answer.Ordinal;
    case TpmAnswerCommand::NvRead:
      if (tpm12) return ordinal == kOrdNvReadValue && Be32At(c, 10, &index) && IndexMatches(answer, index);
      // The TPM 2.0 command carries the authorization handle at 10, so the NV index follows at 14;
      // in TPM 1.2 it is at 10.
      return ordinal == kCcNvRead && Be32At(c, 14, &index) && IndexMatches(answer, index);
    case TpmAnswerCommand::PcrRead:
      if (tpm12) return ordinal == kOrdPcrRead && Be32At(c, 10, &index) && IndexMatches(answer, index);
      return ordinal == kCcPcrRead && Tpm2SelectsPcr(c, answer);
    case TpmAnswerCommand::PermanentFlags:
      return ordinal == kOrdGetCapability && Capability(c, kCapFlag, &kCapFlagPermanent);
    case TpmAnswerCommand::VolatileFlags:
      return ordinal == kOrdGetCapability && Capability(c, kCapFlag, &kCapFlagVolatile);
    case TpmAnswerCommand::Version:
      return ordinal == kOrdGetCapability && Capability(c, kCapVersionVal, nullptr);
    case TpmAnswerCommand::NvPublic:
      return ordinal == kOrdGetCapability && Capability(c, kCapNvIndex, nullptr) &&
             Be32At(c, 18, &index) && IndexMatches(answer, index);
    case TpmAnswerCommand::Startup:
      return ordinal == kCcStartup;
  }
  return false;
}

}  // namespace

bool ChosenAnswer(const TpmProfile& profile, const std::vector<uint8_t>& command,
                  std::vector<uint8_t>* response) {
  // The first matching entry wins, so a narrow entry must stand before a broader one. When none
  // matches, response is left untouched.
  for (const TpmAnswerProfile& answer : profile.Answers) {
    if (!Matches(profile, answer, command)) continue;
    uint16_t tag = profile.Family == TpmFamily::Tpm12 ? kTagRspCommand : kStNoSessions;
    *response = {static_cast<uint8_t>(tag >> 8), static_cast<uint8_t>(tag), 0, 0, 0, 10,
                 static_cast<uint8_t>(answer.Code >> 24), static_cast<uint8_t>(answer.Code >> 16),
                 static_cast<uint8_t>(answer.Code >> 8), static_cast<uint8_t>(answer.Code)};
    return true;
  }
  return false;
}

}  // namespace q64::sim
