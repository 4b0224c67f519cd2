#pragma once
// A health day's 5-minute series as a Markdown table, appended to the day's
// note: one row per slot with any value, one column per series the day holds.

#include <string>

#include "services/importers/health_day.hpp"

namespace qm::health_signals {

/// The table ("\n## Every 5 minutes\n\n" and so on); empty when the day holds
/// no known series or its date does not read.
std::string signals_table(const health_day::HealthDay& day);

}  // namespace qm::health_signals
