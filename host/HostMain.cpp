#include "host/HostMain.h"

#include <cstdlib>
#include <ios>
#include <new>
#include <optional>

#include "app/Driver.h"
#include "host/ReportOutputs.h"
#include "host/LiveOption.h"
#include "host/SafeFile.h"
#include "host/html/RunHtml.h"
#include "host/offline/Offline.h"
#include "platforms/record/CaptureWriter.h"
#include "platforms/record/Recorder.h"
#include "platforms/profile/HostFile.h"
#include "platforms/profile/Profile.h"
#include "platforms/sim/SimPlatform.h"
#include "platforms/profile/Transcript.h"

namespace q64::host {
namespace {

constexpr int kExitHostError = 2;
constexpr int kExitNotStarted = 3;

const char kHelp[] =
    "Usage: quorlin64 [HOST OPTIONS] [QUORLIN64 OPTIONS]\n"
    "\n"
    "Runs the QUORLIN64 QEL readiness diagnostic on a simulated platform described\n"
    "by a platform profile. Every argument that does not start with \"--\" is handed\n"
    "to the diagnostic exactly as the UEFI Shell would hand it; run 'quorlin64 -h'\n"
    "for the diagnostic's own usage text.\n"
    "\n"
    "Host options:\n"
    "  --platform FILE       run on the platform profile FILE (YAML); without it the\n"
    "                        built-in reference platform is used\n"
    "  --color=WHEN          colours: auto (default; when standard output is a\n"
    "                        terminal and NO_COLOR is not set), always, never\n"
    "  --encoding=ENC        utf-8 (default): UTF-8 text, CR LF line ends become LF;\n"
    "                        ucs-2: the exact UCS-2LE code units the UEFI console\n"
    "                        receives, CR LF kept, no colours\n"
    "  --record FILE         save a capture of the run to FILE: a platform profile of\n"
    "                        every fact the run read, to replay with --platform;\n"
    "                        FILE is replaced only once the whole capture is written\n"
    "  --source-anywhere     let the profile's source: keys name any regular file,\n"
    "                        not only files inside the profile's folder\n"
    "  --live                run on this machine, from Linux as root, instead of a\n"
    "                        simulated platform (see the README: the msr module,\n"
    "                        kernel lockdown, iomem=relaxed)\n"
    "  --live-root=DIR       with --live: read the kernel's files under DIR instead\n"
    "                        of / (a prepared tree, for tests)\n"
    "  --transcript          print the run as a reviewable transcript: text with\n"
    "                        [[COLOUR]] marks for every attribute change\n"
    "  --print-reference     print the built-in reference profile and exit\n"
    "  --help                print this text and exit\n"
    "  --                    hand every later argument to the diagnostic\n"
    "\n"
    "Exit status: the diagnostic's own (0, or 1 after its usage text or on a\n"
    "platform without MP services or MADT); 2 for a host error (unknown option,\n"
    "unreadable or malformed profile, a cut or damaged capture, a capture that\n"
    "lacks a fact the run needs, a capture that cannot be saved, output that\n"
    "cannot be written); 3 when the image could not start because\n"
    "the platform offers no shell protocol with the arguments. A refused --live\n"
    "run prints one line on standard error and ends with 4 (not root), 5 (/dev/mem\n"
    "refused: kernel lockdown or a restricted /dev/mem), 6 (no msr module), 7 (a\n"
    "CPU the run cannot be pinned to) or 8 (no readable list of online CPUs).\n";

enum class Color { Auto, Always, Never };
enum class Encoding { Utf8, Ucs2 };

struct HostOptions {
  std::optional<std::string> platform;
  std::optional<std::string> record;
  bool live = false;
  std::string liveRoot = "/";
  Color color = Color::Auto;
  Encoding encoding = Encoding::Utf8;
  bool transcript = false;
  bool sourceAnywhere = false;
  bool printReference = false;
  bool help = false;
  offline::OfflineOptions offline;  // --html, and the commands without a platform
  std::vector<std::string> programArgs;  // includes the program's name
};

// ANSI SGR for a UEFI text attribute: foreground in bits 3:0, background in
// bits 6:4, in UEFI's colour order (blue, green, cyan, red, ...).
std::string AnsiFor(uint32_t attribute) {
  static const int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  uint32_t fg = attribute & 0x0F;
  uint32_t bg = (attribute >> 4) & 0x07;
  int fgCode = (fg & 0x08 ? 90 : 30) + kAnsiOrder[fg & 0x07];
  int bgCode = 40 + kAnsiOrder[bg];
  return "\x1b[0;" + std::to_string(fgCode) + ";" + std::to_string(bgCode) + "m";
}

class TerminalOutput : public sim::ConsoleObserver {
 public:
  TerminalOutput(std::ostream& out, Encoding encoding, bool color)
      : out_(out), encoding_(encoding), color_(color) {}

  void OnText(const std::u16string& text) override {
    buffer_.clear();
    if (encoding_ == Encoding::Ucs2) {
      for (char16_t unit : text) {
        buffer_.push_back(static_cast<char>(unit & 0xFF));
        buffer_.push_back(static_cast<char>(unit >> 8));
      }
    } else {
      for (char16_t unit : text) {
        if (pendingCr_) {
          pendingCr_ = false;
          if (unit != u'\n') buffer_.push_back('\r');
        }
        if (unit == u'\r') {
          pendingCr_ = true;
          continue;
        }
        sim::AppendUtf8(buffer_, unit);
      }
    }
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  }

  void OnAttribute(uint32_t attribute) override {
    if (!color_ || encoding_ == Encoding::Ucs2) return;
    out_ << AnsiFor(attribute);
    coloured_ = true;
  }

  void Finish() {
    if (pendingCr_) out_ << "\r";
    pendingCr_ = false;
    if (coloured_) out_ << "\x1b[0m";
  }

 private:
  std::ostream& out_;
  Encoding encoding_;
  bool color_;
  bool pendingCr_ = false;
  bool coloured_ = false;
  std::string buffer_;  // one print call's bytes, reused
};

bool TakeValue(const std::string& arg, const std::string& name, std::string* value) {
  if (arg.rfind(name + "=", 0) == 0) {
    *value = arg.substr(name.size() + 1);
    return true;
  }
  return false;
}

// Takes the host's long options out of args; false after an error, which it
// reports.
bool ParseHostOptions(const std::vector<std::string>& args, HostOptions& options, HostIo& io) {
  const std::string self = "quorlin64";
  options.programArgs.push_back(args.empty() ? std::string("QUORLIN64") : args[0]);
  bool passThrough = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (passThrough || arg.rfind("--", 0) != 0) {
      options.programArgs.push_back(arg);
      continue;
    }
    std::string value;
    if (arg == "--") {
      passThrough = true;
    } else if (arg == "--platform") {
      if (i + 1 >= args.size()) {
        io.err << self << ": --platform needs a file name\n";
        return false;
      }
      options.platform = args[++i];
    } else if (arg == "--record") {
      if (i + 1 >= args.size()) {
        io.err << self << ": --record needs a file name\n";
        return false;
      }
      options.record = args[++i];
    } else if (TakeValue(arg, "--record", &value)) {
      options.record = value;
    } else if (TakeValue(arg, "--platform", &value)) {
      options.platform = value;
    } else if (TakeValue(arg, "--color", &value)) {
      if (value == "auto") {
        options.color = Color::Auto;
      } else if (value == "always") {
        options.color = Color::Always;
      } else if (value == "never") {
        options.color = Color::Never;
      } else {
        io.err << self << ": --color must be auto, always or never, not '" << sim::OneLine(value)
               << "'\n";
        return false;
      }
    } else if (TakeValue(arg, "--encoding", &value)) {
      if (value == "utf-8" || value == "utf8") {
        options.encoding = Encoding::Utf8;
      } else if (value == "ucs-2" || value == "ucs2") {
        options.encoding = Encoding::Ucs2;
      } else {
        io.err << self << ": --encoding must be utf-8 or ucs-2, not '" << sim::OneLine(value)
               << "'\n";
        return false;
      }
    } else if (arg == "--live") {
      options.live = true;
    } else if (TakeValue(arg, "--live-root", &value)) {
      options.live = true;
      options.liveRoot = value;
    } else if (arg == "--transcript") {
      options.transcript = true;
    } else if (arg == "--source-anywhere") {
      options.sourceAnywhere = true;
    } else if (arg == "--print-reference") {
      options.printReference = true;
    } else if (arg == "--help") {
      options.help = true;
    } else if (int taken = offline::TakeOfflineOption(args, i, options.offline, io.err)) {
      if (taken < 0) return false;
    } else {
      io.err << self << ": unknown option '" << sim::OneLine(arg) << "' (see --help)\n";
      return false;
    }
  }
  return offline::CheckOfflineOptions(options.offline, options.programArgs.size() > 1, io.err);
}

// The host program records into its own heap, so that the platform's pool
// (its allocation ordinals and limit) sees only the program's allocations.
class HeapMemory final : public record::CaptureMemory {
 public:
  void* Allocate(uint64_t size) override { return std::calloc(1, size == 0 ? 1 : size); }
  void Free(void* buffer) override { std::free(buffer); }
};

bool SaveCapture(const record::Recorder& recorder, const std::string& path, HostIo& io) {
  HeapMemory memory;
  record::PoolArray<uint8_t> text(memory);
  const std::string shown = sim::OneLine(path);
  if (!record::WriteCapture(recorder, text)) {
    io.err << "quorlin64: " << shown << ": no memory for the capture\n";
    return false;
  }
  std::string problem;
  if (!ReplaceFile(path, text.Data(), text.Size(), problem)) {
    io.err << "quorlin64: " << shown << ": cannot write the capture (" << problem << ")\n";
    return false;
  }
  io.err << "quorlin64: capture saved to " << shown << " (" << text.Size() << " bytes)\n";
  if (!recorder.Complete()) {
    io.err << "quorlin64: " << shown
           << ": some facts could not be kept; a replay may stop for want of one\n";
  }
  return true;
}

// A command that runs no diagnostic; its console text is shown as a run's.
int RunOfflineCommand(const HostOptions& options, HostIo& io) {
  bool color = options.color == Color::Always ||
               (options.color == Color::Auto && io.outIsTerminal && !io.noColorSet);
  TerminalOutput terminal(io.out, options.encoding, color);
  return offline::RunOffline(options.offline, io.out, io.err, [&](const auto& events) {
    if (options.transcript) {
      io.out << sim::RenderTranscript(events);
      return;
    }
    for (const sim::ConsoleEvent& event : events) {
      if (event.kind == sim::ConsoleEvent::Kind::Text) terminal.OnText(event.text);
      if (event.kind == sim::ConsoleEvent::Kind::Attribute) terminal.OnAttribute(event.attribute);
    }
    terminal.Finish();
  });
}

int RunHost(const std::vector<std::string>& args, HostIo& io) {
  HostOptions options;
  std::vector<std::string> hostArgs = args;
  ReportOptions report;
  if (!TakeReportOptions(hostArgs, report, io.err)) return kExitHostError;
  if (!ParseHostOptions(hostArgs, options, io)) return kExitHostError;
  if (options.record && options.platform &&
      (*options.record == *options.platform ||
       SameExistingFile(*options.record, *options.platform))) {
    io.err << "quorlin64: " << sim::OneLine(*options.record)
           << ": --record would replace the profile given to --platform\n";
    return kExitHostError;
  }
  if (options.help) {
    io.out << kHelp << "\nReport options:\n" << kReportOptionsHelp << "\nOffline commands:\n"
           << offline::kOfflineHelp;
    return 0;
  }
  if (options.printReference) {
    io.out << sim::ReferenceProfileText();
    return 0;
  }
  if (options.offline.command != offline::Command::None) {
    options.offline.json = report.json;
    return RunOfflineCommand(options, io);
  }

  // With the JSON on standard output the console report goes to stderr,
  // which is coloured only when asked to be.
  std::ostream& console = report.JsonToStdout() ? io.err : io.out;
  bool color = options.color == Color::Always ||
               (options.color == Color::Auto && io.outIsTerminal && !io.noColorSet &&
                !report.JsonToStdout());
  report.keepJson = options.offline.html.has_value();
  report.recording = options.record.has_value();
  HostReportSink reportSink(report);
  if (options.live) {
    if (options.platform || options.transcript) {
      io.err << "quorlin64: --live runs on this machine: no --platform or --transcript with it\n";
      return kExitHostError;
    }
    TerminalOutput terminal(console, options.encoding, color);
    html::ConsoleTee tee(terminal);  // the page shows the console too
    int status = RunLive({options.liveRoot, options.programArgs, options.record, SaveCapture,
                          &reportSink},
                         tee, io);
    terminal.Finish();
    if (!reportSink.ended) return status;  // refused, or ended before its report
    if (!WriteReportOutputs(report, reportSink, io.out, io.err)) return kExitHostError;
    if (options.offline.html &&
        !html::WriteRunHtml(*options.offline.html, tee.events, reportSink.json,
                            "QUORLIN64 report: live", io.err)) {
      return kExitHostError;
    }
    return report.exitStatusVerdict ? VerdictExitStatus(reportSink) : status;
  }

  sim::Profile profile;
  try {
    sim::LoadOptions load;
    load.SourceAnywhere = options.sourceAnywhere;
    profile = options.platform ? sim::LoadProfileFile(*options.platform, load)
                               : sim::LoadReferenceProfile();
  } catch (const sim::ProfileError& e) {
    io.err << "quorlin64: " << e.what() << "\n";
    return kExitHostError;
  }

  sim::SimPlatform platform(std::move(profile));
  TerminalOutput terminal(console, options.encoding, color);
  if (!options.transcript) platform.SetConsoleObserver(&terminal);

  std::vector<std::u16string> argv;
  for (const std::string& arg : options.programArgs) argv.push_back(sim::Ucs2FromUtf8(arg));
  sim::RunResult result;
  HeapMemory recordMemory;
  std::optional<record::Recorder> recorder;
  if (options.record && (platform.profile().ShellParameters || platform.profile().ShellInterface)) {
    // The run as Run() starts it, with the recorder between the program and
    // the platform.
    recorder.emplace(platform, recordMemory);
    std::vector<const char16_t*> pointers;
    for (const std::u16string& arg : argv) pointers.push_back(arg.c_str());
    pointers.push_back(nullptr);
    result = platform.RunGuarded([&] {
      return DriverMain(*recorder, argv.size(), pointers.data(), CurrentBuildStamp(), &reportSink);
    });
    recorder->Finish();
  } else {
    result = platform.Run(argv, CurrentBuildStamp(), &reportSink);
  }
  terminal.Finish();
  if (options.transcript) console << sim::RenderTranscript(platform.ConsoleEvents());
  if (!platform.MissingFact().empty()) {
    io.out.flush();
    io.err << sim::OneLine("quorlin64: " + platform.profile().Source +
                           ": the capture lacks a fact the run needs: " + platform.MissingFact())
           << "\n";
    return kExitHostError;
  }
  if (recorder && !SaveCapture(*recorder, *options.record, io)) return kExitHostError;
  if (!WriteReportOutputs(report, reportSink, io.out, io.err)) return kExitHostError;
  if (options.offline.html && !html::WriteRunHtml(*options.offline.html, platform.ConsoleEvents(),
                                                  reportSink.json, "QUORLIN64 report: " +
                                                  platform.profile().Source, io.err)) {
    return kExitHostError;
  }

  switch (result.ending) {
    case sim::RunResult::Ending::NotStarted:
      io.err << "quorlin64: the image did not start: the platform offers neither the Shell "
                "Parameters protocol nor the shell interface protocol\n";
      return kExitNotStarted;
    case sim::RunResult::Ending::Exited:
    case sim::RunResult::Ending::Returned:
      break;
  }
  if (report.exitStatusVerdict && reportSink.ended) return VerdictExitStatus(reportSink);
  return static_cast<int>(result.status & 0xFF);
}

}  // namespace

int HostMain(const std::vector<std::string>& args, HostIo& io) {
  // The last guard: every failure is already one line and exit status 2
  // where it is met; whatever escapes that is reported the same way.
  std::string failure;
  int status = kExitHostError;
  try {
    status = RunHost(args, io);
    // Output that never arrived is a failure, not a run.
    io.out.flush();
    if (!io.out) failure = "cannot write to standard output";
  } catch (const std::bad_alloc&) {
    failure = "out of memory";
  } catch (const std::ios_base::failure&) {
    failure = "cannot write to standard output";
  } catch (const std::exception& e) {
    failure = sim::OneLine(e.what());
  }
  if (failure.empty()) return status;
  io.err << "quorlin64: " << failure << "\n";
  return kExitHostError;
}

}  // namespace q64::host
