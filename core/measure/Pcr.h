// Measurement verification after a launch with a TPM 1.2: the replay of the
// PCR17 and PCR18 extends, the "PCR17 & PCR18 Check" section and the heap's
// PCR event log.
#pragma once

#include <cstdint>

#include "report/Results.h"
#include "heap/Heap.h"
#include "platform/Platform.h"
#include "tpm/Tpm.h"

namespace q64 {

inline constexpr uint32_t kPcrDigestBytes = 20;

// Six SHA-1 values, in this order (offsets 0, 20, ... 100). Values of a
// path that did not run stay zero.
struct PcrCheck {
  uint8_t SinitPcr17[kPcrDigestBytes];          // SINIT measurement extended into zero
  uint8_t LegacyCombinedHash[kPcrDigestBytes];  // legacy layout
  uint8_t LegacyPcr17[kPcrDigestBytes];
  uint8_t LegacyPcr18[kPcrDigestBytes];
  uint8_t DetailsPcr17[kPcrDigestBytes];      // 'Details' layout
  uint8_t AuthoritiesPcr18[kPcrDigestBytes];  // 'Authorities' layout
  // Set by the replay that computed each register's expected value; while
  // clear, the zeros above are no expected value and the section says so.
  bool Pcr17Replayed;
  bool Pcr18Replayed;
};

// SHA-1 over the register value followed by the measurement (TPM 1.2
// TPM_Extend).
void PcrExtend(const uint8_t value[kPcrDigestBytes], const uint8_t measurement[kPcrDigestBytes],
               uint8_t result[kPcrDigestBytes]);

// OsSinitData Capabilities bit 5: the 'Details' and 'Authorities' layout.
bool UsesDetailsLayout(Platform& platform, const HeapTables& heap);

// Status 0; 16 or 20 (no memory); 1 when the SinitMleData or OsSinitData
// table was not located, or the SINIT module's Size does not lie inside the
// SINIT region (then errors-2 bit 31 is set). Nothing else runs on a
// non-zero status.
uint32_t ReplaySinitMeasurement(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                                CheckResults& results);
void ReplayPcr17Details(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                        const TpmState& tpm, CheckResults& results);
void ReplayPcr18Authorities(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                            const TpmState& tpm, CheckResults& results);
void ReplayLegacyPcrs(Platform& platform, const HeapTables& heap, PcrCheck& pcr,
                      const TpmState& tpm, CheckResults& results);

void ShowPcrCheck(Platform& platform, const HeapTables& heap, const PcrCheck& pcr,
                  const TpmState& tpm, const CheckResults& results);
void ShowEventLog(Platform& platform, const HeapTables& heap);

// How far the replay got: whether it ran, whether the SINIT measurement
// succeeded, and which layout the heap's OsSinitData selected.
struct PcrReplayFacts {
  bool Ran;
  bool SinitMeasured;
  bool DetailsLayout;
};

struct JsonOut;
// The "pcr_replay" section of the JSON report (measure/PcrReport.cpp).
void WritePcrReplayReport(JsonOut& o, const PcrCheck& pcr, const TpmState& tpm,
                          const PcrReplayFacts& facts);

}  // namespace q64
