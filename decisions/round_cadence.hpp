#pragma once
// The kinds of agent round (the cadence a round runs at or the job it does):
// their names in round ids, logs and events, the spellings callers may use,
// the daily round of a date and the id a round's session is named after.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qm::round_cadence {

/// The kinds of round, in their fixed order.
enum class Cadence {
  Narrative,
  Detective,
  Weekly,
  Monthly,
  Biography,
  FirstRun,
  PeriodClose,
  AfterClose,
  NightlyCheck,
  MoneyRound,
  GrowthRound,
  Studio,
  Workstream,
};

/// The cadence of a text (lower-cased first, not trimmed).
std::optional<Cadence> parse_cadence(std::string_view text);
/// "narrative", "first-run", …: round ids and `asked_by`.
std::string_view cadence_name(Cadence cadence);
/// "Narrative", "FirstRun", …: logs, events and the instruction's frame.
std::string_view variant_name(Cadence cadence);

/// The daily round's cadence for a local date: monthly on the first,
/// weekly on Sundays and Mondays, detective on Wednesdays, else narrative.
Cadence daily_cadence(std::chrono::year_month_day date);

/// "dreamer-" + cadence name (+ "-" + period slug) (+ "--" + map slug).
std::string round_session_id(std::string_view cadence_name, const std::optional<std::string>& period_slug,
                             const std::optional<std::string>& map_slug);

}  // namespace qm::round_cadence
