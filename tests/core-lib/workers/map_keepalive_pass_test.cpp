// The revenue maps' keep-alive with the agent stand-in in real tmux: an idle
// map that was never seen gets a growth round (one map a run), a map seen
// within 12 hours gets its next round booked for 07:00, and a map with an
// open card, a hold, a pause or a booked wake-up is left alone.

#include <chrono>

#include "core-lib/workers/round_fixture.hpp"
#include "services/maps/map_keepalive.hpp"
#include "services/agents/wakeups.hpp"
#include "workers/map_keepalive_pass.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using product_editions::Edition;

wakeups::LocalTime at(int y, unsigned m, unsigned d, int h, int min, int s) {
  return local_days{year{y} / month{m} / day{d}} + hours(h) + minutes(min) + seconds(s);
}

class MapKeepalivePass : public test::RoundTest {
 protected:
  void SetUp() override {
    RoundTest::SetUp();
    map_keepalive_pass::reset_for_tests();
  }
  void map(const std::string& slug, const std::string& front = "") {
    write_file("vault/Notes/leadloom/maps/" + slug + "/map.md", "---\nrecord: map\nname: " + slug + "\n" + front + "---\n");
  }
};

TEST_F(MapKeepalivePass, OpenCardsCountForTheMapTheyAreFiledUnder) {
  write_file("vault/Registry/me/questions/a.md", "---\nstatus: open\nbooks: \" acme \"\n---\n");
  write_file("vault/Registry/me/questions/b.md", "---\nstatus: open\nbooks: acme\nstudio: content\n---\n");
  write_file("vault/Registry/you/questions/c.md", "---\nstatus: answered\nbooks: acme\n---\n");
  write_file("vault/Registry/you/questions/d.md", "---\nstatus: open\nbooks: shop\n---\n");
  EXPECT_EQ(map_keepalive_pass::open_cards_by_map(vault()), (std::map<std::string, std::uint64_t>{{"acme", 1}, {"shop", 1}}));
}

TEST_F(MapKeepalivePass, AnIdleMapGetsARoundAndARecentlySeenOneItsNextRoundBooked) {
  const auto now = at(2026, 3, 10, 6, 59, 59);
  const std::int64_t stamp = now.time_since_epoch().count();
  for (const char* slug : {"alpha", "beta", "gamma"}) map(slug);
  map("paused", "paused: true\n");
  map("asked");
  write_file("vault/Registry/me/questions/q.md", "---\nstatus: open\nbooks: asked\n---\n");
  ASSERT_TRUE(map_keepalive::save_record(vault(), {{"gamma", stamp - 7200}}));

  map_keepalive_pass::pass(Edition::Leadloom, vault(), "claude", *events_, now);
  // gamma was seen two hours ago: its next round is booked at 07:00 today.
  const auto booked = wakeups::load_wakeups(vault());
  ASSERT_EQ(booked.size(), 1u);
  EXPECT_EQ(booked[0].map, "gamma");
  EXPECT_EQ(minute_time::format(booked[0].at), "2026-03-10T07:00");
  // alpha, the first idle map never seen, gets a round; beta waits.
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  EXPECT_NE((*event_with("prompt"))["prompt"].get<std::string>().find(
                "**You were started because this map had nothing for the person**"),
            std::string::npos);
  EXPECT_TRUE(round_sessions::running_round_session("growth-round", std::nullopt, std::string("alpha")));
  EXPECT_EQ(events_->named("dreamer-spawned").size(), 1u);
  auto record = map_keepalive::load_record(vault());
  EXPECT_EQ(record["alpha"], stamp);
  EXPECT_FALSE(record.contains("beta"));

  // Next run: alpha's round runs (ours), so beta still waits; gamma now has
  // its wake-up and is left alone.
  map_keepalive_pass::pass(Edition::Leadloom, vault(), "claude", *events_, now + minutes(1));
  EXPECT_EQ(events_->named("dreamer-spawned").size(), 1u);
  EXPECT_EQ(wakeups::load_wakeups(vault()).size(), 1u);
  EXPECT_EQ(map_keepalive::load_record(vault())["alpha"], stamp + 60);
}

TEST_F(MapKeepalivePass, NothingHappensInTheDemoHouseholdOrWithoutTheAgentTerms) {
  map("alpha");
  write_file("vault/.coinwise/demo-household", "");
  map_keepalive_pass::pass(Edition::Leadloom, vault(), "claude", *events_, at(2026, 3, 10, 12, 0, 0));
  fs::remove(vault() / ".coinwise/demo-household");
  fs::remove(vault() / ".quillmere/browser-handover.json");
  map_keepalive_pass::pass(Edition::Leadloom, vault(), "claude", *events_, at(2026, 3, 10, 12, 0, 0));
  EXPECT_TRUE(events_->named("dreamer-started").empty());
  EXPECT_FALSE(fs::exists(vault() / ".quillmere/map-keepalive.json"));
}

}  // namespace
}  // namespace qm
