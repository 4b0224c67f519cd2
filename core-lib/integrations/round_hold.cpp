/*
 * Keeps the held rounds in one mutex-guarded list and mirrors it to a JSON file. Retry holds come
 * from `hold_ended_session`, are handed out by `take_due_rounds` and go when
 * `clear_hold_for_session` sees the round run again. Captions holds come from `hold_round` and are
 * judged by `check_captions_hold`; `take_due_rounds` passes over them. The `reason` text
 * "captions" is what separates the two kinds.
 */
#include "integrations/round_hold.hpp"

#include <ctime>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/record_list_file.hpp"
#include "integrations/session_naming.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_paths.hpp"

namespace qm::round_hold {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("round_hold");
  return l;
}

constexpr std::int64_t kBackOff[] = {60, 60, 300, 900};
constexpr std::int64_t kLongBackOff = 3600;

// Seconds to wait after a number of tries: 0 and 1 give 60, 2 gives 300, 3 gives 900, and 4 or
// more give 3600.
std::int64_t back_off(std::uint32_t attempts) {
  return attempts < 4 ? kBackOff[attempts] : kLongBackOff;
}

// The mutex guards the other fields. `file_of`, `load` and `save` do not lock, so their callers
// must already hold it; locking again inside them would deadlock.
struct List {
  std::mutex mutex;
  std::optional<fs::path> file;
  bool loaded = false;
  std::vector<HeldRound> holds;
};

List& list() {
  static List l;
  return l;
}

fs::path file_of(List& l) {
  if (!l.file) l.file = vault_paths::vault_cache_dir() / "held-rounds.json";
  return *l.file;
}

void load(List& l) {
  if (l.loaded) return;
  // Set before reading, so a missing or broken file is read once and not again on each call; the
  // list then starts empty.
  l.loaded = true;
  l.holds = record_list_file::load<HeldRound>(file_of(l));
}

void save(List& l) {
  (void)atomic_write::write_file_atomic(file_of(l), codec::to_json(l.holds, codec::JsonStyle::Pretty));
}

// Only the hold's cadence needs folding, since `parse_round_session` has already put the other
// into its canonical form.
bool same_round(const HeldRound& hold, const session_naming::RoundSession& round) {
  return session_naming::canonical_cadence(hold.cadence) == round.cadence && hold.period == round.period &&
         hold.map == round.map;
}

std::string optional_form(const std::optional<std::string>& v) {
  return v ? "Some(\"" + *v + "\")" : "None";
}

}  // namespace

std::vector<HeldRound> held_rounds() {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  return l.holds;
}

bool hold_ended_session(std::string_view session, std::string_view reason, std::string_view line,
                        std::int64_t now) {
  const auto round = session_naming::parse_round_session(session);
  if (!round) return false;
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  bool found = false;
  for (auto& hold : l.holds) {
    if (!same_round(hold, *round)) continue;
    hold.reason = std::string(reason);
    hold.line = std::string(line);
    // `attempts` and `since` stay as they are, so ending the session again does not restart the
    // back-off: a hold with 2 tries waits 300 seconds. Only `take_due_rounds` raises the count.
    hold.next_try = now + back_off(hold.attempts);
    found = true;
    break;
  }
  if (!found) {
    HeldRound hold;
    hold.cadence = round->cadence;
    hold.period = round->period;
    hold.map = round->map;
    hold.reason = std::string(reason);
    hold.line = std::string(line);
    hold.since = agent_screen::local_moment_text(now);
    hold.next_try = now + 60;
    l.holds.push_back(std::move(hold));
  }
  save(l);
  return true;
}

void clear_hold_for_session(std::string_view session) {
  const auto round = session_naming::parse_round_session(session);
  if (!round) return;
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  const auto before = l.holds.size();
  std::erase_if(l.holds, [&](const HeldRound& h) { return same_round(h, *round); });
  // Nothing matched, so the file is not rewritten.
  if (l.holds.size() == before) return;
  logger()->info("held round {} is running again: hold cleared", session);
  save(l);
}

std::vector<HeldRound> take_due_rounds(std::int64_t now) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  bool changed = false;
  // Spent holds go before the due ones are picked. `next_try` plays no part here: a hold handed
  // out for its fourth time is dropped by the next call unless it was cleared in between.
  // Signed-out rounds are exempt and go on at hourly tries.
  std::erase_if(l.holds, [&](const HeldRound& h) {
    if (h.reason == "captions" || h.reason == "signed_out" || h.attempts < 4) return false;
    logger()->warn("held round {} {} {} ({}) gave up after {} tries", h.cadence, optional_form(h.period),
                   optional_form(h.map), h.reason, h.attempts);
    changed = true;
    return true;
  });
  std::vector<HeldRound> due;
  for (auto& h : l.holds) {
    if (h.next_try > now || h.reason == "captions") continue;
    // The count goes up before the copy is made, so the caller sees the new number. A hold at 1
    // try becomes 2 and is due again in 300 seconds. It stays in the list until it is cleared or
    // gives up.
    h.attempts += 1;
    h.next_try = now + back_off(h.attempts);
    due.push_back(h);
    changed = true;
  }
  if (changed) save(l);
  return due;
}

namespace {

bool same_captions_round(const HeldRound& hold, std::string_view cadence, std::string_view period) {
  return session_naming::canonical_cadence(hold.cadence) == session_naming::canonical_cadence(cadence) &&
         hold.period == std::optional<std::string>(std::string(period)) && !hold.map;
}

std::string captions_line(std::uint32_t left, std::uint32_t total) {
  return fmt::format("{} of {} photos not described yet", left, total);
}

}  // namespace

void hold_round(std::string_view cadence, std::string_view period, std::uint32_t left, std::uint32_t total,
                std::int64_t now) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  // Removes the round's retry holds along with older captions holds, so the new one starts with
  // fresh times and is the round's only hold without a map.
  std::erase_if(l.holds, [&](const HeldRound& h) { return same_captions_round(h, cadence, period); });
  HeldRound hold;
  hold.cadence = std::string(cadence);
  hold.period = std::string(period);
  hold.reason = "captions";
  hold.line = captions_line(left, total);
  hold.since = agent_screen::local_moment_text(now);
  hold.next_try = now;
  hold.left = left;
  hold.total = total;
  hold.moved_at = now;
  l.holds.push_back(std::move(hold));
  save(l);
}

void release_round(std::string_view cadence, std::string_view period) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  const auto dropped = std::erase_if(l.holds, [&](const HeldRound& h) {
    return h.reason == "captions" && same_captions_round(h, cadence, period);
  });
  if (dropped > 0) save(l);
}

CaptionsCheck check_captions_hold(std::string_view cadence, std::string_view period, std::uint32_t left,
                                  std::uint32_t total, std::int64_t now) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  load(l);
  auto it = std::find_if(l.holds.begin(), l.holds.end(), [&](const HeldRound& h) {
    return h.reason == "captions" && same_captions_round(h, cadence, period);
  });
  if (it == l.holds.end()) return CaptionsCheck::NoHold;
  // An unreadable `since` counts as now, so the hold looks new rather than expired. The last move
  // falls back to `since` when none is recorded.
  const std::int64_t since = utc_time::parse_rfc3339_seconds(it->since).value_or(now);
  const std::int64_t last_move = it->moved_at.value_or(since);
  // Comes before the time limits, so a round whose photos are finished late is still reported as
  // described.
  if (left == 0) {
    l.holds.erase(it);
    save(l);
    return CaptionsCheck::AllDescribed;
  }
  const bool progress = it->left && left < *it->left;
  // At 1800 seconds of age the hold goes even if photos are still being described. Without
  // progress it goes 600 seconds after the last move; at 599 it stays.
  if (now - since > 1799 || (now - last_move >= 600 && !progress)) {
    l.holds.erase(it);
    save(l);
    return CaptionsCheck::GaveUp;
  }
  // Unchanged numbers return here, which spares a file write on each idle check.
  if (it->left == left && it->total == total) return CaptionsCheck::Waiting;
  it->left = left;
  it->total = total;
  it->line = captions_line(left, total);
  // Only a falling count moves the clock. If new photos raise `left`, the numbers are saved but
  // the ten minutes keep running.
  if (progress) it->moved_at = now;
  save(l);
  return progress ? CaptionsCheck::Progressing : CaptionsCheck::Waiting;
}

void use_file_for_tests(const fs::path& file) {
  auto& l = list();
  std::lock_guard lock(l.mutex);
  l.file = file;
  // The next call that needs the list reads it from the new file.
  l.loaded = false;
  l.holds.clear();
}

}  // namespace qm::round_hold
