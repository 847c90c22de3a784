/*
 * Runs the program from its arguments to its exit code, with one set of records handed from step
 * to step. Parsing comes first, since a help request ends the run before anything is collected.
 * Modules are then loaded from a file or from flash when asked for, the verdict is printed before
 * and after the result lists, and the module copies are released last.
 */
#include "app/Driver.h"

#include "acm/Acm.h"
#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Records.h"
#include "app/Results.h"

namespace q64 {
namespace {

constexpr uint64_t kQelStsAddress = 0xFED30000;
constexpr uint8_t kSenterDoneSts = 0x01;

// The stamp strings are ASCII; this widens them for the console.
void WidenAscii(const char* text, char16_t* out, size_t capacity) {
  // Stops at capacity - 1 to leave room for the terminator: a 24-element buffer takes at most 23
  // characters. Null text gives an empty string. The cast to unsigned char keeps a byte such as
  // 0xE9 at 0x00E9 instead of sign-extending it to 0xFFE9.
  size_t i = 0;
  if (text != nullptr) {
    for (; i + 1 < capacity && text[i] != 0; ++i) out[i] = static_cast<unsigned char>(text[i]);
  }
  out[i] = 0;
}

// SENTER.DONE.STS, read live each time a decision depends on it.
bool SenterDone(Platform& platform) {
  return (platform.PhysRead8(kQelStsAddress) & kSenterDoneSts) != 0;
}

// Reads the status register again on each call, so the two verdicts of a run can differ if the bit
// changes between them. When the bit is set, the collected results are not consulted.
void PrintRunVerdict(Platform& platform, const RunRecords& records, bool qelDisabled) {
  if (SenterDone(platform)) {
    SetColor(platform, kEfiBlue);
    ConsolePrint(platform, u"System is in QEL Environment.\n");
    SetColor(platform, kEfiLightGray);
  } else {
    PrintVerdict(platform, records.Results, qelDisabled);
  }
}

}  // namespace

uint64_t DriverMain(Platform& platform, uint64_t argc, const char16_t* const* argv,
                    const BuildStamp& stamp) {
  RunOptions options{};
  options.SinitVersionWarning = false;

  ParseCommandLine(platform, options, argc, argv);
  if (options.HelpRequested) {
    PrintUsage(platform);
    // The return after it ends the run even if ShellExit comes back. Nothing has been allocated
    // for the records yet, so there is nothing to release.
    platform.ShellExit(1);
    return 1;
  }

  char16_t buildDate[24];
  char16_t buildTime[24];
  WidenAscii(stamp.Date, buildDate, sizeof buildDate / sizeof buildDate[0]);
  WidenAscii(stamp.Time, buildTime, sizeof buildTime / sizeof buildTime[0]);
  PrintBanner(platform, buildTime, buildDate);

  if (!platform.LocateTextOutput()) {
    ConsolePrint(platform, u"ERROR: Simple Text Out - Unable to locate procotol\n");
  }

  RunRecords records{};
  bool qelDisabled = false;

  ConsolePrint(platform, u"Collecting ACM...");
  if (options.AcmRequested) {
    uint32_t status;
    if (options.AcmFileNameGiven) {
      status = LoadAcmFile(platform, records.Acm,
                           options.AcmFileNameTooLong ? nullptr : options.AcmFileName,
                           records.Results);
    } else {
      status = FindFlashAcms(platform, records.Acm, records.FlashAcms, records.Results);
    }
    // A failed load does not end the run: the general status is printed, then the specific one,
    // and the later steps go on with what the list holds.
    if (status != kStatusSuccess) {
      PrintStatus(platform, kStatusAcmNotLoaded);
      PrintStatus(platform, status);
    }
  }
  // The Flash BIOS ACM list is filled in every run.
  if (!records.Acm.FromFlash) ScanFlashAcmAddresses(platform, records.FlashAcms);
  ConsolePrint(platform, u"Done.\n");

  PrintRunVerdict(platform, records, qelDisabled);

  if ((options.DisplaySelection & kShowAcm) != 0) {
    ShowAcmSection(platform, records.Acm, records.Processors, records.Processors.IlpIndex);
  }

  if (!qelDisabled) PrintResultLists(platform, records.Results);
  PrintRunVerdict(platform, records, qelDisabled);
  if ((options.DisplaySelection & kShowAcm) != 0) ShowAcmVerdicts(platform, records.Acm);

  // Must stay after the last use of records.Acm, because it frees the module copies and digests
  // that the list refers to.
  ReleaseAcms(platform, records.Acm, records.FlashAcms);
  return 0;
}

}  // namespace q64
