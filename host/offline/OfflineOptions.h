// The inputs of the host commands that examine something other than a
// platform: a launch error code, an ACM file, many saved reports, two saved
// reports. None runs the diagnostic; their options are read with the
// host's others (host/Options.h).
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

}  // namespace q64::host::offline
