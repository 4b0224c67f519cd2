/*
 * Turns a request for an agent round into a start and decides, tick by tick, whether one is due.
 * start_round and start_new_round both go through start(), which builds the instruction and hands
 * it to round_start. run() reads the stored date through start_loop and then calls tick, which
 * carries that date in LoopState and writes it back to the config after a successful daily start.
 * The retry marks and last log lines sit in one process-wide PassMemory behind a mutex.
 */
#include "workers/round_scheduler.hpp"

#include <ctime>
#include <map>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "decisions/life_periods.hpp"
#include "integrations/agent_screen.hpp"
#include "mcp/mcp_server.hpp"
#include "services/agents/agent_launch.hpp"
#include "services/agents/round_sessions.hpp"
#include "utils/config_service.hpp"
#include "utils/periodic.hpp"
#include "utils/vault_edition.hpp"
#include "workers/after_close_rounds.hpp"
#include "workers/bills_check_pass.hpp"
#include "workers/first_cards_pass.hpp"
#include "workers/growth_round_pass.hpp"
#include "workers/map_keepalive_pass.hpp"
#include "workers/round_prompts.hpp"

namespace qm::round_scheduler {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using round_cadence::Cadence;
using round_cadence::variant_name;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("quillmere::workers::dreamer_cron");
  return l;
}

std::string era_debug(const std::optional<round_records::EraRef>& era) {
  if (!era) return "None";
  return fmt::format("Some(EraRef {{ slug: \"{}\", name: \"{}\", date_start: \"{}\", date_end: \"{}\" }})", era->slug,
                     era->name, era->date_start, era->date_end);
}


std::optional<year_month_day> parse_ymd(std::string_view text) {
  const auto date = life_periods::parse_ymd(text);
  if (!date) return std::nullopt;
  return year_month_day{year(date->year), month(date->month), day(date->day)};
}

// The instruction is built here, so its date and time are those of the start, not of the request.
// The request's era and note are not copied into the start; they can reach the agent only through
// round_instruction.
round_start::Outcome start(Cadence cadence, const RoundRequest& request, EventEmitter& events,
                           round_start::IfRunning if_running) {
  round_start::Request start;
  start.vault = request.vault;
  start.engine = request.agent_command;
  start.kind = cadence;
  start.period = request.period;
  start.map = request.map;
  start.prompt = round_prompts::round_instruction(cadence, request, local_moment());
  start.edition = request.edition;
  start.if_running = if_running;
  start.entity_tools = entity_tools();
  return round_start::start(start, events);
}

}  // namespace

// Reads the clock once and derives the text, the date and the time of day from that one instant,
// so the three agree even at midnight.
LocalMoment local_moment() {
  const std::int64_t now = round_sessions::unix_now();
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  LocalMoment m;
  m.rfc3339 = agent_screen::local_moment_text(now);
  // tm counts years from 1900 and months from 0, so 2025-03-09 arrives as 125, 2 and 9.
  m.today = year_month_day{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                           day(static_cast<unsigned>(tm.tm_mday))};
  m.seconds_of_day = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return m;
}

namespace {
struct PassMemory {
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point, std::less<>> warned;
  std::optional<std::string> last_wakeup_note;
  std::optional<std::string> last_map_note;
};
PassMemory& pass_memory() {
  static PassMemory m;
  return m;
}
// True when the line differs from the one remembered (which it replaces).
bool new_line(std::optional<std::string>& last, const std::string& line) {
  // `last` is a field of pass_memory() passed by reference. It is compared and replaced under one
  // lock, so of two threads bringing the same new line just one logs it.
  std::lock_guard lock(pass_memory().mutex);
  if (last == line) return false;
  last = line;
  return true;
}
}  // namespace

// Uses the steady clock, so setting the wall clock neither stretches nor cuts the back-off. A key
// that was not marked in this process gives false.
bool warned_recently(std::string_view key) {
  auto& m = pass_memory();
  std::lock_guard lock(m.mutex);
  const auto it = m.warned.find(key);
  return it != m.warned.end() && std::chrono::steady_clock::now() - it->second < std::chrono::seconds(900);
}

void mark_warned(std::string_view key) {
  auto& m = pass_memory();
  std::lock_guard lock(m.mutex);
  m.warned.insert_or_assign(std::string(key), std::chrono::steady_clock::now());
}

void log_wakeup_note(const std::string& line) {
  if (new_line(pass_memory().last_wakeup_note, line)) logger()->info("{}", line);
}

void log_map_note(const std::string& line) {
  if (new_line(pass_memory().last_map_note, line)) logger()->warn("{}", line);
}

round_start::Outcome start_round(std::string_view cadence_text, const RoundRequest& request, EventEmitter& events) {
  const auto cadence = round_cadence::parse_cadence(cadence_text);
  if (!cadence) {
    logger()->warn("Refusing unknown dreamer cadence {}: add an arm to parse_cadence", cadence_text);
    return round_start::Outcome::refused(round_start::Refusal::UnknownKind,
                                         Error(fmt::format("unknown dreamer cadence {}", cadence_text)));
  }
  logger()->info("Dreamer trigger for cadence: {} (era: {})", variant_name(*cadence), era_debug(request.era));
  return start(*cadence, request, events, round_start::IfRunning::Adopt);
}

round_start::Outcome start_new_round(Cadence cadence, const RoundRequest& request, EventEmitter& events) {
  return start(cadence, request, events, round_start::IfRunning::StartAnother);
}

agent_launch::EntityTools entity_tools() {
  return mcp_server::is_offered(mcp_server::tool_group("list_people_entities")) ? agent_launch::EntityTools::Offered
                                                                                : agent_launch::EntityTools::NotOffered;
}

// A config that does not load is not fatal: the state comes back without a date, so a daemon
// restarted within the daily hour can then start that day's round again.
LoopState start_loop(const LoopOptions& options) {
  logger()->info("Starting dreamer cron (narrative / detective / weekly / monthly)");
  logger()->info("Claude path: {}", options.agent_command);
  logger()->info("Enabled: {}  Schedule: {:02}:00", options.enabled, options.daily_hour);
  LoopState state;
  auto config = config_service::load_config();
  if (!config) {
    logger()->warn("Dreamer cron: failed to load config: {}", config.error().display());
    return state;
  }
  if (config->last_claude_run_date)
    if (auto date = parse_ymd(*config->last_claude_run_date)) {
      state.last_run = *date;
      logger()->info("Dreamer cron loaded last run date: {}", utc_time::date_text(*date));
    }
  return state;
}

void tick(const LoopOptions& options, LoopState& state) {
  // The folder's edition is read on each tick and gates everything below. It is separate from
  // options.edition, which picks the passes.
  const auto edition = vault_edition::edition_of(options.vault);
  if (edition != vault_edition::Edition::Quillmere) {
    logger()->debug("Dreamer cron: {} is {}'s folder; its own app runs the work there", options.vault.string(),
                    agent_launch::edition_name(edition));
    return;
  }
  if (!options.enabled) {
    logger()->debug("Dreamer cron disabled, skipping");
    return;
  }
  const LocalMoment now = options.clock ? options.clock() : local_moment();
  // Wall-clock time with no zone attached: 23:05:10 is the day's midnight plus 83110 s.
  const wakeups::LocalTime local_now =
      std::chrono::local_days{now.today} + std::chrono::seconds{now.seconds_of_day};
  // The favour asks after finished work, the bills check, the maps'
  // keep-alive and their promised steps are the household-money and
  // revenue-map editions'; the first cards of the help list the life-areas
  // edition's; the life archive, which this program is, has none of them.
  // Booked rounds come due in every edition.
  const auto kLoopEdition = options.edition;
  // The passes stand before the daily gate, so enabled ticks reach them at any hour, not just in
  // the daily one.
  growth_round_pass::pass(kLoopEdition, options.vault, options.agent_command, *options.events, local_now);
  if (kLoopEdition == product_editions::Edition::Tendwell)
    first_cards_pass::pass(kLoopEdition, options.vault, options.agent_command, *options.events, local_now);
  if (kLoopEdition == product_editions::Edition::Coinwise) {
    after_close_rounds::money_after_close_and_open_asks(options.vault, options.agent_command, *options.events);
    if (now.seconds_of_day / 3600 == options.daily_hour)
      bills_check_pass::pass(options.vault, options.agent_command, *options.events, now.today);
  }
  if (kLoopEdition == product_editions::Edition::Leadloom || kLoopEdition == product_editions::Edition::Salesmith) {
    map_keepalive_pass::pass(kLoopEdition, options.vault, options.agent_command, *options.events, local_now);
    after_close_rounds::map_after_close_check(kLoopEdition, options.vault, options.agent_command, *options.events);
  }
  // Compares whole hours: with daily_hour 23, seconds 82800 to 86399 pass. A day with no tick in
  // that hour gets no daily round, and no later tick makes up for it.
  if (now.seconds_of_day / 3600 != options.daily_hour) return;
  // Without this the hour's remaining ticks would each start another round, because
  // start_new_round does not adopt a running one.
  if (state.last_run == now.today) return;
  const Cadence cadence = round_cadence::daily_cadence(now.today);
  logger()->info("Dreamer cron fire: {:02}:00 local, cadence={}", options.daily_hour, variant_name(cadence));
  RoundRequest request{options.vault, options.agent_command, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  const auto started = start_new_round(cadence, request, *options.events);
  // Returning before last_run is set makes a refused start retry: refused at 23:00, it is tried
  // again on the next tick, until the hour ends.
  if (started.is_refused()) {
    logger()->error("Dreamer cron run failed: {}", started.error->display());
    return;
  }
  // Memory first, disk second: if saving fails, this process still does not repeat the round, and
  // only a restart loses the date.
  state.last_run = now.today;
  const std::string today = utc_time::date_text(now.today);
  auto saved = config_service::update_config([&](AppConfig& config) -> Status {
    config.last_claude_run_date = today;
    return {};
  });
  if (!saved) logger()->error("Dreamer cron: failed to persist last run date: {}", saved.error().display());
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  // enabled, daily_hour, clock and edition keep the defaults of LoopOptions; the worker inputs
  // supply only the vault, the agent command and the events.
  LoopOptions options;
  options.vault = inputs.data_dir;
  options.agent_command = inputs.agent_program;
  options.events = inputs.events;
  LoopState state = start_loop(options);
  // The lambda borrows options and state from this frame. The worker is declared after them, so it
  // is destroyed first, and wait_for_stop holds the frame until the stop.
  periodic::Worker worker({"dreamer_cron", worker_types::period_or_override(seconds(60)), periodic::MissedTick::Burst},
                          stop, [&](std::stop_token) { tick(options, state); });
  periodic::wait_for_stop(stop);
}

}  // namespace qm::round_scheduler
