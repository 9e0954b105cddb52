// The controller's state in the Prometheus text format (version 0.0.4), for the lab's monitoring
// stack: per cell its impulses, mg O2, temperature and state, per device online and errors, and
// the controller's last poll age, running rows and publisher backlog. Built from the same copies
// as the JSON documents (StatusJson.h), so it holds no lock of its own.
#pragma once

#include "StatusJson.h"

#include <string>
#include <string_view>

namespace oxv {

// A label value as the text format wants it: backslash, double quote and line feed escaped.
std::string PrometheusLabel(std::string_view value);

// The /metrics document.
std::string MetricsText(const TStatusSources& sources, const std::string& version);

} // namespace oxv
