// Wake-ups coming due with the agent stand-in in real tmux: a due once
// wake-up starts its round with its words and goes, a repeating one moves on
// to its next time, one not yet due or whose map is paused waits; and the
// words a woken round is told first.

#include <chrono>

#include "core-lib/workers/round_fixture.hpp"
#include "integrations/tmux.hpp"
#include "services/agents/wakeups.hpp"
#include "services/agents/round_sessions.hpp"
#include "workers/wakeup_pass.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// The time is dereferenced unchecked, so it must be a valid minute such as "2026-03-10T07:00". The
// cadence is fixed at weekly, which means wake-ups without a map all compete for the same round.
Wakeup wakeup(std::string id, std::string at, Repeat repeat, std::optional<std::string> map = std::nullopt) {
  Wakeup w;
  w.id = std::move(id);
  w.at = *minute_time::parse(at);
  w.repeat = repeat;
  w.cadence = "weekly";
  w.map = std::move(map);
  w.instruction = "Look at the garden photos.";
  w.created_at = "2026-03-01T10:00:00Z";
  w.created_by = "dreamer:weekly";
  return w;
}

using WakeupPass = test::RoundTest;

TEST_F(WakeupPass, TheWordsAWokenRoundIsToldFirst) {
  EXPECT_EQ(wakeup_pass::wakeup_instruction(wakeup("w1", "2026-03-10T07:00", Repeat::Weekly)),
            "**You were woken by a scheduled wake-up** (`w1`, set 2026-03-01T10:00:00Z by dreamer:weekly, for "
            "2026-03-10T07:00). It repeats weekly; `tool schedule_round action=cancel id=w1` stops it. Do this "
            "first:\n\nLook at the garden photos.");
  // Without a creator the "by" part drops out, and a once wake-up has neither the repeat sentence
  // nor the cancel hint.
  auto once = wakeup("w2", "2026-03-10T07:00", Repeat::Once);
  once.created_by.reset();
  EXPECT_EQ(wakeup_pass::wakeup_instruction(once),
            "**You were woken by a scheduled wake-up** (`w2`, set 2026-03-01T10:00:00Z, for 2026-03-10T07:00). Do "
            "this first:\n\nLook at the garden photos.");
}

TEST_F(WakeupPass, ADueWakeupStartsItsRoundAndMovesOnOrGoes) {
  // Local wall-clock time, 07:00:30 on 10 March 2026: the wake-up at 07:00 is due, and the one at
  // 07:01 is not for another 30 seconds.
  const auto now = local_days{year{2026} / March / 10} + hours(7) + seconds(30);
  ASSERT_TRUE(wakeups::save_wakeup(vault(), wakeup("due-once", "2026-03-10T07:00", Repeat::Once)));
  ASSERT_TRUE(wakeups::save_wakeup(vault(), wakeup("later", "2026-03-10T07:01", Repeat::Once)));
  // Pausing is read from the map's front matter. The wake-up bound to this map is a full day
  // overdue, so only the pause can hold it back.
  write_file("vault/Notes/leadloom/maps/shop/map.md", "---\nname: Shop\npaused: true\n---\n");
  ASSERT_TRUE(wakeups::save_wakeup(vault(), wakeup("paused", "2026-03-09T07:00", Repeat::Once, "shop")));

  wakeup_pass::pass(vault(), "claude", *events_, now);
  // The prompt event comes from a separate process in tmux, so it is awaited rather than checked
  // at once.
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  EXPECT_NE((*event_with("prompt"))["prompt"].get<std::string>().find(
                "**You were woken by a scheduled wake-up** (`due-once`"),
            std::string::npos);
  EXPECT_TRUE(round_sessions::running_round_session("weekly", std::nullopt, std::nullopt));
  std::vector<std::string> left;
  for (const auto& w : wakeups::load_wakeups(vault())) left.push_back(w.id);
  // The fired once wake-up is gone and the held ones stay. The expected order follows the due
  // times, 9 March before 10 March, although "paused" was saved last.
  EXPECT_EQ(left, (std::vector<std::string>{"paused", "later"}));

  // A daily wake-up due while the same round runs waits for it.
  ASSERT_TRUE(wakeups::save_wakeup(vault(), wakeup("daily", "2026-03-10T07:00", Repeat::Daily)));
  // Despite its name, the daily wake-up also has the weekly cadence, so the session still running
  // from the first pass blocks it and the count of spawned events stays at one.
  wakeup_pass::pass(vault(), "claude", *events_, now);
  EXPECT_EQ(events_->named("dreamer-spawned").size(), 1u);
  const auto running = round_sessions::running_vault_sessions();
  ASSERT_TRUE(running);
  // Ending the sessions frees the weekly round; the next pass, at the same instant, can then start
  // the waiting wake-up.
  for (const auto& name : *running) (void)tmux::kill_session(name);
  wakeup_pass::pass(vault(), "claude", *events_, now);
  ASSERT_TRUE(wait_for([&] { return events_->named("dreamer-spawned").size() == 2; }, std::chrono::seconds(40)));
  for (const auto& w : wakeups::load_wakeups(vault()))
    if (w.id == "daily") {
      // The next time is one day after 2026-03-10T07:00, with the hour and minute kept and the 30
      // seconds of now not carried in.
      EXPECT_EQ(minute_time::format(w.at), "2026-03-11T07:00");
      EXPECT_TRUE(w.last_fired);
    }
}

}  // namespace
}  // namespace qm
