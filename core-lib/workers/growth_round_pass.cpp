/*
 * Starts growth rounds for maps whose earlier rounds promised a step that is now due, after the
 * vault's other upkeep. The pass works out the local date, then runs the studio setup, the
 * wake-ups and the promised steps in that order. Due steps are compared with the keys kept on
 * disk, and the new ones of a map share one round. Keys are written back as soon as a round has
 * started, so a step that was refused or had to wait stays out of the file and comes up again.
 */
#include "workers/growth_round_pass.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "services/agents/studios.hpp"
#include "services/maps/revenue_maps.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"
#include "workers/wakeup_pass.hpp"

namespace qm::growth_round_pass {
namespace fs = std::filesystem;
using product_editions::Edition;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_cron");
  return l;
}

constexpr std::string_view kGrowth = "growth-round";

std::string date_of(wakeups::LocalTime now) {
  return utc_time::date_text(std::chrono::year_month_day{std::chrono::floor<std::chrono::days>(now)});
}

bool keeps_revenue_maps(Edition edition) { return edition == Edition::Leadloom || edition == Edition::Salesmith; }

}  // namespace

std::string promised_steps_instruction(const std::vector<revenue_map::AgentStep>& steps) {
  std::string note =
      "**You were woken because steps this map's rounds promised to do themselves have come due** (`next_step_by: "
      "agent` with a `due` date). Do each now, update its file's `next_step` and log, and tell the person what came "
      "of it on a card if you told them it would happen:\n";
  for (const auto& step : steps)
    note += fmt::format("\n- {} (due {}): {} \u2014 `{}`", step.label, step.due, step.next_step, step.path);
  return note;
}

// The due text is part of the key, so a step moved to another day counts as new and can wake its
// map again, while one that is merely reworded does not.
std::string step_key(const revenue_map::AgentStep& step) { return step.path + "|" + step.due; }

fs::path promised_steps_path(const fs::path& vault) { return wakeups::wakeups_dir(vault) / "promised-steps.json"; }

std::set<std::string> load_promised_steps(const fs::path& vault) {
  auto text = file_text::read_all(promised_steps_path(vault));
  // A file that cannot be read counts as nothing woken yet, so steps still due would start their
  // rounds again.
  if (!text) return {};
  auto keys = codec::from_json<std::vector<std::string>>(*text);
  if (!keys) return {};
  return {keys->begin(), keys->end()};
}

Status save_promised_steps(const fs::path& vault, const std::set<std::string>& keys) {
  const std::vector<std::string> sorted(keys.begin(), keys.end());
  return atomic_write::write_file_atomic(promised_steps_path(vault), codec::to_json(sorted));
}

void promised_steps(const fs::path& vault, const std::string& agent_command, EventEmitter& events,
                    const std::string& today) {
  std::set<std::string> woken = load_promised_steps(vault);
  const auto notes = revenue_maps::read_leadloom_notes(vault);
  for (const auto& [slug, map_md] : revenue_map::map_slugs(revenue_map::growth_profile(), notes)) {
    // Nothing is recorded for a paused map, so steps still due come up once it is resumed.
    if (revenue_map::map_is_paused(map_md)) continue;
    const auto map = revenue_map::load_map_growth(notes, slug);
    if (!map) continue;
    std::vector<revenue_map::AgentStep> left;
    for (auto& step : revenue_map::agent_steps_due(*map, today))
      if (!woken.contains(step_key(step))) left.push_back(std::move(step));
    if (left.empty()) continue;
    const std::string key = "promised|" + slug;
    // Marked below after a refused start or a failed save. While it holds, the map is passed over
    // before the check for a live round.
    if (round_scheduler::warned_recently(key)) continue;
    // The live round is left to finish. No key is recorded and no warning marked, so the next pass
    // asks again.
    if (const auto live = round_sessions::running_round_session(kGrowth, std::nullopt, slug)) {
      round_scheduler::log_wakeup_note(
          fmt::format("Map {}: {} promised step(s) due; waiting for the live round {}", slug, left.size(), *live));
      continue;
    }
    round_scheduler::RoundRequest request{vault, agent_command, std::nullopt, promised_steps_instruction(left),
                                       std::nullopt, slug};
    auto started = round_scheduler::start_round(kGrowth, request, events);
    if (started.is_refused()) {
      logger()->warn("Map {}: could not start the round for its promised steps: {}", slug, started.error->display());
      round_scheduler::mark_warned(key);
      continue;
    }
    logger()->info("Map {}: {} promised step(s) due, round started: {}", slug, left.size(), started.summary());
    // Added after the start succeeded, since a refused round must leave its steps open. Saving per
    // map keeps the rounds already started on record if a later map goes wrong.
    for (const auto& step : left) woken.insert(step_key(step));
    if (auto saved = save_promised_steps(vault, woken); !saved) {
      // The set lives for this call alone, so the next pass would read the old file and start the
      // same round again. The mark holds the map back for a while.
      logger()->warn("Map {}: could not record the promised steps woken for: {}", slug, saved.error().display());
      round_scheduler::mark_warned(key);
    }
  }
}

void pass(Edition edition, const fs::path& vault, const std::string& agent_command, EventEmitter& events,
          wakeups::LocalTime now) {
  if (vault_paths::is_demo_household(vault)) return;
  const std::string today = date_of(now);
  if (studios::ensure_strategy(vault, today)) logger()->info("Made Strategy in this folder (studios::ensure_strategy)");
  // Runs before the promised steps, so a growth round that a wake-up starts can be found live
  // there and the steps wait for it.
  wakeup_pass::pass(vault, agent_command, events, now);
  if (keeps_revenue_maps(edition)) promised_steps(vault, agent_command, events, today);
}

}  // namespace qm::growth_round_pass
