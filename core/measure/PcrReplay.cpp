// SHA1_* and SHA256_* are the interface both programs link (the UEFI image
// takes them from the static libcrypto); OpenSSL 3 marks them deprecated in
// favour of EVP, which needs a runtime the image lacks.
#ifndef OPENSSL_SUPPRESS_DEPRECATED
#define OPENSSL_SUPPRESS_DEPRECATED
#endif
#include <openssl/sha.h>

#include "acm/AcmFormat.h"
#include "acm/AcmModule.h"
#include "common/ByteView.h"
#include "measure/HeapFields.h"
#include "measure/Pcr.h"
#include "report/ResultBits.h"

namespace q64 {
namespace {

using namespace measure;

// The replay reads these registers directly instead of taking a LaunchRegisterSnapshot, so the
// addresses repeat kQelPublicBase and its offsets in LaunchRegisters.h. Change both together.
constexpr uint64_t kQelPublicSpace = 0xFED30000;
constexpr uint64_t kQelSinitBase = kQelPublicSpace + 0x270;
constexpr uint64_t kQelSinitSize = kQelPublicSpace + 0x278;
constexpr uint64_t kQelPublicKey = kQelPublicSpace + 0x400;
constexpr uint64_t kPublicKeyBytes = 32;
constexpr uint64_t kSha256Bytes = 32;

constexpr uint32_t kSinitMleVersionExtended = 7;  // SinitHash holds the extended value
constexpr uint32_t kSinitMleVersionScrtm = 8;     // ProcessorSCRTMStatus is hashed

void Sha1(const uint8_t* data, uint64_t length, uint8_t digest[kPcrDigestBytes]) {
  SHA_CTX context;
  SHA1_Init(&context);
  SHA1_Update(&context, data, length);
  SHA1_Final(digest, &context);
}

bool Differs(const uint8_t* a, const uint8_t* b, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) {
    if (a[i] != b[i]) return true;
  }
  return false;
}

void Copy(uint8_t* to, const uint8_t* from, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i) to[i] = from[i];
}

// P = PcrExtend(P, m).
void Extend(uint8_t p[kPcrDigestBytes], const uint8_t m[kPcrDigestBytes]) {
  uint8_t next[kPcrDigestBytes];
  PcrExtend(p, m, next);
  Copy(p, next, kPcrDigestBytes);
}

// P = PcrExtend(P, SHA-1 of a 4-byte field as it lies in memory).
void ExtendField(uint8_t p[kPcrDigestBytes], const uint8_t field[4]) {
  uint8_t digest[kPcrDigestBytes];
  Sha1(field, 4, digest);
  Extend(p, digest);
}

}  // namespace

// The old value must come first in the 40-byte message, since swapping the halves gives a
// different digest. The message is complete before result is written, so result may be the same
// buffer as either input.
void PcrExtend(const uint8_t value[kPcrDigestBytes], const uint8_t measurement[kPcrDigestBytes],
               uint8_t result[kPcrDigestBytes]) {
  uint8_t message[2 * kPcrDigestBytes];
  Copy(message, value, kPcrDigestBytes);
  Copy(message + kPcrDigestBytes, measurement, kPcrDigestBytes);
  Sha1(message, sizeof message, result);
}

// If OsSinitData was not located, the field reads as zero and the answer is false, which means the
// legacy layout.
bool UsesDetailsLayout(Platform& platform, const HeapTables& heap) {
  uint64_t capabilities =
      ReadTableLe(platform, heap.OsSinitDataBody, HeapTableReach(heap, heap.OsSinitDataBody),
                  kOsCapabilities, 4);
  return (capabilities & kCapabilityDetails) != 0;
}

// Has to succeed before ReplayPcr17Details or ReplayLegacyPcrs runs, because both continue from
// the SinitPcr17 value computed here. Each exit after an allocation frees the buffers it holds.
uint32_t ReplaySinitMeasurement(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                                CheckResults& results) {
  // Every value below comes from these tables.
  if (heap.SinitMleDataBody == 0 || heap.OsSinitDataBody == 0) return kStatusFailure;

  auto* context = static_cast<SHA256_CTX*>(platform.AllocateBuffer(sizeof(SHA256_CTX)));
  if (context == nullptr) return kStatusNoMemory;

  // The module's own Size decides how much is read, but never past the SINIT
  // region, and never less than the Module Hash message needs.
  uint64_t sinitBase = platform.PhysRead64(kQelSinitBase);
  uint64_t sinitSize = platform.PhysRead64(kQelSinitSize);
  uint64_t length = 0;
  // The region must be large enough to hold the module's Size field before that field is read.
  // Otherwise length stays 0 and the next test rejects the module.
  if (sinitSize >= acm::kSize + 4) {
    // Size counts 4-byte units, so 0x8000 means 0x20000 bytes. Widening before the multiplication
    // keeps a large count from wrapping at 32 bits.
    length = static_cast<uint64_t>(platform.PhysRead32(sinitBase + acm::kSize)) * 4;
  }
  if (length < acm::kInfoTable || length > sinitSize) {
    results.Errors2 |= kErr2SinitSize;
    platform.FreeBuffer(context);
    return kStatusFailure;
  }
  auto* module = static_cast<uint8_t*>(platform.AllocateBuffer(length));
  if (module == nullptr) {
    platform.FreeBuffer(context);
    return kStatusNoMemory;
  }
  platform.PhysReadBlock(sinitBase, module, length);

  // A module of a newer header (a longer key, a larger scratch area) has its
  // table further in. HeaderLen and ScratchSize that put it past the module
  // describe no layout; such a module is measured as the fixed layout has it,
  // from 0x4C0 (docs/acm.md).
  const ByteView image{module, length};
  uint64_t table = acm::InfoTableAt(image.U32(acm::kHeaderLen), image.U32(acm::kScratchSize));
  if (table > length) table = acm::kInfoTable;
  uint8_t digest[kSha256Bytes];
  const bool hashed = acm::ModuleHashOf(platform, module, length, table, context, digest);
  // Both buffers are released before the result is tested, so a failed hash does not leak them.
  // The digest is already in the local array.
  platform.FreeBuffer(module);
  platform.FreeBuffer(context);
  if (!hashed) return kStatusModuleHashMemory;

  SinitMleFields f = ReadSinitMleFields(platform, heap);
  uint8_t message[kSha256Bytes + 4];
  Copy(message, digest, kSha256Bytes);
  // The flags are appended as the four bytes lie in the heap, making a 36-byte message; converting
  // them to a number first could change the hash.
  Copy(message + kSha256Bytes, f.EdxSenterFlags, 4);
  uint8_t measurement[kPcrDigestBytes];
  Sha1(message, sizeof message, measurement);
  const uint8_t zero[kPcrDigestBytes] = {};
  PcrExtend(zero, measurement, pcr.SinitPcr17);

  // From version 7 the heap holds the extended value, so that is compared. Older tables are
  // compared with the first 20 bytes of the 32-byte module digest. A mismatch only sets a bit: the
  // status is still success, and the later replays can go on.
  if (f.Version >= kSinitMleVersionExtended) {
    if (Differs(pcr.SinitPcr17, f.SinitHash, kPcrDigestBytes)) {
      results.Errors2 |= kErr2SinitHashExtended;
    }
  } else if (Differs(digest, f.SinitHash, kPcrDigestBytes)) {
    results.Errors2 |= kErr2SinitDigest;
  }
  return kStatusSuccess;
}

void ReplayPcr17Details(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                        const TpmState& tpm, CheckResults& results) {
  SinitMleFields f = ReadSinitMleFields(platform, heap);
  uint8_t p[kPcrDigestBytes];
  // Works on a copy, so SinitPcr17 keeps the value after the first extend and can still be
  // reported.
  Copy(p, pcr.SinitPcr17, kPcrDigestBytes);
  // AuxContent goes in as a ready 20-byte digest, as do the policy, STM and MLE hashes. The 4-byte
  // fields go through ExtendField, which hashes them to 20 bytes first. The order of the extends
  // is part of the result and must not change.
  Extend(p, tpm.AuxContent);
  ExtendField(p, f.ScrtmStatus);
  ExtendField(p, f.PolicyControl);
  Extend(p, f.LcpPolicyHash);
  if ((f.Capabilities[0] & f.MsegValid[0] & kCapabilityStm) != 0) Extend(p, f.StmHash);
  ExtendField(p, f.Capabilities);
  Extend(p, f.MleHash);
  if (Differs(p, tpm.Pcr17Value, kPcrDigestBytes)) results.Errors2 |= kErr2DetailsPcr17;
  // Stored after a mismatch too, so the expected value stays available next to the one read from
  // the TPM.
  Copy(pcr.DetailsPcr17, p, kPcrDigestBytes);
  pcr.Pcr17Replayed = true;
}

void ReplayPcr18Authorities(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                            const TpmState& tpm, CheckResults& results) {
  SinitMleFields f = ReadSinitMleFields(platform, heap);
  uint8_t publicKey[kPublicKeyBytes];
  platform.PhysReadBlock(kQelPublicKey, publicKey, kPublicKeyBytes);
  uint8_t keyDigest[kPcrDigestBytes];
  Sha1(publicKey, kPublicKeyBytes, keyDigest);

  // PCR18 starts from zeros and does not use SinitPcr17.
  uint8_t p[kPcrDigestBytes] = {};
  Extend(p, keyDigest);
  ExtendField(p, f.ScrtmStatus);
  // Capabilities come before PolicyControl here, while the PCR17 replay extends them near its end.
  // The two sequences are separate and cannot share one list.
  ExtendField(p, f.Capabilities);
  ExtendField(p, f.PolicyControl);
  Extend(p, f.LcpPolicyHash);
  if (Differs(p, tpm.Pcr18Value, kPcrDigestBytes)) results.Errors2 |= kErr2AuthoritiesPcr18;
  Copy(pcr.AuthoritiesPcr18, p, kPcrDigestBytes);
  pcr.Pcr18Replayed = true;
}

void ReplayLegacyPcrs(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                      const TpmState& tpm, CheckResults& results) {
  SinitMleFields f = ReadSinitMleFields(platform, heap);
  // The legacy layout hashes one packed message instead of extending field by field: 20 + 8 + 20 +
  // 4 + 20 + 4 bytes make 76. Starting from zeros matters, because a field left out below is still
  // hashed.
  uint8_t message[80] = {};
  Copy(message + 0, f.BiosAcmId, kPcrDigestBytes);
  Copy(message + 20, f.MsegValid, 8);
  Copy(message + 28, f.StmHash, kPcrDigestBytes);
  Copy(message + 48, f.PolicyControl, 4);
  Copy(message + 52, f.LcpPolicyHash, kPcrDigestBytes);
  // With this policy bit clear, bytes 72 to 75 stay zero but still count towards the 76.
  if ((Le32(f.PolicyControl) & kPolicyControlCapabilities) != 0) {
    Copy(message + 72, f.Capabilities, 4);
  }
  uint64_t length = 76;
  // Version 8 adds the status field at offset 76. Older tables must be hashed without it, since
  // even four zero bytes more would change the digest.
  if (f.Version >= kSinitMleVersionScrtm) {
    Copy(message + 76, f.ScrtmStatus, 4);
    length = 80;
  }
  Sha1(message, length, pcr.LegacyCombinedHash);

  // A single extend on top of the SINIT measurement gives the legacy PCR17.
  PcrExtend(pcr.SinitPcr17, pcr.LegacyCombinedHash, pcr.LegacyPcr17);
  if (Differs(pcr.LegacyPcr17, tpm.Pcr17Value, kPcrDigestBytes))
    results.Errors2 |= kErr2LegacyPcr17;

  const uint8_t zero[kPcrDigestBytes] = {};
  // The legacy PCR18 is the MLE hash alone, extended into zero.
  PcrExtend(zero, f.MleHash, pcr.LegacyPcr18);
  if (Differs(pcr.LegacyPcr18, tpm.Pcr18Value, kPcrDigestBytes))
    results.Errors2 |= kErr2LegacyPcr18;
  // Set whether or not the values matched: the flags say that an expected value exists, and the
  // error bits say whether it agreed.
  pcr.Pcr17Replayed = true;
  pcr.Pcr18Replayed = true;
}

}  // namespace q64
