// --metrics FILE: a run's outcome in the Prometheus text exposition format
// (version 0.0.4), as node_exporter's textfile collector reads it
// (docs/metrics.md).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "host/ReportOutputs.h"

namespace q64::host {

// The metrics of the run whose JSON report is json (docs/json.md), ended at
// runTime seconds since the epoch. Throws nlohmann::json's errors on a text
// that is not such a report.
std::string MetricsText(const std::string& json, int64_t runTime);

// Writes the metrics of the run the sink heard to path, whole or not at all;
// false after an error, which it reports. Nothing is written (and true
// returned) when the run ended before its report.
bool WriteMetricsFile(const std::string& path, const HostReportSink& sink, std::ostream& err);

}  // namespace q64::host
