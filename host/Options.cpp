/*
 * Turns a command line into one ParsedOptions and builds the help and version texts, with the
 * kOptions table as the common source for parsing and help. ParseOptions works on a copy of the
 * arguments: TakeReportOptions first cuts out the entries marked takenFirst, then a loop from left
 * to right looks up the remaining options with Find and lets TakeOption pass their values to the
 * entry's take function. After the loop the diagnostic's own file options are folded in,
 * combinations are checked, and only then is the single command chosen. Functions that can fail
 * write one message to err and return false, which ends the parse with options partly filled.
 */
#include "host/Options.h"

#include "app/Driver.h"
#include "host/report/SafeFile.h"
#include "report/Console.h"
#include "platforms/profile/HostFile.h"
#include "platforms/profile/Transcript.h"
#include "platforms/record/ReportOptions.h"
#include "platforms/record/SaveOption.h"

namespace q64::host {
namespace {

const char kSelf[] = "quorlin64: ";

// The help column starts here; a synopsis longer than fits before it takes a
// line of its own.
constexpr size_t kHelpColumn = 24;

// Has no blank line at its end, because HelpText puts one before each part that follows.
const char kIntro[] =
    "Usage: quorlin64 [HOST OPTIONS] [QUORLIN64 OPTIONS]\n"
    "\n"
    "Runs the QUORLIN64 QEL readiness diagnostic on a simulated platform described\n"
    "by a platform profile. Every argument that does not start with \"--\" is handed\n"
    "to the diagnostic exactly as the UEFI Shell would hand it; run 'quorlin64 -h'\n"
    "for the diagnostic's own usage text.\n";

// HelpText prints this before the report options, so the words "the exit status above" in the help
// of --exit-status depend on that position. ExitStatusText hands out the same text.
const char kExitStatusText[] =
    "Exit status: the diagnostic's own (0, or 1 after its usage text or on a\n"
    "platform without MP services or MADT); 2 for a host error (unknown option,\n"
    "unreadable or malformed profile, a cut or damaged capture, a capture that\n"
    "lacks a fact the run needs, a capture that cannot be saved, output that\n"
    "cannot be written); 3 when the image could not start because\n"
    "the platform offers no shell protocol with the arguments. A refused --live\n"
    "run prints one line on standard error and ends with 4 (not root), 5 (/dev/mem\n"
    "refused: kernel lockdown or a restricted /dev/mem), 6 (no msr module), 7 (a\n"
    "CPU the run cannot be pinned to) or 8 (no readable list of online CPUs).\n";

// One section of the --help text. The strings must not be null: HelpText reads before[0] and
// appends title and after without a test, so "" stands for nothing.
struct HelpPart {
  HelpGroup group;
  // Ends with a colon and a newline, which HelpGroupTitle strips again.
  const char* title;
  const char* before;  // a paragraph before the title, after a blank line
  const char* after;   // the lines after the group's options
};

// The order here is the order of the sections in --help. Options are printed only through the row
// of their group, so a new HelpGroup needs a row or its options stay out of the help.
const HelpPart kHelpParts[] = {
    {HelpGroup::Host, "Host options:\n", "", ""},
    {HelpGroup::Report, "Report options:\n", kExitStatusText,
     "A report that cannot be written is a host error (2).\n"},
    {HelpGroup::Offline, "Offline commands:\n", "",
     "  With --json FILE (or -) each of the four also writes its result as JSON.\n"},
};

// The take function of "--". TakeOption calls take without a null test, so even an entry that
// stores nothing needs one; the effect of "--" comes from passThrough in ParseOptions.
bool Ignore(ParsedOptions&, const std::string&, std::ostream&) { return true; }

// Matches whole words in lower case, so "Always" is refused. A new word must also be added to the
// entry's choices and help, which are separate strings.
bool TakeColor(ParsedOptions& options, const std::string& value, std::ostream& err) {
  if (value == "auto") {
    options.color = Color::Auto;
  } else if (value == "always") {
    options.color = Color::Always;
  } else if (value == "never") {
    options.color = Color::Never;
  } else {
    // The value is whatever was typed, and ParseOptions promises an error of one line, hence the
    // call to OneLine.
    err << kSelf << "--color must be auto, always or never, not '" << sim::OneLine(value) << "'\n";
    return false;
  }
  return true;
}

// Accepts the spellings utf8 and ucs2 besides the two that the table lists in choices.
bool TakeEncoding(ParsedOptions& options, const std::string& value, std::ostream& err) {
  if (value == "utf-8" || value == "utf8") {
    options.encoding = Encoding::Utf8;
  } else if (value == "ucs-2" || value == "ucs2") {
    options.encoding = Encoding::Ucs2;
  } else {
    err << kSelf << "--encoding must be utf-8 or ucs-2, not '" << sim::OneLine(value) << "'\n";
    return false;
  }
  return true;
}

// "default" writes false instead of leaving the field alone, so the last --exit-status on the line
// wins. The diagnostic's -x is applied later and can only switch the verdict status on.
bool TakeExitStatus(ParsedOptions& options, const std::string& value, std::ostream& err) {
  if (value == "verdict") {
    options.report.exitStatusVerdict = true;
  } else if (value == "default") {
    options.report.exitStatusVerdict = false;
  } else {
    err << kSelf << "--exit-status must be default or verdict, not '" << sim::OneLine(value)
        << "'\n";
    return false;
  }
  return true;
}

bool TakeJobs(ParsedOptions& options, const std::string& value, std::ostream& err) {
  size_t used = 0;
  unsigned long jobs = 0;
  // stoul throws when there is no number at the start or when it does not fit. Setting used to 0
  // then makes the test below fail for any text that is not empty.
  try {
    jobs = std::stoul(value, &used, 10);
  } catch (const std::exception&) {
    used = 0;
  }
  // The whole text must have been read: "12x" gives used 2 against a size of 3, and "0x10" stops
  // after its first digit because the base is 10. The upper bound also keeps the cast to unsigned
  // from losing bits.
  if (used != value.size() || value.empty() || jobs == 0 || jobs > 4096) {
    err << kSelf << "--jobs must be a number from 1 to 4096, not '" << value << "'\n";
    return false;
  }
  options.offline.jobs = static_cast<unsigned>(jobs);
  return true;
}

using C = Command;
using V = ValueKind;
using G = HelpGroup;

// A set with one member, for example bit 4 (value 16) for Summarize, so that entries can join
// commands with "|".
constexpr CommandSet Only(C command) { return CommandBit(command); }
// The commands that show console text.
constexpr CommandSet kConsole = kRuns | Only(C::DecodeError) | Only(C::AcmFile);

// A field left out keeps its default (OptionSpec). In the order --help
// lists them.
const OptionSpec kOptions[] = {
    {.name = "--platform",
     .kind = V::Either,
     .placeholder = "FILE",
     .missing = "a file name",
     .commands = Only(C::Run),
     .group = G::Host,
     .help = "run on the platform profile FILE (YAML); without it the\n"
             "built-in reference platform is used\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // nonEmpty is not set for this entry, so "--platform=" stores an empty name, which
           // still counts as given. A second --platform replaces the first.
           o.platform = v;
           return true;
         }},
    {.name = "--color",
     .kind = V::Joined,
     .placeholder = "WHEN",
     .commands = kConsole,
     .group = G::Host,
     .choices = "auto always never",
     .help = "colours: auto (default; when standard output is a\n"
             "terminal and NO_COLOR is not set), always, never\n",
     .take = TakeColor},
    {.name = "--encoding",
     .kind = V::Joined,
     .placeholder = "ENC",
     .commands = kConsole,
     .group = G::Host,
     .choices = "utf-8 ucs-2",
     .help = "utf-8 (default): UTF-8 text, CR LF line ends become LF;\n"
             "ucs-2: the exact UCS-2LE code units the UEFI console\n"
             "receives, CR LF kept, no colours\n",
     .take = TakeEncoding},
    {.name = "--record",
     .kind = V::Either,
     .placeholder = "FILE",
     .missing = "a file name",
     .commands = kRuns,
     .group = G::Host,
     .help = "save a capture of the run to FILE: a platform profile of\n"
             "every fact the run read, to replay with --platform;\n"
             "FILE is replaced only once the whole capture is written\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // The diagnostic's -s:FILE fills the same field later; TakeDiagnosticFile refuses the
           // line when the two names differ.
           o.record = v;
           return true;
         }},
    {.name = "--source-anywhere",
     .commands = Only(C::Run),
     .group = G::Host,
     .help = "let the profile's source: keys name any regular file,\n"
             "not only files inside the profile's folder\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           o.sourceAnywhere = true;
           return true;
         }},
    {.name = "--live",
     .commands = Only(C::LiveRun),
     .selects = C::LiveRun,
     .group = G::Host,
     .help = "run on this machine, from Linux as root, instead of a\n"
             "simulated platform (see the README: the msr module,\n"
             "kernel lockdown, iomem=relaxed)\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           // Only a request: ParseOptions picks a live run after help, version, the reference
           // profile and the offline commands have been ruled out.
           o.live = true;
           return true;
         }},
    {.name = "--live-root",
     .kind = V::Joined,
     .placeholder = "DIR",
     .commands = Only(C::LiveRun),
     .selects = C::LiveRun,
     .group = G::Host,
     .help = "with --live: read the kernel's files under DIR instead\n"
             "of / (a prepared tree, for tests)\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Sets live as well, so --live-root=DIR starts a live run without a separate --live.
           o.live = true;
           o.liveRoot = v;
           return true;
         }},
    {.name = "--transcript",
     .commands = Only(C::Run) | Only(C::DecodeError) | Only(C::AcmFile),
     .group = G::Host,
     .help = "print the run as a reviewable transcript: text with\n"
             "[[COLOUR]] marks for every attribute change\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           o.transcript = true;
           return true;
         }},
    {.name = "--print-reference",
     .commands = Only(C::PrintReference),
     .selects = C::PrintReference,
     .group = G::Host,
     .help = "print the built-in reference profile and exit\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           o.printReference = true;
           return true;
         }},
    {.name = "--help",
     .commands = Only(C::Help),
     .selects = C::Help,
     .group = G::Host,
     .help = "print this text and exit\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           o.help = true;
           return true;
         }},
    {.name = "--version",
     .commands = Only(C::Version),
     .selects = C::Version,
     .group = G::Host,
     .help = "print the program's version, build stamp and source\n"
             "revision and exit\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           o.version = true;
           return true;
         }},
    {.name = "--",
     .kind = V::EndOfOptions,
     .commands = kRuns,
     .group = G::Host,
     .help = "hand every later argument to the diagnostic\n",
     .take = Ignore},

    {.name = "--json",
     .kind = V::Either,
     .placeholder = "FILE",
     .missing = "a file name",
     .nonEmpty = true,
     .takenFirst = true,
     .commands = kRuns | kOfflineCommands,
     .group = G::Report,
     .help = "write the run's JSON report to FILE (docs/json.md);\n"
             "'-' writes it to standard output and the console report\n"
             "to standard error\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Runs in the first pass on a temporary ParsedOptions of which only report is copied
           // back. The take function of an entry marked takenFirst must therefore write to
           // o.report and nothing else.
           o.report.json = v;
           return true;
         }},
    {.name = "--junit",
     .kind = V::Either,
     .placeholder = "FILE",
     .missing = "a file name",
     .nonEmpty = true,
     .takenFirst = true,
     .commands = kRuns,
     .group = G::Report,
     .help = "write JUnit XML to FILE: one test case per check\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           o.report.junit = v;
           return true;
         }},
    {.name = "--metrics",
     .kind = V::Either,
     .placeholder = "FILE",
     .missing = "a file name",
     .nonEmpty = true,
     .takenFirst = true,
     .commands = kRuns,
     .group = G::Report,
     .help = "write the run's verdict, findings and time to FILE as\n"
             "Prometheus text metrics (docs/metrics.md)\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           o.report.metrics = v;
           return true;
         }},
    {.name = "--exit-status",
     .kind = V::Joined,
     .placeholder = "WHAT",
     .takenFirst = true,
     .commands = kRuns,
     .group = G::Report,
     .choices = "default verdict",
     .help = "default: the exit status above; verdict: 0 SUCCESS,\n"
             "10 FAILURE, 11 QEL disabled, 12 launched, 13 no verdict\n",
     .take = TakeExitStatus},

    {.name = "--html",
     .kind = V::Either,
     .placeholder = "FILE",
     .missing = "a file name",
     .commands = kRuns | Only(C::Summarize),
     .group = G::Offline,
     .help = "also write the run as one self-contained HTML page\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Stored for whatever command is given; CheckCombinations later refuses it for an
           // offline command that is missing from this entry's commands.
           o.html = v;
           return true;
         }},
    {.name = "--decode-error",
     .kind = V::Separate,
     .placeholder = "VALUE",
     .missing = "a value",
     .commands = Only(C::DecodeError),
     .selects = C::DecodeError,
     .group = G::Offline,
     .help = "decode a QEL.ERRORCODE value (decimal, or 0x and hex) as\n"
             "the register section does for MCH family N (0 to 7, or\n"
             "777 for an unidentified MCH); without N, every decoding\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Kept as text, with no check of the number here. --acm-info uses the same field, which
           // cannot clash because ParseOptions refuses a second offline command.
           o.offline.value = v;
           return true;
         }},
    {.name = "--mch-family",
     .kind = V::Separate,
     .placeholder = "N",
     .missing = "a family number",
     .commands = Only(C::DecodeError),
     .subOptionOf = "--decode-error",
     .inSynopsis = true,
     .group = G::Offline,
     .help = "decode as the register section does for MCH family N\n"
             "(0 to 7, or 777 for an unidentified MCH)\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Also kept as typed: a family outside the range named in the help passes this parser.
           o.offline.mchFamily = v;
           return true;
         }},
    {.name = "--acm-info",
     .kind = V::Separate,
     .placeholder = "FILE",
     .missing = "a file name",
     .commands = Only(C::AcmFile),
     .selects = C::AcmFile,
     .group = G::Offline,
     .help = "the AC Module section of an ACM file and a check of the\n"
             "file against its own fields; exit status 9 when it\n"
             "fails; the section as a processor of signature VALUE\n"
             "(CPUID leaf 1 EAX, decimal or 0x and hex) shows it,\n"
             "else as signature 0 shows it\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           o.offline.value = v;
           return true;
         }},
    {.name = "--signature",
     .kind = V::Separate,
     .placeholder = "VALUE",
     .missing = "a processor signature",
     .commands = Only(C::AcmFile),
     .subOptionOf = "--acm-info",
     .inSynopsis = true,
     .group = G::Offline,
     .help = "show the AC Module section as a processor of signature\n"
             "VALUE (CPUID leaf 1 EAX, decimal or 0x and hex) sees it\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           o.offline.signature = v;
           return true;
         }},
    {.name = "--summarize",
     .kind = V::Inputs,
     .placeholder = "DIR|FILES...",
     .missing = "a folder or report files",
     .commands = Only(C::Summarize),
     .selects = C::Summarize,
     .group = G::Offline,
     .help = "one table over many JSON reports or captures (a folder:\n"
             "every *.json, *.yaml and *.yml in it); --csv for CSV,\n"
             "--html FILE for a page, --jobs N workers (default: one\n"
             "per processor)\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Called once per file or folder, both from TakeOption and from the open list in
           // ParseOptions, so it must append and keep the order of the command line.
           o.offline.inputs.push_back(v);
           return true;
         }},
    {.name = "--csv",
     .commands = Only(C::Summarize),
     .subOptionOf = "--summarize",
     .group = G::Offline,
     .help = "write --summarize's table as CSV\n",
     .take =
         [](ParsedOptions& o, const std::string&, std::ostream&) {
           o.offline.format = offline::TableFormat::Csv;
           return true;
         }},
    {.name = "--jobs",
     .kind = V::Separate,
     .placeholder = "N",
     .missing = "a number",
     .commands = Only(C::Summarize),
     .subOptionOf = "--summarize",
     .group = G::Offline,
     .help = "read --summarize's inputs with N workers, 1 to 4096\n"
             "(default: one per processor)\n",
     .take = TakeJobs},
    {.name = "--diff",
     .kind = V::Two,
     .placeholder = "A B",
     .missing = "two reports",
     .commands = Only(C::Diff),
     .selects = C::Diff,
     .group = G::Offline,
     .help = "what changed from report (or capture) A to B: verdict,\n"
             "findings, fields; exit status 9 when findings appeared\n",
     .take =
         [](ParsedOptions& o, const std::string& v, std::ostream&) {
           // Called twice for one --diff, so A becomes the first input and B the second.
           o.offline.inputs.push_back(v);
           return true;
         }},
};

// False for an entry that selects nothing as well as for commands outside the offline set, so
// selects can be read without a test wherever this returned true.
bool IsOfflineCommand(std::optional<C> command) {
  return command && (kOfflineCommands & CommandBit(*command)) != 0;
}

// A new offline command needs a case here besides its bit in kOfflineCommands; without one it
// falls to the default and is stored as None with no error.
offline::Command OfflineCommandOf(C command) {
  switch (command) {
    case C::DecodeError:
      return offline::Command::DecodeError;
    case C::AcmFile:
      return offline::Command::AcmFile;
    case C::Summarize:
      return offline::Command::Summarize;
    case C::Diff:
      return offline::Command::Diff;
    default:
      return offline::Command::None;
  }
}

// "--decode-error, --acm-info, --summarize<last>--diff".
std::string OfflineCommandNames(const char* last) {
  std::vector<std::string> names;
  // Reads the names from the table, so the messages that list the offline commands follow it when
  // an entry is added.
  for (const OptionSpec& option : kOptions) {
    if (IsOfflineCommand(option.selects)) names.push_back(option.name);
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first, and last replaces the comma before the
    // final one. With four names and " or " the result ends in "--summarize or --diff".
    if (i > 0) text += i + 1 == names.size() ? last : ", ";
    text += names[i];
  }
  return text;
}

// A name that is not in the table yields the first entry, --platform, and no error, so a caller
// must spell the name exactly.
const OptionSpec& Named(const std::string& name) {
  for (const OptionSpec& option : kOptions) {
    if (option.name == name) return option;
  }
  return kOptions[0];  // not reached: every caller names an entry of the table
}

// Together these two decide which spellings exist. "--color auto" fails because a Joined option
// has no bare form, and "--decode-error=5" fails because a Separate one has no joined form; both
// end as unknown options.
bool HasBareForm(ValueKind kind) { return kind != V::Joined; }
bool HasJoinedForm(ValueKind kind) { return kind == V::Joined || kind == V::Either; }

// The entry that arg names, with its value when it is joined with "=".
const OptionSpec* Find(const std::string& arg, bool takenFirst,
                       std::optional<std::string>* joined) {
  // The name must match whole, or be followed directly by "=", so "--live-root=DIR" is never taken
  // for "--live". Only the "=" after the name splits the argument: "--platform=a=b" gives the
  // value "a=b".
  for (const OptionSpec& option : kOptions) {
    // Each pass sees only its own entries: true for the pass of TakeReportOptions, false for the
    // main loop.
    if (option.takenFirst != takenFirst) continue;
    const std::string name = option.name;
    if (HasBareForm(option.kind) && arg == name) return &option;
    if (HasJoinedForm(option.kind) && arg.rfind(name + "=", 0) == 0) {
      *joined = arg.substr(name.size() + 1);
      return &option;
    }
  }
  return nullptr;
}

// Returns false so that a caller can report and fail in one statement. The entry must have its
// missing text set, as those with a Separate, Either, Inputs or Two value do.
bool Missing(const OptionSpec& option, std::ostream& err) {
  err << kSelf << option.name << " needs " << option.missing << "\n";
  return false;
}

// Takes the option at args[i] and its values; i ends at the last argument
// taken. False after an error, which it reports.
bool TakeOption(const OptionSpec& option, const std::optional<std::string>& joined,
                const std::vector<std::string>& args, size_t& i, ParsedOptions& options,
                std::ostream& err) {
  // A joined value lies in the same argument, so i stays where it is.
  if (joined) {
    if (option.nonEmpty && joined->empty()) return Missing(option, err);
    return option.take(options, *joined, err);
  }
  switch (option.kind) {
    case V::None:
    case V::EndOfOptions:
      return option.take(options, "", err);
    // Find returns a Joined entry only together with its value, which was handled above, so this
    // case is there to complete the switch.
    case V::Joined:
      break;
    case V::Separate:
    case V::Either:
      // The next argument is the value even when it starts with "--": "--platform --live" names a
      // profile called "--live". Only an entry with nonEmpty refuses an empty one.
      if (i + 1 >= args.size() || (option.nonEmpty && args[i + 1].empty())) {
        return Missing(option, err);
      }
      return option.take(options, args[++i], err);
    case V::Inputs: {
      size_t first = i + 1;
      // Stops before the next argument that starts with "--" and leaves it for the caller. For
      // "--summarize a b --csv" with i at 1, first is 2 and i ends at 3, so i >= first tells that
      // something was taken.
      while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
        if (!option.take(options, args[++i], err)) return false;
      }
      if (i >= first) return true;
      // The list may follow the command's own options (--summarize --jobs 8
      // FILES); whether it came at all is known at the end of the line.
      if (i + 1 < args.size()) {
        std::optional<std::string> ignored;
        const OptionSpec* next = Find(args[i + 1], false, &ignored);
        if (next != nullptr && next->subOptionOf != nullptr && option.name == next->subOptionOf) {
          return true;
        }
      }
      return Missing(option, err);
    }
    case V::Two:
      // Both values must be present before either is taken. With --diff at index 1, a line of
      // three arguments is refused and one of four is enough.
      if (i + 2 >= args.size()) return Missing(option, err);
      for (int n = 0; n < 2; ++n) {
        if (!option.take(options, args[++i], err)) return false;
      }
      return true;
  }
  return Missing(option, err);
}

// The options no command runs without: a sub-option needs its command, and
// an offline command takes none of the diagnostic's arguments.
bool CheckCombinations(const ParsedOptions& options, const std::vector<const OptionSpec*>& given,
                       const OptionSpec* offlineCommand, std::ostream& err) {
  // Walks the table and not the command line, so with several misplaced sub-options the one that
  // stands first in the table is reported.
  for (const OptionSpec& option : kOptions) {
    if (option.subOptionOf == nullptr) continue;
    bool isGiven = false;
    // Comparing addresses is enough, since given holds pointers into kOptions itself.
    for (const OptionSpec* g : given) isGiven = isGiven || g == &option;
    // A sub-option is refused without an offline command and also with the wrong one: --signature
    // beside --decode-error is reported as belonging to --acm-info.
    if (isGiven &&
        (offlineCommand == nullptr || std::string(offlineCommand->name) != option.subOptionOf)) {
      err << kSelf << option.name << " belongs to " << option.subOptionOf << "\n";
      return false;
    }
  }
  // The rules below concern offline commands only; a run, --help or --version passes here.
  if (offlineCommand == nullptr) return true;
  // --metrics was cut out of the arguments in the first pass and so never appears in given; the
  // stored value is the only trace of it.
  if (options.report.metrics) {
    err << kSelf << "--metrics goes with a run, not with " << offlineCommand->name << "\n";
    return false;
  }
  // The program's name is always the first element, so a size above 1 means that at least one
  // argument was meant for the diagnostic.
  if (options.programArgs.size() > 1) {
    err << kSelf << "the diagnostic's own options do not go with " << OfflineCommandNames(" or ")
        << "\n";
    return false;
  }
  // Tests the command's bit against the set in the table. --html holds bits 0, 1 and 4 (19):
  // Summarize is 16 and passes, Diff is 32 and shares no bit, so it is refused. Reading selects is
  // valid because ParseOptions sets offlineCommand only for entries that have one.
  if (options.html && (CommandBit(*offlineCommand->selects) & Named("--html").commands) == 0) {
    err << kSelf << "--html goes with a run or with --summarize\n";
    return false;
  }
  return true;
}

// Sets a file the diagnostic's own option names (-j:FILE, -s:FILE) where
// the host's option (--json, --record) may have set one already.
bool TakeDiagnosticFile(std::optional<std::string>& target, const std::string& file,
                        const char* own, const char* host, std::ostream& err) {
  if (file.empty()) {
    err << kSelf << own << " needs a file name\n";
    return false;
  }
  // Giving the same name twice is accepted. The comparison is of the text alone, so "a.json" and
  // "./a.json" count as different files.
  if (target && *target != file) {
    err << kSelf << own << sim::OneLine(file) << " and " << host << " " << sim::OneLine(*target)
        << " name different files; give one of them\n";
    return false;
  }
  target = file;
  return true;
}

// The diagnostic's own report options, as the UEFI program takes them out
// of its argument vector before the command line is read (the same rule,
// from platforms/record): -j:FILE is --json FILE, -s:FILE is --record FILE,
// -x is --exit-status=verdict.
bool TakeDiagnosticOptions(ParsedOptions& options, std::ostream& err) {
  std::vector<std::u16string> wide;
  for (const std::string& arg : options.programArgs) wide.push_back(sim::Ucs2FromUtf8(arg));
  // The pointers are collected in a second loop, after wide has its final size: growing the vector
  // moves its strings, which can leave earlier c_str() pointers dangling.
  std::vector<const char16_t*> argv;
  for (const std::u16string& arg : wide) argv.push_back(arg.c_str());
  std::vector<const char16_t*> kept(argv.size() + 1);
  record::SaveOption save{};
  // The two filters run in a chain: the first writes the arguments it leaves into kept, and the
  // second reads that list and shortens it in place, so its count is the final one.
  uint64_t count = record::TakeSaveOption(argv.size(), argv.data(), kept.data(), save);
  record::ReportOptions report{};
  count = record::TakeReportOptions(count, kept.data(), kept.data(), report);
  // An unchanged count means that neither filter took anything, and programArgs stays as it is.
  if (count == argv.size()) return true;

  std::vector<std::string> programArgs;
  // Finds each kept argument again by its pointer, not its text, so equal arguments are not
  // confused. This relies on kept being a part of argv in the same order; i only moves forward.
  // With argv a, b, c and kept a, c, the results come from indexes 0 and 2.
  for (uint64_t k = 0, i = 0; k < count; ++k) {
    while (argv[i] != kept[k]) ++i;
    // Takes the original UTF-8 string, so an argument that stays is handed on byte for byte and
    // not converted back from UCS-2.
    programArgs.push_back(options.programArgs[i++]);
  }
  options.programArgs = std::move(programArgs);
  if (report.JsonGiven &&
      !TakeDiagnosticFile(options.report.json, sim::Utf8FromUcs2(report.JsonFileName), "-j:",
                          "--json", err)) {
    return false;
  }
  if (save.Given &&
      !TakeDiagnosticFile(options.record, sim::Utf8FromUcs2(save.FileName), "-s:", "--record",
                          err)) {
    return false;
  }
  // Only ever sets the flag, so -x wins over an --exit-status=default on the same line.
  if (report.ExitStatusVerdict) options.report.exitStatusVerdict = true;
  return true;
}

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep
// pointers to its entries.
std::span<const OptionSpec> OptionTable() { return kOptions; }

std::string OptionSynopsis(const OptionSpec& option) {
  std::string text = option.name;
  switch (option.kind) {
    case V::None:
    case V::EndOfOptions:
      break;
    case V::Joined:
      text += std::string("=") + option.placeholder;
      break;
    // Separate, Either, Inputs and Two come here. An Either option is shown with a blank only,
    // although "=" works as well.
    default:
      text += std::string(" ") + option.placeholder;
  }
  // Adds the sub-options that ask for it, giving "--acm-info FILE [--signature VALUE]". The call
  // to itself ends because no entry in the table names a sub-option as its parent; one that led
  // back to itself would recurse without end.
  for (const OptionSpec& sub : kOptions) {
    if (sub.inSynopsis && sub.subOptionOf != nullptr &&
        std::string(sub.subOptionOf) == option.name) {
      text += " [" + OptionSynopsis(sub) + "]";
    }
  }
  return text;
}

std::string HelpGroupTitle(HelpGroup group) {
  for (const HelpPart& part : kHelpParts) {
    if (part.group == group) {
      std::string title = part.title;
      // The newline has to go first, since the colon stands before it: "Host options:\n" becomes
      // "Host options".
      if (!title.empty() && title.back() == '\n') title.pop_back();
      if (!title.empty() && title.back() == ':') title.pop_back();
      return title;
    }
  }
  // A group without a row in kHelpParts gets an empty title.
  return "";
}

const char* ExitStatusText() { return kExitStatusText; }

std::string VersionText() {
  const BuildStamp stamp = CurrentBuildStamp();
  // The sum starts with a std::string and runs from left to right, so each later piece is appended
  // as text.
  return std::string("quorlin64 (QUORLIN64) ") + std::to_string(kVersionMajor) + "." +
         std::to_string(kVersionMinor) + "." + std::to_string(kVersionBuild) + "\n" +
         "Built: " + stamp.Time + " " + stamp.Date + "\n" + "Revision: " + stamp.Revision + "\n";
}

std::string HelpText() {
  std::string text = kIntro;
  for (const HelpPart& part : kHelpParts) {
    text += "\n";
    if (part.before[0] != 0) text += std::string(part.before) + "\n";
    text += part.title;
    for (const OptionSpec& option : kOptions) {
      // Sub-options get no entry of their own here; they appear in their command's synopsis or are
      // described in its help.
      if (option.group != part.group || option.subOptionOf != nullptr) continue;
      std::string synopsis = "  " + OptionSynopsis(option);
      // Needs two blanks between synopsis and help. "  --color=WHEN" has 14 characters and is
      // padded to 24; "  --summarize DIR|FILES..." has 26, so its help starts on the next line,
      // indented by 24.
      if (synopsis.size() + 2 <= kHelpColumn) {
        synopsis.resize(kHelpColumn, ' ');
      } else {
        synopsis += "\n" + std::string(kHelpColumn, ' ');
      }
      text += synopsis;
      const std::string help = option.help;
      for (size_t start = 0; start < help.size();) {
        size_t end = help.find('\n', start);
        // For a last line without a newline, end is set so that the copy reaches the end of the
        // text and start becomes help.size(), which ends the loop.
        if (end == std::string::npos) end = help.size() - 1;
        // The first line already stands at the help column, so only the later ones are indented.
        if (start > 0) text += std::string(kHelpColumn, ' ');
        text += help.substr(start, end + 1 - start);
        start = end + 1;
      }
    }
    text += part.after;
  }
  return text;
}

bool TakeReportOptions(std::vector<std::string>& args, ReportOptions& report, std::ostream& err) {
  // A temporary for the take functions, which expect a whole ParsedOptions. The caller's report is
  // written only at the end, so it is unchanged after an error, while args may already have lost
  // the options taken so far.
  ParsedOptions options;
  options.report = report;
  // args[0] is the program's name; nothing after "--" is the host's.
  size_t i = 1;
  // Looks at every argument up to "--", even one that follows an option wanting a value. In
  // "--platform --json out.json" the pair --json out.json is removed here, and --platform is later
  // reported as lacking its file name.
  while (i < args.size() && args[i] != "--") {
    std::optional<std::string> joined;
    const OptionSpec* option = Find(args[i], true, &joined);
    if (option == nullptr) {
      ++i;
      continue;
    }
    size_t last = i;
    if (!TakeOption(*option, joined, args, last, options, err)) return false;
    // Removes the option with its values and leaves i alone, as the next unread argument has moved
    // into its place. With --json at 1 and its file at 2, last is 2 and indexes 1 and 2 are
    // erased.
    args.erase(args.begin() + static_cast<std::ptrdiff_t>(i),
               args.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  }
  // Checked after the loop, so only the last --junit counts. Of the three report files, "-" is
  // accepted for --json alone.
  if (options.report.junit && *options.report.junit == "-") {
    err << kSelf << "--junit needs a file name; it does not write to standard output\n";
    return false;
  }
  if (options.report.metrics && *options.report.metrics == "-") {
    err << kSelf << "--metrics needs a file name; it does not write to standard output\n";
    return false;
  }
  report = options.report;
  return true;
}

bool ParseOptions(const std::vector<std::string>& commandLine, ParsedOptions& options,
                  std::ostream& err) {
  // A copy, because TakeReportOptions erases from the vector it is given.
  std::vector<std::string> args = commandLine;
  if (!TakeReportOptions(args, options.report, err)) return false;

  // programArgs must never be empty: CheckCombinations counts from this first element. An empty
  // command line gets a fixed name.
  options.programArgs.push_back(args.empty() ? std::string("QUORLIN64") : args[0]);
  std::vector<const OptionSpec*> given;
  const OptionSpec* offlineCommand = nullptr;
  bool passThrough = false;
  // A list option (--summarize DIR|FILES...) stays open across its own
  // options: the files after --summarize may stand before, among and after
  // --csv and --jobs N; any other option ends the list.
  const OptionSpec* listOpen = nullptr;
  // Remembers the list option after listOpen has been closed, for the check behind the loop.
  const OptionSpec* listGiven = nullptr;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Must come before the test for the diagnostic's arguments, or files of an open list would
    // land in programArgs.
    if (!passThrough && listOpen != nullptr && arg.rfind("--", 0) != 0) {
      if (!listOpen->take(options, arg, err)) return false;
      continue;
    }
    if (passThrough || arg.rfind("--", 0) != 0) {
      options.programArgs.push_back(arg);
      continue;
    }
    std::optional<std::string> joined;
    const OptionSpec* option = Find(arg, false, &joined);
    if (option == nullptr) {
      err << kSelf << "unknown option '" << sim::OneLine(arg) << "' (see --help)\n";
      return false;
    }
    // Also closes an open list further down, since "--" is nobody's sub-option. In "--summarize a
    // -- b", b therefore goes to programArgs and CheckCombinations refuses the line.
    if (option->kind == V::EndOfOptions) passThrough = true;
    if (IsOfflineCommand(option->selects)) {
      // Refuses the same command given twice as well, so the inputs of two --diff options can
      // never mix.
      if (offlineCommand != nullptr) {
        err << kSelf << option->name << " cannot be combined with another of "
            << OfflineCommandNames(" and ") << "\n";
        return false;
      }
      offlineCommand = option;
      options.offline.command = OfflineCommandOf(*option->selects);
    }
    // Moves i to the last value taken, so the loop goes on with the argument after it.
    if (!TakeOption(*option, joined, args, i, options, err)) return false;
    given.push_back(option);
    if (option->kind == V::Inputs) {
      // listOpen closes at the first option that is not one of the list's own: --csv and --jobs
      // keep it open, --html ends it.
      listOpen = listGiven = option;
    } else if (listOpen != nullptr &&
               (option->subOptionOf == nullptr || listOpen->name != std::string(option->subOptionOf))) {
      listOpen = nullptr;
    }
  }
  // Inputs can only come from the list option here, because --diff, the other option that fills
  // them, cannot stand on the same line.
  if (listGiven != nullptr && options.offline.inputs.empty()) return Missing(*listGiven, err);
  // An offline command takes none of the diagnostic's options, these
  // neither.
  if (offlineCommand == nullptr && !TakeDiagnosticOptions(options, err)) return false;
  if (!CheckCombinations(options, given, offlineCommand, err)) return false;

  // Stands after TakeDiagnosticOptions so that a file named with -s: is covered too. Equal names
  // are refused at once; SameExistingFile is asked only when the names differ.
  if (options.record && options.platform &&
      (*options.record == *options.platform ||
       SameExistingFile(*options.record, *options.platform))) {
    err << kSelf << sim::OneLine(*options.record)
        << ": --record would replace the profile given to --platform\n";
    return false;
  }

  // One command runs: --help before everything, then --version, then
  // --print-reference, then an offline command, then a live run, else a
  // simulated run.
  if (options.help) {
    options.command = C::Help;
  } else if (options.version) {
    options.command = C::Version;
  } else if (options.printReference) {
    options.command = C::PrintReference;
  } else if (offlineCommand != nullptr) {
    options.command = *offlineCommand->selects;
  } else if (options.live) {
    options.command = C::LiveRun;
  } else {
    options.command = C::Run;
  }
  return true;
}

}  // namespace q64::host
