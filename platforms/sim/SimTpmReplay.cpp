// The chip of a capture: it answers each command with the response the
// captured run got for the same bytes on the same path, in order, so that
// a command sent twice gets its two answers.
#include <sstream>

#include "platforms/sim/SimTpm.h"

namespace q64::sim {

std::vector<uint8_t> SimTpmChip::Replayed(TpmExchangePath path,
                                          const std::vector<uint8_t>& command, uint64_t* status) {
  const std::vector<TpmExchange>& exchanges = profile_.Exchanges;
  replayed_.resize(exchanges.size(), false);
  const TpmExchange* again = nullptr;
  for (size_t i = 0; i < exchanges.size(); ++i) {
    const TpmExchange& e = exchanges[i];
    if (e.Path != path || e.Command != command) continue;
    if (!replayed_[i]) {
      replayed_[i] = true;
      again = &e;
      break;
    }
    // Asked more often than the captured run asked: the last answer again.
    again = &e;
  }
  if (again != nullptr) {
    if (status != nullptr) *status = again->Status;
    std::vector<uint8_t> response = again->Response;
    if (filter_) filter_(command, response);
    return response;
  }
  std::ostringstream what;
  what << "the TPM response to the command";
  for (size_t i = 0; i < command.size() && i < 10; ++i) {
    what << " " << std::hex << std::uppercase;
    what.width(2);
    what.fill('0');
    what << static_cast<unsigned>(command[i]);
  }
  if (command.size() > 10) what << "...";
  what << (path == TpmExchangePath::Tis    ? " on the TIS"
           : path == TpmExchangePath::Tcg ? " through TCG"
                                          : " through TCG2");
  if (lacking_.empty()) lacking_ = what.str();
  if (status != nullptr) *status = kEfiDeviceError;
  // TPM_FAIL (TPM 1.2) and TPM_RC_FAILURE (TPM 2.0) share no code; the run
  // stops before anything reads it.
  return std::vector<uint8_t>{0x00, 0xC4, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x09};
}

}  // namespace q64::sim
