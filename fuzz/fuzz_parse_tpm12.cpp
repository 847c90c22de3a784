// TPM 1.2 responses, over the TIS FIFO or the firmware's TCG protocol,
// parsed by the collection, judged by the checks and shown (fuzz/ParseTpm.h).
#include "fuzz/ParseTpm.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  q64::fuzz::RunTpmParsers(false, data, size);
  return 0;
}
