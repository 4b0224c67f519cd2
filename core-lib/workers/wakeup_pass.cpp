/*
 * Starts the rounds of the booked wake-ups that are due, one after another. Each wake-up passes
 * the same checks: its time, a recent warning, a paused map and a live round. One that is held
 * back stays stored and is looked at again by a later pass. The booking is moved on or removed
 * only after its round has started, and trouble with one wake-up does not keep the rest from their
 * turn.
 */
#include "workers/wakeup_pass.hpp"

#include <chrono>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "decisions/revenue_map.hpp"
#include "services/maps/revenue_maps.hpp"
#include "utils/vault_paths.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm::wakeup_pass {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("dreamer_cron");
  return l;
}

std::string_view repeat_word(Repeat repeat) {
  switch (repeat) {
    case Repeat::Daily: return "daily";
    case Repeat::Weekly: return "weekly";
    case Repeat::Monthly: return "monthly";
    // Once shares the return after the switch, which also gives the function a result for a value
    // outside the enumeration.
    case Repeat::Once: break;
  }
  return "once";
}

// The zero padding is what lets pass compare times as text: "07:05" sorts before "10:00", while
// "7:05" would sort after it. Seconds are dropped, so a wake-up for 07:30 is due from 07:30:00 on.
std::string minute_text(wakeups::LocalTime now) {
  const auto day = std::chrono::floor<std::chrono::days>(now);
  const std::chrono::year_month_day ymd{day};
  const std::chrono::hh_mm_ss time{now - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), time.hours().count(), time.minutes().count());
}

std::string map_debug(const std::optional<std::string>& map) {
  return map ? fmt::format("Some(\"{}\")", *map) : "None";
}

}  // namespace

// The optional pieces bring their own leading space, so a wake-up without a creator or a
// repetition leaves no gap in the sentence. The cancel command carries the wake-up's id, so the
// woken agent can stop the repetition itself.
std::string wakeup_instruction(const Wakeup& wakeup) {
  const std::string by = wakeup.created_by ? fmt::format(" by {}", *wakeup.created_by) : "";
  const std::string repeats =
      wakeup.repeat == Repeat::Once
          ? ""
          : fmt::format(" It repeats {}; `tool schedule_round action=cancel id={}` stops it.",
                        repeat_word(wakeup.repeat), wakeup.id);
  return fmt::format("**You were woken by a scheduled wake-up** (`{}`, set {}{}, for {}).{} Do this first:\n\n{}",
                     wakeup.id, wakeup.created_at, by, minute_time::format(wakeup.at), repeats, wakeup.instruction);
}

void pass(const fs::path& vault, const std::string& agent_command, EventEmitter& events, wakeups::LocalTime now) {
  if (vault_paths::is_demo_household(vault)) return;
  const std::string now_minute = minute_text(now);
  for (const auto& wakeup : wakeups::load_wakeups(vault)) {
    // "%Y-%m-%dT%H:%M" texts order as the times do.
    if (minute_time::format(wakeup.at) > now_minute) continue;
    // Passes over a wake-up that was marked after a recent failure; otherwise each pass would
    // repeat the same attempt and the same warning.
    if (round_scheduler::warned_recently(wakeup.id)) continue;
    // Only a map note that was read and says it is paused holds the wake-up back; a map whose note
    // cannot be read does not.
    if (wakeup.map)
      if (const auto map_md = revenue_maps::read_map_note(vault, *wakeup.map); map_md && revenue_map::map_is_paused(*map_md)) {
        round_scheduler::log_wakeup_note(fmt::format("Wake-up {} waits: its map is paused", wakeup.id));
        continue;
      }
    // The search covers the cadence together with the map, so a live round of the same cadence for
    // another map is not meant to block this one.
    if (const auto live = round_sessions::running_round_session(wakeup.cadence, std::nullopt, wakeup.map)) {
      round_scheduler::log_wakeup_note(fmt::format("Wake-up {} waits for the live round {}", wakeup.id, *live));
      continue;
    }
    round_scheduler::RoundRequest request{vault, agent_command, std::nullopt, wakeup_instruction(wakeup), std::nullopt,
                                       wakeup.map};
    auto started = round_scheduler::start_round(wakeup.cadence, request, events);
    // The booking is not touched on a refusal, so the wake-up stays due and is tried again once
    // the mark has run out.
    if (started.is_refused()) {
      logger()->warn("Wake-up {}: could not start its round: {}", wakeup.id, started.error->display());
      round_scheduler::mark_warned(wakeup.id);
      continue;
    }
    logger()->info("Wake-up {} ({} {}) started: {}", wakeup.id, wakeup.cadence, map_debug(wakeup.map), started.summary());
    // Recorded after the start, because a booking moved on first would be lost if the round were
    // then refused. If recording fails, the wake-up still looks due although its round runs; the
    // mark keeps the next passes from starting it again straight away.
    if (auto recorded = wakeups::advance_or_remove(vault, wakeup, now); !recorded) {
      logger()->warn("Wake-up {}: started, but could not record it: {}", wakeup.id, recorded.error().display());
      round_scheduler::mark_warned(wakeup.id);
    }
  }
}

}  // namespace qm::wakeup_pass
