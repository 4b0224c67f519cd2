/*
 * Checks what the application makes of a daemon that does or does not answer. The watchdog's
 * run_pass asks for a status, records it in DaemonHealth and, where allowed, restarts the daemon
 * within the budget kept by HeldDaemon. banner::compute turns the recorded health into a message
 * for the window, and tray_kind and the tray texts turn a status into a tray line. All times are
 * seconds passed in by the tests, so minutes go by without waiting.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon_link/banner.hpp"
#include "tray/tray_texts.hpp"
#include "daemon_link/watchdog.hpp"

namespace qm {
namespace {

using watchdog::StatusAnswer;
using watchdog::TrayStatusKind;

TEST(Banner, ShowsNothingBeforeTheFirstCheckOrForTheFirstNineSeconds) {
  banner::DaemonHealth health;
  EXPECT_TRUE(banner::compute(health.snapshot(), 100, false, false).is_null());
  health.record_check(false, 100);
  // The failing run began at 100: at 109 it is nine seconds old and stays quiet, at 110 it reaches
  // ten and is shown.
  EXPECT_TRUE(banner::compute(health.snapshot(), 109, false, false).is_null());
  const auto shown = banner::compute(health.snapshot(), 110, false, false);
  EXPECT_EQ(shown.dump(),
            R"({"level":"warn","title":"The background helper stopped responding","detail":"The background helper )"
            R"(is running but has stopped answering for 10s. Restart it if this does not clear on its own.",)"
            R"("action":"restart","reveal_log":true,"report":true})");
  health.set_restarting(true);
  // A running restart takes the place of the warning and offers no action, so the person is not
  // asked to restart what is already restarting.
  EXPECT_EQ(banner::compute(health.snapshot(), 110, false, false)["title"], "Restarting the background helper");
  EXPECT_EQ(banner::compute(health.snapshot(), 110, false, false)["action"], "none");
  // A failed check later in the same run keeps the run's start.
  health.record_check(false, 130);
  // If the start moved to 130 with each failed check, regular checks would keep the run young and
  // the banner might never appear.
  EXPECT_EQ(health.snapshot().down_since, 100);
}

TEST(Banner, APauseShowsKeepsStoppingAndAStopByThePersonShowsNothing) {
  banner::DaemonHealth health;
  health.record_check(true, 100);
  // The pause is shown although the last check was answered. Once the person has stopped the
  // helper, the pause is silent too, and so is a run of failures 400 seconds long.
  EXPECT_EQ(banner::compute(health.snapshot(), 100, true, false)["title"], "The background helper keeps stopping");
  EXPECT_TRUE(banner::compute(health.snapshot(), 100, true, true).is_null());
  health.record_check(false, 100);
  EXPECT_TRUE(banner::compute(health.snapshot(), 500, false, true).is_null());
}

TEST(Watchdog, StatusAnswersGiveTheTrayItsKind) {
  // Three waiting items are enough for Working, even with processing_active false.
  auto s = watchdog::answered_summary(R"({"pending_items":3,"processing_active":false})", R"({"status":"ok"})");
  EXPECT_EQ(s.pending_items, 3u);
  EXPECT_EQ(watchdog::tray_kind(s), TrayStatusKind::Working);
  // A negative count becomes 0 and the text "yes" does not count as true, so a malformed answer
  // leaves the tray Idle. An empty health answer is accepted as well.
  s = watchdog::answered_summary(R"({"pending_items":-2,"processing_active":"yes"})", "");
  EXPECT_EQ(s.pending_items, 0u);
  EXPECT_EQ(watchdog::tray_kind(s), TrayStatusKind::Idle);
  // Stalled wins over the three waiting items, which would otherwise show as Working.
  s = watchdog::answered_summary(R"({"pending_items":3})", R"({"status":"stalled"})");
  EXPECT_EQ(watchdog::tray_kind(s), TrayStatusKind::Stalled);
  // Without a port file the daemon may not have started yet, so the tray says Checking; a daemon
  // that is known but silent counts as Stopped.
  EXPECT_EQ(watchdog::tray_kind({StatusAnswer::NoPortFile}), TrayStatusKind::Checking);
  EXPECT_EQ(watchdog::tray_kind({StatusAnswer::NotAnswering}), TrayStatusKind::Stopped);
}

/// A world whose daemon answers as told, on the test's own clock.
struct FakeWorld {
  StatusAnswer answer = StatusAnswer::NotAnswering;
  bool vault_ok = true;
  bool start_works = true;
  int starts = 0;
  std::vector<std::string> lines;
  // The functions read this object's fields when they are called, so a test can change the answer
  // between passes. The object must outlive the world it returns.
  watchdog::PassWorld world() {
    return {[this] { return watchdog::StatusSummary{answer}; }, [this] { return vault_ok; },
            [this]() -> Status {
              // Counted before the failure is decided, so `starts` is the number of attempts and
              // not of successes.
              ++starts;
              if (!start_works) return fail(std::string("spawn failed"));
              return {};
            },
            [this](std::string_view l) { lines.emplace_back(l); }};
  }
};

TEST(Watchdog, FiveRestartsInTwoMinutesPauseRestartsForTwentyMinutes) {
  supervised_daemon::HeldDaemon held;
  banner::DaemonHealth health;
  FakeWorld fake;
  for (std::int64_t t : {0, 30, 60, 90, 100}) {
    auto out = watchdog::run_pass(held, health, fake.world(), t);
    EXPECT_TRUE(out.restarted) << t;
  }
  // At 110 the first restart is 110 seconds old, so all five still lie within the two minutes.
  // This pass starts nothing and begins the pause instead.
  auto paused = watchdog::run_pass(held, health, fake.world(), 110);
  EXPECT_FALSE(paused.restarted);
  EXPECT_TRUE(paused.paused_now);
  EXPECT_EQ(fake.lines.back(), "five restarts in two minutes — pausing for 20 minutes");
  EXPECT_FALSE(watchdog::run_pass(held, health, fake.world(), 110 + 1199).restarted);
  // The pause began at 110: 1199 seconds later it still holds, at 1200 it ends and the same pass
  // restarts. The count is then 1, and five earlier starts plus this one make six.
  auto resumed = watchdog::run_pass(held, health, fake.world(), 110 + 1200);
  EXPECT_TRUE(resumed.restarted);
  EXPECT_EQ(held.paused_since(), std::nullopt);
  EXPECT_EQ(held.recent_restarts(110 + 1200), 1u);
  EXPECT_EQ(fake.starts, 6);
}

TEST(Watchdog, NoRestartOutsideAVaultWhileHeldStoppedOrWhileAnotherStartRuns) {
  supervised_daemon::HeldDaemon held;
  banner::DaemonHealth health;
  FakeWorld fake;
  fake.vault_ok = false;
  EXPECT_FALSE(watchdog::run_pass(held, health, fake.world(), 0).restarted);
  // Outside a vault the pass does not even record a check, so no banner can arise from it.
  EXPECT_FALSE(health.snapshot().answered.has_value());
  fake.vault_ok = true;
  held.set_held_stopped(true);
  EXPECT_EQ(watchdog::run_pass(held, health, fake.world(), 0).kind, TrayStatusKind::Stopped);
  held.set_held_stopped(false);
  {
    auto lock = held.try_start_lock();
    EXPECT_FALSE(watchdog::run_pass(held, health, fake.world(), 0).restarted);
  }
  fake.start_works = false;
  auto failed = watchdog::run_pass(held, health, fake.world(), 0);
  // `restarted` tells that a restart was tried, not that it worked; the tray kind and the log line
  // carry the failure.
  EXPECT_TRUE(failed.restarted);
  EXPECT_EQ(failed.kind, TrayStatusKind::Stopped);
  EXPECT_EQ(fake.lines.back(), "it had stopped answering and would not start: spawn failed");
  // The flag has to be cleared after a failed start too, or the banner would go on saying that a
  // restart is under way.
  EXPECT_FALSE(health.snapshot().restarting);
  fake.answer = StatusAnswer::Answered;
  EXPECT_FALSE(watchdog::run_pass(held, health, fake.world(), 5).restarted);
  EXPECT_EQ(health.snapshot().answered, true);
}

TEST(TrayTexts, StatusLinesAndTooltipsFollowTheVerdict) {
  EXPECT_EQ(tray_texts::status_line(TrayStatusKind::Working, 1), "Working through 1 item");
  EXPECT_EQ(tray_texts::status_line(TrayStatusKind::Working, 12), "Working through 12 items");
  // A count of zero drops the number, since work may be active with nothing waiting. Idle has no
  // status line at all, which is not the same as an empty one.
  EXPECT_EQ(tray_texts::status_line(TrayStatusKind::Working, 0), "Working");
  EXPECT_EQ(tray_texts::status_line(TrayStatusKind::Idle, 0), std::nullopt);
  EXPECT_EQ(tray_texts::status_line(TrayStatusKind::Checking, 0), "Checking…");
  EXPECT_EQ(tray_texts::tooltip_text(TrayStatusKind::Stopped, 0), "Quillmere — the engine has stopped");
  EXPECT_EQ(tray_texts::tooltip_text(TrayStatusKind::Working, 2), "Quillmere — processing 2 items");
}

}  // namespace
}  // namespace qm
