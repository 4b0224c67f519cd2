/*
 * Starts agent rounds when a period of work is finished or an ask is still open. The favour checks
 * pick the newest period, return if the asks log already has it, and otherwise pass it to one
 * shared routine that decides, records and starts. The open-ask scan looks through the money
 * folders of the vault's sets and starts at most one round per call. A small process-wide memory
 * behind a mutex holds down repeated log lines and repeated starts; it is lost on restart, while
 * the asks log is read from the vault.
 */
#include "workers/after_close_rounds.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "base/log.hpp"
#include "decisions/money_round.hpp"
#include "services/books/after_close_facts.hpp"
#include "services/books/book_sets.hpp"
#include "services/books/favour_ask.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/local_zone.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::after_close_rounds {
namespace fs = std::filesystem;
using product_editions::Edition;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_cron");
  return l;
}

constexpr auto kOpenAskPause = std::chrono::seconds(300);

struct Memory {
  std::mutex mutex;
  // Period and decision text last written to the log.
  std::optional<std::pair<std::string, std::string>> last_decision;
  // Steady clock, so a change of the system time neither shortens nor stretches the pause.
  std::optional<std::chrono::steady_clock::time_point> last_open_ask_round;
};
Memory& memory() {
  static Memory m;
  return m;
}

// Answers true when the log cannot be read, which makes both callers return no period.
bool already_asked(const fs::path& vault, std::string_view period) {
  auto log = favour_ask::read_asks_log(vault);
  // An unreadable log asks nobody (the decision says so too).
  return !log || std::ranges::any_of(log->asks, [&](const auto& entry) { return entry.period == period; });
}

Result<bool> any_round_running() {
  auto running = round_sessions::running_vault_sessions();
  // A failed listing counts as a running round, so the favour ask is held back when in doubt. The
  // open-ask scan takes the opposite view.
  if (!running) return true;
  return !running->empty();
}

void log_decision(std::string_view label, const std::string& period, std::string_view decision) {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  const std::pair<std::string, std::string> pair{period, std::string(decision)};
  // The same outcome for the same period is logged once, not on every pass; a changed period or
  // decision is logged again.
  if (m.last_decision == pair) return;
  m.last_decision = pair;
  logger()->info("{} favour ask for {}: {}", label, period, decision);
}

// Decides, records the ask and starts its round.
void after_close(std::string_view label, Edition edition, const fs::path& vault, const std::string& period,
                 const period_close_records::Facts& facts, const std::string& agent_command, EventEmitter& events) {
  // Loaded afresh on each call, so the decision follows the configuration as it stands now.
  auto config = config_service::load_config();
  if (!config) return;
  const favour_ask::AskContext context{edition, any_round_running};
  const auto decision = favour_ask::decline_reason(context, *config, vault, period, false);
  log_decision(label, period, favour_ask::decline_text(decision));
  if (decision != favour_ask::Decline::None) return;
  // Recorded before the round starts. If recording fails, no round starts, since nothing would
  // then mark the period as asked; a refused start leaves the record in place.
  if (auto recorded = favour_ask::record_ask(vault, period, std::nullopt, facts); !recorded) {
    logger()->warn("{} favour ask for {}: could not record it: {}", label, period, recorded.error().display());
    return;
  }
  round_scheduler::RoundRequest request{vault, agent_command, std::nullopt, favour_ask::fact_block(vault, period, edition),
                                     period, std::nullopt};
  if (auto started = round_scheduler::start_round("after-close", request, events); started.is_refused())
    logger()->warn("{} favour ask for {}: could not spawn the session: {}", label, period, started.error->display());
}

}  // namespace

std::optional<std::string> next_unasked_map_month(const fs::path& vault, std::string_view today) {
  const auto months = after_close_facts::map_work_months(vault, today);
  // Relies on the list ending with its newest month. Only that one is considered: if it was asked,
  // an older unasked month is not caught up.
  if (months.empty() || already_asked(vault, months.back())) return std::nullopt;
  return months.back();
}

std::optional<std::string> next_unasked_money_period(const fs::path& vault) {
  const auto periods = after_close_facts::accepted_periods(vault);
  if (!periods || periods->empty()) return std::nullopt;
  // Compared as text, so "2024-10" ranks above "2024-09"; the list itself need not be sorted.
  const std::string newest = *std::ranges::max_element(*periods);
  if (already_asked(vault, newest)) return std::nullopt;
  return newest;
}

void map_after_close_check(Edition edition, const fs::path& vault, const std::string& agent_command,
                           EventEmitter& events) {
  const auto month = next_unasked_map_month(vault, local_zone::today_text());
  if (!month) return;
  after_close("Map", edition, vault, *month, after_close_facts::map_ask_facts(vault), agent_command, events);
}

void money_after_close_and_open_asks(const fs::path& vault, const std::string& agent_command, EventEmitter& events) {
  if (const auto period = next_unasked_money_period(vault))
    after_close("Money", Edition::Coinwise, vault, *period, after_close_facts::money_ask_facts(vault, *period),
                agent_command, events);
  // Runs whether or not a period was found above.
  start_round_for_open_ask(vault, agent_command, events, round_sessions::unix_now());
}

void start_round_for_open_ask(const fs::path& vault, const std::string& agent_command, EventEmitter& events,
                              std::int64_t now) {
  // The entry without a slug comes first and stands for the money folder outside the named sets.
  std::vector<std::optional<std::string>> sets{std::nullopt};
  for (auto& set : book_sets::list_sets(vault, book_sets::SetKind::Money)) sets.emplace_back(std::move(set.slug));
  bool open = false;
  for (const auto& set : sets) {
    // A missing or unreadable asks folder sets the error code and is skipped. The loop stops at
    // the first open ask, so a later closed note cannot overwrite the result.
    const fs::path asks =
        money_round::money_path(after_close_facts::money_folder(vault, set), money_round::MoneyFile::Asks);
    std::error_code ec;
    for (fs::directory_iterator it(asks, ec), end; !ec && it != end && !open; it.increment(ec))
      if (it->path().extension() == ".md")
        if (auto text = file_text::read_all(it->path())) open = after_close_facts::is_open_ask(*text, now);
    if (open) break;
  }
  if (!open) return;
  if (auto running = round_sessions::running_vault_sessions();
      running && round_sessions::cadence_round_running(*running, "money-round"))
    return;
  {
    // Test and update happen under one lock, so two callers cannot both pass the pause.
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    const auto mono = std::chrono::steady_clock::now();
    // After a start at second 1000, a call at 1299 returns and one at 1300 goes on.
    if (m.last_open_ask_round && mono - *m.last_open_ask_round < kOpenAskPause) return;
    // Set before the start is tried, so a refused start also waits out the pause.
    m.last_open_ask_round = mono;
  }
  logger()->info("An ask in a set's asks/ is still open with no round running — starting one");
  // Unlike the after-close request, this one carries no fact block and no period.
  round_scheduler::RoundRequest request{vault, agent_command, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  if (auto started = round_scheduler::start_round("money-round", request, events); started.is_refused())
    logger()->warn("Could not start a round for an open ask: {}", started.error->display());
}

void reset_for_tests() {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  m.last_decision.reset();
  m.last_open_ask_round.reset();
}

}  // namespace qm::after_close_rounds
