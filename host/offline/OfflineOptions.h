// The host commands that examine something other than a platform: a launch
// error code, an ACM file, many saved reports, two saved reports. Each is
// its own command line; none runs the diagnostic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace q64::host::offline {

enum class Command { None, DecodeError, AcmFile, Summarize, Diff };
enum class TableFormat { Text, Csv };

struct OfflineOptions {
  Command command = Command::None;
  std::string value;                  // --decode-error VALUE, --acm-info FILE
  std::optional<std::string> mchFamily;
  std::optional<std::string> signature;  // --acm-info's --signature VALUE
  std::vector<std::string> inputs;    // --summarize DIR|FILES..., --diff A B
  std::optional<std::string> html;    // --html FILE
  std::optional<std::string> json;    // --json FILE, or - for standard output (ReportOptions)
  TableFormat format = TableFormat::Text;  // --csv
  unsigned jobs = 0;                  // --jobs N; 0: one per core
};

extern const char kOfflineHelp[];

// Takes the offline option at args[i] (and its values, advancing i).
// Returns 1 when it took one, 0 when args[i] is none of them, -1 after an
// error, which it reports on err.
int TakeOfflineOption(const std::vector<std::string>& args, size_t& i, OfflineOptions& options,
                      std::ostream& err);

// After every option was taken: false, with a message, for a combination
// that means nothing (two commands, --mch-family without --decode-error,
// --signature without --acm-info).
bool CheckOfflineOptions(const OfflineOptions& options, bool programArgs, std::ostream& err);

}  // namespace q64::host::offline
