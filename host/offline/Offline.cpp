#include "host/offline/Offline.h"

#include "host/offline/AcmInfoCommand.h"
#include "host/offline/ErrorCodeCommand.h"

namespace q64::host::offline {
namespace {

constexpr int kExitHostError = 2;

int RunDecodeError(const OfflineOptions& options, std::ostream& err, const ShowConsole& show) {
  uint64_t value = 0;
  if (!ParseErrorCodeValue(options.value, &value)) {
    err << "quorlin64: --decode-error takes a number, decimal or 0x and hex digits, of up to "
           "64 bits, not '"
        << options.value << "'\n";
    return kExitHostError;
  }
  std::optional<uint64_t> family;
  if (options.mchFamily) {
    uint64_t number = 0;
    if (!ParseMchFamily(*options.mchFamily, &number)) {
      err << "quorlin64: --mch-family must be 0 to 7, or 777 for an unidentified MCH, not '"
          << *options.mchFamily << "'\n";
      return kExitHostError;
    }
    family = number;
  }
  show(DecodeErrorCodeText(value, family));
  return 0;
}

int RunAcmInfo(const OfflineOptions& options, std::ostream& err, const ShowConsole& show) {
  AcmInfo info = ExamineAcmFile(options.value);
  if (!info.error.empty()) {
    err << "quorlin64: " << info.error << "\n";
    return kExitHostError;
  }
  show(info.events);
  return info.check.Passed() ? 0 : kExitFindings;
}

}  // namespace

int RunOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err,
               const ShowConsole& show) {
  (void)out;
  switch (options.command) {
    case Command::DecodeError:
      return RunDecodeError(options, err, show);
    case Command::AcmInfo:
      return RunAcmInfo(options, err, show);
    case Command::Summarize:
    case Command::Diff:
    case Command::None:
      break;
  }
  err << "quorlin64: this command is not available yet\n";
  return kExitHostError;
}

}  // namespace q64::host::offline
