#include "host/offline/Offline.h"

#include "host/offline/AcmFileCommand.h"
#include "host/offline/CaptureReplay.h"
#include "host/offline/DiffCommand.h"
#include "host/offline/ErrorCodeCommand.h"
#include "host/offline/OfflineOutputs.h"
#include "host/offline/SummarizeCommand.h"

namespace q64::host::offline {
namespace {

// Every offline command, one file each; its options are in the host's
// table (host/Options.cpp).
struct OfflineCommand {
  Command command;
  int (*run)(const Outputs& outputs);
};

const OfflineCommand kCommands[] = {
    {Command::DecodeError, RunDecodeError},
    {Command::AcmFile, RunAcmFile},
    {Command::Summarize, RunSummarize},
    {Command::Diff, RunDiff},
};

}  // namespace

int RunOffline(const OfflineOptions& options, std::ostream& out, std::ostream& err,
               const ShowConsole& show) {
  Outputs outputs{options, out, err, show};
  report::SetCaptureReplayer(&ReplayCapture);
  try {
    for (const OfflineCommand& command : kCommands) {
      if (command.command == options.command) return command.run(outputs);
    }
  } catch (const std::exception& e) {
    // Reports are outside input: one this program cannot take apart is an
    // error to report, not an abort.
    err << "quorlin64: " << e.what() << "\n";
  }
  return kExitHostError;
}

}  // namespace q64::host::offline
