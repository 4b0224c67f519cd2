// The life-areas edition's first cards from the dreamer loop: the set-up
// round started again until the ticked lines are set up (spaced, counted,
// ending in one card), the workstream rounds for answered cards, the
// editions and vaults that get nothing, the questions folder, the rounds'
// instructions on a fixed clock, and both kinds of round in real tmux with
// the agent stand-in.

#include <chrono>
#include <mutex>

#include "core-lib/workers/round_fixture.hpp"
#include "decisions/card_frontmatter.hpp"
#include "records/minute_time.hpp"
#include "services/life_areas/life_areas_setup.hpp"
#include "services/life_areas/help_list_setup.hpp"
#include "services/life_areas/workstream_notes.hpp"
#include "support/log_capture.hpp"
#include "utils/vault_paths.hpp"
#include "services/agents/round_start.hpp"
#include "workers/round_prompts.hpp"
#include "workers/round_scheduler.hpp"
#include "workers/first_cards_pass.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;
using round_cadence::Cadence;
using product_editions::Edition;

// Runs the first-cards pass at chosen local times, directly or through one scheduler tick, and
// checks what it leaves behind: session starts, the set-up record, question cards and log lines.
// Most tests first swap the session launcher for one that records into fake_; the last one lets
// real sessions start and waits for the prompts they receive. What one pass tells the next is kept
// in the vault, so a test moves time on by calling pass again with a later time, and starts over
// by deleting vault folders.
wakeups::LocalTime at(int y, unsigned m, unsigned d, int h, int min) {
  return local_days{year{y} / month{m} / day{d}} + hours(h) + minutes(min);
}

// A session start that only records what it was asked to start.
struct FakeLaunches {
  struct Start {
    std::string id;
    std::string prompt;
  };
  // Held by the launcher callback while it appends and by ids() while it copies, so a start made
  // on another thread cannot disturb the copy.
  std::mutex mutex;
  // In call order, refused starts included, because the callback appends before it looks at
  // failing.
  std::vector<Start> starts;
  // Starts whose id ends so fail.
  std::vector<std::string> failing;

  std::vector<std::string> ids() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& s : starts) out.push_back(s.id);
    return out;
  }
};

// Adds to RoundTest an active identity, two ready-made help lists and two ways to run the check:
// pass() calls it directly, tick() goes through the scheduler and so also tests whether the loop
// calls it for an edition.
class FirstCardsPass : public test::RoundTest {
 protected:
  void SetUp() override {
    RoundTest::SetUp();
    // The questions folder is looked up through the active identity. Without one there is no
    // folder for the cards, and questions() below spells out the same path with "me".
    ASSERT_TRUE(config_service::update_config([](AppConfig& config) -> Status {
      config.identities.push_back(Identity{"me", "Me", "2024-01-01T00:00:00Z", true, std::nullopt});
      config.active_identity_id = "me";
      return {};
    }));
  }
  void TearDown() override {
    // The installed callback captures this fixture, so it is cleared before the fixture goes away;
    // otherwise a later start would call into a destroyed object.
    round_start::set_launcher_for_tests({});
    RoundTest::TearDown();
  }

  /// Session starts go to `fake_` instead of tmux.
  void fake_sessions() {
    round_start::set_launcher_for_tests([this](const std::string&, std::string_view id, std::string_view prompt,
                                               const fs::path&) -> Result<std::string> {
      std::lock_guard lock(fake_.mutex);
      // Recorded before the failure check, so a refused start still counts as a try in the tests.
      fake_.starts.push_back({std::string(id), std::string(prompt)});
      // Matches the end of the id: "first-run" refuses "dreamer-first-run", and "--acme" refuses
      // "dreamer-workstream--acme" but lets "dreamer-workstream--beta" through.
      for (const auto& end : fake_.failing)
        if (std::string_view(id).ends_with(end)) return fail("the multiplexer refused {}", id);
      // The name handed back ends up word for word in the log lines the tests compare, so changing
      // its shape means changing those expectations too.
      return "qm-" + std::string(id) + "-v00000001-1700000000";
    });
  }

  /// A personal help list: the week ahead and one line of the person's own.
  void personal_list() {
    help_list::HelpList list;
    for (const auto& item : help_list::catalog(help_list::ListKind::Personal))
      if (item.slug == "week-ahead") list.entries.push_back({std::string(item.title), std::string(item.slug), true});
    // A line of the person's own has no slug. Its workstream is named from the title instead:
    // "Learn the cello" becomes `learn-the-cello` in the set-up record.
    list.entries.push_back({"Learn the cello", std::nullopt, true});
    // A false result means the list was written, the reverse of calls such as create_workstream,
    // where true is success.
    ASSERT_FALSE(help_list_setup::write_help_list(vault(), list));
  }
  /// A business help list that asks for the work streams.
  void business_list() {
    help_list::HelpList list;
    list.kind = help_list::ListKind::Business;
    for (const auto& item : help_list::catalog(help_list::ListKind::Business))
      if (item.slug == "biz-streams") list.entries.push_back({std::string(item.title), std::string(item.slug), true});
    // Fails here if the catalog no longer has exactly one "biz-streams" item. Otherwise the list
    // would lack that line, and the tests would fail later over a missing work-streams card.
    ASSERT_EQ(list.entries.size(), 1U);
    list.entries.push_back({"Keep the studio's books", std::nullopt, true});
    ASSERT_FALSE(help_list_setup::write_help_list(vault(), list));
  }
  void stream(const std::string& name) {
    auto made = workstream_notes::create_workstream(
        vault(), Edition::Tendwell, {name, "", "It keeps going.", "Your work streams", std::nullopt, "2026-03-01"});
    ASSERT_TRUE(made) << made.error().display();
  }

  void pass(wakeups::LocalTime now, Edition edition = Edition::Tendwell) {
    first_cards_pass::pass(edition, vault(), "claude", *events_, now);
  }
  /// One tick of a loop built for `edition`, its clock at `now`.
  void tick(wakeups::LocalTime now, Edition edition) {
    round_scheduler::LoopOptions options;
    options.vault = vault();
    options.agent_command = "claude";
    options.events = events_;
    options.edition = edition;
    options.clock = [now] {
      const auto day = floor<days>(now);
      // Splits the fixed time into its calendar day and the time since that day's midnight. The
      // written-out timestamp is left empty.
      return round_scheduler::LocalMoment{"", year_month_day{day}, (now - day).count()};
    };
    // A new state for each tick, so nothing in memory carries over: what holds a second round back
    // must come from the vault or from the running sessions.
    round_scheduler::LoopState state;
    round_scheduler::tick(options, state);
  }
  fs::path record_path() const { return vault() / "Notes/tendwell/setting-up.md"; }
  fs::path questions() const { return vault() / "Registry/me/questions"; }
  life_areas_setup::SetupRecord record() const { return life_areas_setup::read_setup_record(vault()); }

  std::vector<std::string> prompts_seen() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.contains("prompt")) out.push_back(e["prompt"]);
    return out;
  }

  FakeLaunches fake_;
};

// Runs the same timetable twice, with starts that succeed and starts that are refused, and expects
// the same counts both times: a refused start uses up a try just like one that went through.
TEST_F(FirstCardsPass, SetUpTriesAreSpacedCountedAndEndInOneCardWhetherTheyStartOrNot) {
  test::ScopedTimeZone zone("UTC");
  for (const bool starts : {true, false}) {
    SCOPED_TRACE(starts ? "rounds start" : "rounds fail to start");
    // Both runs share one vault. Without this the second would begin with three tries in the
    // record and the card already asked. The help list is written again below, after the folders
    // are gone.
    fs::remove_all(vault() / "Notes");
    fs::remove_all(vault() / "Registry");
    fs::remove_all(vault() / ".quillmere/wakeups");
    fake_.starts.clear();
    fake_.failing = starts ? std::vector<std::string>{} : std::vector<std::string>{"first-run"};
    fake_sessions();
    personal_list();
    test::LogCapture log("quillmere::workers::dreamer_cron");
    test::LogCapture setup_log("life_areas_setup");

    struct Step {
      wakeups::LocalTime now;
      std::size_t starts;
      std::uint32_t attempts;
      std::string last_round_at;
    };
    // Each row gives the totals after that pass. 09:05 is five minutes after the first try and
    // changes nothing, 09:10 is ten minutes after it and starts the second, 09:25 starts the
    // third. At 09:40 the tries are used up, so the count stays at 3 and last_round_at stays at
    // 09:25.
    const Step steps[] = {
        {at(2026, 6, 1, 9, 0), 1, 1, "2026-06-01T09:00"},
        {at(2026, 6, 1, 9, 5), 1, 1, "2026-06-01T09:00"},   // five minutes later: waits
        {at(2026, 6, 1, 9, 10), 2, 2, "2026-06-01T09:10"},  // ten minutes: the second try
        {at(2026, 6, 1, 9, 25), 3, 3, "2026-06-01T09:25"},
        {at(2026, 6, 1, 9, 40), 3, 3, "2026-06-01T09:25"},  // three tries: the card
        {at(2026, 6, 1, 10, 40), 3, 3, "2026-06-01T09:25"},
    };
    for (const auto& step : steps) {
      pass(step.now);
      EXPECT_EQ(fake_.ids().size(), step.starts) << minute_time::format(MinuteTime{step.now});
      const auto r = record();
      EXPECT_EQ(r.attempts, step.attempts) << minute_time::format(MinuteTime{step.now});
      // ASSERT rather than EXPECT, because the next line dereferences the value.
      ASSERT_TRUE(r.last_round_at);
      EXPECT_EQ(minute_time::format(*r.last_round_at), step.last_round_at);
    }
    for (const auto& id : fake_.ids()) EXPECT_EQ(id, "dreamer-first-run");
    const auto r = record();
    ASSERT_TRUE(r.gave_up_at);
    // The pass at 10:40 must not stamp this again, so the time stays that of the first pass that
    // gave up.
    EXPECT_EQ(minute_time::format(*r.gave_up_at), "2026-06-01T09:40");
    // Every ticked line is in the record, with how far it came.
    EXPECT_NE(test::read_file(record_path()).find("- [ ] Learn the cello \xE2\x80\x94 workstream `learn-the-cello`"),
              std::string::npos);

    const fs::path card = questions() / "setting-up-not-finished.md";
    ASSERT_TRUE(fs::exists(card));
    EXPECT_EQ(card_frontmatter::field(test::read_file(card), "suggested_actions"), "Try again");
    const auto count = [](const test::LogCapture& capture, std::string_view start) {
      return std::ranges::count_if(capture.lines(), [&](const std::string& l) { return l.starts_with(start); });
    };
    // Exactly one, although two passes ran after the third try. The 2 parts are the two ticked
    // lines of personal_list; recorded sessions do no work, so neither line gets ready.
    EXPECT_EQ(count(setup_log, "info Setting up: 2 part(s) not ready after 3 rounds; asked the person"), 1);
    if (starts) {
      EXPECT_EQ(count(log, "info Setting up: started the round for the first cards: Dreamer session spawned: "
                      "qm-dreamer-first-run-v00000001-1700000000"),
                3);
    } else {
      EXPECT_EQ(count(log, "warning Setting up: could not start the round: Failed to spawn dreamer session: the "
                      "multiplexer refused dreamer-first-run"),
                3);
    }
  }
}

// Each of the three refusals is tried with a help list that would otherwise start a round, and all
// share the checks at the end: no start, no event, no record, no workstream folder and no card.
TEST_F(FirstCardsPass, OtherEditionsTheDemoHouseholdAndAVaultWithoutTheAgentTermsGetNothing) {
  test::ScopedTimeZone zone("UTC");
  fake_sessions();
  personal_list();
  for (const auto edition : {Edition::Quillmere, Edition::Scribewell, Edition::Tallyhand, Edition::Coinwise,
                             Edition::Leadloom, Edition::Salesmith})
    pass(at(2026, 6, 1, 9, 0), edition);
  write_file("vault/.coinwise/demo-household", "");
  pass(at(2026, 6, 1, 9, 0));
  // Takes the demo marker away again, so that the last pass is stopped by the missing terms alone.
  fs::remove(vault() / ".coinwise/demo-household");
  fs::remove(vault() / ".quillmere/browser-handover.json");
  pass(at(2026, 6, 1, 9, 0));
  EXPECT_TRUE(fake_.ids().empty());
  EXPECT_TRUE(events_->named("dreamer-started").empty());
  // The refusal has to come before any writing; a pass that made the record first and then
  // declined to start would fail here.
  EXPECT_FALSE(fs::exists(record_path()));
  EXPECT_FALSE(fs::exists(vault() / "Notes/tendwell/workstreams"));
  EXPECT_FALSE(fs::exists(questions()));
}

TEST_F(FirstCardsPass, ThisProgramsLoopRunsNoFirstCardsCheck) {
  test::ScopedTimeZone zone("UTC");
  fake_sessions();
  personal_list();
  // Takes the edition from a default LoopOptions instead of naming one, so the test follows the
  // default that a loop gets when nobody sets it.
  tick(at(2026, 6, 1, 9, 0), round_scheduler::LoopOptions{}.edition);
  EXPECT_TRUE(fake_.ids().empty());
  EXPECT_FALSE(fs::exists(record_path()));
}

TEST_F(FirstCardsPass, EachAnsweredStreamGetsItsRoundAndAFailedStartDoesNotStopTheNext) {
  // The answers below are stamped in UTC while passes are given local time. With the zone pinned,
  // 08:20Z falls between the passes at 08:00 and 08:25.
  test::ScopedTimeZone zone("UTC");
  fake_.failing = {"--acme"};
  fake_sessions();
  business_list();
  pass(at(2026, 3, 1, 8, 0));  // sets up "biz-streams" and asks for the streams
  ASSERT_TRUE(fs::exists(questions() / "work-streams.md"));
  stream("acme");
  stream("beta");
  for (const char* name : {"acme", "beta"})
    write_file(questions() / fmt::format("keep-working-{}-202603010800.md", name),
               fmt::format("---\nslug: keep-working-{0}-202603010800\nstatus: answered\nworkstream: {0}\n"
                           "answered_at: 2026-03-01T08:20:00Z\n---\n",
                           name));
  // Drops the set-up round that the first pass started, leaving just what the pass at 08:25 asks
  // for.
  fake_.starts.clear();
  test::LogCapture log("quillmere::workers::dreamer_cron");
  pass(at(2026, 3, 1, 8, 25));

  // The set-up round may be tried again in this same pass, 25 minutes after its first start, so
  // the workstream starts are picked out by id.
  std::vector<FakeLaunches::Start> streams;
  for (const auto& start : fake_.starts)
    if (start.id.starts_with("dreamer-workstream")) streams.push_back(start);
  // Acme comes first and is refused, so beta's presence shows that the loop went on after the
  // failure.
  ASSERT_EQ(streams.size(), 2U);
  EXPECT_EQ(streams[0].id, "dreamer-workstream--acme");
  EXPECT_EQ(streams[1].id, "dreamer-workstream--beta");
  for (const auto& start : streams)
    EXPECT_NE(start.prompt.find(fmt::format("\n\n{}\n\nYour arguments file for the app's tools is `.tmp/args-{}.json`.",
                                            first_cards_pass::kAnswerNote, start.id)),
              std::string::npos);
  const auto lines = log.lines();
  EXPECT_NE(std::ranges::find(lines, "warning Work streams: could not start `acme`: Failed to spawn dreamer session: the "
                                     "multiplexer refused dreamer-workstream--acme"),
            lines.end());
  EXPECT_NE(std::ranges::find(lines, "info Work streams: started `beta` for the answer on its card: Dreamer session "
                                     "spawned: qm-dreamer-workstream--beta-v00000001-1700000000"),
            lines.end());
  // Both answers are taken: the next pass starts neither again.
  fake_.starts.clear();
  // Acme is not retried either, though its start failed: an answer counts as taken once a start
  // has been tried for it.
  pass(at(2026, 3, 1, 8, 26));
  for (const auto& id : fake_.ids()) EXPECT_FALSE(id.starts_with("dreamer-workstream")) << id;
}

TEST_F(FirstCardsPass, TheQuestionsFolderIsTheActiveIdentitysOfThisVaultOnly) {
  // A folder that exists but is not the vault, to tell "another vault" apart from "gone", which
  // does not resolve at all.
  fs::create_directories(root() / "elsewhere");
  fs::create_symlink(vault(), root() / "vault-link");
  struct Case {
    std::string name;
    std::string configured_vault;
    std::optional<std::string> identity;
    fs::path asked;
    bool found;
  };
  // Configured and asked vault are compared after links are resolved, and both must resolve. An
  // identity of blanks counts as none.
  const Case cases[] = {
      {"this vault", vault().string(), "me", vault(), true},
      {"through a link", (root() / "vault-link").string(), "me", vault(), true},
      {"another vault", (root() / "elsewhere").string(), "me", vault(), false},
      {"a configured vault that does not resolve", (root() / "gone").string(), "me", vault(), false},
      {"a vault asked that does not resolve", vault().string(), "me", root() / "gone", false},
      {"a blank identity", vault().string(), "  ", vault(), false},
      {"no identity", vault().string(), std::nullopt, vault(), false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(config_service::update_config([&](AppConfig& config) -> Status {
      config.quillmere_path = c.configured_vault;
      config.active_identity_id = c.identity;
      return {};
    }));
    const auto found = vault_paths::questions_dir_for_vault(c.asked);
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found && c.found) {
      // The result is built on the path as configured, not the resolved one: in the link case it
      // starts with vault-link.
      EXPECT_EQ(*found, fs::path(c.configured_vault) / "Registry" / "me" / "questions") << c.name;
    }
  }
}

// The instructions on a fixed clock, the vault folder written as {vault}.
TEST_F(FirstCardsPass, TheRoundsInstructionsOnAFixedClock) {
  fake_sessions();
  // Timestamp, date and seconds since midnight must describe the same moment; 9 * 3600 is 09:00.
  const round_scheduler::LocalMoment moment{"2026-03-02T09:00:00+01:00", 2026y / March / 2, 9 * 3600};
  const auto golden = [&](Cadence cadence, const round_scheduler::RoundRequest& request, const char* file) {
    std::string text = round_prompts::round_instruction(cadence, request, moment);
    // The search resumes at the replaced spot. The loop ends because "{vault}" does not contain
    // the vault's path, so each round leaves one occurrence fewer.
    for (auto at = text.find(vault().string()); at != std::string::npos; at = text.find(vault().string(), at))
      text.replace(at, vault().string().size(), "{vault}");
    EXPECT_EQ(text, test::read_file(fs::path(QM_FIXTURES_DIR) / "rounds" / file)) << text;
  };
  golden(Cadence::FirstRun, {vault(), "claude", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
         "first-cards-setup-round.txt");
  golden(Cadence::Workstream,
         {vault(), "claude", std::nullopt, std::string(first_cards_pass::kAnswerNote), std::nullopt,
          std::string("biz-streams")},
         "first-cards-work-stream-round.txt");
  // Pins the note's length in bytes, so an edit to its wording shows up here as well as in the
  // fixture file.
  EXPECT_EQ(first_cards_pass::kAnswerNote.size(), 92U);
}

// Both kinds of round from the life-areas edition's loop, with the stand-in
// in real tmux: the set-up round starts, a second is not started while it
// runs, and the answer on the work-streams card starts the streams' round
// beside it.
TEST_F(FirstCardsPass, TheLifeAreasLoopStartsTheSetUpRoundAndTheStreamsRoundInTmux) {
  test::ScopedTimeZone zone("UTC");
  business_list();
  tick(at(2026, 3, 1, 8, 0), Edition::Tendwell);
  // ASSERT, since the next line takes the first element.
  ASSERT_TRUE(wait_for([&] { return prompts_seen().size() == 1; }, seconds(40)));
  const std::string setup = prompts_seen()[0];
  EXPECT_TRUE(setup.starts_with("## First run \xE2\x80\x94 what they told you (")) << setup;
  EXPECT_NE(setup.find("\n\nYour arguments file for the app's tools is `.tmp/args-dreamer-first-run.json`."),
            std::string::npos);
  // Kept so that the end of the test can check that this very session, not a replacement, is still
  // running.
  const auto setup_round = round_sessions::running_round_session("first-run", std::nullopt, std::nullopt);
  ASSERT_TRUE(setup_round);
  EXPECT_EQ(record().attempts, 1U);
  const fs::path card = questions() / "work-streams.md";
  ASSERT_TRUE(fs::exists(card));

  // The person names their streams; eleven minutes on, the set-up round
  // still runs, so no second one starts, and the answer starts its round.
  write_file(card, "---\nslug: work-streams\nstatus: answered\nanswered_by: user\nworkstream: biz-streams\n"
                   "answered_at: 2026-03-01T08:05:00Z\nanswer: \"Acme, and the bakery\"\n---\n");
  // Eleven minutes is past the ten-minute spacing, so the running session is what holds a second
  // set-up round back, not the clock.
  tick(at(2026, 3, 1, 8, 11), Edition::Tendwell);
  ASSERT_TRUE(wait_for([&] { return prompts_seen().size() == 2; }, seconds(40)));
  const std::string streams = prompts_seen()[1];
  EXPECT_TRUE(streams.starts_with("## Workstream session (")) << streams;
  EXPECT_NE(streams.find(fmt::format(
                "\n\n{}\n\nYour arguments file for the app's tools is `.tmp/args-dreamer-workstream--biz-streams.json`.",
                first_cards_pass::kAnswerNote)),
            std::string::npos)
      << streams;
  EXPECT_TRUE(round_sessions::running_round_session("workstream", std::nullopt, std::string("biz-streams")));
  EXPECT_EQ(round_sessions::running_round_session("first-run", std::nullopt, std::nullopt), setup_round);
  // Being held back by a live round does not use up a try.
  EXPECT_EQ(record().attempts, 1U);
  // The pass writes this field into the card when it takes the answer.
  EXPECT_TRUE(card_frontmatter::field(test::read_file(card), "picked_up_at"));
  EXPECT_EQ(events_->named("dreamer-spawned").size(), 2U);
}

}  // namespace
}  // namespace qm
