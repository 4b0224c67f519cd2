// The round start's typed outcomes with the tmux step replaced by a recorder:
// a start the consent gate refuses, one whose session starts, one whose
// session fails, and the id each round is named after.

#include "services/agents/round_start.hpp"

#include <gtest/gtest.h>

#include "support/event_recorder.hpp"
#include "support/test_env.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using round_cadence::Cadence;
using State = round_start::Outcome::State;

// Fixture that swaps the tmux step for a recording launcher, so each test calls round_start::start
// and then compares three traces: the outcome it returns, the launches recorded here and the
// events sent to events_.
class RoundStartTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(vault());
    // The replacement launcher is held outside the fixture and captures `this`, so it must not
    // outlive the test object; TearDown clears it.
    round_start::set_launcher_for_tests([this](const std::string& engine, std::string_view id, std::string_view prompt,
                                               const fs::path&) -> Result<std::string> {
      // The launch is recorded before the refusal check, so a failed attempt still counts in
      // launches_. That is how a test tells "tried and failed" from "never tried".
      launches_.push_back({engine, std::string(id), std::string(prompt)});
      if (refuse_launch_) return fail("tmux not found");
      return "qm-" + std::string(id) + "-v00000000-1";
    });
  }
  void TearDown() override {
    // Cleared before the base class tears down, while the `this` captured by the launcher is still
    // valid.
    round_start::set_launcher_for_tests({});
    TempEnvTest::TearDown();
  }
  fs::path vault() const { return root() / "vault"; }
  void accept() { write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})"); }

  round_start::Request request(Cadence kind, std::optional<std::string> period = std::nullopt,
                               std::optional<std::string> map = std::nullopt) const {
    round_start::Request r;
    r.vault = vault();
    r.engine = "claude";
    r.kind = kind;
    r.period = std::move(period);
    r.map = std::move(map);
    r.prompt = "Do the round.";
    // Adopting a live round asks tmux; the round trigger's tests cover it.
    r.if_running = round_start::IfRunning::StartAnother;
    return r;
  }

  struct Launch {
    std::string engine, id, prompt;
  };
  std::vector<Launch> launches_;
  // Set to true before calling start to make the launcher fail with "tmux not found".
  bool refuse_launch_ = false;
  test::EventRecorder events_;
};

// No accept() here, so the acceptance file is missing. The empty launches_ and events_ show that
// the gate comes before both the launcher and any announcement, and a refusal of this kind leaves
// the summary empty.
TEST_F(RoundStartTest, WithoutTheAcceptanceTheGateRefusesBeforeAnySession) {
  const auto outcome = round_start::start(request(Cadence::Weekly), events_);
  EXPECT_EQ(outcome.state, State::Refused);
  EXPECT_EQ(outcome.reason, round_start::Refusal::ConsentPending);
  ASSERT_TRUE(outcome.error);
  EXPECT_TRUE(outcome.error->display().starts_with("Not started: Quillmere has not been allowed to work as you yet."))
      << outcome.error->display();
  EXPECT_TRUE(launches_.empty());
  EXPECT_TRUE(events_.events().empty());
  EXPECT_EQ(outcome.summary(), "");
}

TEST_F(RoundStartTest, AStartedRoundIsNamedAfterItsKindPeriodAndMap) {
  accept();
  // The period is trimmed, so " 2026-Q3 " ends the id as "2026-Q3". When the period is dropped but
  // a map follows, its place stays empty: "soon" with "acme" gives "growth-round--acme", and the
  // double hyphen marks the missing period. An unusable map with no period adds nothing at all,
  // hence plain "dreamer-studio".
  const struct {
    Cadence kind;
    std::optional<std::string> period, map;
    std::string id;
  } cases[] = {
      {Cadence::Weekly, std::nullopt, std::nullopt, "dreamer-weekly"},
      {Cadence::PeriodClose, " 2026-Q3 ", std::nullopt, "dreamer-period-close-2026-Q3"},
      {Cadence::GrowthRound, "soon", "acme", "dreamer-growth-round--acme"},  // not a period slug: left out
      {Cadence::Studio, std::nullopt, "Not A Slug", "dreamer-studio"},
  };
  for (const auto& c : cases) {
    // Emptied for each case so that the size check and launches_[0] speak of this case alone.
    // events_ is not emptied, because the totals are counted after the loop.
    launches_.clear();
    const auto outcome = round_start::start(request(c.kind, c.period, c.map), events_);
    EXPECT_EQ(outcome.state, State::Started) << c.id;
    ASSERT_EQ(launches_.size(), 1u) << c.id;
    EXPECT_EQ(launches_[0].id, c.id);
    EXPECT_EQ(launches_[0].engine, "claude");
    EXPECT_EQ(launches_[0].prompt, "Do the round.");
    EXPECT_EQ(outcome.session, "qm-" + c.id + "-v00000000-1");
    EXPECT_EQ(outcome.summary(), "Dreamer session spawned: qm-" + c.id + "-v00000000-1");
    // A started session must also be listed in started_rounds, under the session name the launcher
    // returned and not under the round's id.
    const auto started = round_start::started_rounds();
    EXPECT_NE(std::find(started.begin(), started.end(), outcome.session), started.end()) << c.id;
  }
  const auto announced = events_.named("dreamer-started");
  // One announcement per case, in the order of the table, so index 1 is the PeriodClose row.
  ASSERT_EQ(announced.size(), 4u);
  EXPECT_EQ(announced[1].second, (nlohmann::json{{"cadence", "PeriodClose"}}));
  EXPECT_EQ(events_.named("dreamer-spawned").size(), 4u);
}

// The gate is open here and the launcher fails, so the refusal carries the launcher's own message
// after a fixed prefix. One launch is recorded, but no "dreamer-spawned" event follows.
TEST_F(RoundStartTest, ASessionThatCannotStartIsRefusedWithItsCause) {
  accept();
  refuse_launch_ = true;
  const auto outcome = round_start::start(request(Cadence::Monthly, "2026-02"), events_);
  EXPECT_EQ(outcome.state, State::Refused);
  EXPECT_EQ(outcome.reason, round_start::Refusal::LaunchFailed);
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->display(), "Failed to spawn dreamer session: tmux not found");
  EXPECT_EQ(launches_.size(), 1u);
  EXPECT_TRUE(events_.named("dreamer-spawned").empty());
  const auto started = round_start::started_rounds();
  // Looks for the exact name this launch would have had, not for an empty list, so sessions left
  // there by other tests in the same process do not matter.
  EXPECT_EQ(std::find(started.begin(), started.end(), "qm-dreamer-monthly-2026-02-v00000000-1"), started.end());
}

}  // namespace
}  // namespace qm
