/*
 * Finds revenue maps that have nothing waiting for the person and either books their next round or
 * starts one now. A pass gathers facts on each map from the running and held sessions, the notes,
 * the open cards and the booked wake-ups, and pick_maps_for_round chooses among them. A saved
 * record of when each map was last seen at work feeds that choice and is updated by the same pass.
 * A refused start is remembered in process memory, so that the pass does not retry the same map at
 * every run.
 */
#include "workers/map_keepalive_pass.hpp"

#include <chrono>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/card_frontmatter.hpp"
#include "decisions/revenue_map.hpp"
#include "integrations/round_hold.hpp"
#include "integrations/session_naming.hpp"
#include "records/minute_time.hpp"
#include "services/questions/consent_card.hpp"
#include "services/maps/map_keepalive.hpp"
#include "services/maps/revenue_maps.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::map_keepalive_pass {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_cron");
  return l;
}

constexpr std::int64_t kRecent = 43200;
// A map whose round was refused is left alone for 15 minutes: refused at 10:00, it can be tried
// again from 10:15.
constexpr auto kFailedStartPause = std::chrono::seconds(900);
constexpr std::string_view kGrowth = "growth-round";
constexpr std::string_view kNote =
    "**You were started because this map had nothing for the person**: no open card, no round, and no next round "
    "booked. Work the map as the skill says, and before you end leave the person the next move as a card, or, when "
    "there is truly nothing to ask yet, book this map's next round with `schedule_round` (`map`, `at`, and a short "
    "`reason` the person reads on Home, e.g. *waiting for a week of data*).";

// The last refused start, kept between passes but not across a restart. There is one slot, so a
// refusal for another map replaces it.
struct Memory {
  std::mutex mutex;
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> failed_start;
};
Memory& memory() {
  static Memory m;
  return m;
}

// Applied to running sessions and held rounds alike, so either spelling, with a hyphen or an
// underscore, counts as a map round.
bool is_map_cadence(std::string_view cadence) {
  return cadence == "growth-round" || cadence == "growth_round" || cadence == "map-scan" || cadence == "map_scan";
}

// The stamps put in the record and the one given to pick_maps_for_round both come from here, so
// they share one local-time scale.
std::int64_t stamp_of(wakeups::LocalTime now) { return now.time_since_epoch().count(); }

std::string ymd_of(wakeups::LocalTime now) {
  const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(now)};
  return utc_time::date_text(day);
}

// A promised step of the map's own rounds, upcoming or due.
bool has_promised_step(const revenue_map::VaultFiles& notes, const std::string& slug, const std::string& today) {
  const auto loaded = revenue_map::load_map_growth(notes, slug);
  // A map that does not load counts as having no promise, so this check does not keep it from
  // being picked.
  if (!loaded) return false;
  return revenue_map::next_agent_step(*loaded, today) || !revenue_map::agent_steps_due(*loaded, today).empty();
}

void start_round(const fs::path& vault, const std::string& agent_command, EventEmitter& events, const std::string& slug,
                 std::int64_t stamp, map_keepalive::KeepaliveRecord& record, bool& changed) {
  {
    auto& m = memory();
    // Held for the check alone and released at the end of the block: the refusal path below locks
    // the same mutex, which one thread must not lock twice.
    std::lock_guard lock(m.mutex);
    // Steady time is used, so setting the wall clock neither stretches nor cuts the pause.
    if (m.failed_start && m.failed_start->first == slug &&
        std::chrono::steady_clock::now() - m.failed_start->second < kFailedStartPause)
      return;
  }
  round_scheduler::RoundRequest request{vault, agent_command, std::nullopt, std::string(kNote), std::nullopt, slug};
  auto started = round_scheduler::start_round(kGrowth, request, events);
  if (started.is_refused()) {
    round_scheduler::log_map_note(fmt::format("Map {}: could not start its round: {}", slug, started.error->display()));
    auto& m = memory();
    std::lock_guard lock(m.mutex);
    m.failed_start = {slug, std::chrono::steady_clock::now()};
    return;
  }
  logger()->info("Map {}: nothing for the person, no round, nothing booked; round started: {}", slug, started.summary());
  // Stamped at the start, not when a later pass sees the session, so a round that ends between two
  // passes still counts as work on the map.
  record[slug] = stamp;
  changed = true;
}

}  // namespace

std::map<std::string, std::uint64_t> open_cards_by_map(const fs::path& vault) {
  std::map<std::string, std::uint64_t> counts;
  std::error_code ec;
  for (fs::directory_iterator identity(vault / "Registry", ec), end; !ec && identity != end; identity.increment(ec)) {
    // The inner walk has its own error code, so an identity without a questions folder does not
    // end the count for the others.
    std::error_code inner;
    for (fs::directory_iterator card(identity->path() / "questions", inner), none; !inner && card != none;
         card.increment(inner)) {
      if (card->path().extension() != ".md") continue;
      auto text = file_text::read_all(card->path());
      if (!text || !card_frontmatter::split(*text)) continue;
      if (card_frontmatter::field(*text, "status") != "open") continue;
      const auto books = card_frontmatter::field(*text, "books");
      const auto studio = card_frontmatter::field(*text, "studio");
      // Blank counts as absent in both fields: a card needs a map in books and nothing in studio.
      // The trimmed text is the key, so " alpha " counts for "alpha".
      if (!books || unicode::trim_white_space(*books).empty()) continue;
      if (studio && !unicode::trim_white_space(*studio).empty()) continue;
      ++counts[std::string(unicode::trim_white_space(*books))];
    }
  }
  return counts;
}

void pass(product_editions::Edition edition, const fs::path& vault, const std::string& agent_command,
          EventEmitter& events, wakeups::LocalTime now) {
  if (vault_paths::is_demo_household(vault) || !consent_card::acceptance_recorded(vault)) return;
  const auto running = round_sessions::running_vault_sessions();
  // Without the list of sessions a running round would look like none and a second could be
  // started, so the pass does nothing.
  if (!running) return;
  // The running map rounds, each with its map (none: a round over every map).
  std::vector<std::pair<std::string, std::optional<std::string>>> map_rounds;
  for (const auto& name : *running)
    if (const auto round = session_naming::parse_round_session(name); round && is_map_cadence(round->cadence))
      map_rounds.emplace_back(name, round->map);
  const auto held = round_hold::held_rounds();
  const auto ours = round_start::started_rounds();
  bool ours_running = false;
  for (const auto& [name, map] : map_rounds)
    ours_running = ours_running || std::ranges::find(ours, name) != ours.end();

  const auto notes = revenue_maps::read_leadloom_notes(vault);
  const auto open_cards = open_cards_by_map(vault);
  const auto booked = wakeups::load_wakeups(vault);
  const std::int64_t stamp = stamp_of(now);
  const std::string today = ymd_of(now);
  auto record = map_keepalive::load_record(vault);
  bool changed = false;

  std::vector<revenue_map::MapRoundCandidate> candidates;
  for (const auto& [slug, md] : revenue_map::map_slugs(revenue_map::growth_profile(), notes)) {
    revenue_map::MapRoundCandidate facts;
    facts.slug = slug;
    // A round without a map works over every map, so it counts as running for each slug.
    facts.round_running = std::ranges::any_of(map_rounds, [&](const auto& r) { return !r.second || r.second == slug; });
    if (facts.round_running) {
      // Renewed at each pass while the round runs, so once it ends the record holds the time of
      // the last pass that saw it. This has to precede the lookup below, which takes last_worked
      // from the same record.
      record[slug] = stamp;
      changed = true;
    }
    facts.next_booked = has_promised_step(notes, slug, today) ||
                        map_keepalive::next_wakeup(booked, kGrowth, slug).has_value();
    facts.paused = revenue_map::map_is_paused(md);
    if (auto it = open_cards.find(slug); it != open_cards.end()) facts.question_waiting = it->second;
    facts.round_held = std::ranges::any_of(held, [&](const HeldRound& h) {
      return is_map_cadence(h.cadence) && (!h.map || *h.map == slug);
    });
    if (auto seen = record.find(slug); seen != record.end()) facts.last_worked = seen->second;
    candidates.push_back(std::move(facts));
  }

  for (const auto& picked : revenue_map::pick_maps_for_round(candidates, map_rounds.size(), ours_running, stamp)) {
    // A map worked recently gets its next round booked, and any other gets one started now.
    // Booking leaves the record as it was, since no work was seen.
    if (!picked.recent) {
      start_round(vault, agent_command, events, picked.slug, stamp, record, changed);
      continue;
    }
    auto wakeup = wakeups::book_keep_alive(vault, edition, picked.slug, now);
    if (!wakeup) {
      round_scheduler::log_map_note(fmt::format("Map {}: could not book its next round: {}", picked.slug, wakeup.error().display()));
      continue;
    }
    // Reshaped for the log line: the day and 07:00 joined by 'T' become the day, a space and
    // 07:00:00.
    std::string at = minute_time::format(wakeup->at);
    std::ranges::replace(at, 'T', ' ');
    logger()->info("Map {}: its round ended leaving no card and no next round; booked {}:00 ({})", picked.slug, at,
                   wakeup->id);
  }
  // Saved once after the loop, so the file takes in both the rounds seen running and a round just
  // started. It is left untouched when neither occurred.
  if (changed)
    if (auto saved = map_keepalive::save_record(vault, record); !saved)
      round_scheduler::log_map_note(fmt::format("Map keep-alive: could not record the rounds seen: {}", saved.error().display()));
}

// Clears the pause, so a start refused in one test does not hold back the same map in the next.
void reset_for_tests() {
  auto& m = memory();
  std::lock_guard lock(m.mutex);
  m.failed_start.reset();
}

}  // namespace qm::map_keepalive_pass
