/*
 * Pins two readers of a map's notes: the latest question asked of the person, with its date
 * helpers, and the growth plan with its bets. Both take an in-memory vault and return nothing when
 * the map has no matching files. check_bet judges one bet file and appends to a list of problems,
 * while growth_plan reads the baseline, strategy and bets together and adds what is still to do
 * and which reviews are due. Most checks compare whole message lists, so wording and order are
 * fixed.
 */
#include <gtest/gtest.h>

#include "decisions/revenue_map_ask.hpp"
#include "decisions/revenue_map.hpp"

namespace qm {
namespace {

using revenue_map::Problem;

// Keeps just the wording of each problem; file and line are not compared in this file's tests.
std::vector<std::string> messages(const std::vector<Problem>& problems) {
  std::vector<std::string> out;
  for (const auto& problem : problems) out.push_back(problem.message);
  return out;
}

TEST(RevenueMapAsk, LatestAskAndDates) {
  // Two entries must be passed over although their names sort as later dates: one lies in a
  // subfolder, the other is not a Markdown file. The right choice is therefore 2025-03-05.
  const revenue_map::VaultFiles files{
      {"Notes/leadloom/maps/m/asks/2025-03-01.md", "---\nstatus: done\n---\nOld"},
      {"Notes/leadloom/maps/m/asks/2025-03-05.md",
       "---\nasked_at: 2025-03-05T10:00:00Z\nstatus: \"done\"\nanswer: \"say \\\"yes\\\"\"\ncard: q-1\n---\n\nWhich "
       "price?\n## Answer\nTen\n"},
      {"Notes/leadloom/maps/m/asks/later/2025-04-01.md", "x"},
      {"Notes/leadloom/maps/m/asks/2025-05-01.txt", "x"},
  };
  const auto ask = revenue_map_ask::latest_ask(files, "m");
  ASSERT_TRUE(ask);
  EXPECT_EQ(ask->path, "Notes/leadloom/maps/m/asks/2025-03-05.md");
  EXPECT_EQ(ask->asked_at, 1741168800);
  // The question is the body up to the answer heading, with blank lines trimmed.
  EXPECT_EQ(ask->question, "Which price?");
  // The answer comes from the front matter with its escapes decoded, not from the text under the
  // answer heading.
  EXPECT_EQ(ask->answer, "say \"yes\"");
  EXPECT_TRUE(ask->done);
  EXPECT_TRUE(ask->has_card);
  // A file with no front matter and no date in its name still counts as an ask. Its body starts
  // with the answer heading, so the question is empty.
  const auto bare = revenue_map_ask::latest_ask({{"Notes/leadloom/maps/m/asks/a.md", "## Answer\nx"}}, "m");
  EXPECT_EQ(bare->question, "");
  EXPECT_FALSE(bare->done);
  EXPECT_FALSE(revenue_map_ask::latest_ask(files, "other"));
  EXPECT_FALSE(revenue_map_ask::ask_field("---\nstatus: Done\n---\n", "state"));
  // The value is returned without lowering its case.
  EXPECT_NE(revenue_map_ask::ask_field("---\nstatus: Done\n---\n", "status"), "done");

  // The fraction is dropped and the offset subtracted: 10:00 at +01:00 is 09:00 UTC, 3600 seconds
  // less than the 1741168800 above. A negative offset adds time instead, 5 hours or 18000 seconds.
  EXPECT_EQ(revenue_map_ask::parse_timestamp("2025-03-05T10:00:00.123+01:00"), 1741165200);
  EXPECT_EQ(revenue_map_ask::parse_timestamp("2025-03-05T10:00:00-05:00"), 1741168800 + 18000);
  // A time without a zone is refused rather than taken as UTC.
  EXPECT_FALSE(revenue_map_ask::parse_timestamp("2025-03-05T10:00:00"));
  EXPECT_FALSE(revenue_map_ask::parse_timestamp("2025-03-05"));
  // The year is left out only when it matches the year of the second date.
  EXPECT_EQ(revenue_map_ask::short_date("2025-03-05", "2025-06-01"), "5 Mar");
  EXPECT_EQ(revenue_map_ask::short_date("2024-12-24T10:00:00Z", "2025-06-01"), "24 Dec 2024");
  // Text that is not a real date comes back unchanged; there is no month 13.
  EXPECT_EQ(revenue_map_ask::short_date("2025-13-01", "2025-06-01"), "2025-13-01");
  EXPECT_EQ(revenue_map_ask::short_date("soon", "2025-06-01"), "soon");
  // The second date is too short to give a year, so the year is shown.
  EXPECT_EQ(revenue_map_ask::short_date("2025-03-05", "25"), "5 Mar 2025");
}

TEST(RevenueMapPlan, BetsAreChecked) {
  std::vector<Problem> problems;
  // Checking does not stop at the first fault: every missing key is named in one pass. Keys with a
  // fixed set of values list those values in the message.
  revenue_map::check_bet("bets/b.md", "b", "---\nrecord: note\n---\n", problems);
  EXPECT_EQ(messages(problems),
            (std::vector<std::string>{
                "a file in bets/ needs `record: bet`", "the bet has no `title:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `started:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `hypothesis:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `metric:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `baseline:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `effect:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `review:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `stop:` (growth-plan \xC2\xA7 Bets)",
                "the bet has no `sector:` (organic | audience | team | referrals | partner_sales | paid)",
                "the bet has no `stage:` (finds | understands | tries | first_value | pays | stays)",
                "the bet has no `status:` (live | done | stopped)",
                "the bet has no `curve:` (step | linear | exponential | s_curve)",
                "the bet has no `probability:` (0 to 1: the chance it works at all)"}));
  // check_bet appends to the list it is given, so the messages of the first call must go before
  // the second is compared.
  problems.clear();
  // The review list is accepted with brackets and with single quotes around a date. Dates need
  // two-digit months and days, so 2025-1-1 is refused.
  const auto bet = revenue_map::check_bet(
      "bets/b.md", "b",
      "---\nrecord: bet\ntitle: T\nstarted: 2025-1-1\nhypothesis: h\nmetric: m\nbaseline: b\neffect: e\n"
      "review: [2025-06-01, '2025-05-01', soon]\nstop: s\nsector: moon\nstage: tries\nstatus: done\ncurve: step\n"
      "probability: 1.5\nverdict: great\n---\n",
      problems);
  EXPECT_EQ(messages(problems),
            (std::vector<std::string>{
                "`sector: moon` is not one of organic, audience, team, referrals, partner_sales, paid",
                "`probability: 1.5` is not a number from 0 to 1", "`started: 2025-1-1` is not YYYY-MM-DD",
                "review date `soon` is not YYYY-MM-DD",
                "`verdict: great` is not one of worked, nothing, too_early, could_not_measure, learned"}));
  // The bet is returned despite its problems. Faulty text such as the date `soon` and the sector
  // `moon` is kept as written, but a probability outside 0 to 1 is left unset.
  EXPECT_EQ(bet.review, (std::vector<std::string>{"2025-06-01", "2025-05-01", "soon"}));
  EXPECT_EQ(bet.sector, "moon");
  EXPECT_FALSE(bet.probability);
}

TEST(RevenueMapPlan, GrowthPlan) {
  const std::string folder = "Notes/leadloom/maps/m/";
  revenue_map::VaultFiles files{{folder + "map.md", "---\nrecord: map\n---\n"}};
  // A map file alone is enough for a plan: all six sectors are listed, none with a standing yet.
  auto plan = revenue_map::growth_plan(files, "m", "2025-05-10");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->todo.size(), 3u);
  EXPECT_EQ(plan->sectors.size(), 6u);
  EXPECT_FALSE(plan->sectors[0].standing);
  // An empty vault has no map, hence no plan.
  EXPECT_FALSE(revenue_map::growth_plan({}, "m", "2025-05-10"));

  // The leading dot and backslash must be normalised away for this file to be found. That it was
  // found shows in the first expected problem, which complains about its record.
  files[".\\" + folder + "baseline.md"] = "---\nrecord: note\n---\n## OURS\n";
  files[folder + "research/message.md"] = "x";
  // Two good lines, then three that each fail in their own way: an unknown sector, an unknown
  // standing and a line without the separators.
  files[folder + "strategy.md"] =
      "## Sectors\n- organic \xC2\xB7 focus\n- paid \xC2\xB7 parked \xC2\xB7  no budget \xE2\x80\x94 source: said: x\n"
      "- moon \xC2\xB7 focus\n- team \xC2\xB7 maybe\n- broken\n## Other\n- audience \xC2\xB7 focus\n";
  // Holds the keys both bets share. Sector, status and review are added for each, since the to-do
  // list and the due reviews depend on them.
  const std::string bet_keys = "record: bet\ntitle: T\nstarted: 2025-01-01\nhypothesis: h\nmetric: m\nbaseline: b\n"
                               "effect: e\nstop: s\nstage: tries\ncurve: step\nprobability: 0.5\n";
  files[folder + "bets/a.md"] = "---\n" + bet_keys + "sector: organic\nstatus: live\nreview: 2025-06-01, 2025-05-01\n---\n";
  files[folder + "bets/b.md"] = "---\n" + bet_keys + "sector: audience\nstatus: done\nverdict: learned\nreview: 2025-01-01\n---\n";
  // A file in a subfolder of bets/ is ignored: it adds neither a bet nor a problem.
  files[folder + "bets/deep/c.md"] = "x";
  plan = revenue_map::growth_plan(files, "m", "2025-05-10");
  ASSERT_TRUE(plan);
  EXPECT_EQ(messages(plan->problems),
            (std::vector<std::string>{
                "baseline.md needs `record: baseline`",
                "`## Sectors`: `moon` is not a sector (organic, audience, team, referrals, partner_sales, paid)",
                "`## Sectors`: `maybe` is not focus, active or parked",
                "`## Sectors` line `broken` is not `- <sector> \xC2\xB7 focus|active|parked \xC2\xB7 <why>`"}));
  // Organic has a live bet and paid is parked, so neither is listed. Audience is, because its only
  // bet is done, and so is team, because its standing was not valid.
  EXPECT_EQ(plan->todo, (std::vector<std::string>{"bets: audience has no live bet and is not parked in strategy.md",
                                                  "bets: team has no live bet and is not parked in strategy.md",
                                                  "bets: referrals has no live bet and is not parked in strategy.md",
                                                  "bets: partner_sales has no live bet and is not parked in strategy.md"}));
  // The sectors keep the fixed order of the messages above whatever the order in the strategy
  // file, so index 0 is organic and index 5 is paid.
  EXPECT_EQ(plan->sectors[0].standing, "focus");
  EXPECT_FALSE(plan->sectors[0].why);
  EXPECT_EQ(plan->sectors[0].live, std::vector<std::string>{"a"});
  // The source after the long dash is cut off and the spaces around the reason are trimmed.
  EXPECT_EQ(plan->sectors[5].why, "no budget");
  EXPECT_EQ(plan->bets.size(), 2u);
  // Of the live bet's two dates, only 2025-05-01 has come by 2025-05-10, although it is written
  // second. The other bet's date is long past, but that bet is done.
  EXPECT_EQ(plan->reviews_due, (std::vector<revenue_map::ReviewDue>{{"a", "2025-05-01"}}));
  // The day before the earliest date, nothing is due.
  EXPECT_TRUE(revenue_map::growth_plan(files, "m", "2025-04-30")->reviews_due.empty());
}

}  // namespace
}  // namespace qm
