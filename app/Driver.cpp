#include "app/Driver.h"

#include "app/CommandLine.h"
#include "app/Console.h"
#include "app/Records.h"
#include "app/Results.h"
#include "tpm/Tpm.h"

namespace q64 {
namespace {

constexpr uint64_t kQelStsAddress = 0xFED30000;
constexpr uint8_t kSenterDoneSts = 0x01;
constexpr uint64_t kErrors2QveIndex = 0x400000000000ull;

// The stamp strings are ASCII; this widens them for the console.
void WidenAscii(const char* text, char16_t* out, size_t capacity) {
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

// QVE supported (CPUID.7 EBX bit 2) and enabled (IA32_FEATURE_CONTROL bit 18)
// on the processor running the program.
bool QveFlag(const ProcessorTable& processors) {
  if (processors.IlpIndex >= kProcessorSlots) return false;
  const ProcessorRecord& ilp = processors.Records[processors.IlpIndex];
  return ilp.QveSupported != 0 && ilp.FcQveEnable != 0;
}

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
  bool tpmReady = false;

  // Collect phase.
  ConsolePrint(platform, u"Collecting TPM...");
  bool qveFlag = QveFlag(records.Processors);
  uint32_t tpmStatus = CollectTpm(platform, records.TpmModule, records.Tpm, records.Results, qveFlag);
  if (tpmStatus != kStatusSuccess) {
    PrintStatus(platform, tpmStatus);
  } else {
    tpmReady = true;
  }
  ConsolePrint(platform, u"Done.\n");

  // Test phase.
  if (tpmReady) {
    ConsolePrint(platform, u"Testing TPM...");
    if (records.Tpm.Tpm2Flag == 0) {
      RunTpmChecks(platform, records.TpmModule, records.Tpm, records.Results,
                   records.Chipset.MchFamily, records.FlashAcms, 0);
    }
    if (qveFlag && !records.TpmModule.QveNvIndexFlag) records.Results.Errors2 |= kErrors2QveIndex;
    ConsolePrint(platform, u"Done.\n");
  }

  PrintRunVerdict(platform, records, qelDisabled);

  // Display phase.
  if ((options.DisplaySelection & kShowTpm) != 0) {
    ShowTpmSection(platform, records.TpmModule, records.Tpm);
    if (SenterDone(platform) && records.Tpm.Tpm2Flag == 1) ShowTpm2EventLogs(platform, 0, 0);
  }

  if (!qelDisabled) PrintResultLists(platform, records.Results);
  PrintRunVerdict(platform, records, qelDisabled);
  return 0;
}

}  // namespace q64
