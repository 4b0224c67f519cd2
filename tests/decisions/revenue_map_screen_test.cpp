/*
 * Builds small vaults of notes in memory, loads them for a chosen day and checks the resulting
 * screen: where each party is placed, what the cells count, and what the day's board lists.
 * Helpers write the party notes, log lines and map file, and load_map turns them into a summary
 * and a board. Other tests compare whole screens of fixture maps with stored output, or check
 * which keys the JSON leaves out. Because the day is an argument, one set of notes can be read at
 * several dates, and every expected day count follows from that argument.
 */
#include <gtest/gtest.h>

#include "codec/codec.hpp"
#include "decisions/revenue_map.hpp"
#include "decisions/revenue_map_json.hpp"
#include "map_fixtures.hpp"

namespace qm::revenue_map {
namespace {

constexpr std::string_view kMap = "Notes/leadloom/maps/m/map.md";

// The keys go straight before the closing dashes, so a non-empty value must end with a line break
// or it would swallow the end of the front matter.
std::string party_note(std::string_view keys, std::string_view log) {
  return "---\nrecord: party\nwho: " + std::string("x") + "\nkind: customer\nsector: organic\nidentity: ours\n" +
         std::string(keys) + "---\n## Log\n" + std::string(log);
}

// A growth map "m" whose map.md carries `map_keys` and whose parties are the
// given notes.
VaultFiles growth_map(std::vector<std::pair<std::string, std::string>> parties, std::string_view map_keys = "",
                      std::string_view map_body = "") {
  VaultFiles files;
  // As in the party notes, extra keys need their own final line break, since the closing dashes
  // follow directly.
  files[std::string(kMap)] = "---\nrecord: map\nname: M\n" + std::string(map_keys) + "---\n" + std::string(map_body);
  for (auto& [slug, note] : parties) files["Notes/leadloom/maps/m/parties/" + slug + ".md"] = std::move(note);
  return files;
}

// The escaped bytes are UTF-8 for the middle dot between fields and the long dash before the
// source.
std::string log_line(std::string_view date, std::string_view event) {
  return "- " + std::string(date) + " \xC2\xB7 " + std::string(event) + " \xE2\x80\x94 source: mail: x\n";
}

// Loads with a fourteen-day window for the board's past moves. A failed load is recorded as a test
// failure, and an empty screen is returned so that the caller can go on without reading an absent
// value.
MapScreen screen(const VaultFiles& files, std::string_view day) {
  auto loaded = load_map(growth_profile(), files, "m", day, 14);
  EXPECT_TRUE(loaded);
  return loaded ? std::move(*loaded) : MapScreen{};
}

// The result points into the screen passed in. Callers here often pass a temporary screen and so
// copy the row with const auto; keeping a reference would leave it dangling once the statement
// ends. A missing slug records a failure and yields an empty static row.
const PlacedParty& row(const MapScreen& screen, std::string_view slug) {
  for (const auto& party : screen.summary.parties)
    if (party.slug == slug) return party;
  ADD_FAILURE() << "no row " << slug;
  static const PlacedParty none;
  return none;
}

TEST(RevenueMapScreen, GoldenScreensOfTheFixtureMaps) {
  const auto growth = load_map(growth_profile(), map_fixtures::vault("growth"), "shop", "2024-03-08", 14);
  ASSERT_TRUE(growth);
  map_fixtures::expect_golden("growth.screen.json", codec::to_json(*growth, codec::JsonStyle::Pretty) + "\n");
  // The life map takes its ring names from the caller, so the list must outlive the call that
  // receives its address.
  const std::vector<std::string> names = {"Met", "Around", "Friends", "Close", "Family"};
  const auto people = load_map(life_profile(), map_fixtures::vault("people"), "life", "2024-03-01", 14, &names);
  ASSERT_TRUE(people);
  map_fixtures::expect_golden("people.screen.json", codec::to_json(*people, codec::JsonStyle::Pretty) + "\n");
  // The same notes give the same screen.
  EXPECT_EQ(codec::to_json(*growth),
            codec::to_json(*load_map(growth_profile(), map_fixtures::vault("growth"), "shop", "2024-03-08", 14)));
}

TEST(RevenueMapScreen, WhichFilesBelongToTheMap) {
  // Backslashes and a leading ./ are normalised, so the first two entries belong to the map. The
  // others under the map fail on depth, file name, letter case or extension, and who/old/y.md is
  // again one folder too deep.
  VaultFiles files{
      {"Notes\\leadloom\\maps\\m\\map.md", "---\nrecord: map\nname: Back\n---\n"},
      {"./Notes/leadloom/maps/m/parties/a.md", party_note("", "")},
      {"Notes/leadloom/maps/m/parties/deep/b.md", party_note("", "")},
      {"Notes/leadloom/maps/m/notes.md", "x"},
      {"Notes/leadloom/maps/m/MAP.md", "x"},
      {"Notes/leadloom/maps/m/parties/c.txt", "x"},
      {"Notes/leadloom/who/x.md", "---\nrecord: who\ntype: person\nname: X\n---\n"},
      {"Notes/leadloom/who/old/y.md", "x"},
  };
  const auto found = collect_map_files(growth_profile(), files, "m");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->map.path, "Notes/leadloom/maps/m/map.md");
  ASSERT_EQ(found->parties.size(), 1u);
  EXPECT_EQ(found->parties[0].path, "Notes/leadloom/maps/m/parties/a.md");
  ASSERT_EQ(found->who.size(), 1u);
  EXPECT_FALSE(found->tallies);
  // Two paths of one map file: the later in input order stands.
  files["Notes/leadloom/maps/m/map.md"] = "---\nrecord: map\nname: Front\n---\n";
  // the backslash path sorts after it, so it is the later one
  EXPECT_EQ(collect_map_files(growth_profile(), files, "m")->map.text, "---\nrecord: map\nname: Back\n---\n");
  EXPECT_FALSE(collect_map_files(growth_profile(), files, "other"));
  // The notes are good here; the month 13 alone makes the load fail.
  EXPECT_FALSE(load_map(growth_profile(), files, "m", "2024-13-01", 14));
}

TEST(RevenueMapScreen, PlacementFromTheLog) {
  // Two events of the same ring follow each other, so the test can tell the day the ring was
  // reached from the event that last confirmed it.
  const std::string climb = log_line("2024-01-05", "visited") + log_line("2024-02-01", "asked_demo") +
                            log_line("2024-02-10", "asked_price") + log_line("2024-02-11", "note");
  const auto files = growth_map({{"p", party_note("", climb)}});
  const auto march = row(screen(files, "2024-03-01"), "p");
  EXPECT_EQ(march.placement.ring, 3u);
  EXPECT_EQ(march.placement.ring_name, "Considering");
  // The latest line of the ring gives the reason, while the stay counts from the first: 1 February
  // to 1 March 2024 is 29 days, as it was a leap year. The note of 11 February is neither a reason
  // nor a touch.
  EXPECT_EQ(march.placement.because->event, "asked_price");
  EXPECT_EQ(march.placement.since, "2024-02-01");
  EXPECT_EQ(march.days_in_ring, 29);
  EXPECT_EQ(march.last_touch, "2024-02-10");
  // Lines dated after the chosen day are ignored, so on 5 February the price question hasn't
  // happened yet.
  EXPECT_EQ(row(screen(files, "2024-02-05"), "p").placement.because->event, "asked_demo");

  // A log with nothing but a note leaves the party in ring 0 with no reason, no start date and no
  // last touch.
  const auto only_note = row(screen(growth_map({{"p", party_note("", log_line("2024-01-01", "note"))}}), "2024-03-01"), "p");
  EXPECT_EQ(only_note.placement.ring, 0u);
  EXPECT_EQ(only_note.placement.ring_name, "Unaware");
  EXPECT_FALSE(only_note.placement.because);
  EXPECT_FALSE(only_note.placement.since);
  EXPECT_FALSE(only_note.last_touch);

  // A lapse sends a customer below the using ring until they use it again;
  // a placing line on the lapse's own day does not count.
  const std::string lapsed = log_line("2023-01-10", "first_use") + log_line("2023-06-01", "lapsed") +
                             log_line("2023-06-01", "onboarded") + log_line("2023-07-01", "replied");
  // First use in January no longer holds after the lapse, and the onboarding on the day of the
  // lapse is discarded. The reply of 1 July is what remains, so it sets both ring 2 and the start
  // date.
  const auto after_lapse = row(screen(growth_map({{"p", party_note("", lapsed)}}), "2024-01-01"), "p");
  EXPECT_EQ(after_lapse.placement.ring, 2u);
  EXPECT_EQ(after_lapse.placement.since, "2023-07-01");
  const auto back = row(screen(growth_map({{"p", party_note("", lapsed + log_line("2023-08-01", "first_use"))}}), "2024-01-01"), "p");
  EXPECT_EQ(back.placement.ring, 5u);

  // Returning events count within the map's window only.
  const auto returning = [](std::string_view date, std::string_view window) {
    return row(screen(growth_map({{"p", party_note("", log_line(date, "reordered"))}}, window), "2024-04-10"), "p")
        .placement.ring;
  };
  EXPECT_EQ(returning("2024-01-01", ""), 0u);   // 100 days
  // The default window includes its ninetieth day.
  EXPECT_EQ(returning("2024-01-11", ""), 6u);   // 90 days
  EXPECT_EQ(returning("2024-01-11", "returning_window_days: 30\n"), 0u);
}

TEST(RevenueMapScreen, PeopleFoldIntoTheirOrganisation) {
  auto files = growth_map(
      {{"org", "---\nrecord: party\nwho: org\nkind: customer\nsector: organic\nidentity: ours\n---\n## Log\n" +
                   log_line("2024-01-01", "visited")},
       {"pia", "---\nrecord: party\nwho: pia\nkind: customer\nsector: organic\nidentity: ours\n---\n## Log\n" +
                   log_line("2024-02-01", "signed")}},
      "team: [dana]\n");
  files["Notes/leadloom/who/org.md"] = "---\nrecord: who\ntype: organisation\nname: Org\n---\n";
  // The organisation key is what folds pia into org. Dana has two connections, only one of them
  // dated, and the map's team names dana but not erik.
  files["Notes/leadloom/who/pia.md"] =
      "---\nrecord: who\ntype: person\nname: Pia\norganisation: org\n---\n## Connections\n"
      "- erik \xC2\xB7 phone \xC2\xB7 1st \xE2\x80\x94 source: crm: c\n"
      "- dana \xC2\xB7 email \xC2\xB7 1st \xE2\x80\x94 source: crm: c\n"
      "- dana \xC2\xB7 chat \xC2\xB7 1st \xC2\xB7 since 2020-01-01 \xE2\x80\x94 source: crm: c\n";
  const auto day = screen(files, "2024-03-01");
  ASSERT_EQ(day.summary.parties.size(), 1u);
  const auto& org = day.summary.parties[0];
  EXPECT_EQ(org.slug, "org");
  EXPECT_EQ(org.members, std::vector<std::string>{"pia"});
  // The organisation's own log only has a visit, so ring 4 and the February touch both come from
  // pia's signature.
  EXPECT_EQ(org.placement.ring, 4u);
  EXPECT_EQ(org.last_touch, "2024-02-01");
  ASSERT_EQ(org.paths.size(), 2u);  // erik is not on the team
  EXPECT_EQ(org.paths[0].network, "chat");  // dated before undated
  EXPECT_EQ(org.paths[0].through, "pia");
  EXPECT_EQ(org.paths[1].network, "email");
}

TEST(RevenueMapScreen, CellsCountWhatTheSourcesSee) {
  // The first two tallies share source a and replace each other over time; source b adds to them,
  // and the one from May lies after both days under test.
  const std::string tally_40 = "- 2024-01-10 \xC2\xB7 paid \xC2\xB7 Touched \xC2\xB7 40 \xE2\x80\x94 source: stripe: a\n";
  const std::string tally_55 = "- 2024-02-01 \xC2\xB7 paid \xC2\xB7 Touched \xC2\xB7 55 \xE2\x80\x94 source: stripe: a\n";
  const std::string tally_other = "- 2024-02-01 \xC2\xB7 paid \xC2\xB7 Touched \xC2\xB7 5 \xE2\x80\x94 source: stripe: b\n";
  const std::string tally_late = "- 2024-05-01 \xC2\xB7 paid \xC2\xB7 Touched \xC2\xB7 900 \xE2\x80\x94 source: stripe: c\n";
  auto files = growth_map(
      {{"p", party_note("value: paying\namount: 1200\ncurrency: EUR\nper: year\n", log_line("2024-01-01", "replied"))},
       {"q", party_note("value: free\namount: 10\ncurrency: EUR\nper: week\n", log_line("2024-01-01", "replied"))},
       {"r", party_note("amount: 30\ncurrency: SEK\n", log_line("2024-01-01", "replied"))}},
      "", "## Sources\n- referrals: mail: inbox \xE2\x80\x94 rings 2\n");
  files["Notes/leadloom/maps/m/tallies.md"] = tally_40 + tally_55 + tally_other + tally_late;
  const auto january = screen(files, "2024-01-31");
  const auto february = screen(files, "2024-02-01");
  EXPECT_EQ(find_cell(january.summary.cells, "paid", 1)->anonymous, 40u);
  // Each source contributes its latest tally up to the day, and sources are summed: 55 replaces
  // 40, then 5 from the other source makes 60.
  EXPECT_EQ(find_cell(february.summary.cells, "paid", 1)->anonymous, 60u);
  EXPECT_EQ(find_cell(february.summary.cells, "paid", 1)->count, Count::at_least(60));
  const Cell& engaged = *find_cell(february.summary.cells, "organic", 2);
  EXPECT_EQ(engaged.parties, 3u);
  EXPECT_EQ(engaged.paying, 1u);
  EXPECT_EQ(engaged.free, 1u);
  // Amounts are brought to a month per currency: 1200 EUR a year gives 100. The free party's 10
  // EUR a week adds nothing, and the SEK amount without a period is taken as monthly.
  EXPECT_EQ(engaged.value.monthly, (std::map<std::string, double>{{"EUR", 100.0}, {"SEK", 30.0}}));
  EXPECT_EQ(engaged.by_owner, (std::map<std::string, std::uint64_t>{{"unknown", 3}}));
  // No source covers this cell, so an empty cell means unknown and not zero. The referrals source
  // below declares ring 2, which turns its empty cell into an exact zero.
  EXPECT_EQ(find_cell(february.summary.cells, "team", 3)->count, Count::unknown());
  EXPECT_EQ(find_cell(february.summary.cells, "referrals", 2)->count, Count::exact(0));
  EXPECT_EQ(february.summary.ring_totals[0], Count::unknown());
  EXPECT_EQ(february.summary.ring_totals[2], Count::at_least(3));
  EXPECT_EQ(combine_counts({}), Count::exact(0));
  EXPECT_EQ(combine_counts({Count::exact(2), Count::exact(3)}), Count::exact(5));
  // An unknown part turns a sum into a lower bound, unless the known parts add up to zero: "at
  // least 0" would say nothing, so the result stays unknown.
  EXPECT_EQ(combine_counts({Count::exact(2), Count::unknown()}), Count::at_least(2));
  EXPECT_EQ(combine_counts({Count::exact(0), Count::unknown()}), Count::unknown());
}

TEST(RevenueMapScreen, BoardOfTheDay) {
  // The names state the case each party stands for, measured on 1 March 2024. The pairs quiet30
  // and quiet31, and stuck21 and stuck22, sit on either side of a day limit. "later" has asked to
  // wait and "said-no" has declined, which keeps both off the quiet and stuck lists.
  auto files = growth_map({
      {"late", party_note("next_step: Call\ndue: 2024-02-29\n", log_line("2024-01-01", "asked"))},
      {"agent", party_note("next_step: Write\ndue: 2024-02-29\nnext_step_by: agent\n", log_line("2024-01-30", "asked"))},
      {"quiet30", party_note("", log_line("2024-01-31", "asked"))},
      {"quiet31", party_note("", log_line("2024-01-30", "asked"))},
      {"touched", party_note("", log_line("2023-01-01", "visited"))},
      {"stuck22", party_note("", log_line("2024-02-08", "signed"))},
      {"stuck21", party_note("", log_line("2024-02-09", "signed"))},
      {"started", party_note("", log_line("2023-01-01", "set_up"))},
      {"later", party_note("not_now: 2024-06-01\n", log_line("2023-01-01", "asked"))},
      {"said-no", party_note("", log_line("2023-01-01", "asked") + log_line("2023-02-01", "declined"))},
  });
  // A won opportunity should not bring its step to the board, so "Invoice" must not appear among
  // the due rows.
  files["Notes/leadloom/maps/m/opportunities/won.md"] =
      "---\nrecord: opportunity\nkind: deal\nsector: organic\nstatus: won\nnext_step: Invoice\nparties: late\n---\n";
  files["Notes/leadloom/maps/m/opportunities/open.md"] =
      "---\nrecord: opportunity\ntitle: Big deal\nkind: deal\nsector: organic\nnext_step: Quote\nparties: said-no\n"
      "---\n";
  const Board board = screen(files, "2024-03-01").board;
  std::vector<std::string> due;
  for (const auto& row : board.due) due.push_back(row.title + (row.may_contact ? "" : " (no contact)"));
  // Dated steps come before undated ones, and the two parties due on the same day follow in order
  // of name. The deal is still listed although its party declined, but it is marked as not to be
  // contacted.
  EXPECT_EQ(due, (std::vector<std::string>{"agent", "late", "Big deal (no contact)"}));
  EXPECT_TRUE(board.due[0].overdue);
  // Steps left to the agent are not counted as yours, which leaves the call to "late" and the
  // undated deal; only the call is overdue.
  EXPECT_EQ(board.yours, 2u);
  EXPECT_EQ(board.yours_late, 1u);
  std::vector<std::string> quiet;
  for (const auto& row : board.quiet) quiet.push_back(row.slug);
  // Silence must exceed 30 days, so quiet30 is left out. Higher rings come first and names settle
  // ties, which is why "agent" at 31 days precedes "late" at 60. "touched" is missing despite 425
  // days of silence.
  EXPECT_EQ(quiet, (std::vector<std::string>{"started", "agent", "late", "quiet31"}));
  std::vector<std::string> stuck;
  for (const auto& row : board.stuck) stuck.push_back(row.slug + ":" + std::to_string(*row.days));
  // A signed party becomes stuck after more than 21 days. The order is again by ring and then by
  // name, and "started" does not appear although it is just as old as "touched".
  EXPECT_EQ(stuck, (std::vector<std::string>{"stuck22:22", "agent:31", "late:60", "quiet30:30", "quiet31:31", "touched:425"}));

  // Agenda: overdue, then undated, then the parties with nothing planned.
  std::vector<std::string> agenda;
  for (const auto& action : board.by_party) agenda.push_back(action.slug);
  // Parties with nothing planned follow the same ring and name order. "said-no" ranks above them
  // because the open deal lends it a step, and "later" is left out altogether.
  EXPECT_EQ(agenda, (std::vector<std::string>{"agent", "late", "said-no", "started", "stuck21", "stuck22", "quiet30",
                                              "quiet31", "touched"}));
  EXPECT_EQ(board.by_party[2].deal, "Big deal");
  EXPECT_EQ(board.by_party[2].when, NextStepTiming::Undated);
  // Nothing moved over the window: every line is older than its first day
  // or leaves the ring as it was.
  EXPECT_EQ(board.past.from, "2024-02-16");
  std::vector<std::string> moves;
  for (const auto& move : board.past.moves)
    moves.push_back(move.slug + (move.from ? ":" + std::to_string(*move.from) : ":new") + ">" + std::to_string(move.to));
  EXPECT_EQ(moves, std::vector<std::string>{});
}

TEST(RevenueMapScreen, MovementOverTheWindow) {
  // The window opens on 16 February, so only "climber" and "newcomer" have lines inside it. The
  // lapse of "faller" is written above the earlier first use, and both lie before the window.
  const auto files = growth_map({
      {"climber", party_note("", log_line("2024-02-01", "visited") + log_line("2024-02-25", "asked"))},
      {"newcomer", party_note("", log_line("2024-02-20", "replied"))},
      {"faller", party_note("", log_line("2023-06-01", "lapsed") + log_line("2023-05-01", "first_use"))},
      {"still", party_note("", log_line("2024-01-01", "replied"))},
  });
  const auto past = screen(files, "2024-03-01").board.past;
  std::vector<std::string> moves;
  for (const auto& move : past.moves)
    moves.push_back(move.slug + (move.from ? ":" + std::to_string(*move.from) : ":new") + ">" + std::to_string(move.to));
  // A party with no line before the window has no earlier ring and is shown as new instead of as
  // rising from ring 0.
  EXPECT_EQ(moves, (std::vector<std::string>{"climber:1>3", "newcomer:new>2"}));
  EXPECT_EQ(past.flows[0].sector, "organic");
  // Arrivals and climbs are counted apart: the climber makes the one move in and the newcomer the
  // one new party.
  EXPECT_EQ(past.flows[0].moved_in, 1u);
  EXPECT_EQ(past.flows[0].new_on_map, 1u);
  EXPECT_EQ(past.flows.size(), growth_profile().sectors.size());
}

// The ring a row had before the window is its highest member's too: an
// organisation whose person signed before the window has not moved.
TEST(RevenueMapScreen, AMembersRingBeforeTheWindowIsTheRowsRing) {
  auto files = growth_map(
      {{"org", "---\nrecord: party\nwho: org\nkind: customer\nsector: organic\nidentity: ours\n---\n## Log\n" +
                   log_line("2024-01-01", "visited")},
       {"pia", "---\nrecord: party\nwho: pia\nkind: customer\nsector: organic\nidentity: ours\n---\n## Log\n" +
                   log_line("2024-02-01", "signed")},
       {"newcomer", party_note("", log_line("2024-02-20", "replied"))}});
  files["Notes/leadloom/who/org.md"] = "---\nrecord: who\ntype: organisation\nname: Org\n---\n";
  files["Notes/leadloom/who/pia.md"] = "---\nrecord: who\ntype: person\nname: Pia\norganisation: org\n---\n";
  const auto day = screen(files, "2024-03-01");
  ASSERT_EQ(day.summary.parties.size(), 2u);
  std::vector<std::string> moves;
  for (const auto& move : day.board.past.moves)
    moves.push_back(move.slug + (move.from ? ":" + std::to_string(*move.from) : ":new") + ">" + std::to_string(move.to));
  // Judged by its own visit alone, org would have stood in ring 1 before the window and been
  // listed as org:1>4.
  EXPECT_EQ(moves, std::vector<std::string>{"newcomer:new>2"});
}

TEST(RevenueMapScreen, StepsAndContact) {
  // A dated step beats an undated one even when it comes later in the list. c and d share the
  // earliest date, and the first of them is kept.
  EXPECT_EQ(earliest_step({{"a", std::nullopt, {}, {}}, {"b", "2024-05-01", {}, {}}, {"c", "2024-04-01", {}, {}},
                           {"d", "2024-04-01", {}, {}}})
                ->next_step,
            "c");
  EXPECT_FALSE(earliest_step({}));
  // With no dates at all, the first step in the list is returned.
  EXPECT_EQ(earliest_step({{"a", std::nullopt, {}, {}}, {"b", std::nullopt, {}, {}}})->next_step, "a");
}

}  // namespace
}  // namespace qm::revenue_map

namespace qm::revenue_map {
namespace {

// Which keys the map screen's records leave out when they hold nothing and
// which they write as null.
TEST(RevenueMapScreen, KeysLeftOutAndKeysWrittenAsNull) {
  const Citation cite{"mail", "x", std::nullopt};
  // Holds only a slug and a placing line, so the expected text shows the default of every other
  // key. Owner, start date, last touch and days in ring are written as null, while next_step and
  // paths don't appear at all.
  PlacedParty bare;
  bare.slug = "a";
  bare.placement.because = LogLine{"2024-01-02", "met", "hello", std::nullopt, cite, "f.md", 3};
  PlacedParty stepped = bare;
  stepped.next_step = "call";
  stepped.paths = {PathIn{"me", "linkedin", 2, "Bo", std::nullopt, cite}};
  Due due;
  due.next_step = "call";
  Due by_someone = due;
  by_someone.due = "2024-02-01";
  by_someone.next_step_by = "Bo";
  // Each pair holds the written text and the exact text expected, so the order of keys is checked
  // as well. For the party with a step, the comparison starts at days_in_ring, because everything
  // before it equals the first case.
  const std::pair<std::string, std::string> cases[] = {
      {codec::to_json(bare),
       R"({"slug":"a","name":"","kind":"","sector":"","owner":null,"value":"","placement":{"ring":0,)"
       R"("ring_name":"","because":{"date":"2024-01-02","event":"met","what":"hello","source":)"
       R"({"scheme":"mail","reference":"x","read":null},"file":"f.md","line":3},"since":null},)"
       R"("members":[],"last_touch":null,"days_in_ring":null})"},
      {codec::to_json(stepped.paths), R"([{"member":"me","network":"linkedin","degree":2,"via":"Bo",)"
                                      R"("source":{"scheme":"mail","reference":"x","read":null}}])"},
      {codec::to_json(stepped).substr(codec::to_json(stepped).find("\"days_in_ring\"")),
       R"("days_in_ring":null,"next_step":"call","paths":[{"member":"me","network":"linkedin","degree":2,)"
       R"("via":"Bo","source":{"scheme":"mail","reference":"x","read":null}}]})"},
      {codec::to_json(due), R"({"file":"","title":"","next_step":"call","due":null,"overdue":false,)"
                            R"("may_contact":true})"},
      {codec::to_json(by_someone), R"({"file":"","title":"","next_step":"call","due":"2024-02-01",)"
                                   R"("overdue":false,"may_contact":true,"next_step_by":"Bo"})"},
      {codec::to_json(Count::unknown()), R"({"state":"unknown","n":null})"},
      {codec::to_json(Count::at_least(3)), R"({"state":"at_least","n":3})"},
  };
  for (const auto& [actual, expected] : cases) EXPECT_EQ(actual, expected);

  // Day counts are signed: a screen written with a count below zero reads back.
  auto quiet = codec::from_json<Quiet>(R"({"slug":"a","name":"A","ring":2,"last_touch":null,"days":-3})");
  ASSERT_TRUE(quiet) << quiet.error().display();
  EXPECT_EQ(quiet->days, -3);
  PlacedParty moved_back = bare;
  moved_back.days_in_ring = -2;
  // Written and read back, so the sign has to survive both directions.
  auto placed = codec::from_json<PlacedParty>(codec::to_json(moved_back));
  ASSERT_TRUE(placed) << placed.error().display();
  EXPECT_EQ(placed->days_in_ring, -2);

  // The map's product stays with the drawings; a growth map has no profile.
  Summary summary;
  // Set on purpose, so that its absence from the text shows that the key is never written, not
  // that it was empty.
  summary.product = "Shop";
  const std::string text = codec::to_json(summary);
  EXPECT_EQ(text.find("product"), std::string::npos) << text;
  EXPECT_EQ(text.find("profile"), std::string::npos) << text;
  // Once filled, the profile is written as the last key, after the problems.
  summary.profile = "life";
  EXPECT_TRUE(codec::to_json(summary).ends_with(R"("problems":[],"profile":"life"})"));
}

}  // namespace
}  // namespace qm::revenue_map
