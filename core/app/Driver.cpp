/*
 * Runs the program once from start to end: options, banner, collection, tests, display and report.
 * Collectors fill one RunRecords, and the later phases work mainly from it, so a test or section
 * must come after the collectors of the records it takes. A missing module, DMAR table or TPM is
 * noted and skips the tests that need it, while a missing processor table ends the run. The launch
 * status is the exception to the records: it is read from the hardware at each decision. A sink,
 * if given, gets its report before the records are released.
 */
#include "app/Driver.h"

#include "acm/Acm.h"
#include "acpi/Acpi.h"
#include "acpi/Dmar.h"
#include "app/CommandLine.h"
#include "report/Console.h"
#include "app/Records.h"
#include "app/RunReport.h"
#include "report/Results.h"
#include "report/Unavailable.h"
#include "measure/Pcr.h"
#include "chipset/Chipset.h"
#include "cpu/Processors.h"
#include "heap/Heap.h"
#include "launchregs/LaunchRegisters.h"
#include "smbios/Smbios.h"
#include "tpm/Tpm.h"

namespace q64 {
namespace {

// The facts only the report uses (the machine's identity, where TSEG ends,
// the second error-status register) are read after everything the console
// shows, so that no step of the run sees them, and only when a report or a
// capture will keep them.
void CollectReportOnlyFacts(Platform& platform, RunRecords& records, RunReportSink& sink,
                            bool registersCollected) {
  if (!sink.WantsReportOnlyFacts()) return;
  // CollectUnavailable must have filled records.Unavailable by now. A facility marked there is not
  // read, and its record keeps the value it had.
  if (!IsUnavailable(records.Unavailable, Facility::TsegEnd)) ReadTsegEnd(platform, records.Chipset);
  if (!IsUnavailable(records.Unavailable, Facility::Smbios)) {
    CollectMachineIdentity(platform, records.Machine);
  }
  // The register block is read only on a run that read the others.
  if (registersCollected && !IsUnavailable(records.Unavailable, Facility::ErrorStatus2)) {
    ReadErrorStatus2(platform, records.LaunchRegisters);
  }
}

constexpr uint64_t kQelStsAddress = kQelPublicBase + kQelStsOffset;

// The stamp strings are ASCII; this widens them for the console.
void WidenAscii(const char* text, char16_t* out, size_t capacity) {
  // The bound i + 1 < capacity keeps room for the closing zero, so a 24-element buffer takes at
  // most 23 characters and longer text is cut. Null text gives an empty string. Capacity must be
  // at least 1, because the zero is written in every case. The cast stops a char above 0x7F from
  // being sign-extended.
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

// Prints the verdict and returns the one it printed.
RunVerdict PrintRunVerdict(Platform& platform, const RunRecords& records, bool qelDisabled) {
  // The order is a ranking: a completed launch outranks a disabled QEL, and both outrank errors
  // found by the checks. The launched line is printed in its own colour, which is set back to
  // light gray before returning.
  if (SenterDone(platform)) {
    SetColor(platform, kEfiBlue);
    ConsolePrint(platform, u"System is in QEL Environment.\n");
    SetColor(platform, kEfiLightGray);
    return RunVerdict::Launched;
  }
  PrintVerdict(platform, records.Results, qelDisabled);
  if (qelDisabled) return RunVerdict::Disabled;
  return AnyErrors(records.Results) ? RunVerdict::Failure : RunVerdict::Success;
}

// Ends the program before the run began (usage text, a rejected
// selection): nothing of the platform was read, the report says why.
void EndBeforeRun(Platform& platform, const RunRecords& records, RunFacts& facts,
                  RunReportSink* sink, RunEnding ending, uint32_t status) {
  facts.Ending = ending;
  // The report goes out before ShellExit ends the application, and the sink may then replace the
  // exit status. Without a sink the caller's status stands.
  if (sink != nullptr) {
    DeliverRunReport(platform, records, facts, *sink);
    status = sink->EarlyEndStatus(status);
  }
  platform.ShellExit(status);
}

}  // namespace

uint64_t DriverMain(Platform& platform, uint64_t argc, const char16_t* const* argv,
                    const BuildStamp& stamp, RunReportSink* sink) {
  RunOptions options{};
  options.SinitVersionWarning = false;

  // Value initialisation matters for early ends: the report is then written from records no
  // collector has touched, with Complete false and the Verdict at None.
  RunRecords records{};
  RunFacts facts{};
  // The report lists the arguments without the program's name, so an argc of 3 gives 2. With an
  // argc of 0 the subtraction would wrap to a huge unsigned count, and the report's loop would run
  // far past the vector.
  facts.ArgumentCount = argc > 0 ? argc - 1 : 0;
  facts.Arguments = argc > 0 ? argv + 1 : argv;
  facts.Stamp = stamp;

  ParseCommandLine(platform, options, argc, argv);
  if (options.HelpRequested) {
    PrintUsage(platform);
    EndBeforeRun(platform, records, facts, sink, RunEnding::Usage, 1);
    return 1;
  }
  if (options.SelectionRejected) {
    EndBeforeRun(platform, records, facts, sink, RunEnding::Selection, 0);
    return 0;
  }

  char16_t buildDate[24];
  char16_t buildTime[24];
  WidenAscii(stamp.Date, buildDate, sizeof buildDate / sizeof buildDate[0]);
  WidenAscii(stamp.Time, buildTime, sizeof buildTime / sizeof buildTime[0]);
  PrintBanner(platform, buildTime, buildDate);

  // A failed lookup is only reported; the run goes on.
  if (!platform.LocateTextOutput()) {
    ConsolePrint(platform, u"ERROR: Simple Text Out - Unable to locate procotol\n");
  }

  bool qelDisabled = false;
  // A reference into the records, not a copy: it shows the collected values only after
  // CollectLaunchRegisters has run.
  const LaunchRegisterSnapshot& registers = records.LaunchRegisters;

  // Collect phase.
  CollectUnavailable(platform, records.Unavailable);
  ConsolePrint(platform, u"Collecting Chipset information...");
  IdentifyChipset(platform, records.Chipset, records.Results);
  ConsolePrint(platform, u"Done.\n");

  ConsolePrint(platform, u"Collecting CPU...");
  uint32_t processorStatus = CollectProcessors(platform, records.Processors);
  // Tested ahead of processorStatus because the two endings differ: this one leaves through
  // ShellExit with status 1 or the sink's choice, the other prints its status and returns 0.
  if (records.Processors.NoMadt != 0) {
    // Neither MP services nor a MADT: not one processor to describe.
    facts.Ending = RunEnding::Processors;
    if (sink != nullptr) {
      // RegistersCollected is still false at this point, so the second error-status register is
      // not read.
      CollectReportOnlyFacts(platform, records, *sink, facts.RegistersCollected);
      DeliverRunReport(platform, records, facts, *sink);
    }
    ReleaseProcessors(platform, records.Processors);
    platform.ShellExit(sink != nullptr ? sink->EarlyEndStatus(1) : 1);
    return 1;
  }
  if (processorStatus != kStatusSuccess) {
    // Without the processor table nothing later can be judged.
    PrintStatus(platform, processorStatus, &records.Statuses);
    facts.Ending = RunEnding::Processors;
    if (sink != nullptr) {
      CollectReportOnlyFacts(platform, records, *sink, facts.RegistersCollected);
      DeliverRunReport(platform, records, facts, *sink);
    }
    ReleaseProcessors(platform, records.Processors);
    return 0;
  }
  ConsolePrint(platform, u"Done.\n");
  facts.ProcessorsCollected = true;

  ConsolePrint(platform, u"Collecting QEL Registers...");
  CollectLaunchRegisters(platform, records.LaunchRegisters);
  ConsolePrint(platform, u"Done.\n");
  facts.RegistersCollected = true;

  // Needs both the registers and the processor table, so it cannot move above either collector.
  // The answer is kept for the whole run and decides the verdict and whether the result lists
  // print.
  qelDisabled = QelDisabled(registers, records.Processors);

  ConsolePrint(platform, u"Collecting ACM...");
  bool acmLoaded = false;
  // Both "-a" and the selection letter "a" lead here. A given name is loaded from a file;
  // otherwise the flash is searched. On failure the general status is printed first, then the
  // specific one, and acmLoaded stays false so that verification is skipped.
  if (options.AcmRequested) {
    uint32_t status;
    if (options.AcmFileNameGiven) {
      // A name too long for the option field cannot be opened.
      status = LoadAcmFile(platform, records.Acm,
                           options.AcmFileNameTooLong ? nullptr : options.AcmFileName,
                           records.Results);
    } else {
      status = FindFlashAcms(platform, records.Acm, records.FlashAcms, records.Results);
    }
    if (status != kStatusSuccess) {
      PrintStatus(platform, kStatusAcmNotLoaded, &records.Statuses);
      PrintStatus(platform, status, &records.Statuses);
    } else {
      acmLoaded = true;
    }
  }
  // The Flash BIOS ACM list is filled in every run.
  FillFlashAcmList(platform, records.Acm, records.FlashAcms);
  ConsolePrint(platform, u"Done.\n");

  ConsolePrint(platform, u"Collecting IOQ...");
  bool dmarFound = false;
  // A failure goes two ways: the status is printed and logged, and CheckDmarFound enters it in the
  // results. CheckDmar later runs only when the table was found.
  if (uint32_t status = LocateDmar(platform, records.Dmar); status != kStatusSuccess) {
    PrintStatus(platform, status, &records.Statuses);
    CheckDmarFound(status, records.Results);
  } else {
    dmarFound = true;
  }
  ConsolePrint(platform, u"Done.\n");

  ConsolePrint(platform, u"Collecting Heap...");
  WalkHeap(platform, records.Heap);
  facts.HeapWalked = true;
  ConsolePrint(platform, u"Done.\n");

  ConsolePrint(platform, u"Collecting TPM...");
  // Computed once so that CollectTpm and the later CheckQveIndex work from the same value.
  const bool qveFlag = IlpQveEnabled(records.Processors);
  bool tpmReady = false;
  if (uint32_t status =
          CollectTpm(platform, records.TpmModule, records.Tpm, records.Results, qveFlag);
      status == kStatusSuccess) {
    tpmReady = true;
  } else if (records.Tpm.DeviceInUse == 0) {
    // A TPM held by another program is not an absent one: the line before
    // the verdict names it.
    records.Unavailable.NoTpmDevice = status == kStatusNoTpm;
    PrintStatus(platform, status, &records.Statuses);
  }
  ConsolePrint(platform, u"Done.\n");

  // Test phase.
  if (!SenterDone(platform)) {
    ConsolePrint(platform, u"Testing CPU...");
    CheckProcessors(platform, records.Processors, records.Results);
    ConsolePrint(platform, u"Done.\n");
  }

  ConsolePrint(platform, u"Testing QEL Reg...");
  CheckLaunchRegisters(registers, records.Results, records.Processors, records.Chipset);
  ConsolePrint(platform, u"Done.\n");

  CheckBootProfile(records.Processors, records.Chipset, records.Results);

  if (acmLoaded) {
    ConsolePrint(platform, u"Testing ACM...");
    // Inside this block facts means the module's platform facts and hides the RunFacts of the same
    // name. Both setters must run before VerifyAcms, which judges the modules against them.
    AcmPlatformFacts facts{};
    SetAcmPlatformFacts(facts, records.Processors, records.Chipset, registers,
                        options.SinitVersionWarning);
    SetAcmTpmFacts(facts, records.Tpm);
    const uint32_t status = VerifyAcms(platform, records.Acm, facts, records.Results);
    ConsolePrint(platform, u"Done.\n");
    // A failed verification does not clear kShowAcm. With the selection letter "a" the mask is
    // 0x7F, which already holds 0x02, so the module section still prints.
    if (status != kStatusSuccess) {
      PrintStatus(platform, status, &records.Statuses);
    } else {
      // A verified module's section and report print whatever was selected.
      options.DisplaySelection |= kShowAcm;
    }
  }

  ConsolePrint(platform, u"Testing Heap...");
  const uint8_t heapDepth = CheckHeapTables(records.Heap, records.Results);
  ConsolePrint(platform, u"Done.\n");

  if (tpmReady) {
    ConsolePrint(platform, u"Testing TPM...");
    // Takes the flash list and the heap tables too, so FillFlashAcmList and WalkHeap must have run
    // before.
    RunTpm12Checks(platform, records.TpmModule, records.Tpm, records.Results, records.Chipset,
                   records.FlashAcms, records.Heap);
    CheckQveIndex(records.TpmModule, qveFlag, records.Results);
    ConsolePrint(platform, u"Done.\n");
  }

  if (dmarFound) {
    ConsolePrint(platform, u"Testing IOQ...");
    CheckDmar(platform, records.Dmar, records.Chipset, records.Results);
    ConsolePrint(platform, u"Done.\n");
  }

  // The replays apply to a launched system whose TPM is not a TPM 2.0. PcrReplayRan is set before
  // the attempt and SinitMeasured after it succeeds, so the report can tell a failed measurement
  // from a replay that was not tried. The layout then picks either the PCR 17 and PCR 18 replays
  // or the single legacy one.
  if (SenterDone(platform) && !UsesTpm2(records.Tpm)) {
    ConsolePrint(platform, u"Testing PCR...");
    // A failed SINIT measurement is not printed; it only skips the replays.
    facts.PcrReplayRan = true;
    if (ReplaySinitMeasurement(platform, records.Heap, records.Pcr, records.Results) ==
        kStatusSuccess) {
      facts.SinitMeasured = true;
      facts.DetailsLayout = UsesDetailsLayout(platform, records.Heap);
      if (facts.DetailsLayout) {
        ReplayPcr17Details(platform, records.Heap, records.Pcr, records.Tpm, records.Results);
        ReplayPcr18Authorities(platform, records.Heap, records.Pcr, records.Tpm, records.Results);
      } else {
        ReplayLegacyPcrs(platform, records.Heap, records.Pcr, records.Tpm, records.Results);
      }
    }
    ConsolePrint(platform, u"Done.\n");
  }

  // First verdict.
  PrintRunVerdict(platform, records, qelDisabled);

  // Display phase.
  if ((options.DisplaySelection & kShowProcessor) != 0) {
    ShowProcessorSection(platform, records.Processors);
  }
  if ((options.DisplaySelection & kShowChipset) != 0) ShowChipsetSection(platform, records.Chipset);
  if ((options.DisplaySelection & kShowRegisters) != 0) {
    ShowRegisterSection(platform, registers, records.Chipset, records.Processors);
  }
  if ((options.DisplaySelection & kShowHeap) != 0) {
    ShowHeapSection(platform, records.Heap, heapDepth, registers, UsesTpm2(records.Tpm),
                    &records.Statuses, &records.HeapSection);
  }
  if ((options.DisplaySelection & kShowTpm) != 0) {
    ShowTpmSection(platform, records.TpmModule, records.Tpm);
    // Logs and PCR values are shown only after a launch; before one, the TPM section stands alone.
    if (SenterDone(platform) && UsesTpm2(records.Tpm)) {
      ShowTpm2EventLogs(platform, records.Heap);
    } else if (SenterDone(platform)) {
      ShowPcrCheck(platform, records.Heap, records.Pcr, records.Tpm, records.Results);
      ShowEventLog(platform, records.Heap);
    }
  }

  if ((options.DisplaySelection & kShowAcm) != 0) {
    ShowAcmSection(platform, records.Acm, records.Processors);
  }

  // Report phase.
  if (!qelDisabled) PrintResultLists(platform, records.Results);
  if (IsUnavailable(records.Unavailable, Facility::EveryProcessor)) {
    uint32_t offline[kListedOfflineProcessors];
    const uint32_t count =
        FindOfflineProcessors(platform, records.Processors, offline, kListedOfflineProcessors);
    // Has to come before PrintUnavailable, which prints from the record this call adds to.
    if (count != 0) SetOfflineProcessors(records.Unavailable, count, offline);
  }
  PrintUnavailable(platform, records.Unavailable);
  facts.Verdict = PrintRunVerdict(platform, records, qelDisabled);
  if ((options.DisplaySelection & kShowAcm) != 0) ShowAcmVerdicts(platform, records.Acm);

  if (sink != nullptr) {
    facts.Complete = true;
    facts.QelDisabled = qelDisabled;
    // Taken from the verdict just printed, not from a new register read, so the report and the
    // console cannot disagree.
    facts.SenterDone = facts.Verdict == RunVerdict::Launched;
    facts.TpmCollected = tpmReady;
    facts.AcmLoaded = acmLoaded;
    facts.DmarFound = dmarFound;
    CollectReportOnlyFacts(platform, records, *sink, facts.RegistersCollected);
    DeliverRunReport(platform, records, facts, *sink);
  }

  // The report reads these records, so the releases come after it has been delivered.
  ReleaseAcms(platform, records.Acm, records.FlashAcms);
  ReleaseDmar(platform, records.Dmar);
  ReleaseProcessors(platform, records.Processors);
  return 0;
}

}  // namespace q64
