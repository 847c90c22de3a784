// TPM 2.0 responses of the firmware's TCG2 protocol, parsed by the
// collection and shown (fuzz/ParseTpm.h).
#include "fuzz/ParseTpm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q64::fuzz::RunTpmParsers(true, data, size);
  return 0;
}
