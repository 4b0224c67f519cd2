/*
 * Sorts question cards into lanes by studio and map, and sums up a single studio from its charter,
 * queue and last reply. The lane cases first pin the small front matter readers and the note that
 * stores a last reply. build_lanes then takes studios, marked studio keys, cards and maps, and
 * returns lanes already in display order, so the checks by index rely on the key list tested
 * before them. The summary reads raw file texts instead.
 */
#include "decisions/studio_lanes.hpp"

#include <gtest/gtest.h>

#include "decisions/studio_summary.hpp"

namespace qm::studio_lanes {
namespace {

TEST(StudioLanes, FrontMatterReaders) {
  // The closing marker is looked for only after the opening line's own line feed.
  EXPECT_FALSE(frontmatter_value("---\n---\n", "a"));
  // An empty block is not taken as front matter, so the text comes back whole.
  EXPECT_EQ(strip_frontmatter("---\n---\nbody"), "---\n---\nbody");
  // Four dashes also close the block, since a line that starts with the three is enough.
  EXPECT_EQ(frontmatter_value("---\na: 1\n----\n", "a"), "1");
  // An empty value is passed over in favour of a later line with the same key. Double quotes are
  // removed, while the single quotes in the next case stay.
  EXPECT_EQ(frontmatter_value("---\r\na: \r\na: \"two\"\r\nb: 'x'\r\n---\r\n", "a"), "two");
  EXPECT_EQ(frontmatter_value("---\r\nb: 'x'\r\n---\r\n", "b"), "'x'");
  // This function needs LF line ends, although frontmatter_value reads the same kind of block with
  // CRLF.
  EXPECT_EQ(strip_frontmatter("---\r\nb: 1\r\n---\r\nbody"), "---\r\nb: 1\r\n---\r\nbody");
  // The line feed after the closing marker stays at the front of the body.
  EXPECT_EQ(strip_frontmatter("---\nb: 1\n---\nbody"), "\nbody");
  EXPECT_FALSE(frontmatter_value("---\nB: 1\n---\n", "b"));
  EXPECT_TRUE(is_strategy(" strategy "));
  EXPECT_FALSE(is_strategy("Strategy"));
  // A hash with no words after it is no title, so the search goes on to the next line.
  EXPECT_EQ(note_title("---\na: 1\n---\n#\n# Growth studio \nx"), "Growth studio");
  EXPECT_FALSE(note_title("no heading\n## sub"));
}

TEST(StudioLanes, LastReplyNotes) {
  // The reply is folded into one line with single spaces, so reading the note back gives the
  // folded text and not the original.
  const std::string note = last_reply_note("2026-03-01T10:00:00Z", std::string("card-1"), " Sent  the\nmail. ");
  EXPECT_EQ(note, "---\nrecord: last-reply\nat: 2026-03-01T10:00:00Z\ncard: card-1\n---\nSent the mail.\n");
  EXPECT_EQ(read_last_reply(note), (LastReply{"2026-03-01T10:00:00Z", "Sent the mail.", "card-1"}));
  EXPECT_EQ(last_reply_note("t", std::nullopt, "x"), "---\nrecord: last-reply\nat: t\n---\nx\n");
  EXPECT_FALSE(read_last_reply("---\nrecord: last-reply\n---\nSent.\n"));
  // A heading is not a reply, so this body counts as empty.
  EXPECT_FALSE(read_last_reply("---\nat: t\n---\n# Heading\n\n"));
}

TEST(StudioLanes, BuildsOrderedLanes) {
  const std::vector<StudioEntry> studios{
      {"writing", "Writing", "Drafts", std::string("t1"), "Done a draft", 1, 2, 1},
      {"strategy", "Strategy", "The plan", std::nullopt, "", 0, 0, 0},
      {"outreach", "Outreach", "Mail", std::nullopt, "", 0, 0, 0},
      {"idle", "Idle", "", std::nullopt, "", 0, 0, 0},
  };
  const std::vector<MapEntry> maps{{"acme", "Acme"}, {"beta", "Beta"}, {"blank", "  "}};
  // c4 names a studio that does not exist, c6 a map with a blank name, c7 no studio and c8 an
  // unknown map. Each takes a different path through the grouping.
  const std::vector<CardEntry> cards{
      {{"c1", "a"}, std::string("outreach"), std::string("beta")},
      {{"c2", "b"}, std::string("outreach"), std::string("acme")},
      {{"c3", "c"}, std::string("strategy"), std::string("acme")},
      {{"c4", "d"}, std::string(" ghost "), std::nullopt},
      {{"c5", "e"}, std::string("writing"), std::nullopt},
      {{"c6", "f"}, std::string("writing"), std::string("blank")},
      {{"c7", "g"}, std::nullopt, std::string("acme")},
      {{"c8", "h"}, std::string("outreach"), std::string("nomap")},
  };
  const auto lanes = build_lanes(studios, {"outreach"}, cards, maps);
  std::vector<std::string> keys;
  for (const auto& lane : lanes) keys.push_back(lane.key);
  // Strategy comes first and idle last, though "Idle" would sort before "Outreach". Map lanes
  // follow their studio, ordered by map name. c7 has no studio and opens no lane.
  EXPECT_EQ(keys, (std::vector<std::string>{"strategy", "outreach", "outreach/acme", "outreach/beta", "writing",
                                            "writing/blank", "ghost", "idle"}));
  // c3 concerns the acme map, yet the strategy studio keeps its cards together and gets no map
  // lanes.
  EXPECT_EQ(lanes[0].cards, (std::vector<CardPair>{{"c3", "c"}}));
  // The map of c8 is unknown, so the card falls back to the lane of the studio itself.
  EXPECT_EQ(lanes[1].cards, (std::vector<CardPair>{{"c8", "h"}}));
  EXPECT_EQ(lanes[2].title, "Outreach \u00b7 Acme");
  EXPECT_TRUE(lanes[2].marked);
  // Labels compare by their bytes: "Writing" before "ghost".
  EXPECT_EQ(lanes[6].label, "ghost");
  EXPECT_EQ(lanes[6].active, 0);
  // Not every count goes in: the studio's 1, 2 and 1 add up to 4, but 3 are active.
  EXPECT_EQ(lanes[4].active, 3);
  EXPECT_EQ(lanes[4].reply_line, "Done a draft");
  // A blank map name adds nothing to the title, so no dot is left hanging after it.
  EXPECT_EQ(lanes[5].title, "Writing");
  EXPECT_TRUE(lanes[7].idle);
  // A studio whose cards all concern maps keeps no lane of its own.
  const auto only_maps = build_lanes({studios[2]}, {}, {cards[0], cards[1]}, maps);
  ASSERT_EQ(only_maps.size(), 2u);
  EXPECT_EQ(only_maps[0].key, "outreach/acme");
}

TEST(StudioSummary, SummarisesAStudio) {
  const auto summary = studio_summary::studio_summary(
      "outreach", "Notes/leadloom/studios/outreach",
      "---\nrecord: charter\n---\n# Outreach\n\n## Remit\nWrite to the people\non the map\nwho moved.\n\nMore.\n",
      {{"2026-03-01-a.md", "---\nstatus: open\nmap: acme\n---\n# First\n"},
       {"2026-03-03-b.md", "---\nstatus: working\n---\n"},
       {"2026-03-02-c.md", "---\nstatus: blocked\nperiod: 2026-03\n---\n"},
       {"2026-03-04-d.md", "---\nstatus: done\n---\n"},
       {"2026-02-28-e.md", "---\nstatus: wating\n---\n"},
       {"2026-02-27-f.md", "no front matter"}},
      std::string("---\nat: t\ncard: c\n---\nSent.\n"));
  EXPECT_EQ(summary.title, "Outreach");
  // Only the first paragraph under the heading is used, with its lines joined by spaces.
  EXPECT_EQ(summary.purpose, "Write to the people on the map who moved.");
  // Open is 3 because the misspelled status and the file without front matter are counted with the
  // one that is really open.
  EXPECT_EQ(std::tuple(summary.open, summary.working, summary.blocked, summary.done),
            std::tuple(3u, 1u, 1u, 1u));
  // The done card is left out, and the others run by file name from newest to oldest.
  ASSERT_EQ(summary.queue.size(), 5u);
  EXPECT_EQ(summary.queue[0].file, "queue/2026-03-03-b.md");
  EXPECT_EQ(summary.queue[0].title, "2026-03-03-b.md");
  EXPECT_EQ(summary.queue[1].period, "2026-03");
  EXPECT_EQ(summary.queue[2].title, "First");
  EXPECT_EQ(summary.queue[2].map, "acme");
  // The status is shown as written, even though it was counted as open.
  EXPECT_EQ(summary.queue[3].status, "wating");
  EXPECT_EQ(summary.queue[4].status, "open");
  // Here the card is the second field, while in studio_lanes::LastReply it is the last, so
  // positional values cannot be copied between the two.
  EXPECT_EQ(summary.last_reply, (studio_summary::LastReply{"t", "c", "Sent."}));
  EXPECT_EQ(studio_summary::studio_summary("s", "f", "no heading", {}, std::nullopt).title, "s");
}

}  // namespace
}  // namespace qm::studio_lanes
