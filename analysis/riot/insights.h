#pragma once
// Coaching remarks from a report's aggregate: a fixed list of rules in a fixed order, each adding
// at most one [tag, text] pair (tag "good", "warn" or "bad"). Never empty.
#include <string>

#include <nlohmann/json.hpp>

#include "analysis/riot/report.h"

namespace analysis {

nlohmann::json report_insights(const ReportAggregate& agg);

// The shortest decimal text that reads back as the same double, never with an exponent and
// without a fraction when the value is whole (23.8 -> "23.8", 17.0 -> "17").
std::string shortest_decimal(double value);

}  // namespace analysis
