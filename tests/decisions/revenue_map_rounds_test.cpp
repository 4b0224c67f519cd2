/*
 * Exercises rules that work on already loaded maps or on raw note text: which steps the agent owes
 * on a day, which shared folders are accepted, what the front matter says about a first scan or a
 * pause, which maps a round takes, and when a shell command mentions a path. Apart from one
 * hand-built map shared through a helper, inputs are literals inside each test, so tests neither
 * share state nor depend on order. Days and times are passed in as arguments, which keeps results
 * independent of the clock.
 */
#include <gtest/gtest.h>

#include "decisions/revenue_map_home_guard.hpp"
#include "decisions/revenue_map.hpp"

namespace qm::revenue_map {
namespace {

LoadedMap map_with_steps() {
  LoadedMap map;
  const auto party = [](std::string slug, std::optional<std::string> step, std::string by, std::string due) {
    Party one;
    one.slug = slug;
    one.file = "parties/" + slug + ".md";
    one.who = slug;
    one.step = {std::move(step), std::nullopt, std::move(by), std::move(due)};
    return one;
  };
  // Each party differs in one respect: b has no step, c's step belongs to a person, d is due a day
  // later, and e is long overdue. Their order matters too, because e comes last here although it
  // has the earliest date.
  map.parties = {party("a", "Write", "agent", "2025-03-10"), party("b", std::nullopt, "agent", "2025-03-10"),
                 party("c", "Call", "person", "2025-03-01"), party("d", "Send", "agent", "2025-03-11"),
                 party("e", "Old", "agent", "2025-01-01")};
  Opportunity deal;
  deal.file = "opportunities/x.md";
  deal.title = "Deal";
  // Due the same day as party d, so a search for the next step has a tie to settle.
  deal.step = {"Quote", std::nullopt, "agent", "2025-03-11"};
  map.opportunities = {deal};
  return map;
}

TEST(RevenueMapRounds, AgentSteps) {
  const auto map = map_with_steps();
  const auto due = agent_steps_due(map, "2025-03-10");
  ASSERT_EQ(due.size(), 2u);
  EXPECT_EQ(due[0], (AgentStep{"parties/a.md", "a", "Write", "2025-03-10"}));
  EXPECT_EQ(due[1].label, "e");  // file order, not date order
  // The next step is the earliest one due strictly after the given day. Party d and the deal are
  // both due on 2025-03-11, and the party wins the tie.
  EXPECT_EQ(next_agent_step(map, "2025-03-10"), (AgentStep{"parties/d.md", "d", "Send", "2025-03-11"}));
  // A day that is no real date yields nothing rather than an error, here and for the next step.
  EXPECT_TRUE(agent_steps_due(map, "2025-13-01").empty());
  EXPECT_FALSE(next_agent_step(map, "today"));
  EXPECT_FALSE(next_agent_step(map, "2025-03-11"));
}

TEST(RevenueMapRounds, SharedFolders) {
  const SharedFolderLimits limits{"/home/ann", {"/home/ann/.ssh", "~/Private"}};
  // Refused entries are the link, the relative names, bare or relative drives, the bare root and
  // home, and a system folder that the limits don't list. The last two refusals check that ~ and
  // /home/ann are treated as the same place: each blocked folder is written one way and the entry
  // the other.
  const std::string note =
      "---\nshared: [~/Team, C:\\Work (the repo), https://drive.example/x, Notes, C:, C:relative, /, ~, /etc/x, "
      "~/.ssh/keys, /home/ann/Private/a, /srv/team/]\n---\n";
  // The remark in brackets after C:\Work is cut off, while the trailing slash of /srv/team/ stays
  // as written.
  EXPECT_EQ(shared_folders(note, limits), (std::vector<std::string>{"~/Team", "C:\\Work", "/srv/team/"}));
  EXPECT_TRUE(shared_folders("---\nshared: none\n---\n", limits).empty());
  EXPECT_TRUE(shared_folders("---\nname: x\n---\n", limits).empty());

  const VaultFiles files{
      {"Notes/leadloom/maps/beta/map.md", "---\nname: Beta\nshared: [~/Team, https://x]\n---\n"},
      {"Notes/leadloom/maps/Alpha/map.md", "---\nname: Alpha\nshared: none\n---\n"},
      {"Notes/leadloom/maps/gamma/map.md", "no front matter"},
      {"Notes/leadloom/maps/a/b/map.md", "---\nname: Deep\n---\n"},
  };
  // A map without front matter appears under its folder name, gamma. The note at a/b/map.md lies
  // one folder too deep and is left out. Links are listed here, although shared_folders drops
  // them.
  const std::string block = shared_work_block(files);
  EXPECT_TRUE(block.starts_with("**Where the team keeps its work** (`shared:` in each `map.md`):\n"
                                "- Alpha: none, so the team's work stays in the vault\n"
                                "- Beta: ~/Team, https://x\n"
                                "- gamma: not in `map.md` yet."))
      << block;
  EXPECT_TRUE(block.ends_with("leave it and write yours beside it."));
  EXPECT_EQ(block.find("Deep"), std::string::npos);
  EXPECT_EQ(shared_work_block({{"Notes/other/map.md", "x"}}), "");
}

TEST(RevenueMapRounds, FirstScanAndPause) {
  // The date is returned as written, so 2025-02-31 passes, but its shape must fit. In the last
  // case the first of two keys has a one-digit month, and the valid second key does not rescue it.
  // An indented key, a capital D, or front matter that doesn't start on the first line also gives
  // nothing.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"---\nfirst_scan: done 2025-04-02\n---\n", "2025-04-02"},
      {"---\r\nfirst_scan: 'done 2025-04-02'\r\n---\r\n", "2025-04-02"},
      {"---\nfirst_scan: \"done 2025-04-02\"\n---\n", "2025-04-02"},
      {"---\nfirst_scan: done2025-04-02\n---\n", "2025-04-02"},
      {"---\nfirst_scan: done 2025-02-31\n---\n", "2025-02-31"},
      {"---\nfirst_scan: done\n---\n", std::nullopt},
      {"---\nfirst_scan: pending\n---\n", std::nullopt},
      {"---\nfirst_scan: Done 2025-04-02\n---\n", std::nullopt},
      {"---\n  first_scan: done 2025-04-02\n---\n", std::nullopt},
      {"---\nname: x\n---\nfirst_scan: done 2025-04-02\n", std::nullopt},
      {"\n---\nfirst_scan: done 2025-04-02\n---\n", std::nullopt},
      {"---\nfirst_scan: done 2025-4-02\nfirst_scan: done 2025-04-02\n---\n", std::nullopt},
  };
  for (const auto& [note, day] : cases) EXPECT_EQ(first_scan_done(note), day) << note;
  EXPECT_TRUE(is_growth_kind("growth"));
  EXPECT_FALSE(is_growth_kind("Growth"));

  EXPECT_TRUE(map_is_paused("---\npaused: \" yes \"\n---\n"));
  EXPECT_TRUE(map_is_paused("---\npaused: true\n---\n"));
  EXPECT_FALSE(map_is_paused("---\npaused: Yes\n---\n"));
  EXPECT_FALSE(map_is_paused("---\npaused: 1\n---\n"));
  EXPECT_FALSE(map_is_paused("paused: yes\n"));
  EXPECT_EQ(paused_at("---\npaused: yes\npaused_at: 2025-01-01T10:00:00Z\n---\n"), "2025-01-01T10:00:00Z");
  EXPECT_EQ(paused_at("---\npaused: true\n---\n"), std::nullopt);
  // The time of a pause is reported only while the map is paused.
  EXPECT_EQ(paused_at("---\npaused: no\npaused_at: x\n---\n"), std::nullopt);
}

TEST(RevenueMapRounds, RoundChoice) {
  const std::int64_t now = 1'000'000;
  const auto candidate = [&](std::string slug, std::optional<std::int64_t> ago) {
    MapRoundCandidate one;
    one.slug = std::move(slug);
    if (ago) one.last_worked = now - *ago;
    return one;
  };
  // The boundary is 43200 seconds, twelve hours. A map worked on 43199 seconds ago counts as
  // recent and is picked with true; one at exactly 43200 does not.
  std::vector<MapRoundCandidate> maps = {candidate("old", std::nullopt), candidate("edge", 43200),
                                         candidate("recent", 43199), candidate("later", std::nullopt)};
  // Only one map that is not recent is picked, and it comes first with false.
  EXPECT_EQ(pick_maps_for_round(maps, 0, false, now),
            (std::vector<PickedMap>{{false, "old"}, {true, "recent"}}));
  EXPECT_EQ(pick_maps_for_round(maps, 2, false, now), (std::vector<PickedMap>{{true, "recent"}}));
  EXPECT_EQ(pick_maps_for_round(maps, 0, true, now), (std::vector<PickedMap>{{true, "recent"}}));
  // A waiting question takes "recent" out and the pause takes "old" out. Then "edge" wins over
  // "later", which was never worked on, so list order decides and not age.
  maps[2].question_waiting = 1;
  maps[0].paused = true;
  EXPECT_EQ(pick_maps_for_round(maps, 0, false, now), (std::vector<PickedMap>{{false, "edge"}}));
  EXPECT_TRUE(pick_maps_for_round({}, 0, false, now).empty());
  // A negative age puts the last work five seconds after now, which still counts as recent.
  MapRoundCandidate future = candidate("future", -5);
  EXPECT_EQ(pick_maps_for_round({future}, 2, false, now), (std::vector<PickedMap>{{true, "future"}}));
}

TEST(RevenueMapRounds, SmallDaemonRules) {
  Party party;
  const auto line = [](std::string event) {
    LogLine one;
    one.event = std::move(event);
    return one;
  };
  // Visits and opened mail leave a party untouched, and so does "Met" with a capital letter; a
  // reply ends it.
  party.log = {line("visited"), line("opened"), line("Met")};
  EXPECT_TRUE(party_untouched(party));
  party.log.push_back(line("replied"));
  EXPECT_FALSE(party_untouched(party));
  EXPECT_EQ(life_party_path("anna-b2"), "Notes/quillmere/maps/life/parties/anna-b2.md");
  EXPECT_FALSE(life_party_path("../x"));
  EXPECT_FALSE(life_party_path(".."));
  EXPECT_FALSE(life_party_path(""));
  EXPECT_FALSE(life_party_path("a\\b"));
  // A month alone becomes its first day, and the month needs two digits.
  EXPECT_EQ(date_of_text(" 2024-05 "), "2024-05-01");
  EXPECT_EQ(date_of_text("2024-5"), std::nullopt);
  EXPECT_EQ(date_of_text("2024-13"), std::nullopt);
  EXPECT_EQ(date_of_text("  "), std::nullopt);
  EXPECT_TRUE(waits_on(" shop ", std::nullopt, "shop"));
  // A second argument of nothing but spaces counts as absent.
  EXPECT_TRUE(waits_on("shop", "   ", "shop"));
  EXPECT_FALSE(waits_on("shop", "growth", "shop"));
  EXPECT_FALSE(waits_on(std::nullopt, std::nullopt, "shop"));
}

TEST(RevenueMapRounds, HomeGuardPathMentions) {
  using revenue_map_home_guard::mentions_path;
  // A hit counts only when the characters around it can't belong to a longer name, so a letter,
  // digit or hyphen beside it rules it out, including the two-byte letter ä. Wide and no-break
  // spaces do end a name, as does a wildcard. A path that begins with a slash may follow a letter
  // directly. A rejected hit doesn't end the search, as "asecret secret" shows, and an empty path
  // matches nothing.
  const std::vector<std::tuple<std::string_view, std::string_view, bool>> cases = {
      {"type \"C:/Users/ann/Private/a.txt\"", "C:/Users/ann/Private", true},
      {"cat PrivateNotes.md", "Private", false},
      {"cat x;Private", "Private", true},
      {"ls ~/secret2", "~/secret", false},
      {"ls ~/secret*", "~/secret", true},
      {"ls my-secret", "secret", false},
      {"ls (secret)", "secret", true},
      {"x/data", "/data", true},
      {"cat asecret secret", "secret", true},
      {"cat \xC3\xA4secret", "secret", false},
      {"cat secret\xC3\xA4", "secret", false},
      {"cat\xC2\xA0secret\xE3\x80\x80", "secret", true},
      {"cat secret", "", false},
      {"cat other", "secret", false},
  };
  for (const auto& [command, path, expected] : cases) EXPECT_EQ(mentions_path(command, path), expected) << command;
}

}  // namespace
}  // namespace qm::revenue_map
