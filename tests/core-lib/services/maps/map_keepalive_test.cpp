// The next growth round of a map, from its wake-ups and its plan step.

#include "services/maps/map_keepalive.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"

namespace qm::map_keepalive {
namespace {

// Checks how the next growth round of a map is chosen from two sources: its wake-ups and the next
// step of its plan. One test passes the step in directly and goes through the ways the two can
// compete; the other lets the step be worked out from party notes held in memory. Both fix the
// time zone to Stockholm, because local times and their Unix seconds are compared together. The
// helper here dereferences the parsed time unchecked, so it must be given a well-formed local
// minute.
Wakeup wakeup(std::string at, std::optional<std::string> map, std::string reason, bool automatic = false,
              std::string cadence = "growth-round") {
  Wakeup w;
  w.at = *minute_time::parse(at);
  w.map = std::move(map);
  w.reason = std::move(reason);
  w.auto_ = automatic;
  w.cadence = std::move(cadence);
  return w;
}

TEST(MapKeepalive, TheNextRoundOfAMap) {
  test::ScopedTimeZone zone("Europe/Stockholm");
  const PlanStep step{"Follow up Acme", "2026-06-10"};
  struct Case {
    std::vector<Wakeup> wakeups;
    std::optional<PlanStep> step;
    nlohmann::json next;
  };
  // A step counts as due at 07:00 local time, so a wake-up at 06:59 beats it, one at 07:01 loses,
  // and one at exactly 07:00 wins the tie. A wake-up without a map serves every map, while another
  // map's wake-up, a `daily` one and a step with an impossible date give nothing. 02:30 on
  // 2026-03-29 does not exist in Stockholm, so that entry keeps its local time and has a null
  // `at_unix`.
  const Case cases[] = {
      {{}, std::nullopt, nullptr},
      {{wakeup("2026-06-10T06:59", std::nullopt, "all maps", true)}, step,
       {{"at", "2026-06-10T06:59"}, {"at_unix", 1781067540}, {"reason", "all maps"}, {"auto", true}}},
      {{wakeup("2026-06-10T07:01", "shop", "later")}, step,
       {{"at", "2026-06-10T07:00"}, {"at_unix", 1781067600}, {"reason", "Follow up Acme"}, {"auto", false}}},
      {{wakeup("2026-06-10T07:00", "shop", "same time")}, step,
       {{"at", "2026-06-10T07:00"}, {"at_unix", 1781067600}, {"reason", "same time"}, {"auto", false}}},
      {{wakeup("2026-06-01T09:00", "other", "not ours"), wakeup("2026-06-01T09:00", "shop", "x", false, "daily")},
       PlanStep{"bad", "2026-13-40"}, nullptr},
      {{wakeup("2026-03-29T02:30", "shop", "skipped hour")}, std::nullopt,
       {{"at", "2026-03-29T02:30"}, {"at_unix", nullptr}, {"reason", "skipped hour"}, {"auto", false}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(map_entry("shop", "---\nname: Shop\n---\n", c.step, c.wakeups)["next_round"], c.next);

  // Without a `name` key the slug stands in, and `paused: yes` is read as true.
  const auto entry = map_entry("shop", "---\npaused: yes\npaused_at: 2026-06-01T10:00\n---\n", std::nullopt, {});
  EXPECT_EQ(entry["name"], "shop");
  EXPECT_EQ(entry["paused"], true);
  EXPECT_EQ(entry["paused_at"], "2026-06-01T10:00");
  EXPECT_EQ(map_entry("shop", "---\nname: Shop\n---\n", std::nullopt, {})["paused_at"], nullptr);
}

TEST(MapKeepalive, ThePlanStepComesFromTheMapNotes) {
  test::ScopedTimeZone zone("Europe/Stockholm");
  const std::string map_md = "---\nrecord: map\nname: Shop\n---\n";
  const auto party = [](std::string_view slug, std::string_view due) {
    return fmt::format("---\nrecord: party\nwho: {}\nkind: customer\nsector: organic\nidentity: ours\n"
                       "next_step: Follow up {}\nnext_step_by: agent\ndue: {}\n---\n## Log\n",
                       slug, slug, due);
  };
  revenue_map::VaultFiles files{{"Notes/leadloom/maps/shop/map.md", map_md},
                                {"Notes/leadloom/maps/shop/parties/acme.md", party("acme", "2026-06-12")},
                                {"Notes/leadloom/maps/shop/parties/bolt.md", party("bolt", "2026-06-10")},
                                {"Notes/leadloom/maps/shop/parties/past.md", party("past", "2026-06-01")}};
  // With today at 2026-06-05 the step due on 06-01 is passed over, and bolt's 06-10 comes before
  // acme's 06-12.
  const auto entry = map_entry("shop", map_md, files, "2026-06-05", {});
  EXPECT_EQ(entry["next_round"],
            (nlohmann::json{{"at", "2026-06-10T07:00"}, {"at_unix", 1781067600}, {"reason", "Follow up bolt"},
                            {"auto", false}}));
  EXPECT_EQ(entry["name"], "Shop");
  // A map that does not load has no plan step; a wake-up still shows.
  const auto wakeups = std::vector<Wakeup>{wakeup("2026-06-20T09:00", std::nullopt, "all maps")};
  EXPECT_EQ(map_entry("gone", map_md, files, "2026-06-05", wakeups)["next_round"]["reason"], "all maps");
  EXPECT_FALSE(plan_step(files, "gone", "2026-06-05"));
}

}  // namespace
}  // namespace qm::map_keepalive
