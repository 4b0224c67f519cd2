/*
 * Maps each kind of round to its spellings through one table, kCadences, which the parser searches
 * and the two name functions index. It also picks the daily round of a date and builds session
 * ids, and keeps no state.
 */
#include "decisions/round_cadence.hpp"

#include <array>

#include <fmt/format.h>

#include "base/ascii.hpp"

namespace qm::round_cadence {
namespace {

using namespace std::chrono;

struct CadenceRow {
  std::string_view name;
  std::string_view variant;
  std::array<std::string_view, 4> accepted;
};

// The rows must stand in the order of the Cadence enum: row() uses the enum's value as index and
// parse_cadence casts the index back. Unused places in "accepted" stay empty.
constexpr std::array<CadenceRow, 13> kCadences{{
    {"narrative", "Narrative", {"narrative", "daily"}},
    {"detective", "Detective", {"detective"}},
    {"weekly", "Weekly", {"weekly"}},
    {"monthly", "Monthly", {"monthly"}},
    {"biography", "Biography", {"biography"}},
    {"first-run", "FirstRun", {"first-run", "first_run"}},
    {"period-close", "PeriodClose", {"period-close", "period_close"}},
    {"after-close", "AfterClose", {"after-close", "after_close"}},
    {"nightly-check", "NightlyCheck", {"nightly-check", "nightly_check"}},
    {"money-round", "MoneyRound", {"money-round", "money_round"}},
    {"growth-round", "GrowthRound", {"growth-round", "growth_round", "map-scan", "map_scan"}},
    {"studio", "Studio", {"studio"}},
    {"workstream", "Workstream", {"workstream"}},
}};

const CadenceRow& row(Cadence c) {
  return kCadences[static_cast<std::size_t>(c)];
}

}  // namespace

std::optional<Cadence> parse_cadence(std::string_view text) {
  const std::string lower = ascii::to_lower(text);
  // Without the test for empty, an empty text would match the unused places and parse as
  // Narrative.
  for (std::size_t i = 0; i < kCadences.size(); ++i)
    for (auto accepted : kCadences[i].accepted)
      if (!accepted.empty() && accepted == lower) return static_cast<Cadence>(i);
  return std::nullopt;
}

std::string_view cadence_name(Cadence cadence) {
  return row(cadence).name;
}

std::string_view variant_name(Cadence cadence) {
  return row(cadence).variant;
}

Cadence daily_cadence(year_month_day date) {
  // Tested first, so a first of the month that falls on a Sunday is Monthly, not Weekly.
  if (date.day() == day(1)) return Cadence::Monthly;
  const weekday wd{sys_days(date)};
  if (wd == Sunday || wd == Monday) return Cadence::Weekly;
  if (wd == Wednesday) return Cadence::Detective;
  return Cadence::Narrative;
}

std::string round_session_id(std::string_view name, const std::optional<std::string>& period_slug,
                             const std::optional<std::string>& map_slug) {
  std::string id = fmt::format("dreamer-{}", name);
  if (period_slug) id += "-" + *period_slug;
  // The map slug gets two hyphens even without a period, as in "dreamer-weekly--north".
  if (map_slug) id += "--" + *map_slug;
  return id;
}

}  // namespace qm::round_cadence
