// The run's outcome for the programs around the driver, and the JSON
// report built from the run records (docs/json.md).
#pragma once

#include <cstdint>

#include "app/Driver.h"
#include "app/Records.h"

namespace q64 {

enum class RunVerdict : uint8_t { None, Success, Failure, Disabled, Launched };

// How the run ended: at its verdict, or before it (the report's "ended").
enum class RunEnding : uint8_t {
  Verdict,     // the run reached its verdict
  Usage,       // the usage text was asked for (-h, -?)
  Selection,   // an unrecognised selection letter
  Processors,  // the processor table could not be built (a status, or no MP
               // services and no MADT)
};

// What the driver knows about the run beyond the records: how far it got,
// what each phase collected and the decisions it printed.
struct RunFacts {
  uint64_t ArgumentCount;  // without the program's name
  const char16_t* const* Arguments;
  BuildStamp Stamp;
  bool Complete;  // the run reached its verdict
  RunEnding Ending;
  RunVerdict Verdict;
  bool QelDisabled;
  bool ProcessorsCollected;
  bool RegistersCollected;
  bool HeapWalked;
  bool TpmCollected;
  bool AcmLoaded;
  bool DmarFound;
  bool SenterDone;  // as the last verdict read it
  bool PcrReplayRan;
  bool SinitMeasured;  // the replay's SINIT measurement succeeded
  bool DetailsLayout;
};

// Told once at the end of every run: at its verdict, or before the program
// ends early (usage text, a rejected selection, no processor table). json is null when the sink did not ask for it or no memory
// could be had for it; the buffer is released after the call.
class RunReportSink {
 public:
  virtual bool WantsJson() = 0;
  // The facts only the report uses (the machine's identity, where TSEG
  // ends) are read only for a sink that wants them: one that wants the
  // report, or one whose run is recorded, so that a capture's replay can
  // report them.
  virtual bool WantsReportOnlyFacts() { return WantsJson(); }
  virtual void RunEnded(const RunFacts& facts, const CheckResults& results, const uint8_t* json,
                        uint64_t size) = 0;
  // The status the program ends with when it ends early with `status` of
  // its own, told after RunEnded: a sink that follows the verdict (-x) gives
  // the "no verdict" status.
  virtual uint32_t EarlyEndStatus(uint32_t status) { return status; }

 protected:
  ~RunReportSink() = default;
};

// Writes the report into out (capacity bytes) and returns the bytes it
// needs; out null only counts. The text depends on the records and facts
// alone: it reads nothing from the platform.
uint64_t WriteRunReport(const RunRecords& records, const RunFacts& facts, uint8_t* out,
                        uint64_t capacity);

// The exit status that follows the verdict (-x, --exit-status=verdict):
// 0 success, 10 failure, 11 QEL disabled, 12 launched, 13 a run that ended
// before its verdict. None is 1, 2 or 3, the programs' own statuses.
uint32_t VerdictExitStatus(bool complete, RunVerdict verdict);

// Builds the report in pool memory and hands it to the sink.
void DeliverRunReport(Platform& platform, const RunRecords& records, const RunFacts& facts,
                      RunReportSink& sink);

}  // namespace q64
