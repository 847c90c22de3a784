// Entry point of QUORLIN64.efi. gnu-efi's crt0 relocates the image and
// calls efi_main with the System V convention.
#include "report/Console.h"
#include "app/Driver.h"
#include "app/RunReport.h"
#include "smbios/Smbios.h"
#include "platforms/record/CaptureWriter.h"
#include "platforms/record/Recorder.h"
#include "platforms/record/ReportOptions.h"
#include "platforms/record/SaveOption.h"
#include "platforms/uefi/UefiPlatform.h"

namespace {

// Room for a path -o: makes: the folder as given, a separator, the stem
// and an extension.
constexpr size_t kFolderPathChars = 512;

// The files -o: saves into its folder: one stem for the JSON report and
// the capture, chosen once, the first whose .json and .yaml names are both
// free, so no earlier file is ever replaced.
class FolderTarget {
 public:
  FolderTarget(q64::uefi::UefiPlatform& platform, const q64::record::FolderOption& option)
      : platform_(platform), option_(option) {}

  bool Given() const { return option_.Given; }

  // The path for extension (".json" or ".yaml"); null when the folder
  // cannot be made or no free name was found.
  const char16_t* PathFor(const char16_t* extension) {
    if (!Choose()) return nullptr;
    if (!q64::record::JoinSavePath(option_.FolderName, stem_, extension, path_, kFolderPathChars))
      return nullptr;
    return path_;
  }

  // For the "not saved" line when no name could be chosen.
  const char16_t* Folder() const { return option_.FolderName; }

 private:
  bool Choose() {
    if (chosen_) return usable_;
    chosen_ = true;
    if (!platform_.FolderMake(option_.FolderName)) return false;
    q64::MachineIdentity identity;
    q64::CollectMachineIdentity(platform_, identity);
    EFI_TIME time{};
    q64::record::ClockTime clock{};
    if (platform_.ClockRead(&time)) {
      clock = {true, time.Year, time.Month, time.Day, time.Hour, time.Minute, time.Second};
    }
    char16_t json[kFolderPathChars];
    char16_t yaml[kFolderPathChars];
    for (uint32_t counter = 1; counter <= kMaxCounter; ++counter) {
      q64::record::MakeSaveStem(identity, clock, counter, stem_);
      if (!q64::record::JoinSavePath(option_.FolderName, stem_, u".json", json, kFolderPathChars) ||
          !q64::record::JoinSavePath(option_.FolderName, stem_, u".yaml", yaml, kFolderPathChars)) {
        return false;
      }
      if (!platform_.FileExists(json) && !platform_.FileExists(yaml)) {
        usable_ = true;
        return true;
      }
    }
    return false;
  }

  static constexpr uint32_t kMaxCounter = 999;
  q64::uefi::UefiPlatform& platform_;
  const q64::record::FolderOption& option_;
  bool chosen_ = false;
  bool usable_ = false;
  char16_t stem_[q64::record::kSaveStemChars] = {};
  char16_t path_[kFolderPathChars] = {};
};

struct SaveTarget {
  q64::uefi::UefiPlatform* platform;
  const q64::record::SaveOption* save;  // -s:FILE
  FolderTarget* folder;                 // -o:FOLDER
};

bool SaveCaptureTo(q64::uefi::UefiPlatform& platform, const char16_t* name,
                   const q64::record::PoolArray<uint8_t>& text, bool written, bool replace) {
  if (!written || !platform.FileSaveWhole(name, text.Data(), text.Size(), replace)) {
    q64::ConsolePrint(platform, u"Capture not saved to %s.\n", name);
    return false;
  }
  q64::ConsolePrint(platform, u"Capture saved to %s (%d bytes).\n", name, text.Size());
  return true;
}

// Runs once the report is complete (the program returned or called
// ShellExit): writes the capture and says where, after the report.
void SaveCapture(q64::record::Recorder& recorder, void* context) {
  auto* target = static_cast<SaveTarget*>(context);
  q64::uefi::UefiPlatform& platform = *target->platform;
  q64::record::PlatformMemory memory(platform);
  bool saved = false;
  {
    q64::record::PoolArray<uint8_t> text(memory);
    const bool written = q64::record::WriteCapture(recorder, text);
    if (target->save->Given) {
      saved = SaveCaptureTo(platform, target->save->FileName, text, written, true);
    }
    if (target->folder->Given()) {
      const char16_t* name = target->folder->PathFor(u".yaml");
      if (name == nullptr) {
        q64::ConsolePrint(platform, u"Capture not saved in %s.\n", target->folder->Folder());
      } else if (SaveCaptureTo(platform, name, text, written, false)) {
        saved = true;
      }
    }
  }
  recorder.ReleaseFacts();
  if (saved && !recorder.Complete()) {
    q64::ConsolePrint(platform, u"Some facts could not be kept; a replay may stop for want of one.\n");
  }
}

// Writes the JSON report through the shell when -j: or -o: asked for it,
// and keeps the verdict for -x. It writes through the firmware platform
// itself, never through a recorder, as the capture is written.
class ReportWriter final : public q64::RunReportSink {
 public:
  ReportWriter(q64::uefi::UefiPlatform& platform, const q64::record::ReportOptions& options,
               FolderTarget& folder)
      : platform_(platform), options_(options), folder_(folder) {}

  bool WantsJson() override { return options_.JsonGiven || folder_.Given(); }
  // A capture keeps the report-only facts for its replay's report.
  bool WantsReportOnlyFacts() override { return WantsJson() || recording_; }
  void SetRecording(bool recording) { recording_ = recording; }

  void RunEnded(const q64::RunFacts& facts, const q64::CheckResults&, const uint8_t* json,
                uint64_t size) override {
    ended_ = true;
    status_ = q64::VerdictExitStatus(facts.Complete, facts.Verdict);
    if (options_.JsonGiven) Save(options_.JsonFileName, json, size, true);
    if (folder_.Given()) {
      const char16_t* name = folder_.PathFor(u".json");
      if (name == nullptr) {
        q64::ConsolePrint(platform_, u"JSON report not saved in %s.\n", folder_.Folder());
      } else {
        Save(name, json, size, false);
      }
    }
  }

  // A run that ends early ends the image itself (ShellExit), so the status
  // -x asks for is given here too.
  uint32_t EarlyEndStatus(uint32_t status) override {
    return options_.ExitStatusVerdict && ended_ ? status_ : status;
  }

  // The status -x ends the program with, once the run reached its end.
  bool Ended() const { return ended_; }
  uint32_t VerdictStatus() const { return status_; }

 private:
  void Save(const char16_t* name, const uint8_t* json, uint64_t size, bool replace) {
    if (json == nullptr || !platform_.FileSaveWhole(name, json, size, replace)) {
      q64::ConsolePrint(platform_, u"JSON report not saved to %s.\n", name);
      return;
    }
    q64::ConsolePrint(platform_, u"JSON report saved to %s (%d bytes).\n", name, size);
  }

  q64::uefi::UefiPlatform& platform_;
  const q64::record::ReportOptions& options_;
  FolderTarget& folder_;
  bool ended_ = false;
  bool recording_ = false;
  uint32_t status_ = 0;
};

// The save options as given: one line and false when they cannot be
// honoured (a missing name, or the JSON report and the capture aimed at
// one file), before anything runs.
bool SaveOptionsUsable(q64::Platform& platform, const q64::record::SaveOption& save,
                       const q64::record::ReportOptions& report,
                       const q64::record::FolderOption& folder) {
  if (report.JsonGiven && report.JsonFileName[0] == 0) {
    q64::ConsolePrint(platform, u"No file name after -j:; nothing was run.\n");
    return false;
  }
  if (save.Given && save.FileName[0] == 0) {
    q64::ConsolePrint(platform, u"No file name after -s:; nothing was run.\n");
    return false;
  }
  if (folder.Given && folder.FolderName[0] == 0) {
    q64::ConsolePrint(platform, u"No folder name after -o:; nothing was run.\n");
    return false;
  }
  if (report.JsonGiven && save.Given &&
      q64::record::SameFileName(report.JsonFileName, save.FileName)) {
    q64::ConsolePrint(platform, u"-j: and -s: name one file (%s); nothing was run.\n",
                      save.FileName);
    return false;
  }
  return true;
}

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
  q64::record::FolderOption folderOption{false, nullptr};
  FolderTarget folder(platform, folderOption);
  ReportWriter reportWriter(platform, report, folder);
  uint64_t result;
  if (kept == nullptr) {
    result = q64::DriverMain(platform, argc, argv, q64::CurrentBuildStamp());
  } else {
    uint64_t keptCount = q64::record::TakeSaveOption(argc, argv, kept, save);
    keptCount = q64::record::TakeReportOptions(keptCount, kept, kept, report);
    keptCount = q64::record::TakeFolderOption(keptCount, kept, kept, folderOption);
    if (!SaveOptionsUsable(platform, save, report, folderOption)) {
      // Nothing ran: no verdict for -x, an error for a script otherwise.
      result = report.ExitStatusVerdict ? q64::VerdictExitStatus(false, q64::RunVerdict::None)
                                        : EFI_INVALID_PARAMETER;
    } else if (!save.Given && !folderOption.Given) {
      result = q64::DriverMain(platform, keptCount, kept, q64::CurrentBuildStamp(), &reportWriter);
    } else {
      q64::record::PlatformMemory memory(platform);
      q64::record::Recorder recorder(platform, memory);
      SaveTarget target{&platform, &save, &folder};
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
