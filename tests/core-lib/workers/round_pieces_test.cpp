// The pieces a studio or workstream round adds to its instruction: which
// studio (the books hint and Strategy by edition and slug), which workstream,
// the work-stream sessions with their dates and stream list, and the week
// ahead with or without the vault's own skill.

#include "workers/round_pieces.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "workers/round_prompts.hpp"

namespace qm::round_pieces {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using product_editions::Edition;

// Checks the text added to a round's instruction by comparing fragments of the returned markdown.
// The tests build a small vault on disk, ask for a studio, work-stream or week-ahead piece, and
// look for the phrases that carry paths, dates and names. What is on disk steers the wording, so
// each test creates its folders and files before the call that should see them. Some checks go
// through `round_prompts::target_piece`, the others call the piece functions directly.
bool has(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

class RoundPieces : public test::TempEnvTest {
 protected:
  // Only builds the path. The folder exists once a test creates something in it, so the edition
  // and the streams found depend on what that test wrote.
  fs::path vault() const { return root() / "vault"; }
};

TEST_F(RoundPieces, TheStudioPieceByEditionAndSlug) {
  // The `.leadloom` folder is what turns the note paths into `Notes/leadloom/...`; the `life`
  // folder further down lacks it and gets `Notes/quillmere/...` for the same slug.
  fs::create_directories(vault() / ".leadloom");
  const std::string strategy = studio_section(vault(), "strategy");
  EXPECT_TRUE(strategy.starts_with("**You are the `strategy` studio** (`Notes/leadloom/studios/strategy/`)."));
  EXPECT_TRUE(has(strategy, "Every card you ask sets `studio: strategy`, so the person's answer comes back to you."
                            "\n\n**You are Strategy, built into the app**"));
  // An ordinary studio in this edition gets the books hint, while the built-in Strategy text
  // belongs to the `strategy` slug alone.
  const std::string memories = studio_section(vault(), "memories");
  EXPECT_TRUE(has(memories, "go in `Media/studios/memories/<brief>/`. Every card you ask sets `studio: memories` (and "
                            "`books: <the brief's map>` when it has one), so the person's answer comes back to you."));
  EXPECT_FALSE(has(memories, "You are Strategy"));

  const fs::path life = root() / "life";
  fs::create_directories(life);
  const std::string plain = studio_section(life, "memories");
  EXPECT_TRUE(plain.starts_with("**You are the `memories` studio** (`Notes/quillmere/studios/memories/`)."));
  EXPECT_FALSE(has(plain, "books:"));
}

TEST_F(RoundPieces, WorkStreamSessionsNameTheirDatesAndStreams) {
  // New Year's Day 2027 is a Friday, so its ISO week still belongs to the old year: the month
  // session must say `2027-01` and the week session `2026-W53`. Pairing the calendar year with the
  // ISO week number would give a wrong `2027-W53`.
  const auto new_year = year{2027} / January / 1;
  EXPECT_TRUE(has(*work_streams_brief(vault(), Edition::Quillmere, "biz-month-year", new_year),
                  "Today is 2027-01-01. The work\nstreams: none yet. For each one, in "
                  "`Notes/quillmere/workstreams/<name>/goals-month-year.md`"));
  const std::string month = *work_streams_brief(vault(), Edition::Quillmere, "biz-month-year", new_year);
  EXPECT_TRUE(has(month, "then `## Month 2027-01` with one to three goals"));
  EXPECT_TRUE(has(month, "`## Year 2027` with one\n  to three goals"));
  EXPECT_TRUE(has(*work_streams_brief(vault(), Edition::Quillmere, "biz-week-goals", new_year),
                  "Today is 2027-01-01, week `2026-W53`. The work\nstreams: none yet."));
  // `garden` has no charter yet, so it is neither a goals session nor a known stream and there is
  // no brief. The same name gets one below, once its charter is written.
  EXPECT_FALSE(work_streams_brief(vault(), Edition::Quillmere, "garden", new_year));

  // The stream's name comes from the folder (`garden`), its title from the charter's heading (`The
  // garden`). Both appear in the brief: the title in the opening sentence, the name in the paths.
  write_file("vault/Notes/quillmere/workstreams/garden/CHARTER.md",
             "---\narea: your-work-streams\n---\n# The garden\n\nGrow things.\n");
  const auto day = year{2026} / November / 24;
  EXPECT_TRUE(has(*work_streams_brief(vault(), Edition::Quillmere, "biz-streams", day), "Streams now: garden."));
  const std::string stream = *work_streams_brief(vault(), Edition::Quillmere, "garden", day);
  EXPECT_TRUE(stream.starts_with("**This is a work stream: The garden.** It works only"));
  EXPECT_TRUE(has(stream, "Its next steps are `Notes/quillmere/workstreams/garden/next-steps.md`, and\n"));
  EXPECT_TRUE(has(stream, "`paused: true` in `next-steps.md`'s frontmatter"));
  EXPECT_TRUE(stream.ends_with("never `goals.md` or `goals-month-year.md` (the goals sessions keep\nthem)."));

  // The launch: a workstream nobody has gets its piece alone.
  const std::string piece =
      round_prompts::target_piece(round_cadence::Cadence::Workstream, vault(), "lonely", day);
  // `lonely` has no charter, so nothing follows the workstream section; equality, not a substring
  // match, proves that no stray brief is appended.
  EXPECT_EQ(piece, workstream_section(Edition::Quillmere, "lonely"));
  EXPECT_TRUE(piece.starts_with("**You are the `lonely` workstream** (`Notes/quillmere/workstreams/lonely/`)."));
  EXPECT_TRUE(has(piece, "Working files go in `Media/workstreams/lonely/`."));
}

TEST_F(RoundPieces, TheWeekAheadFollowsTheVaultsOwnSkillWhenThereIsOne) {
  const auto day = year{2026} / November / 24;
  const std::string without =
      round_prompts::target_piece(round_cadence::Cadence::Workstream, vault(), "week-ahead", day);
  // The leading blank line matters: the week-ahead text is joined to the piece before it, and its
  // heading needs the gap to be read as a heading.
  EXPECT_TRUE(has(without, "\n\n## The week ahead: the weekly orientation\n\nYou keep the person's **one orientation "
                           "board**: `Notes/orientation-board.md`"));
  EXPECT_TRUE(has(without, "This vault has no weekly-orientation skill: sweep the person's calendar"));
  EXPECT_TRUE(has(without, "through\n  `quillmered tool week_ahead_calendar action=propose`."));
  EXPECT_TRUE(has(without, "call\n  `quillmered tool week_ahead_calendar action=approved`"));
  EXPECT_TRUE(has(without, "On *Print it*,\n  say on the card where the PDF is, to print."));
  EXPECT_TRUE(has(without, "every one with `workstream: week-ahead`"));

  // The skill file is the only thing that changes between the two calls, so the new wording must
  // come from finding it on disk at call time.
  write_file("vault/.claude/skills/weekly-orientation/SKILL.md", "skill");
  const std::string with =
      round_prompts::target_piece(round_cadence::Cadence::Workstream, vault(), "week-ahead", day);
  EXPECT_TRUE(has(with, "read `.claude/skills/weekly-orientation/SKILL.md` and "
                        "`.claude/skills/weekly-orientation/scheduled-run.md`"));
  // Called directly because the printer wording depends on the flags; the piece checked above
  // tells the person where the PDF is instead.
  EXPECT_TRUE(has(weekly_orientation_instructions(false, true, "x"), "print it on the default printer"));
}

}  // namespace
}  // namespace qm::round_pieces
