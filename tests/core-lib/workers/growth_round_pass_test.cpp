// The growth-round pass of the revenue-map editions with the agent stand-in
// in real tmux: a map whose promised steps came due gets one growth round
// told those steps, and each (file, due) pair wakes it once; the words of
// such a round; promised-steps.json; and the Strategy studio, made once
// there is a map.

#include <chrono>

#include <fmt/format.h>

#include "core-lib/workers/round_fixture.hpp"
#include "integrations/tmux.hpp"
#include "services/agents/studios.hpp"
#include "utils/file_text.hpp"
#include "workers/round_scheduler.hpp"
#include "workers/growth_round_pass.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using product_editions::Edition;

// Writes maps and their parties as notes, runs the growth-round pass on a fixed day, and checks
// which due steps reach a round's prompt and which are recorded as done with. A step is known by
// its file and due date joined with "|", and the saved set of those pairs keeps a later pass from
// waking a map for them again. Rounds run as real sessions, so the tests wait for events before
// they look. The last two tests cover the Strategy studio, which depends on the kind of vault and
// on a map being there.
class GrowthRoundPass : public test::RoundTest {
 protected:
  // Extra front matter goes in as it stands, so `front` must end in a newline or it would run into
  // the closing dashes.
  void map(const std::string& slug, const std::string& front = "") {
    write_file("vault/Notes/leadloom/maps/" + slug + "/map.md", "---\nrecord: map\nname: " + slug + "\n" + front + "---\n");
  }
  // A party whose next step is promised by `by` for the day `due`. The pass picks up "agent" steps
  // and leaves "person" steps alone. Calling this again for the same party overwrites its note,
  // which is how a due date is moved.
  void party(const std::string& map, const std::string& who, const std::string& by, const std::string& due) {
    write_file(fmt::format("vault/Notes/leadloom/maps/{}/parties/{}.md", map, who),
               fmt::format("---\nrecord: party\nwho: {0}\nkind: customer\nsector: organic\nidentity: ours\n"
                           "next_step: Follow up {0}\nnext_step_by: {1}\ndue: {2}\n---\n## Log\n",
                           who, by, due));
  }
  std::size_t spawned() const { return events_->named("dreamer-spawned").size(); }
};

TEST_F(GrowthRoundPass, TheWordsOfARoundWokenForPromisedSteps) {
  const std::string note = growth_round_pass::promised_steps_instruction({});
  // With no steps just the lead-in is left. Each step then begins with its own newline, which puts
  // a blank line between the lead-in and the list.
  EXPECT_EQ(note.size(), 266u);
  EXPECT_TRUE(note.ends_with(":\n"));
  EXPECT_EQ(growth_round_pass::promised_steps_instruction(
                {{"parties/acme.md", "Acme", "Send the quote", "2026-03-09"},
                 {"opportunities/big.md", "Big deal", "Call back", "2026-03-10"}}),
            "**You were woken because steps this map's rounds promised to do themselves have come due** "
            "(`next_step_by: agent` with a `due` date). Do each now, update its file's `next_step` and log, and tell "
            "the person what came of it on a card if you told them it would happen:\n"
            "\n- Acme (due 2026-03-09): Send the quote — `parties/acme.md`"
            "\n- Big deal (due 2026-03-10): Call back — `opportunities/big.md`");
}

TEST_F(GrowthRoundPass, PromisedStepsKeptAsOneSortedArray) {
  EXPECT_TRUE(growth_round_pass::load_promised_steps(vault()).empty());
  ASSERT_TRUE(growth_round_pass::save_promised_steps(vault(), {"b.md|2026-03-01", "a.md|2026-03-02"}));
  // The pairs are held in a std::set, so the file comes out sorted whatever order they were given
  // in.
  EXPECT_EQ(*file_text::read_all(vault() / ".quillmere/wakeups/promised-steps.json"),
            R"(["a.md|2026-03-02","b.md|2026-03-01"])");
  EXPECT_EQ(growth_round_pass::load_promised_steps(vault()),
            (std::set<std::string>{"a.md|2026-03-02", "b.md|2026-03-01"}));
  // Valid JSON of the wrong shape reads as no steps, the same as a missing file.
  write_file("vault/.quillmere/wakeups/promised-steps.json", R"({"a": 1})");
  EXPECT_TRUE(growth_round_pass::load_promised_steps(vault()).empty());
}

TEST_F(GrowthRoundPass, AMapsDuePromisedStepsWakeOneRoundOnce) {
  // The day is 10 March. Bolt is due that day and counts, later is due the day after and does not,
  // mine is the person's own step, and the paused map is passed over although zed is long due.
  const auto now = local_days{year{2026} / March / 10} + hours(12);
  map("shop");
  party("shop", "acme", "agent", "2026-03-09");
  party("shop", "bolt", "agent", "2026-03-10");
  party("shop", "later", "agent", "2026-03-11");
  party("shop", "mine", "person", "2026-03-01");
  map("paused", "paused: true\n");
  party("paused", "zed", "agent", "2026-03-01");
  // Acme is due as well but already recorded, so it must stay out of the prompt.
  ASSERT_TRUE(growth_round_pass::save_promised_steps(vault(), {"Notes/leadloom/maps/shop/parties/acme.md|2026-03-09"}));

  growth_round_pass::pass(Edition::Leadloom, vault(), "claude", *events_, now);
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  const std::string prompt = (*event_with("prompt"))["prompt"].get<std::string>();
  EXPECT_NE(prompt.find("\n- bolt (due 2026-03-10): Follow up bolt — `Notes/leadloom/maps/shop/parties/bolt.md`"), std::string::npos);
  EXPECT_EQ(prompt.find("acme (due"), std::string::npos);
  EXPECT_EQ(prompt.find("later (due"), std::string::npos);
  EXPECT_TRUE(round_sessions::running_round_session("growth-round", std::nullopt, std::string("shop")));
  // The new pair is added to the saved ones instead of replacing them, and the steps that were
  // passed over leave no trace.
  EXPECT_EQ(growth_round_pass::load_promised_steps(vault()),
            (std::set<std::string>{"Notes/leadloom/maps/shop/parties/acme.md|2026-03-09", "Notes/leadloom/maps/shop/parties/bolt.md|2026-03-10"}));
  EXPECT_EQ(spawned(), 1u);

  // The round ends; the same steps do not wake the map again, a moved due
  // date does.
  auto running = round_sessions::running_vault_sessions();
  ASSERT_TRUE(running);
  // Ends the round, because a live round would hold the map back by itself and the next check
  // would say nothing about the record.
  for (const auto& name : *running) (void)tmux::kill_session(name);
  growth_round_pass::pass(Edition::Leadloom, vault(), "claude", *events_, now);
  EXPECT_EQ(spawned(), 1u);
  // The earlier date makes a new pair, bolt.md with 2026-03-08, which is not in the record even
  // though the same file with 2026-03-10 is.
  party("shop", "bolt", "agent", "2026-03-08");
  growth_round_pass::pass(Edition::Leadloom, vault(), "claude", *events_, now);
  ASSERT_TRUE(wait_for([&] { return spawned() == 2; }, std::chrono::seconds(40)));
}

TEST_F(GrowthRoundPass, PromisedStepsWaitForTheMapsLiveRoundAndAFailedStartForAQuarterHour) {
  const std::string today = "2026-03-10";
  map("cafe");
  party("cafe", "acme", "agent", "2026-03-09");
  // Without the agent terms the start fails: nothing is recorded and the map
  // is left alone for 900 s, also once the terms are back.
  fs::remove(vault() / ".quillmere/browser-handover.json");
  // Calls the step check directly with the day as text, which leaves out the checks of edition and
  // demo household that pass() makes.
  growth_round_pass::promised_steps(vault(), "claude", *events_, today);
  // Recording the steps of a failed start would lose them, since recorded pairs do not wake a map
  // again.
  EXPECT_FALSE(fs::exists(growth_round_pass::promised_steps_path(vault())));
  write_file("vault/.quillmere/browser-handover.json", R"({"acceptedAt": "2026-01-01T00:00:00Z"})");
  growth_round_pass::promised_steps(vault(), "claude", *events_, today);
  EXPECT_TRUE(events_->named("dreamer-spawned").empty());

  // A live growth round of the map holds its promised steps back.
  map("deli");
  // A second map, because cafe is still within its waiting time and would be skipped whether or
  // not a round was running.
  party("deli", "bo", "agent", "2026-03-09");
  round_scheduler::RoundRequest request{vault(), "claude", std::nullopt, std::string("work the map"), std::nullopt,
                                     std::string("deli")};
  // Started past the growth-round pass, so this round records no promised steps and the record can
  // still be expected to be missing below.
  ASSERT_FALSE(round_scheduler::start_round("growth-round", request, *events_).is_refused());
  ASSERT_TRUE(wait_for([&] { return spawned() == 1; }, std::chrono::seconds(40)));
  growth_round_pass::promised_steps(vault(), "claude", *events_, today);
  EXPECT_EQ(spawned(), 1u);
  // Steps held back stay unrecorded, so they are still due when the live round has ended.
  EXPECT_FALSE(fs::exists(growth_round_pass::promised_steps_path(vault())));
}

// Tries the two refusals one after the other with a step that is overdue. The first pass has the
// wrong edition; the second has the right one but a vault marked as the demo household.
TEST_F(GrowthRoundPass, TheLifeArchiveAndTheDemoHouseholdWakeNoPromisedSteps) {
  const auto now = local_days{year{2026} / March / 10} + hours(12);
  map("shop");
  party("shop", "acme", "agent", "2026-03-09");
  growth_round_pass::pass(Edition::Quillmere, vault(), "claude", *events_, now);
  write_file("vault/.coinwise/demo-household", "");
  growth_round_pass::pass(Edition::Leadloom, vault(), "claude", *events_, now);
  // Looks for the started event rather than the spawned one, so even an attempt that failed would
  // show.
  EXPECT_TRUE(events_->named("dreamer-started").empty());
  EXPECT_FALSE(fs::exists(growth_round_pass::promised_steps_path(vault())));
}

TEST_F(GrowthRoundPass, TheStrategyStudioIsMadeOnceThereIsAMap) {
  // The vault's marker folder decides whether it gets the studio. Swapping .quillmere for
  // .leadloom makes this a vault that does; the last test keeps .quillmere and gets none.
  fs::remove_all(vault() / ".quillmere");
  fs::create_directories(vault() / ".leadloom");
  // A folder under maps without a map.md does not count as a map.
  fs::create_directories(vault() / "Notes/leadloom/maps/empty");
  EXPECT_FALSE(studios::ensure_strategy(vault(), "2026-03-10"));
  EXPECT_FALSE(fs::exists(vault() / "Notes/leadloom/studios/strategy"));

  map("shop");
  EXPECT_TRUE(studios::ensure_strategy(vault(), "2026-03-10"));
  const fs::path dir = vault() / "Notes/leadloom/studios/strategy";
  EXPECT_TRUE(fs::is_directory(dir / "queue"));
  EXPECT_TRUE(fs::is_directory(dir / "decisions"));
  EXPECT_TRUE(fs::is_directory(vault() / "Media/studios/strategy"));
  EXPECT_EQ(*file_text::read_all(dir / "lessons.md"),
            "# Strategy: lessons\n\nWhat the person decided and why, newest first.\n");
  // Pins the size in bytes: 21 for the heading with its blank line and 47 for the sentence.
  EXPECT_EQ(file_text::read_all(dir / "lessons.md")->size(), 68u);
  EXPECT_EQ(*file_text::read_all(dir / "log.md"), "# Strategy: log\n\n- 2026-03-10 · made by the app.\n");
  const std::string charter = *file_text::read_all(dir / "CHARTER.md");
  // The start date is the day passed in, not the clock's, so the text can be compared exactly.
  EXPECT_TRUE(charter.starts_with(
      "---\nrecord: studio\nname: strategy\nmakes: words\nbuilt_in: true\nstarted: 2026-03-10\n---\n# Strategy\n\n"
      "The person's place to talk about everything in this folder at once:"));
  EXPECT_NE(charter.find("\n\n## How it works\n- **It works when the person talks to it**"), std::string::npos);
  EXPECT_NE(charter.find("\n\n## What it reads\n- Every map's `strategy.md`"), std::string::npos);
  EXPECT_NE(charter.find("\n\n## What it does on the person's word in a talk\n- **Answer a card their way**"),
            std::string::npos);
  EXPECT_TRUE(charter.ends_with("\n\n## What it never does\n- Post, send, publish, buy or sign up for anything. Answer "
                                "or dismiss a card the person did not ask it to.\n"));
  const auto listed = studios::list_studios(vault());
  ASSERT_EQ(listed.size(), 1u);

  // Made once: the charter stays, also when the other files go.
  fs::remove(dir / "log.md");
  // Returns false because the charter is there. The missing log is not put back, and the later day
  // changes nothing.
  EXPECT_FALSE(studios::ensure_strategy(vault(), "2026-03-11"));
  EXPECT_FALSE(fs::exists(dir / "log.md"));
}

// The same map as in the test before, but in a vault that still has its .quillmere folder: having
// a map is not enough.
TEST_F(GrowthRoundPass, NoStrategyStudioInTheLifeArchive) {
  map("shop");
  EXPECT_FALSE(studios::ensure_strategy(vault(), "2026-03-10"));
  // Checks the parent folder, so not even an empty studios folder may be left behind.
  EXPECT_FALSE(fs::exists(vault() / "Notes/leadloom/studios"));
}

}  // namespace
}  // namespace qm
