// The hourly utility run on an injected monotonic clock, with the session
// start replaced by a recorder.

#include "workers/utility_claude_cron.hpp"

#include <gtest/gtest.h>

#include "support/event_recorder.hpp"
#include "support/test_env.hpp"
#include "services/agents/round_start.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

class UtilityCronTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    // The launcher is replaced globally and captures this fixture, so it must be removed before
    // the fixture is destroyed; TearDown does that first.
    round_start::set_launcher_for_tests([this](const std::string&, std::string_view id, std::string_view prompt,
                                               const fs::path&) -> Result<std::string> {
      // Recorded before the failure check, so ids_ and prompts_ count attempts, not successful
      // starts.
      ids_.emplace_back(id);
      prompts_.emplace_back(prompt);
      // The flag clears itself, so one setting fails exactly one start and the next tick can
      // succeed.
      if (fail_next_) {
        fail_next_ = false;
        return fail("tmux not found");
      }
      return "qm-" + std::string(id) + "-v00000000-1";
    });
    fs::create_directories(vault());
  }
  void TearDown() override {
    round_start::set_launcher_for_tests({});
    TempEnvTest::TearDown();
  }
  fs::path vault() const { return root() / "vault"; }
  // Writes the handover file that the cron needs before it starts anything; the path is relative
  // to the test root, inside vault().
  void accept() { write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})"); }

  std::vector<std::string> ids_, prompts_;
  bool fail_next_ = false;
};

// Times are passed to tick, so no real waiting is needed. The tick at 0 s finds no acceptance, the
// one at 60 s fails to start, and the one at 120 s succeeds. The hour runs from that success: 3719
// s is one second short and starts nothing, 3720 s starts the third run.
TEST_F(UtilityCronTest, StartsAtOnceThenAtMostHourlyRetryingFailuresEveryTick) {
  auto events = std::make_shared<test::EventRecorder>();
  utility_claude_cron::UtilityCron cron(vault(), "claude", events);
  const auto t0 = std::chrono::steady_clock::now();
  cron.tick(t0);
  EXPECT_TRUE(ids_.empty());  // no acceptance yet
  accept();
  fail_next_ = true;
  cron.tick(t0 + std::chrono::seconds(60));
  ASSERT_EQ(ids_.size(), 1u);
  EXPECT_TRUE(events->named("utility-cron-spawned").empty());
  cron.tick(t0 + std::chrono::seconds(120));
  ASSERT_EQ(ids_.size(), 2u);
  EXPECT_TRUE(ids_[1].starts_with("utility-"));
  // The id is the prefix followed by ten more characters.
  EXPECT_EQ(ids_[1].size(), std::string("utility-").size() + 10);
  EXPECT_TRUE(prompts_[1].starts_with("It is "));
  EXPECT_NE(prompts_[1].find("### 5. Open questions (both directions)"), std::string::npos);
  // The started event is sent for each attempt, the failed one included; the spawned event only
  // after the launcher returns a session.
  EXPECT_EQ(events->named("utility-cron-started").size(), 2u);
  ASSERT_EQ(events->named("utility-cron-spawned").size(), 1u);
  cron.tick(t0 + std::chrono::seconds(120 + 3599));
  EXPECT_EQ(ids_.size(), 2u);
  cron.tick(t0 + std::chrono::seconds(120 + 3600));
  EXPECT_EQ(ids_.size(), 3u);
}

TEST_F(UtilityCronTest, AnotherEditionsVaultGetsNoRun) {
  accept();
  fs::create_directories(vault() / ".coinwise");
  fs::remove_all(vault() / ".quillmere");
  utility_claude_cron::UtilityCron cron(vault(), "claude", std::make_shared<test::EventRecorder>());
  cron.tick(std::chrono::steady_clock::now());
  EXPECT_TRUE(ids_.empty());
}

}  // namespace
}  // namespace qm
