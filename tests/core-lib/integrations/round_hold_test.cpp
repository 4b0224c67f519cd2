// Held rounds: retry holds with their back-off, and captions holds.

#include "integrations/round_hold.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm {
namespace {

class RoundHold : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    round_hold::use_file_for_tests(root() / "held-rounds.json");
  }
  // The same number ends the session name below. It is midnight UTC on 1 January 2026.
  static constexpr std::int64_t kT = 1767225600;
  const std::string session = "qm-dreamer-weekly-v0f3a9c21-1767225600";
};

TEST_F(RoundHold, RetriesBackOffAndGiveUp) {
  // This session name does not belong to a round that can be held, so the call answers false and
  // stores nothing.
  EXPECT_FALSE(round_hold::hold_ended_session("qm-yours-v0f3a9c21-1", "stalled", "x", kT));
  ASSERT_TRUE(round_hold::hold_ended_session(session, "stalled", "last line", kT));
  EXPECT_TRUE(round_hold::take_due_rounds(kT + 59).empty());
  std::int64_t now = kT + 60;
  const std::int64_t gaps[] = {60, 300, 900, 3600};
  for (auto gap : gaps) {
    // Taking a due round also sets its next try. The tries fall at kT + 60, 120, 420 and 1320, and
    // the call at kT + 4920 finds the tries used up and drops the round.
    auto due = round_hold::take_due_rounds(now);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].next_try, now + gap);
    now += gap;
  }
  EXPECT_TRUE(round_hold::take_due_rounds(now).empty());  // gave up after 4 tries
  EXPECT_TRUE(round_hold::held_rounds().empty());
  // The file mirrors the list, and a new process reads it back.
  ASSERT_TRUE(round_hold::hold_ended_session(session, "signed_out", "Not logged in", kT));
  round_hold::use_file_for_tests(root() / "held-rounds.json");
  ASSERT_EQ(round_hold::held_rounds().size(), 1u);
  EXPECT_EQ(round_hold::held_rounds()[0].reason, "signed_out");
  // The session differs from the held one only in its last number, so a hold is matched by the
  // round and not by the exact session.
  round_hold::clear_hold_for_session("qm-dreamer-weekly-v0f3a9c21-1767229999");
  EXPECT_TRUE(round_hold::held_rounds().empty());
}

TEST_F(RoundHold, CaptionsHolds) {
  using C = round_hold::CaptionsCheck;
  test::ScopedTimeZone utc("UTC");
  // Without a hold the answer is NoHold, even with 5 of 10 photos left.
  EXPECT_EQ(round_hold::check_captions_hold("monthly", "2026-03", 5, 10, kT), C::NoHold);
  round_hold::hold_round("monthly", "2026-03", 8, 10, kT);
  EXPECT_EQ(round_hold::held_rounds()[0].line, "8 of 10 photos not described yet");
  EXPECT_EQ(round_hold::check_captions_hold("monthly", "2026-03", 8, 10, kT + 10), C::Waiting);
  // Fewer photos left than before counts as progress and starts the wait again at kT + 20. At kT +
  // 619 that is 599 seconds ago and the round still waits; at kT + 620 it is 600 and the hold
  // gives up.
  EXPECT_EQ(round_hold::check_captions_hold("monthly", "2026-03", 6, 10, kT + 20), C::Progressing);
  EXPECT_EQ(round_hold::check_captions_hold("monthly", "2026-03", 6, 10, kT + 619), C::Waiting);
  EXPECT_EQ(round_hold::check_captions_hold("monthly", "2026-03", 6, 10, kT + 620), C::GaveUp);
  round_hold::hold_round("monthly", "2026-03", 8, 10, kT);
  // Nothing left to describe ends the hold at once, whatever time has passed.
  EXPECT_EQ(round_hold::check_captions_hold("monthly", "2026-03", 0, 10, kT + 5), C::AllDescribed);
  round_hold::hold_round("monthly", "2026-03", 8, 10, kT);
  round_hold::release_round("monthly", "2026-03");
  EXPECT_TRUE(round_hold::held_rounds().empty());
}

}  // namespace
}  // namespace qm
