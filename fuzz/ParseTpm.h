// The TPM parser targets: collection over a TPM whose every answer is the
// fuzz input's, then the TPM checks (after a collection that succeeded) and
// the "TPM Information" section.
//
// Input: one byte of flags, then the responses (each a little-endian 16-bit
// length and that many bytes), answered in order to whatever the collection
// sends. Flags: bit 0 (TPM 1.2) the firmware's TCG protocol instead of the
// TIS FIFO; bit 1 the processor supports QVE (its NV index is read); bit 2
// after a launch (QEL.STS bit 0, the PCRs are read); bit 3 a chipset family
// whose old AUX index is deprecated; bit 4 the TIS registers cannot be
// reached (then touching them is a finding, and TPM 1.2 answers only
// through TCG).
#pragma once

#include <cstring>

#include "fuzz/MiniPlatform.h"
#include "launchregs/LaunchRegisters.h"
#include "tpm/Tpm.h"

namespace q64::fuzz {

inline void RunTpmParsers(bool tpm20, const uint8_t* data, size_t size) {
  if (size < 1) return;
  const uint8_t flags = data[0];
  static uint8_t qel[8];
  std::memset(qel, 0, sizeof qel);
  qel[0] = (flags & 4) != 0 ? kSenterDoneSts : 0;

  MiniPlatform& platform = FreshPlatform();
  platform.Map(kQelPublicBase, qel, sizeof qel);
  MiniPlatform::TpmPath path = tpm20                ? MiniPlatform::TpmPath::Tcg2
                               : (flags & 1) != 0 ? MiniPlatform::TpmPath::Tcg
                                                  : MiniPlatform::TpmPath::Tis;
  platform.SetTpm(path, SplitResponses(data + 1, size - 1));
  platform.SetTisIdentity(0x15D1, 0x001A, 0x10, 0xA1);
  platform.SetTisAvailable((flags & 0x10) == 0);

  TpmModuleState module{};
  TpmState state{};
  CheckResults results{};
  const bool qve = (flags & 2) != 0;
  // As the driver does: the checks after a collection that succeeded, the
  // section whatever the collection's status.
  if (CollectTpm(platform, module, state, results, qve) == kStatusSuccess && state.Tpm2Flag == 0) {
    const FlashBiosAcmList noFlashAcms{};
    RunTpmChecks(platform, module, state, results, (flags & 8) != 0 ? 3 : 0, noFlashAcms, 0, 0);
  }
  ShowTpmSection(platform, module, state);
  platform.CheckPoolEmpty("after the TPM section");
}

}  // namespace q64::fuzz
