/*
 * Starts agent sessions for named rounds, either on request through spawn_dreamer_session or from
 * tick, which runs the daily round. Both paths meet in spawn_round, which checks consent, builds
 * the instruction, calls the installed session starter under a process-wide lock and reports
 * through events. A request first looks for a live session of the same round; the daily path
 * relies on the last run date, which start_loop loads and tick stores after a successful start.
 * The starter comes from install_seams, which has to run first, or every spawn fails.
 */
#include "workers/dreamer_cron.hpp"

#include <array>
#include <ctime>
#include <map>
#include <optional>
#include <chrono>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "base/unicode.hpp"
#include "decisions/life_periods.hpp"
#include "integrations/agent_screen.hpp"
#include "records/record_checks.hpp"
#include "utils/config_service.hpp"
#include "utils/periodic.hpp"
#include "utils/slug.hpp"
#include "decisions/product_editions.hpp"
#include "utils/vault_edition.hpp"
#include "workers/after_close_rounds.hpp"
#include "workers/bills_check_pass.hpp"
#include "workers/dreamer_prompts.hpp"
#include "workers/first_cards_pass.hpp"
#include "workers/map_keepalive_pass.hpp"
#include "services/questions/consent_card.hpp"
#include "services/books/period_close.hpp"
#include "workers/growth_round_pass.hpp"
#include "services/agents/wakeups.hpp"
#include "workers/round_sessions.hpp"

namespace qm::dreamer_cron {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("quillmere::workers::dreamer_cron");
  return l;
}

// One round kind: name goes into session ids, variant into logs and events.
struct CadenceRow {
  std::string_view name;
  std::string_view variant;
  // Spellings parse_cadence takes, in lower case. Unused slots stay empty and are skipped there,
  // so empty input matches nothing.
  std::array<std::string_view, 4> accepted;
};

// Row order must follow the DreamerCadence enumerators: row() indexes by the enum's value and
// parse_cadence casts the index back. A row out of place would give one cadence the names of
// another.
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

const CadenceRow& row(DreamerCadence c) {
  return kCadences[static_cast<std::size_t>(c)];
}


std::mutex& seams_mutex() {
  static std::mutex m;
  return m;
}
// Reached only with seams_mutex held; both install_seams and seams lock it first.
Seams& installed() {
  static Seams s;
  return s;
}

// One session start at a time in the whole process.
std::mutex& session_start_lock() {
  static std::mutex m;
  return m;
}

// Text for the trigger's log line only. The doubled braces are fmt's escape for literal ones.
std::string era_debug(const std::optional<dreamer_records::EraRef>& era) {
  if (!era) return "None";
  return fmt::format("Some(EraRef {{ slug: \"{}\", name: \"{}\", date_start: \"{}\", date_end: \"{}\" }})", era->slug,
                     era->name, era->date_start, era->date_end);
}

std::string ymd_text(year_month_day d) { return utc_time::date_text(d); }

std::optional<year_month_day> parse_ymd(std::string_view text) {
  const auto date = life_periods::parse_ymd(text);
  if (!date) return std::nullopt;
  return year_month_day{year(date->year), month(date->month), day(date->day)};
}

}  // namespace

// Only the input is lowered, so "Map_Scan" becomes "map_scan", hits row 10 and answers the
// growth-round cadence. A text that matches no row answers nullopt, which spawn_dreamer_session
// turns into an error.
std::optional<DreamerCadence> parse_cadence(std::string_view text) {
  const std::string lower = ascii::to_lower(text);
  for (std::size_t i = 0; i < kCadences.size(); ++i)
    for (auto accepted : kCadences[i].accepted)
      if (!accepted.empty() && accepted == lower) return static_cast<DreamerCadence>(i);
  return std::nullopt;
}

std::string_view cadence_name(DreamerCadence cadence) {
  return row(cadence).name;
}
std::string_view variant_name(DreamerCadence cadence) {
  return row(cadence).variant;
}

bool is_period_slug(std::string_view text) {
  return record_checks::is_period_slug(text);
}

// The double hyphen sets a map apart from a period: "growth-round" with map "acme" gives
// "dreamer-growth-round--acme", while "acme" as the period would give "dreamer-growth-round-acme".
std::string round_session_id(std::string_view name, const std::optional<std::string>& period_slug,
                             const std::optional<std::string>& map_slug) {
  std::string id = fmt::format("dreamer-{}", name);
  if (period_slug) id += "-" + *period_slug;
  if (map_slug) id += "--" + *map_slug;
  return id;
}

// Searches the whole text line by line, not just a frontmatter block, and the first match wins.
// The key must begin the line with a colon right after it, so "name" does not match "name2: x". A
// key with nothing behind it answers an empty string, a missing key nullopt.
std::optional<std::string> frontmatter_line_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
      std::string_view value = unicode::trim_white_space(line.substr(key.size() + 1));
      value = ascii::trim(value, "\"");
      return std::string(value);
    }
    // The last line may lack a newline; without this break, start would move past the end of the
    // text.
    if (end == text.size()) break;
    start = end + 1;
  }
  return std::nullopt;
}

std::string_view edition_display_name(vault_edition::Edition edition) {
  using E = vault_edition::Edition;
  switch (edition) {
    case E::Scribewell: return "Scribewell";
    case E::Tallyhand: return "Tallyhand";
    case E::Tendwell: return "Tendwell";
    case E::Coinwise: return "Coinwise";
    case E::Leadloom: return "Leadloom";
    case E::Salesmith: return "The Salesmith";
    case E::Quillmere: break;
  }
  return "Quillmere";
}

std::string consent_refusal_text() {
  return fmt::format(
      "Not started: {} has not been allowed to work as you yet. Answer the card that says what that means (it is on "
      "your queue, on this computer and on your phone); then ask again.",
      kEditionName);
}

void install_seams(Seams s) {
  std::lock_guard lock(seams_mutex());
  installed() = std::move(s);
}

// Answers a copy, so the functions in it are called after the mutex is released, and a later
// install does not change a start already under way.
Seams seams() {
  std::lock_guard lock(seams_mutex());
  return installed();
}

// An installed gate replaces the recorded acceptance entirely, and its answer is passed on as it
// is.
Status check_consent(const fs::path& vault) {
  const auto gate = seams().consent_gate;
  if (gate) return gate(vault);
  if (consent_card::acceptance_recorded(vault)) return {};
  logger()->warn("Consent gate: refused to start an agent in {} (the acceptance card is unanswered)", vault.string());
  return fail("{}", consent_refusal_text());
}

LocalMoment local_moment() {
  // One clock reading feeds every field, so the date and the seconds cannot fall on different
  // sides of midnight.
  const std::int64_t now = round_sessions::unix_now();
  std::time_t t = static_cast<std::time_t>(now);
  std::tm tm{};
  ::localtime_r(&t, &tm);
  LocalMoment m;
  m.rfc3339 = agent_screen::local_moment_text(now);
  // tm counts years from 1900 and months from 0, so 124 and 4 become 2024 and May.
  m.today = year_month_day{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                           day(static_cast<unsigned>(tm.tm_mday))};
  // 21:30:05 gives 77405; tick divides by 3600 to get the hour back.
  m.seconds_of_day = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  return m;
}

namespace {
// Names are added by spawn_round and never removed, so this records what the process has started,
// not what is still running. A name started twice appears once.
struct StartedRounds {
  std::mutex mutex;
  std::set<std::string> names;
};
StartedRounds& started_rounds() {
  static StartedRounds rounds;
  return rounds;
}
}  // namespace

namespace {
// What was last logged or warned about. It lives only in memory, so after a restart each line can
// be logged again.
struct PassMemory {
  std::mutex mutex;
  // Steady time keeps the quiet period right when the wall clock is set; the transparent
  // comparison allows lookup by string_view without building a string.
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
  std::lock_guard lock(pass_memory().mutex);
  // An empty optional equals no string, so the first line always counts as new.
  if (last == line) return false;
  last = line;
  return true;
}
}  // namespace

// Only asks and does not renew: the 900 seconds run from the last mark_warned for this key.
bool warned_recently(std::string_view key) {
  auto& m = pass_memory();
  std::lock_guard lock(m.mutex);
  const auto it = m.warned.find(key);
  return it != m.warned.end() && std::chrono::steady_clock::now() - it->second < std::chrono::seconds(900);
}

// Overwrites an earlier time, so the quiet period starts over; a plain insert would keep the first
// one.
void mark_warned(std::string_view key) {
  auto& m = pass_memory();
  std::lock_guard lock(m.mutex);
  m.warned.insert_or_assign(std::string(key), std::chrono::steady_clock::now());
}

// Only the latest line is remembered: A, A, B, A is logged as A, B, A.
void log_wakeup_note(const std::string& line) {
  if (new_line(pass_memory().last_wakeup_note, line)) logger()->info("{}", line);
}

void log_map_note(const std::string& line) {
  if (new_line(pass_memory().last_map_note, line)) logger()->warn("{}", line);
}

std::vector<std::string> session_table() {
  std::lock_guard lock(started_rounds().mutex);
  return {started_rounds().names.begin(), started_rounds().names.end()};
}

namespace {
// A map name that validation refuses counts as no map, so the round gets neither a map piece in
// its instruction nor a map suffix in its id.
std::optional<std::string> round_map(const RoundRequest& request) {
  if (!request.map) return std::nullopt;
  return slug::validate(*request.map);
}
// The period names the round only when it is a period slug.
std::optional<std::string> round_period_slug(const RoundRequest& request) {
  auto period = unicode::trimmed_or_none(request.period);
  if (period && is_period_slug(*period)) return period;
  return std::nullopt;
}
}  // namespace

// Builds the text in a fixed order: the cadence's prompt, the map piece, the caller's note, the
// chosen period, and last the arguments file. A blank note or an empty map piece adds nothing.
std::string round_instruction(DreamerCadence cadence, const RoundRequest& request, const LocalMoment& moment) {
  const std::string today = ymd_text(moment.today);
  dreamer_prompts::PromptInputs inputs{moment.rfc3339, request.vault, today, request.era};
  std::string prompt = cadence == DreamerCadence::Monthly
                           ? dreamer_prompts::life_entry_prompt(inputs, request.period)
                           : dreamer_prompts::cadence_prompt(cadence, inputs);

  const std::optional<std::string> map = round_map(request);
  if (map) {
    const std::string piece = dreamer_prompts::target_piece(cadence, request.vault, *map, moment.today);
    if (!piece.empty()) prompt += "\n\n" + piece;
  }
  if (auto note = unicode::trimmed_or_none(request.note)) prompt += "\n\n" + *note;
  const auto period = unicode::trimmed_or_none(request.period);
  if (cadence == DreamerCadence::PeriodClose && period)
    prompt += fmt::format(
        "\n\n## The period\n\nThe person chose to close **{0}** (the app has already written its `run.md`). Close "
        "{0}: do NOT ask which period, and use `{0}` verbatim as the period slug everywhere.",
        *period);
  // Must be built from the same parts as the id in spawn_round, since the file name told to the
  // agent carries the session's id, as in ".tmp/args-dreamer-weekly.json".
  const std::string id = round_session_id(cadence_name(cadence), round_period_slug(request), map);
  prompt += fmt::format("\n\nYour arguments file for the app's tools is `.tmp/args-{}.json`.", id);
  return prompt;
}

// Answers the name the starter gave the session, or an error with context added.
Result<std::string> spawn_round(DreamerCadence cadence, const RoundRequest& request, EventEmitter& events) {
  // Stands before the first event, so a refused round never shows up as started.
  QM_TRY(check_consent(request.vault));
  const Seams wired = seams();
  const std::string prompt = round_instruction(cadence, request, local_moment());

  logger()->info("Spawning dreamer Claude Code session ({})", variant_name(cadence));
  // Tells of the attempt, not of success; "dreamer-spawned" follows only once the starter has
  // answered a name.
  events.emit("dreamer-started", nlohmann::json{{"cadence", variant_name(cadence)}});
  const std::optional<std::string> period_slug = round_period_slug(request);
  const std::string id = round_session_id(cadence_name(cadence), period_slug, round_map(request));

  // Taken before the wait for the start lock, so the span noted for a failed start includes that
  // wait.
  const std::string started = agent_screen::local_moment_text(round_sessions::unix_now());
  // This error stands if no starter is installed; otherwise the starter's answer replaces it.
  Result<std::string> name = fail("no agent-session start is wired");
  if (wired.launch_session) {
    std::lock_guard lock(session_start_lock());
    name = wired.launch_session(request.agent_command, id, prompt, request.vault);
  }
  if (name) {
    {
      std::lock_guard lock(started_rounds().mutex);
      started_rounds().names.insert(*name);
    }
    logger()->info("Dreamer session spawned: {}", *name);
    events.emit("dreamer-spawned", nlohmann::json(*name));
    return name;
  }
  // Only a round with a valid period slug has a period to note the failure against. If noting it
  // fails too, that is just logged and the caller still gets the starter's error.
  if (period_slug) {
    const std::string failed = agent_screen::local_moment_text(round_sessions::unix_now());
    if (auto noted = period_close::record_interruption(request.vault, *period_slug, started, failed); !noted)
      logger()->warn("Failed to record the failed spawn against {}: {}", *period_slug, noted.error().display());
  }
  return std::unexpected(std::move(name.error()).context("Failed to spawn dreamer session"));
}

Result<std::string> spawn_dreamer_session(std::string_view cadence_text, const RoundRequest& request,
                                          EventEmitter& events) {
  const auto cadence = parse_cadence(cadence_text);
  if (!cadence) {
    logger()->warn("Refusing unknown dreamer cadence {}: add an arm to parse_cadence", cadence_text);
    return fail("unknown dreamer cadence {}", cadence_text);
  }
  logger()->info("Dreamer trigger for cadence: {} (era: {})", variant_name(*cadence), era_debug(request.era));
  // A live session of the same round answers as a success with its name, before consent is checked
  // or any event is sent.
  if (auto live = round_sessions::running_round_session(cadence_text, request.period, request.map)) {
    logger()->info("Dreamer trigger for {} adopted live session {} instead of spawning a second",
                   variant_name(*cadence), *live);
    return "Already running: " + *live;
  }
  auto name = QM_TRY(spawn_round(*cadence, request, events));
  return "Dreamer session spawned: " + name;
}

// The first of the month wins over the weekday: 1 May 2024, a Wednesday, is Monthly, while 8 May,
// also a Wednesday, is Detective. Sunday and Monday both give Weekly.
DreamerCadence daily_cadence(year_month_day date) {
  if (date.day() == day(1)) return DreamerCadence::Monthly;
  const weekday wd{sys_days(date)};
  if (wd == Sunday || wd == Monday) return DreamerCadence::Weekly;
  if (wd == Wednesday) return DreamerCadence::Detective;
  return DreamerCadence::Narrative;
}

LoopState start_loop(const LoopOptions& options) {
  logger()->info("Starting dreamer cron (narrative / detective / weekly / monthly)");
  logger()->info("Claude path: {}", options.agent_command);
  logger()->info("Enabled: {}  Schedule: {:02}:00", options.enabled, options.daily_hour);
  LoopState state;
  auto config = config_service::load_config();
  // An unreadable config does not stop the loop; it begins with no run date loaded, as it does
  // when the stored date cannot be parsed.
  if (!config) {
    logger()->warn("Dreamer cron: failed to load config: {}", config.error().display());
    return state;
  }
  if (config->last_claude_run_date)
    if (auto date = parse_ymd(*config->last_claude_run_date)) {
      state.last_run = *date;
      logger()->info("Dreamer cron loaded last run date: {}", ymd_text(*date));
    }
  return state;
}

// The passes come before the hour test, so they run on each tick, while the daily round below
// needs the right hour and a day without a run. A folder of another edition, or a disabled loop,
// gets neither.
void tick(const LoopOptions& options, LoopState& state) {
  const auto edition = vault_edition::edition_of(options.vault);
  if (edition != vault_edition::Edition::Quillmere) {
    logger()->debug("Dreamer cron: {} is {}'s folder; its own app runs the work there", options.vault.string(),
                    edition_display_name(edition));
    return;
  }
  if (!options.enabled) {
    logger()->debug("Dreamer cron disabled, skipping");
    return;
  }
  // One moment serves every pass and the date test, and a clock given in the options replaces the
  // real one.
  const LocalMoment now = options.clock ? options.clock() : local_moment();
  const wakeups::LocalTime local_now =
      std::chrono::local_days{now.today} + std::chrono::seconds{now.seconds_of_day};
  // The favour asks after finished work, the bills check, the maps'
  // keep-alive and their promised steps are the household-money and
  // revenue-map editions'; the first cards of the help list the life-areas
  // edition's; the life archive, which this program is, has none of them.
  // Booked rounds come due in every edition.
  const auto kLoopEdition = options.edition;
  growth_round_pass::pass(kLoopEdition, options.vault, options.agent_command, *options.events, local_now);
  if (kLoopEdition == product_editions::Edition::Tendwell)
    first_cards_pass::pass(kLoopEdition, options.vault, options.agent_command, *options.events, local_now);
  if (kLoopEdition == product_editions::Edition::Coinwise) {
    after_close_rounds::money_after_close_and_open_asks(options.vault, options.agent_command, *options.events);
    // Whole-number division keeps this true for the full hour: 79199 seconds, 21:59:59, still
    // gives 21. The pass is therefore called on each tick of that hour.
    if (now.seconds_of_day / 3600 == options.daily_hour)
      bills_check_pass::pass(options.vault, options.agent_command, *options.events, now.today);
  }
  if (kLoopEdition == product_editions::Edition::Leadloom || kLoopEdition == product_editions::Edition::Salesmith) {
    map_keepalive_pass::pass(kLoopEdition, options.vault, options.agent_command, *options.events, local_now);
    after_close_rounds::map_after_close_check(kLoopEdition, options.vault, options.agent_command, *options.events);
  }
  if (now.seconds_of_day / 3600 != options.daily_hour) return;
  // Ends the day's work once a round has started; until then each tick within the hour tries
  // again.
  if (state.last_run == now.today) return;
  const DreamerCadence cadence = daily_cadence(now.today);
  logger()->info("Dreamer cron fire: {:02}:00 local, cadence={}", options.daily_hour, variant_name(cadence));
  // The daily round carries no optional parts, so its id is the bare cadence, such as
  // "dreamer-weekly".
  RoundRequest request{options.vault, options.agent_command, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  auto started = spawn_round(cadence, request, *options.events);
  if (!started) {
    logger()->error("Dreamer cron run failed: {}", started.error().display());
    // Leaves last_run as it was, so the next tick in the same hour makes a new attempt.
    return;
  }
  // Set in memory before the save, so a failed save does not bring a second round on the next
  // tick. After a restart only the saved date counts.
  state.last_run = now.today;
  const std::string today = ymd_text(now.today);
  // Changes one field of the config handed to the callback, not the copy start_loop read, which
  // may be old by now.
  auto saved = config_service::update_config([&](AppConfig& config) -> Status {
    config.last_claude_run_date = today;
    return {};
  });
  if (!saved) logger()->error("Dreamer cron: failed to persist last run date: {}", saved.error().display());
}

// Fills in only the vault, the command and the events; the other options keep their defaults.
void run(worker_manager::WorkerInputs inputs, std::stop_token stop) {
  LoopOptions options;
  options.vault = inputs.data_dir;
  options.agent_command = inputs.agent_program;
  options.events = inputs.events;
  LoopState state = start_loop(options);
  // The tick holds references to options and state. The worker is declared after both and so is
  // destroyed before them; keep that order.
  periodic::Worker worker({"dreamer_cron", worker_manager::period_or_override(seconds(60)), periodic::MissedTick::Burst},
                          stop, [&](std::stop_token) { tick(options, state); });
  // Blocks until a stop is asked for; returning earlier would end the worker's scope at once.
  periodic::wait_for_stop(stop);
}

}  // namespace qm::dreamer_cron
