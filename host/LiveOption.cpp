/*
 * Runs the diagnostic driver on the machine itself and turns the outcome into a process exit
 * status. The platform must open first; a refusal ends the run there with its own status. The
 * driver then works on the platform directly, or through a recorder placed in front of it when a
 * capture is wanted. Refused memory ranges are reported and the capture saved only after the
 * driver has returned.
 */
#include "host/LiveOption.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/Driver.h"
#include "platforms/linux/LinuxPlatform.h"

namespace q64::host {
namespace {

// As the host program's other host errors.
constexpr int kExitCaptureError = 2;

int ExitStatusOf(live::Refusal refusal) {
  switch (refusal) {
    case live::Refusal::None:
      return 0;
    case live::Refusal::NotRoot:
      return kExitLiveNotRoot;
    case live::Refusal::MemoryRefused:
      return kExitLiveMemoryRefused;
    case live::Refusal::NoMsrModule:
      return kExitLiveNoMsr;
    case live::Refusal::CannotPin:
      return kExitLiveCannotPin;
    case live::Refusal::NoProcessors:
      return kExitLiveNoProcessors;
  }
  return kExitLiveNoProcessors;
}

class HeapMemory final : public record::CaptureMemory {
 public:
  // A size of 0 asks for one byte, since calloc may return null for 0 and that would look like
  // exhausted memory.
  void* Allocate(uint64_t size) override { return std::calloc(1, size == 0 ? 1 : size); }
  void Free(void* buffer) override { std::free(buffer); }
};

}  // namespace

int RunLive(const LiveRequest& request, sim::ConsoleObserver& console, HostIo& io) {
  std::unique_ptr<live::CpuPinner> pinner = live::MakeSchedPinner();
  live::LiveSetup setup;
  setup.Root = request.root;
  setup.EffectiveUid = static_cast<uint32_t>(geteuid());
  setup.Pinner = pinner.get();
  live::LinuxPlatform platform(setup);
  if (live::Refusal refusal = platform.Open(); refusal != live::Refusal::None) {
    io.err << "quorlin64: --live: " << platform.RefusalText() << "\n";
    return ExitStatusOf(refusal);
  }
  platform.SetConsoleObserver(&console);

  std::vector<std::u16string> argv;
  for (const std::string& arg : request.programArgs) argv.push_back(sim::Ucs2FromUtf8(arg));
  // These point into argv's strings, so argv must not change until the driver returns.
  std::vector<const char16_t*> pointers;
  for (const std::u16string& arg : argv) pointers.push_back(arg.c_str());
  pointers.push_back(nullptr);

  HeapMemory recordMemory;
  std::optional<record::Recorder> recorder;
  if (request.record) {
    recorder.emplace(platform, recordMemory);
    // Leaves out the program's name, so programArgs must hold at least that; an empty list would
    // make the count wrap.
    recorder->KeepArguments(argv.size() - 1, pointers.data() + 1);
  }
  // The cast gives both branches one type, Platform; the guard below still belongs to the real
  // platform.
  Platform& target = recorder ? static_cast<Platform&>(*recorder) : platform;
  uint64_t status = platform.RunGuarded(
      [&] {
        return DriverMain(target, argv.size(), pointers.data(), CurrentBuildStamp(),
                          request.reportSink);
      });
  if (recorder) recorder->Finish();
  io.out.flush();

  // Values read where the kernel refused /dev/mem are all ones, not the
  // machine's: the report says which.
  std::vector<live::RefusedRange> refused = platform.MemoryRefusals();
  if (!refused.empty()) {
    std::string line = "Not available: physical memory /dev/mem refused at";
    for (const live::RefusedRange& range : refused) {
      char text[64];
      // The end shown is inclusive: base F0000h with length 10000h prints F0000h-FFFFFh.
      std::snprintf(text, sizeof text, " %llXh-%llXh", static_cast<unsigned long long>(range.Base),
                    static_cast<unsigned long long>(range.Base + range.Length - 1));
      line += text;
    }
    line += "; values there read as all ones (boot with iomem=relaxed to read them).\r\n";
    console.OnText(sim::Ucs2FromUtf8(line));
  }
  // A failed save replaces the driver's own status.
  if (recorder && !request.saveCapture(*recorder, *request.record, io)) return kExitCaptureError;
  return static_cast<int>(status & 0xFF);
}

}  // namespace q64::host
