#include "host/HostMain.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ios>
#include <new>
#include <optional>

#include "app/Driver.h"
#include "host/LiveOption.h"
#include "host/Metrics.h"
#include "host/Options.h"
#include "host/ReportOutputs.h"
#include "host/report/SafeFile.h"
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
// Used only on the simulated path, and only after the report outputs have been handled.
constexpr int kExitNotStarted = 3;

// ANSI SGR for a UEFI text attribute: foreground in bits 3:0, background in
// bits 6:4, in UEFI's colour order (blue, green, cyan, red, ...).
std::string AnsiFor(uint32_t attribute) {
  // UEFI numbers colours with blue in bit 0 and red in bit 2, ANSI the other way round, so the
  // table swaps those two bits: 1 (blue) becomes 4, 6 becomes 3.
  static const int kAnsiOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  uint32_t fg = attribute & 0x0F;
  uint32_t bg = (attribute >> 4) & 0x07;
  // Bit 3 of the foreground selects the bright range from 90. Attribute 0x1E has foreground 0xE
  // and background 1, giving 90 + 3 = 93 and 40 + 4 = 44, bright yellow on blue.
  int fgCode = (fg & 0x08 ? 90 : 30) + kAnsiOrder[fg & 0x07];
  int bgCode = 40 + kAnsiOrder[bg];
  // The leading 0 resets earlier attributes, so each sequence sets the full state whatever came
  // before it.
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
        AppendShown(unit);
      }
    }
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
  }

  // The console's own text has no control character but its line ends and
  // tabs; any other came with a name the user gave (-a 'x<ESC>[2J') and is
  // shown as the host's messages show it, never sent to the terminal.
  void AppendShown(char16_t unit) {
    const bool c0 = (unit < 0x20 && unit != u'\n' && unit != u'\t') || unit == 0x7F;
    const bool wide = (unit >= 0x80 && unit <= 0x9F) || unit == 0x2028 || unit == 0x2029;
    if (!c0 && !wide) {
      sim::AppendUtf8(buffer_, unit);
      return;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, c0 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(unit));
    buffer_ += escape;
  }

  void OnAttribute(uint32_t attribute) override {
    // Escape sequences are single bytes and would shift the 16-bit units of a UCS-2 stream, so
    // that encoding gets none even with --color=always.
    if (!color_ || encoding_ == Encoding::Ucs2) return;
    out_ << AnsiFor(attribute);
    coloured_ = true;
  }

  // Releases a CR that ended the output, then resets the colours only if some were sent, so
  // uncoloured output contains no escape bytes.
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

// The host program records into its own heap, so that the platform's pool
// (its allocation ordinals and limit) sees only the program's allocations.
class HeapMemory final : public record::CaptureMemory {
 public:
  // calloc(0) may return null, which would look like a failed allocation, so an empty request gets
  // one byte. The memory comes back zeroed.
  void* Allocate(uint64_t size) override { return std::calloc(1, size == 0 ? 1 : size); }
  void Free(void* buffer) override { std::free(buffer); }
};

// Builds the whole capture in memory before touching the file, so running out of memory leaves an
// existing file as it was. The messages go to the error stream, which keeps them out of console
// output on standard output.
bool SaveCapture(const record::Recorder& recorder, const std::string& path, HostIo& io) {
  // Declared before the array that allocates from it, so it is destroyed after it.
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
  // An incomplete capture still counts as saved: the user is warned, but the exit status does not
  // change.
  if (!recorder.Complete()) {
    io.err << "quorlin64: " << shown
           << ": some facts could not be kept; a replay may stop for want of one\n";
  }
  return true;
}

// A file the command reads or writes, and what it is to the command.
struct NamedFile {
  std::string option;  // "--json"
  std::string path;
  std::string role;  // "the profile given to --platform"
};

// Where a name not taken yet would be created: its folder resolved.
std::string ResolvedName(const std::string& path) {
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) return resolved;
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
  std::string leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  if (realpath(folder.c_str(), resolved) == nullptr) return path;
  return std::string(resolved) + "/" + leaf;
}

// One file: the same device and inode, or, for names not taken yet, the
// same resolved name.
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa {};
  struct stat sb {};
  const bool hasA = stat(a.c_str(), &sa) == 0;
  const bool hasB = stat(b.c_str(), &sb) == 0;
  if (hasA && hasB) return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  if (hasA != hasB) return false;
  return ResolvedName(a) == ResolvedName(b);
}

// A terminal, a FIFO or a device is written to as it is and replaces
// nothing.
bool ReplacesAFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

std::vector<NamedFile> OutputsOf(const ParsedOptions& options) {
  std::vector<NamedFile> outputs;
  if (options.report.json && !options.report.JsonToStdout()) {
    outputs.push_back({"--json", *options.report.json, "the output of --json"});
  }
  if (options.report.junit) outputs.push_back({"--junit", *options.report.junit, "the output of --junit"});
  if (options.html) outputs.push_back({"--html", *options.html, "the output of --html"});
  if (options.record) outputs.push_back({"--record", *options.record, "the capture of --record"});
  return outputs;
}

// The files given to -a, as the diagnostic reads its command line: "-a:NAME"
// or "-a NAME" (any of the four forms), a value that starts with '-' not a
// name.
std::vector<std::string> AcmFileArguments(const std::vector<std::string>& programArgs) {
  std::vector<std::string> names;
  for (size_t i = 1; i < programArgs.size(); ++i) {
    const std::string& arg = programArgs[i];
    if (arg.size() < 2 || (arg[0] != '-' && arg[0] != '/') || (arg[1] != 'a' && arg[1] != 'A')) {
      continue;
    }
    if (arg.size() > 2 && arg[2] == ':') {
      if (arg.size() > 3) names.push_back(arg.substr(3));
    } else if (i + 1 < programArgs.size() && !programArgs[i + 1].empty() &&
               programArgs[i + 1][0] != '-') {
      names.push_back(programArgs[i + 1]);
    }
  }
  return names;
}

// The files the command reads before the run, as far as they are known
// from the command line.
std::vector<NamedFile> InputsOf(const ParsedOptions& options) {
  std::vector<NamedFile> inputs;
  if (options.platform) {
    inputs.push_back({"--platform", *options.platform, "the profile given to --platform"});
  }
  if (options.command == Command::LiveRun) {
    for (const std::string& name : AcmFileArguments(options.programArgs)) {
      inputs.push_back({"-a", name, "the file given to -a"});
    }
  }
  if (options.command == Command::AcmFile) {
    inputs.push_back({"--acm-info", options.offline.value, "the file given to --acm-info"});
  }
  for (const std::string& input : options.offline.inputs) {
    const char* option = options.command == Command::Diff ? "--diff" : "--summarize";
    inputs.push_back({option, input, std::string("an input of ") + option});
  }
  return inputs;
}

// Refuses, in one line, an output that would replace an input or another
// output.
bool RefuseClobbering(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                      std::ostream& err) {
  for (size_t i = 0; i < outputs.size(); ++i) {
    const NamedFile& out = outputs[i];
    if (!ReplacesAFile(out.path)) continue;
    for (const NamedFile& in : inputs) {
      if (SameFile(out.path, in.path)) {
        err << "quorlin64: " << sim::OneLine(out.path) << ": " << out.option
            << " would replace " << in.role << "\n";
        return false;
      }
    }
    for (size_t j = 0; j < i; ++j) {
      if (SameFile(out.path, outputs[j].path)) {
        err << "quorlin64: " << sim::OneLine(out.path) << ": " << out.option
            << " would replace " << outputs[j].role << "\n";
        return false;
      }
    }
  }
  return true;
}

bool WantsColor(const ParsedOptions& options, const HostIo& io, bool consoleOnStdout) {
  return options.color == Color::Always ||
         (options.color == Color::Auto && io.outIsTerminal && !io.noColorSet && consoleOnStdout);
}

// A command that runs no diagnostic; its console text is shown as a run's.
int RunOfflineCommand(const ParsedOptions& options, HostIo& io) {
  TerminalOutput terminal(io.out, options.encoding, WantsColor(options, io, true));
  offline::OfflineOptions command = options.offline;
  command.json = options.report.json;
  command.html = options.html;
  return offline::RunOffline(command, io.out, io.err, [&](const auto& events) {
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

// Where a run shows its console and hands its report.
struct RunSetting {
  const ParsedOptions& options;
  HostIo& io;
  std::ostream& console;
  bool color;
  HostReportSink& reportSink;
};

// What a run leaves for the outputs written after it.
struct RunOutcome {
  int status = 0;
  bool writeOutputs = true;  // false: refused, or a host error already reported
  bool notStarted = false;
  std::vector<sim::ConsoleEvent> console;  // for --html
  std::string pageTitle;
};

RunOutcome Stopped(int status) {
  RunOutcome outcome;
  outcome.status = status;
  outcome.writeOutputs = false;
  return outcome;
}

RunOutcome RunLiveCommand(const RunSetting& run) {
  const ParsedOptions& options = run.options;
  if (options.platform || options.transcript) {
    run.io.err << "quorlin64: --live runs on this machine: no --platform or --transcript with it\n";
    return Stopped(kExitHostError);
  }
  TerminalOutput terminal(run.console, options.encoding, run.color);
  html::ConsoleTee tee(terminal);  // the page shows the console too
  RunOutcome outcome;
  outcome.status = RunLive({options.liveRoot, options.programArgs, options.record, SaveCapture,
                            &run.reportSink},
                           tee, run.io);
  terminal.Finish();
  // Refused, or ended before its report: no outputs.
  if (!run.reportSink.ended) return Stopped(outcome.status);
  outcome.console = std::move(tee.events);
  outcome.pageTitle = "QUORLIN64 report: live";
  return outcome;
}

RunOutcome RunSimulated(const RunSetting& run) {
  const ParsedOptions& options = run.options;
  HostIo& io = run.io;
  sim::Profile profile;
  std::vector<std::string> sources;
  try {
    sim::LoadOptions load;
    load.SourceAnywhere = options.sourceAnywhere;
    load.SourcesRead = &sources;
    profile = options.platform ? sim::LoadProfileFile(*options.platform, load)
                               : sim::LoadReferenceProfile();
  } catch (const sim::ProfileError& e) {
    io.err << "quorlin64: " << e.what() << "\n";
    return Stopped(kExitHostError);
  }
  std::vector<NamedFile> sourceFiles;
  for (const std::string& source : sources) {
    sourceFiles.push_back({"source:", source, "a source: file of the profile"});
  }
  if (!RefuseClobbering(OutputsOf(options), sourceFiles, io.err)) return Stopped(kExitHostError);

  sim::SimPlatform platform(std::move(profile));
  TerminalOutput terminal(run.console, options.encoding, run.color);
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
    recorder->KeepArguments(argv.size() - 1, pointers.data() + 1);
    result = platform.RunGuarded([&] {
      return DriverMain(*recorder, argv.size(), pointers.data(), CurrentBuildStamp(),
                        &run.reportSink);
    });
    recorder->Finish();
  } else {
    result = platform.Run(argv, CurrentBuildStamp(), &run.reportSink);
  }
  terminal.Finish();
  if (options.transcript) run.console << sim::RenderTranscript(platform.ConsoleEvents());
  if (!platform.MissingFact().empty()) {
    io.out.flush();
    io.err << sim::OneLine("quorlin64: " + platform.profile().Source +
                           ": the capture lacks a fact the run needs: " + platform.MissingFact())
           << "\n";
    return Stopped(kExitHostError);
  }
  if (recorder && !SaveCapture(*recorder, *options.record, io)) return Stopped(kExitHostError);

  RunOutcome outcome;
  outcome.status = static_cast<int>(result.status & 0xFF);
  outcome.notStarted = result.ending == sim::RunResult::Ending::NotStarted;
  if (options.html) outcome.console = platform.ConsoleEvents();
  outcome.pageTitle = "QUORLIN64 report: " + platform.profile().Source;
  return outcome;
}

// The files a run was asked for, then the run's exit status.
int WriteOutputs(const RunSetting& run, const ReportOptions& report, const RunOutcome& outcome) {
  HostIo& io = run.io;
  if (!WriteReportOutputs(report, run.reportSink, io.out, io.err)) return kExitHostError;
  if (report.metrics && !WriteMetricsFile(*report.metrics, run.reportSink, io.err)) {
    return kExitHostError;
  }
  if (run.options.html && !html::WriteRunHtml(*run.options.html, outcome.console,
                                              run.reportSink.json, outcome.pageTitle, io.err)) {
    return kExitHostError;
  }
  if (outcome.notStarted) {
    io.err << "quorlin64: the image did not start: the platform offers neither the Shell "
              "Parameters protocol nor the shell interface protocol\n";
    return kExitNotStarted;
  }
  if (report.exitStatusVerdict && run.reportSink.ended) return VerdictExitStatus(run.reportSink);
  return outcome.status;
}

// Parse, run exactly one command, then write its outputs.
int RunHost(const std::vector<std::string>& args, HostIo& io) {
  ParsedOptions options;
  if (!ParseOptions(args, options, io.err)) return kExitHostError;
  if (!RefuseClobbering(OutputsOf(options), InputsOf(options), io.err)) return kExitHostError;
  switch (options.command) {
    case Command::Help:
      io.out << HelpText();
      return 0;
    case Command::Version:
      io.out << VersionText();
      return 0;
    case Command::PrintReference:
      io.out << sim::ReferenceProfileText();
      return 0;
    case Command::DecodeError:
    case Command::AcmFile:
    case Command::Summarize:
    case Command::Diff:
      return RunOfflineCommand(options, io);
    case Command::Run:
    case Command::LiveRun:
      break;
  }

  ReportOptions report = options.report;
  report.keepJson = options.html.has_value() || report.metrics.has_value();
  report.recording = options.record.has_value();
  HostReportSink reportSink(report);
  // With the JSON on standard output the console report goes to stderr,
  // which is coloured only when asked to be.
  RunSetting run{options, io, report.JsonToStdout() ? io.err : io.out,
                 WantsColor(options, io, !report.JsonToStdout()), reportSink};
  RunOutcome outcome =
      options.command == Command::LiveRun ? RunLiveCommand(run) : RunSimulated(run);
  if (!outcome.writeOutputs) return outcome.status;
  return WriteOutputs(run, report, outcome);
}

}  // namespace

int HostMain(const std::vector<std::string>& args, HostIo& io) {
  // The last guard: every failure is already one line and exit status 2
  // where it is met; whatever escapes that is reported the same way.
  std::string failure;
  // Stays at the host error value if RunHost throws, because the assignment below then never
  // happens.
  int status = kExitHostError;
  try {
    status = RunHost(args, io);
    // Output that never arrived is a failure, not a run.
    io.out.flush();
    // Buffered output may fail only when it is flushed, so the stream is tested after the flush. A
    // failure here overrides the status of a run that otherwise succeeded.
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
