/*
 * Checks the command line from the option table to the parsed result: the help text, the forms
 * each option takes, the error messages and their order, the command chosen and the arguments left
 * for the diagnostic. Tests of the parser alone call ParseOptions with a program name in front and
 * a stream for errors. Tests that also need the exit status and both output streams go through
 * RunHost, which is given the arguments without that name. Several tests loop over OptionTable(),
 * so a new entry is checked by its kind and choices; the others hold tables of cases in which the
 * exact wording of a message counts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "app/Driver.h"
#include "host/Options.h"
#include "support/HostRun.h"

namespace q64::host {
namespace {

using test::HostRun;
using test::RunHost;

// Binary mode keeps the line ends as they are stored, so a comparison is byte for byte. A file
// that cannot be opened gives an empty string, not an error.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Options, HelpIsPrintedFromTheTableAsItAlwaysRead) {
  const std::string golden = ReadText(Q64_SOURCE_DIR "/tests/host/help.txt");
  // A golden file that is missing or empty ends the test here, with a plainer cause than a long
  // difference in the next check.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(HelpText(), golden);
  HostRun run = RunHost({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, golden);
  EXPECT_EQ(run.err, "");
}

TEST(Options, HelpShowsEveryOptionTheParserTakes) {
  const std::string help = HelpText();
  for (const OptionSpec& option : OptionTable()) {
    // A sub-option shows within its command's entry, by name at least.
    const std::string shown =
        option.subOptionOf != nullptr ? std::string(option.name) : "  " + OptionSynopsis(option);
    EXPECT_NE(help.find(shown), std::string::npos) << option.name;
    // A first character of 0 means an empty help text.
    EXPECT_NE(option.help[0], 0) << option.name;
    EXPECT_NE(option.commands, 0u) << option.name;
  }
}

// Each form the table gives an option is taken; the other form is unknown.
TEST(Options, EachOptionTakesOnlyTheFormsOfItsKind) {
  for (const OptionSpec& option : OptionTable()) {
    // Without this skip the entry would count as bare and valued below, and the test would expect
    // a message about a missing value from it.
    if (option.kind == ValueKind::EndOfOptions) continue;
    const std::string name = option.name;
    // Joined takes only name=value, None only the bare name, and Either both; any other kind is
    // treated as a bare name with its value in the next argument. For None, joined and valued are
    // false, so only name=x must be refused; for Joined, only the bare name.
    const bool joined = option.kind == ValueKind::Joined || option.kind == ValueKind::Either;
    const bool bare = option.kind != ValueKind::Joined;
    const bool valued = option.kind != ValueKind::None;
    std::vector<std::string> unknown;
    if (!joined) unknown.push_back(name + "=x");
    if (!bare) unknown.push_back(name);
    for (const std::string& arg : unknown) {
      ParsedOptions options;
      std::ostringstream err;
      EXPECT_FALSE(ParseOptions({"quorlin64", arg}, options, err)) << arg;
      EXPECT_EQ(err.str(), "quorlin64: unknown option '" + arg + "' (see --help)\n");
    }
    // The name stands last on the line, so there is no argument to take as its value, and the
    // message must end in the entry's own text for that.
    if (bare && valued) {
      ParsedOptions options;
      std::ostringstream err;
      EXPECT_FALSE(ParseOptions({"quorlin64", name}, options, err)) << name;
      EXPECT_EQ(err.str(), "quorlin64: " + name + " needs " + option.missing + "\n");
    }
  }
}

TEST(Options, MistakesAreReportedInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Where a line holds two mistakes, the message shows which check comes first: "--frobnicate
  // --junit -" has an unknown option and a bad output name, and the output name is reported.
  // Moving a check in the parser can therefore break a case even if each message stays the same.
  const std::vector<Case> cases = {
      // The outputs are read first, over the whole line up to "--".
      {{"--frobnicate", "--junit", "-"},
       "quorlin64: --junit needs a file name; it does not write to standard output\n"},
      {{"--frobnicate", "--exit-status=often"},
       "quorlin64: --exit-status must be default or verdict, not 'often'\n"},
      {{"--platform", "--json", "r.json"}, "quorlin64: --platform needs a file name\n"},
      {{"--json", ""}, "quorlin64: --json needs a file name\n"},
      // A value is whatever follows, "--" too; after it, an output option
      // is no longer one.
      {{"--platform", "--", "--json", "r.json"},
       "quorlin64: unknown option '--json' (see --help)\n"},
      // A second command is refused before the first's value is missing.
      {{"--summarize", "a", "--diff"},
       "quorlin64: --diff cannot be combined with another of --decode-error, --acm-info, "
       "--summarize and --diff\n"},
      {{"--summarize", "--csv"}, "quorlin64: --summarize needs a folder or report files\n"},
      {{"--diff", "a"}, "quorlin64: --diff needs two reports\n"},
      {{"--jobs", "0", "--summarize", "d"},
       "quorlin64: --jobs must be a number from 1 to 4096, not '0'\n"},
      // Sub-options are checked in the table's order, before anything else.
      {{"--csv", "--mch-family", "1", "a"}, "quorlin64: --mch-family belongs to --decode-error\n"},
      {{"--jobs", "2"}, "quorlin64: --jobs belongs to --summarize\n"},
      {{"--summarize", "a", "--", "b"},
       "quorlin64: the diagnostic's own options do not go with --decode-error, --acm-info, "
       "--summarize or --diff\n"},
      {{"--decode-error", "1", "--html", "p.html"},
       "quorlin64: --html goes with a run or with --summarize\n"},
      {{"--record=same.yaml", "--platform", "same.yaml", "--help"},
       "quorlin64: same.yaml: --record would replace the profile given to --platform\n"},
      {{"--metrics", "-"},
       "quorlin64: --metrics needs a file name; it does not write to standard output\n"},
      {{"--metrics="}, "quorlin64: --metrics needs a file name\n"},
      {{"--diff", "a", "b", "--metrics", "m.prom"},
       "quorlin64: --metrics goes with a run, not with --diff\n"},
  };
  for (const Case& c : cases) {
    HostRun run = RunHost(c.args);
    // A refused command line ends with status 2, and its message goes to standard error alone.
    EXPECT_EQ(run.status, 2) << c.message;
    EXPECT_EQ(run.err, c.message);
    EXPECT_EQ(run.out, "");
  }
}

TEST(Options, TheDiagnosticsArgumentsPassUntouchedAndInOrder) {
  ParsedOptions options;
  std::ostringstream err;
  ASSERT_TRUE(ParseOptions({"prog", "-a", "--platform", "p.yaml", "b", "--json=-", "-", "--",
                            "--json", "x", "--", "--help"},
                           options, err))
      << err.str();
  // --platform with its value and --json=- are taken out, while -a, b and the lone - stay. The
  // first -- ends the options and is dropped; from there on even a second -- and --help are plain
  // arguments, which is why help stays false below.
  EXPECT_EQ(options.programArgs,
            (std::vector<std::string>{"prog", "-a", "b", "-", "--json", "x", "--", "--help"}));
  EXPECT_EQ(options.platform, "p.yaml");
  EXPECT_EQ(options.report.json, "-");
  EXPECT_FALSE(options.help);
  EXPECT_EQ(options.command, Command::Run);

  // --summarize takes every argument up to the next option, "-x" too.
  ParsedOptions summary;
  ASSERT_TRUE(ParseOptions({"prog", "--summarize", "a", "-x", "--csv"}, summary, err));
  EXPECT_EQ(summary.offline.inputs, (std::vector<std::string>{"a", "-x"}));
  EXPECT_EQ(summary.offline.format, offline::TableFormat::Csv);
  EXPECT_EQ(summary.command, Command::Summarize);
}

// The files follow --summarize; its own options may stand before, among
// and after them, and any other option ends the list.
TEST(Options, SummarizeTakesItsFilesAroundItsOwnOptions) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> inputs;
    unsigned jobs;
    bool csv;
  };
  const Case cases[] = {
      {{"--summarize", "a", "b"}, {"a", "b"}, 0, false},
      {{"--summarize", "a", "b", "--jobs", "8"}, {"a", "b"}, 8, false},
      {{"--jobs", "8", "--summarize", "a"}, {"a"}, 8, false},
      {{"--summarize", "--jobs", "8", "a", "b"}, {"a", "b"}, 8, false},
      {{"--summarize", "--csv", "--jobs", "3", "a"}, {"a"}, 3, true},
      {{"--summarize", "a", "--jobs", "2", "b", "--csv", "c"}, {"a", "b", "c"}, 2, true},
      {{"--summarize", "--jobs", "4", "d", "--html", "p.html"}, {"d"}, 4, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> line = {"prog"};
    line.insert(line.end(), c.args.begin(), c.args.end());
    ParsedOptions options;
    std::ostringstream err;
    ASSERT_TRUE(ParseOptions(line, options, err)) << err.str();
    EXPECT_EQ(options.command, Command::Summarize);
    EXPECT_EQ(options.offline.inputs, c.inputs);
    // A 0 marks a case without --jobs, whose default is not checked here. It cannot clash with a
    // real value, as the option takes numbers from 1 to 4096.
    if (c.jobs != 0) EXPECT_EQ(options.offline.jobs, c.jobs);
    EXPECT_EQ(options.offline.format == offline::TableFormat::Csv, c.csv);
    // Only the program's name may be left: each word went to the summary and none to the
    // diagnostic. On failure the last word left over is shown.
    EXPECT_TRUE(options.programArgs.size() == 1) << options.programArgs.back();
  }
  // The list stays closed after another option: its words are the
  // diagnostic's arguments, which no offline command takes.
  HostRun run = RunHost({"--summarize", "a", "--platform", "p.yaml", "b"});
  EXPECT_EQ(run.status, 2);
  // The 2 is the value of --jobs, so --summarize is left without any input.
  HostRun none = RunHost({"--summarize", "--jobs", "2"});
  EXPECT_EQ(none.err, "quorlin64: --summarize needs a folder or report files\n");
}

TEST(Options, OneCommandRuns) {
  struct Case {
    std::vector<std::string> args;
    Command command;
  };
  // The command is chosen by rank and not by place on the line: --help, then --version,
  // --print-reference, the offline commands, a live run and last a plain run. --help wins from the
  // end of its line, after --decode-error, and --print-reference wins from the start, before
  // --diff.
  const std::vector<Case> cases = {
      {{}, Command::Run},
      {{"--platform", "p.yaml", "-c:C"}, Command::Run},
      {{"--live"}, Command::LiveRun},
      {{"--live-root=/tmp"}, Command::LiveRun},
      {{"--live", "--decode-error", "5"}, Command::DecodeError},
      {{"--acm-info", "a.bin", "--signature", "1"}, Command::AcmFile},
      {{"--diff", "a", "b"}, Command::Diff},
      {{"--print-reference", "--live", "--diff", "a", "b"}, Command::PrintReference},
      {{"--decode-error", "5", "--print-reference", "--help"}, Command::Help},
      {{"--print-reference", "--version", "--summarize", "d"}, Command::Version},
      {{"--version", "--help"}, Command::Help},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"quorlin64"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ParsedOptions options;
    std::ostringstream err;
    ASSERT_TRUE(ParseOptions(args, options, err)) << err.str();
    // The first case has no arguments, so args[0] may be read only after the test for an empty
    // list.
    EXPECT_EQ(options.command, c.command) << (c.args.empty() ? "" : c.args[0]);
  }
}

// -j:FILE, -s:FILE and -x are the diagnostic's own options on every
// program: on the host they do what --json, --record and
// --exit-status=verdict do, in each of their four forms, and never reach
// the diagnostic's argument vector.
TEST(Options, TheDiagnosticsReportOptionsAreTheHostsOutputs) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    // nullopt means that no option named a file, which is not the same as an empty name.
    std::optional<std::string> json;
    std::optional<std::string> record;
    bool verdict;
    std::vector<std::string> programArgs;  // after the program's name
  };
  // A slash does for the dash and a capital for the small letter, but the rest must fit exactly:
  // -xy, -j without its colon and -sx go on to the diagnostic. Unlike --json, these options are
  // still taken after "--". Both spellings may be given together if they name the same file.
  const std::vector<Case> cases = {
      {"-j:", {"-c:A", "-j:r.json"}, "r.json", std::nullopt, false, {"-c:A"}},
      {"/J:", {"/J:r.json", "-c:A"}, "r.json", std::nullopt, false, {"-c:A"}},
      {"-s:", {"-s:c.yaml"}, std::nullopt, "c.yaml", false, {}},
      {"/S:", {"/S:c.yaml"}, std::nullopt, "c.yaml", false, {}},
      {"-x", {"-x", "-c:P"}, std::nullopt, std::nullopt, true, {"-c:P"}},
      {"/X", {"/X"}, std::nullopt, std::nullopt, true, {}},
      {"all three", {"-x", "-j:a", "-s:b"}, "a", "b", true, {}},
      {"the last -j: names the file", {"-j:a", "-j:b"}, "b", std::nullopt, false, {}},
      {"same file both ways", {"--json", "a", "-j:a", "--record", "b", "-S:b"}, "a", "b", false,
       {}},
      {"-j:- is standard output", {"-j:-"}, "-", std::nullopt, false, {}},
      {"not these options", {"-xy", "-j", "-sx", "-c:x"}, std::nullopt, std::nullopt, false,
       {"-xy", "-j", "-sx", "-c:x"}},
      {"after --", {"--", "-x", "-j:a"}, "a", std::nullopt, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ParsedOptions options;
    std::ostringstream err;
    ASSERT_TRUE(ParseOptions(args, options, err)) << err.str();
    EXPECT_EQ(options.report.json, c.json);
    EXPECT_EQ(options.record, c.record);
    EXPECT_EQ(options.report.exitStatusVerdict, c.verdict);
    std::vector<std::string> programArgs = {"prog"};
    programArgs.insert(programArgs.end(), c.programArgs.begin(), c.programArgs.end());
    // The program's name stays in front, the options taken are gone and the other arguments keep
    // their order.
    EXPECT_EQ(options.programArgs, programArgs);
  }
}

TEST(Options, TheDiagnosticsReportOptionsAreRefusedWhenTheyConflict) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Two different names conflict only across the two spellings; a repeated -j: simply lets the
  // last one win, as tested above. The message puts the short form first even when --record stood
  // before it, and /s: is reported as -s:. With an offline command -x is refused as the
  // diagnostic's own option, although a run takes it out of the argument vector.
  const std::vector<Case> cases = {
      {{"-j:a", "--json", "b"},
       "quorlin64: -j:a and --json b name different files; give one of them\n"},
      {{"--record=b", "-s:a"},
       "quorlin64: -s:a and --record b name different files; give one of them\n"},
      {{"-j:"}, "quorlin64: -j: needs a file name\n"},
      {{"/s:"}, "quorlin64: -s: needs a file name\n"},
      {{"--acm-info", "f", "-x"},
       "quorlin64: the diagnostic's own options do not go with --decode-error, --acm-info, "
       "--summarize or --diff\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"prog"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ParsedOptions options;
    std::ostringstream err;
    EXPECT_FALSE(ParseOptions(args, options, err)) << c.message;
    EXPECT_EQ(err.str(), c.message);
  }
}

// The words a completion offers are the words the parser takes, and no
// other word of the same form.
TEST(Options, EveryChoiceIsTakenAndNoOther) {
  for (const OptionSpec& option : OptionTable()) {
    // An entry without choices takes a free value, so there is no list to try.
    if (option.choices == nullptr) continue;
    // The choices are one string with blanks between the words, which the stream splits.
    std::istringstream words(option.choices);
    std::string word;
    int count = 0;
    while (words >> word) {
      ++count;
      ParsedOptions options;
      std::ostringstream err;
      EXPECT_TRUE(ParseOptions({"quorlin64", std::string(option.name) + "=" + word}, options, err))
          << option.name << "=" << word << ": " << err.str();
    }
    // This also catches a blank list, for which the loop above would pass without checking
    // anything.
    EXPECT_GE(count, 2) << option.name;
    ParsedOptions options;
    std::ostringstream err;
    // "sometimes" must stay out of every list of choices, or this check fails for the option that
    // offers it.
    EXPECT_FALSE(ParseOptions({"quorlin64", std::string(option.name) + "=sometimes"}, options, err));
  }
}

TEST(Options, VersionNamesTheProgramItsBuildAndRevision) {
  HostRun run = RunHost({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "");
  // Time, date and revision can change from build to build, so they are taken from the stamp; the
  // name and the version are written out and have to be kept in step with the program.
  const BuildStamp stamp = CurrentBuildStamp();
  EXPECT_EQ(run.out, std::string("quorlin64 (QUORLIN64) 1.5.10\nBuilt: ") + stamp.Time + " " +
                         stamp.Date + "\nRevision: " + stamp.Revision + "\n");
  // The comparison above would hold for an empty revision too, so that is ruled out on its own.
  EXPECT_NE(std::string(stamp.Revision), "");
}

}  // namespace
}  // namespace q64::host
