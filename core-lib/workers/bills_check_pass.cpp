/*
 * Decides once per pass whether the household's bills need a look today and, if so, starts a money
 * round with the check's text. The plan and the saved state give the kind of check; the in-memory
 * day and the running sessions can then still hold it back. The state file is written only after a
 * start that was not refused, while the day is marked before it.
 */
#include "workers/bills_check_pass.hpp"

#include <mutex>
#include <optional>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "services/money/bills_cadence.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::bills_check_pass {
namespace fs = std::filesystem;
using bills_cadence::BillsCheck;
using std::chrono::year_month_day;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_cron");
  return l;
}

constexpr std::string_view kMoneyRound = "money-round";

// The day this process last started a bills round: set before the start
// is tried, never cleared, so a failed start or record is not retried
// until the daemon restarts.
struct StartedDay {
  std::mutex mutex;
  std::optional<year_month_day> day;
};
StartedDay& started_day() {
  static StartedDay s;
  return s;
}

}  // namespace

void pass(const fs::path& vault, const std::string& agent_command, EventEmitter& events, year_month_day today) {
  const auto plan = file_text::read_all(bills_cadence::bills_plan_path(vault));
  // Without a readable plan there is nothing to check, and the demo household never gets a round.
  if (!plan || vault_paths::is_demo_household(vault)) return;
  bills_cadence::BillsState state = bills_cadence::read_bills_state(vault);
  const int every = bills_cadence::read_check_every_days(*plan);
  const auto due = bills_cadence::due_dates(*plan);
  // The due check comes first; its result may then be raised to an acting one from the plan's
  // text.
  const BillsCheck check = bills_cadence::upgrade_to_act(bills_cadence::check_due(today, state, due, every), *plan);
  if (check == BillsCheck::Skip) return;
  {
    auto& s = started_day();
    std::lock_guard lock(s.mutex);
    if (s.day == today) return;
  }
  // A listing that fails counts as no sessions.
  if (auto running = round_sessions::running_vault_sessions();
      running && round_sessions::cadence_round_running(*running, kMoneyRound))
    return;
  {
    auto& s = started_day();
    std::lock_guard lock(s.mutex);
    // Marked only after the running-round test, so a pass held back by another money round leaves
    // the day free for a later pass.
    s.day = today;
  }
  const std::string day = utc_time::date_text(today);
  logger()->info("Bills check for {}: {} (acting every {} days)", day, bills_cadence::check_name(check), every);
  round_scheduler::RoundRequest request{vault,         agent_command, std::nullopt, bills_cadence::check_text(check, today, every),
                                     std::nullopt, std::nullopt};
  auto started = round_scheduler::start_round(kMoneyRound, request, events);
  if (started.is_refused()) {
    logger()->warn("Bills check for {}: could not start the round: {}", day, started.error->display());
    return;
  }
  // Read before last_act changes below. The first check ever recorded also sets last_act, even if
  // it was only a look, so later checks have a date to count from.
  const bool first = !state.last_act;
  state.last_look = today;
  if (check == BillsCheck::Act || first) state.last_act = today;
  if (auto written = bills_cadence::write_bills_state(vault, state); !written)
    logger()->warn("Bills check: could not record tonight's check: {}", written.error().display());
}

void reset_for_tests() {
  auto& s = started_day();
  std::lock_guard lock(s.mutex);
  s.day.reset();
}

}  // namespace qm::bills_check_pass
