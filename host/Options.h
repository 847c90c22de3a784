// The host program's own --long options: one table (OptionTable) that the
// parser reads and --help prints, and which carries what a man page or a
// shell completion needs; and the one parse of a command line into
// ParsedOptions, which names the one command to run.
//
// Arguments that do not start with "--" are the diagnostic's, handed over
// untouched and in order; after "--" every argument is.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/ReportOutputs.h"
#include "host/offline/OfflineOptions.h"

namespace q64::host {

// What one invocation does; exactly one runs.
enum class Command : uint8_t {
  Run,          // the diagnostic on a simulated platform (no command option)
  LiveRun,      // --live
  DecodeError,  // the offline commands
  AcmFile,
  Summarize,
  Diff,
  Help,            // --help
  Version,         // --version
  PrintReference,  // --print-reference
};

using CommandSet = uint32_t;
constexpr CommandSet CommandBit(Command command) {
  return CommandSet{1} << static_cast<unsigned>(command);
}
inline constexpr CommandSet kRuns = CommandBit(Command::Run) | CommandBit(Command::LiveRun);
inline constexpr CommandSet kOfflineCommands =
    CommandBit(Command::DecodeError) | CommandBit(Command::AcmFile) |
    CommandBit(Command::Summarize) | CommandBit(Command::Diff);

enum class ValueKind : uint8_t {
  None,          // --live
  Joined,        // --color=WHEN only
  Separate,      // --decode-error VALUE only
  Either,        // --platform FILE or --platform=FILE
  Inputs,        // --summarize DIR|FILES...: the following arguments up to the next
                 // one that starts with "--", at least one
  Two,           // --diff A B: the next two arguments, whatever they are
  EndOfOptions,  // --: every later argument is the diagnostic's
};

// The part of --help an option is listed in.
enum class HelpGroup : uint8_t { Host, Report, Offline };

enum class Color { Auto, Always, Never };
enum class Encoding { Utf8, Ucs2 };

struct ParsedOptions {
  Command command = Command::Run;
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
  bool version = false;
  ReportOptions report;                  // --json, --junit, --exit-status
  std::optional<std::string> html;       // --html FILE: a run's page, or --summarize's
  offline::OfflineOptions offline;       // the offline command's inputs
  std::vector<std::string> programArgs;  // the diagnostic's, its program name first
};

struct OptionSpec {
  const char* name = "";  // "--platform"
  ValueKind kind = ValueKind::None;
  const char* placeholder = "";   // "FILE", "WHEN", "A B"; "" without a value
  const char* missing = nullptr;  // "--platform needs a file name"; nullptr without a value
  bool nonEmpty = false;          // an empty value counts as missing
  // Read before every other option, over the whole command line up to the
  // first "--": the outputs that serve every command (a mistake in one is
  // the first reported).
  bool takenFirst = false;
  CommandSet commands = 0;                        // the commands it belongs to
  std::optional<Command> selects = std::nullopt;  // the command it names
  const char* subOptionOf = nullptr;  // an offline command's option that it is refused without
  bool inSynopsis = false;            // shown as "[--mch-family N]" after it in --help
  HelpGroup group = HelpGroup::Host;
  // The values it accepts, blank-separated ("auto always never"), for a
  // value that is one of a few words; nullptr otherwise.
  const char* choices = nullptr;
  // Lines of the help column, '\n' after each; a sub-option's is for its own
  // entry in a manual (--help shows sub-options within their command).
  const char* help = "";
  // Keeps one value (called once per value, once with "" for an option
  // without one); false after an error, which it reports.
  bool (*take)(ParsedOptions& options, const std::string& value, std::ostream& err) = nullptr;
};

std::span<const OptionSpec> OptionTable();

// "--platform FILE", "--color=WHEN", "--decode-error VALUE [--mch-family N]".
std::string OptionSynopsis(const OptionSpec& option);

// The whole --help text.
std::string HelpText();

// The --version text: name, version, build stamp, source revision.
std::string VersionText();

// The title --help gives a group ("Host options") and the exit status
// paragraph, for the manual (host/OptionDocs.h).
std::string HelpGroupTitle(HelpGroup group);
const char* ExitStatusText();

// Reads args (args[0] is the program's name) into options; false after an
// error, which it reports on err as one line.
bool ParseOptions(const std::vector<std::string>& args, ParsedOptions& options, std::ostream& err);

}  // namespace q64::host
