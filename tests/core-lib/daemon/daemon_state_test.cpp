// The daemon state record and the progress channel it holds.

#include "daemon/daemon_state.hpp"

#include <gtest/gtest.h>

namespace qm {
namespace {

TEST(DaemonState, FreshRecord) {
  auto state = DaemonState::create();
  EXPECT_EQ(state->startup_stage.get(), std::optional<std::string>("Starting\u2026"));
  // "Starting" is 8 bytes and the ellipsis U+2026 takes 3 in UTF-8, so a size of 11 shows that the
  // text is held as UTF-8, neither cut nor escaped.
  EXPECT_EQ(state->startup_stage.get()->size(), 11u);
  EXPECT_TRUE(state->worker_names.get().empty());
  EXPECT_FALSE(state->workers_running);
  EXPECT_EQ(state->progress_subscribers(), 0u);
  EXPECT_EQ(daemon_state::heartbeat_age_secs(*state), 0u);
  daemon_state::set_startup_stage(*state, std::nullopt);
  EXPECT_EQ(state->startup_stage.get(), std::nullopt);
}

TEST(DaemonState, EventsReachOnlySubscribersPresentWhenSent) {
  auto state = DaemonState::create();
  // Sent while nobody subscribes, so it must be gone: the first event that rx finds below is the
  // next one.
  state->events->emit("lost", nlohmann::json::object());
  auto rx = state->progress_tx.subscribe();
  EXPECT_EQ(state->progress_subscribers(), 1u);
  state->events->emit("registry-updated", nlohmann::json::object());
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->value.event, "registry-updated");
  EXPECT_FALSE(rx.try_recv());
  {
    // The inner scope ends this subscription, so the count falls back to one through the
    // receiver's destruction alone.
    auto second = state->progress_tx.subscribe();
    EXPECT_EQ(state->progress_subscribers(), 2u);
  }
  EXPECT_EQ(state->progress_subscribers(), 1u);
}

TEST(DaemonState, TheFirstRecordOwnsTheProcessWideEmitter) {
  // Whichever record of this test program was created first installed its
  // channel; a later record's subscribers never see app_events.
  auto first = DaemonState::create();
  // Whatever ran before this test, this record is not the first one of the process, because the
  // line above made one before it.
  auto later = DaemonState::create();
  auto rx = later->progress_tx.subscribe();
  app_events::emit("from-anywhere", nullptr);
  EXPECT_FALSE(rx.try_recv());
}

TEST(DaemonState, HeartbeatAgeNeverNegative) {
  auto state = DaemonState::create();
  // A heartbeat one hour ahead would give an age of -3600, or a huge number in unsigned
  // arithmetic; the age has to come out as 0.
  state->dispatch_heartbeat = daemon_state::unix_now_secs() + 3600;  // clock set back
  EXPECT_EQ(daemon_state::heartbeat_age_secs(*state), 0u);
  state->dispatch_heartbeat = daemon_state::unix_now_secs() - 42;
  // At least 42 and not exactly 42, since the clock may tick between the two reads.
  EXPECT_GE(daemon_state::heartbeat_age_secs(*state), 42u);
}

}  // namespace
}  // namespace qm
