/*
 * Turns command-line words into OfflineOptions in two stages. TakeOfflineOption is called for one
 * argument at a time and records what it finds, refusing only what is wrong in itself;
 * CheckOfflineOptions then judges the combination once every argument has been seen. The split
 * lets options come in any order, so --mch-family may stand before --decode-error. Family and
 * signature values are kept as text and parsed when the command runs, while --jobs is converted
 * here.
 */
#include "host/offline/OfflineOptions.h"

namespace q64::host::offline {
namespace {

const char kSelf[] = "quorlin64: ";

// Tests for any earlier command, not for a different one, so giving the same command twice is
// refused too.
bool SetCommand(OfflineOptions& options, Command command, const std::string& name,
                std::ostream& err) {
  if (options.command != Command::None) {
    err << kSelf << name << " cannot be combined with another of --decode-error, --acm-info, "
        << "--summarize and --diff\n";
    return false;
  }
  options.command = command;
  return true;
}

// The value after args[i], or false with a message when there is none.
bool NextValue(const std::vector<std::string>& args, size_t& i, const std::string& what,
               std::string* value, std::ostream& err) {
  // On failure i has not moved, so args[i] in the message is still the option itself. On success i
  // rests on the value, and the caller's own step takes it to the next argument. The value is
  // taken whatever it looks like, even when it begins with "--".
  if (i + 1 >= args.size()) {
    err << kSelf << args[i] << " needs " << what << "\n";
    return false;
  }
  *value = args[++i];
  return true;
}

}  // namespace

const char kOfflineHelp[] =
    "  --html FILE           also write the run as one self-contained HTML page\n"
    "  --decode-error VALUE [--mch-family N]\n"
    "                        decode a QEL.ERRORCODE value (decimal, or 0x and hex) as\n"
    "                        the register section does for MCH family N (0 to 7, or\n"
    "                        777 for an unidentified MCH); without N, every decoding\n"
    "  --acm-info FILE [--signature VALUE]\n"
    "                        the AC Module section of an ACM file and a check of the\n"
    "                        file against its own fields; exit status 9 when it\n"
    "                        fails; the section as a processor of signature VALUE\n"
    "                        (CPUID leaf 1 EAX, decimal or 0x and hex) shows it,\n"
    "                        else as signature 0 shows it\n"
    "  --summarize DIR|FILES...\n"
    "                        one table over many JSON reports or captures (a folder:\n"
    "                        every *.json, *.yaml and *.yml in it); --csv for CSV,\n"
    "                        --html FILE for a page, --jobs N workers (default: one\n"
    "                        per processor)\n"
    "  --diff A B            what changed from report (or capture) A to B: verdict,\n"
    "                        findings, fields; exit status 9 when findings appeared\n"
    "  With --json FILE (or -) each of the four also writes its result as JSON.\n";

int TakeOfflineOption(const std::vector<std::string>& args, size_t& i, OfflineOptions& options,
                      std::ostream& err) {
  // Bound to the element, not to i, so it goes on naming the option after i has advanced over the
  // values.
  const std::string& arg = args[i];
  std::string value;
  if (arg == "--decode-error") {
    // The command is claimed before its value is read; a second command is therefore reported as a
    // conflict and not as a missing value.
    if (!SetCommand(options, Command::DecodeError, arg, err) ||
        !NextValue(args, i, "a value", &options.value, err)) {
      return -1;
    }
  } else if (arg == "--mch-family") {
    if (!NextValue(args, i, "a family number", &value, err)) return -1;
    options.mchFamily = value;
  } else if (arg == "--acm-info") {
    if (!SetCommand(options, Command::AcmFile, arg, err) ||
        !NextValue(args, i, "a file name", &options.value, err)) {
      return -1;
    }
  } else if (arg == "--signature") {
    if (!NextValue(args, i, "a processor signature", &value, err)) return -1;
    options.signature = value;
  } else if (arg == "--summarize") {
    if (!SetCommand(options, Command::Summarize, arg, err)) return -1;
    // Every following argument up to the next option names an input.
    while (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) options.inputs.push_back(args[++i]);
    // For "--summarize a b --csv" the loop stores a and b and leaves i on b, so --csv is handled
    // by the next call. If an option or the end follows at once, nothing was stored and the
    // command is refused.
    if (options.inputs.empty()) {
      err << kSelf << "--summarize needs a folder or report files\n";
      return -1;
    }
  } else if (arg == "--diff") {
    if (!SetCommand(options, Command::Diff, arg, err)) return -1;
    // Both names must exist: with i at 0, "--diff A B" has size 3 and passes, while "--diff A" has
    // size 2 and fails.
    if (i + 2 >= args.size()) {
      err << kSelf << "--diff needs two reports\n";
      return -1;
    }
    std::string a = args[++i];
    std::string b = args[++i];
    options.inputs = {a, b};
  } else if (arg == "--html") {
    if (!NextValue(args, i, "a file name", &value, err)) return -1;
    options.html = value;
  } else if (arg.rfind("--html=", 0) == 0) {
    // Skips the seven characters of "--html=".
    options.html = arg.substr(7);
  } else if (arg == "--csv") {
    options.format = TableFormat::Csv;
  } else if (arg == "--jobs") {
    if (!NextValue(args, i, "a number", &value, err)) return -1;
    // stoul stops quietly at the first character it cannot use, so used is compared with the full
    // length: "12x" gives 2 against 3 and is refused. An empty value throws and leaves 0 equal to
    // 0, hence the separate test for it. "-1" wraps to a huge number and fails the upper bound.
    // Zero is refused because in OfflineOptions it stands for "not given".
    size_t used = 0;
    unsigned long jobs = 0;
    try {
      jobs = std::stoul(value, &used, 10);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != value.size() || value.empty() || jobs == 0 || jobs > 4096) {
      err << kSelf << "--jobs must be a number from 1 to 4096, not '" << value << "'\n";
      return -1;
    }
    options.jobs = static_cast<unsigned>(jobs);
  } else {
    // Neither i nor options has been touched at this point, so the caller can try the argument as
    // one of its own.
    return 0;
  }
  return 1;
}

// The first four tests also apply when there is no offline command, so a stray --csv or --jobs on
// a live run is refused rather than ignored.
bool CheckOfflineOptions(const OfflineOptions& options, bool programArgs, std::ostream& err) {
  if (options.mchFamily && options.command != Command::DecodeError) {
    err << kSelf << "--mch-family belongs to --decode-error\n";
    return false;
  }
  if (options.signature && options.command != Command::AcmFile) {
    err << kSelf << "--signature belongs to --acm-info\n";
    return false;
  }
  if (options.format == TableFormat::Csv && options.command != Command::Summarize) {
    err << kSelf << "--csv belongs to --summarize\n";
    return false;
  }
  // A nonzero count proves that --jobs was given, because the parser never stores 0.
  if (options.jobs != 0 && options.command != Command::Summarize) {
    err << kSelf << "--jobs belongs to --summarize\n";
    return false;
  }
  // Has to stand before the two tests below: without an offline command this is a live run, where
  // the program's own arguments and --html are both allowed.
  if (options.command == Command::None) return true;
  if (programArgs) {
    err << kSelf << "the diagnostic's own options do not go with --decode-error, --acm-info, "
        << "--summarize or --diff\n";
    return false;
  }
  if (options.html && options.command != Command::Summarize) {
    err << kSelf << "--html goes with a run or with --summarize\n";
    return false;
  }
  return true;
}

}  // namespace q64::host::offline
