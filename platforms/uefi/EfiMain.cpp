// Entry point of QUORLIN64.efi. gnu-efi's crt0 relocates the image and
// calls efi_main with the System V convention.
#include "report/Console.h"
#include "app/Driver.h"
#include "app/RunReport.h"
#include "platforms/record/CaptureWriter.h"
#include "platforms/record/Recorder.h"
#include "platforms/record/ReportOptions.h"
#include "platforms/record/SaveOption.h"
#include "platforms/uefi/UefiPlatform.h"

namespace {

struct SaveTarget {
  q64::uefi::UefiPlatform* platform;
  const char16_t* fileName;
};

// Runs once the report is complete (the program returned or called
// ShellExit): writes the capture and says where, after the report.
void SaveCapture(q64::record::Recorder& recorder, void* context) {
  auto* target = static_cast<SaveTarget*>(context);
  q64::uefi::UefiPlatform& platform = *target->platform;
  q64::record::PlatformMemory memory(platform);
  bool saved = false;
  uint64_t size = 0;
  {
    q64::record::PoolArray<uint8_t> text(memory);
    if (q64::record::WriteCapture(recorder, text)) {
      size = text.Size();
      saved = platform.FileWriteAll(target->fileName, text.Data(), size);
    }
  }
  recorder.ReleaseFacts();
  if (!saved) {
    q64::ConsolePrint(platform, u"Capture not saved to %s.\n", target->fileName);
    return;
  }
  q64::ConsolePrint(platform, u"Capture saved to %s (%d bytes).\n", target->fileName, size);
  if (!recorder.Complete()) {
    q64::ConsolePrint(platform, u"Some facts could not be kept; a replay may stop for want of one.\n");
  }
}

// Writes the JSON report through the shell when -j: asked for it, and
// keeps the verdict for -x. It writes through the firmware platform itself,
// never through a recorder, as the capture is written.
class ReportWriter final : public q64::RunReportSink {
 public:
  ReportWriter(q64::uefi::UefiPlatform& platform, const q64::record::ReportOptions& options)
      : platform_(platform), options_(options) {}

  bool WantsJson() override { return options_.JsonGiven; }
  // A capture keeps the report-only facts for its replay's report.
  bool WantsReportOnlyFacts() override { return options_.JsonGiven || recording_; }
  void SetRecording(bool recording) { recording_ = recording; }

  void RunEnded(const q64::RunFacts& facts, const q64::CheckResults&, const uint8_t* json,
                uint64_t size) override {
    ended_ = true;
    status_ = q64::VerdictExitStatus(facts.Complete, facts.Verdict);
    if (!options_.JsonGiven) return;
    const char16_t* name = options_.JsonFileName;
    if (json == nullptr || !platform_.FileWriteAll(name, json, size)) {
      q64::ConsolePrint(platform_, u"JSON report not saved to %s.\n", name);
      return;
    }
    q64::ConsolePrint(platform_, u"JSON report saved to %s (%d bytes).\n", name, size);
  }

  // The status -x ends the program with, once the run reached its end.
  bool Ended() const { return ended_; }
  uint32_t VerdictStatus() const { return status_; }

 private:
  q64::uefi::UefiPlatform& platform_;
  const q64::record::ReportOptions& options_;
  bool ended_ = false;
  bool recording_ = false;
  uint32_t status_ = 0;
};

}  // namespace

extern "C" EFI_STATUS efi_main(EFI_HANDLE image, EFI_SYSTEM_TABLE* systemTable) {
  q64::uefi::UefiPlatform platform(image, systemTable);
  uint64_t argc = 0;
  const char16_t* const* argv = nullptr;
  if (!platform.OpenShellArguments(&argc, &argv)) {
    // Not started by a shell: there is no argument vector to run on.
    return EFI_UNSUPPORTED;
  }
  auto** kept =
      static_cast<const char16_t**>(platform.AllocateBuffer((argc + 1) * sizeof(char16_t*)));
  q64::record::SaveOption save{false, nullptr};
  q64::record::ReportOptions report{false, nullptr, false};
  ReportWriter reportWriter(platform, report);
  uint64_t result;
  if (kept == nullptr) {
    result = q64::DriverMain(platform, argc, argv, q64::CurrentBuildStamp());
  } else {
    uint64_t keptCount = q64::record::TakeSaveOption(argc, argv, kept, save);
    keptCount = q64::record::TakeReportOptions(keptCount, kept, kept, report);
    if (!save.Given) {
      result = q64::DriverMain(platform, keptCount, kept, q64::CurrentBuildStamp(), &reportWriter);
    } else {
      q64::record::PlatformMemory memory(platform);
      q64::record::Recorder recorder(platform, memory);
      SaveTarget target{&platform, save.FileName};
      recorder.SetFinishHook(&SaveCapture, &target);
      // The command line without the program's name and the -s: and -j:
      // options, which the replay takes no part in.
      if (keptCount > 0) recorder.KeepArguments(keptCount - 1, kept + 1);
      reportWriter.SetRecording(true);
      result = q64::DriverMain(recorder, keptCount, kept, q64::CurrentBuildStamp(), &reportWriter);
      recorder.Finish();
    }
    if (report.ExitStatusVerdict && reportWriter.Ended()) result = reportWriter.VerdictStatus();
    platform.FreeBuffer(kept);
  }
  platform.CloseShellArguments();
  return result;
}
