// Dreamer rounds end to end with the Claude Code stand-in in real tmux: the
// consent gate, a triggered round whose agent reads the person's note
// intact, notes typed into the live round or queued and delivered, and the
// daily round started by the clock.

#include <chrono>

#include "core-lib/integrations/agent_session_fixture.hpp"
#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "daemon_process.hpp"
#include "http_test_client.hpp"
#include "daemon/daemon_state.hpp"
#include "daemon/agent_sessions.hpp"
#include "daemon/round_trigger.hpp"
#include "decisions/card_frontmatter.hpp"
#include "integrations/note_queue.hpp"
#include "integrations/round_hold.hpp"
#include "registry/index.hpp"
#include "services/books/period_close.hpp"
#include "services/agents/round_status.hpp"
#include "registry/slot.hpp"
#include "workers/questions_watcher.hpp"
#include "integrations/session_naming.hpp"
#include "support/event_recorder.hpp"
#include "workers/round_scheduler.hpp"
#include "services/agents/round_sessions.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::AgentSessionTest;

class Rounds : public AgentSessionTest {
 protected:
  // The base goes first, as it prepares the directory that root() names; the note queue is then
  // pointed at a file there, so notes queued by one test do not reach another.
  void SetUp() override {
    AgentSessionTest::SetUp();
    note_queue::use_file_for_tests(root() / "queued-notes.json");
    state_ = DaemonState::create();
  }

  // Kept out of SetUp so that a test can trigger a round first and see the refusal; a test that
  // expects a round to start calls this before its trigger.
  void accept_terms() {
    write_file("vault/.quillmere/browser-handover.json",
               R"({"acceptedAt": "2026-01-01T00:00:00Z", "wording": 1, "product": "Quillmere"})");
  }

  // Sends the body through JSON text and the codec, as a request's body would go, before calling
  // the trigger. Fields are therefore checked under their JSON names.
  json trigger(json body) {
    auto parsed = codec::from_json<round_records::RoundTriggerBody>(body.dump());
    EXPECT_TRUE(parsed);
    return round_trigger::run_trigger(state_, *parsed);
  }

  // The texts typed into the agent after its start, oldest first. The prompt a round starts with
  // is a separate "prompt" event and is not among them.
  std::vector<std::string> submitted() const {
    std::vector<std::string> out;
    for (const auto& e : events())
      if (e.contains("submitted")) out.push_back(e["submitted"]);
    return out;
  }

  std::shared_ptr<DaemonState> state_;
};

TEST_F(Rounds, WithoutTheAcceptanceNothingStartsAndTheRefusalSaysWhy) {
  const json answer = trigger({{"cadence", "weekly"}, {"note", "Write about Lisbon."}});
  EXPECT_EQ(answer["ok"], false);
  EXPECT_EQ(answer["refused"], "consent-pending");
  EXPECT_TRUE(answer["error"].get<std::string>().starts_with("Not started: Quillmere has not been allowed"));
  auto running = round_sessions::running_vault_sessions();
  ASSERT_TRUE(running);
  EXPECT_TRUE(running->empty());
  // A refused note is dropped rather than queued, so it cannot start a round later, once the terms
  // are accepted.
  EXPECT_TRUE(note_queue::queued_notes().empty());
}

TEST_F(Rounds, ATriggeredRoundReadsTheNoteAndLaterNotesAreTypedIn) {
  accept_terms();
  // Quotes, "$(", backticks and a line break would each be changed or run if the note passed
  // through a shell unquoted; the prompt below must hold the same characters.
  const std::string note = "Write about Lisbon: the tram, \"Ana\" and $(the) `bakery`.\nSecond line.";
  const json started = trigger({{"cadence", "weekly"}, {"note", note}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["outcome"], "started");
  EXPECT_EQ(started["message"], "Started a new weekly round, with your note as its instruction.");
  EXPECT_TRUE(started["map"].is_null());

  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  const std::string prompt = (*event_with("prompt"))["prompt"];
  EXPECT_NE(prompt.find("You are running as the Quillmere *dreamer* cron (cadence: Weekly)."), std::string::npos);
  EXPECT_NE(prompt.find("## Weekly pass: the week, for its month"), std::string::npos);
  EXPECT_NE(prompt.find("`asked_by` to exactly `dreamer:weekly`"), std::string::npos);
  EXPECT_NE(prompt.find("[Note from the user] " + note + "\n\nThis run was started because the person wrote"),
            std::string::npos);
  EXPECT_NE(prompt.find("Your arguments file for the app's tools is `.tmp/args-dreamer-weekly.json`."),
            std::string::npos);

  // The two empty arguments stand for no period and no map, the form of a plain weekly round.
  const auto session = round_sessions::running_round_session("weekly", std::nullopt, std::nullopt);
  ASSERT_TRUE(session);
  // The tag in the name ties a session to its vault, which is how sessions of another vault on the
  // same machine are told apart.
  EXPECT_TRUE(session->starts_with("qm-dreamer-weekly-" + session_naming::vault_tag(vault().string()) + "-"));
  // The agent has to show its input mark before anything is typed into it, or the notes below
  // could arrive too early.
  ASSERT_TRUE(wait_for([&] { return screen(*session).find("❯") != std::string::npos; }));

  // "Weekly" finds the round started as "weekly". Without a note the trigger just names the
  // running session; with one, as in the next call, it types the note in and answers "delivered".
  const json again = trigger({{"cadence", "Weekly"}});
  EXPECT_EQ(again["outcome"], "already-running") << again.dump();
  EXPECT_EQ(again["session"], *session);

  const json delivered = trigger({{"cadence", "weekly"}, {"note", "Also the beach."}});
  EXPECT_EQ(delivered["outcome"], "delivered") << delivered.dump();
  EXPECT_EQ(delivered["message"], "Your note was typed into the running weekly round (" + *session + ").");

  // The message names neither a session nor a cadence, so it goes to the one live round, and the
  // blanks and newline around the text are trimmed off.
  auto body = codec::from_json<round_records::RoundMessageBody>(R"({"text": "  And the ferry.\n"})");
  ASSERT_TRUE(body);
  const json messaged = round_trigger::deliver_message(*body);
  EXPECT_EQ(messaged, (json{{"ok", true}, {"session", *session}}));
  // Typing into tmux and the agent's event are not immediate, so the test waits for two texts and
  // then compares the whole list, which also proves their order.
  ASSERT_TRUE(wait_for([&] { return submitted().size() >= 2; }));
  EXPECT_EQ(submitted(), (std::vector<std::string>{"[Note from the user] Also the beach.",
                                                   "[Note from the user] And the ferry."}));
}

// A close round marks its run as started once it is not refused: a refused
// trigger writes no run state, a started one writes phase "confirm", and a
// run already running is left as it is.
TEST_F(Rounds, AClosingRoundMarksItsRunStartedOnlyWhenItIsNotRefused) {
  const fs::path run = period_close::run_md_path(vault(), std::nullopt, "2026-03");
  EXPECT_EQ(trigger({{"cadence", "period-close"}, {"period", "2026-03"}})["refused"], "consent-pending");
  EXPECT_FALSE(fs::exists(run));

  accept_terms();
  // The blanks around the period are trimmed: the run is found below at the path made from
  // "2026-03".
  const json started = trigger({{"cadence", "period-close"}, {"period", " 2026-03 "}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  const auto front = period_close::read_frontmatter(run);
  EXPECT_EQ(period_close::yaml_text(front, "phase"), "confirm");
  EXPECT_EQ(period_close::yaml_text(front, "current_activity"), "Starting\u2026");
  EXPECT_EQ(period_close::yaml_text(front, "status"), "running");

  // The whole text is compared, so a second trigger that rewrote the run with the same phase but a
  // new time would still be noticed.
  const std::string before = test::read_file(run);
  EXPECT_EQ(trigger({{"cadence", "period-close"}, {"period", "2026-03"}})["outcome"], "already-running");
  EXPECT_EQ(test::read_file(run), before);
}

TEST_F(Rounds, AMessageWithoutALiveRoundIsQueuedAndStartsItsRound) {
  accept_terms();
  // Blanks and a newline trim to nothing, which is an error of its own and queues nothing.
  auto empty = codec::from_json<round_records::RoundMessageBody>(R"({"text": " \n "})");
  EXPECT_EQ(round_trigger::deliver_message(*empty)["error"], "empty message");
  // With no live round and no cadence there is no round to start for the note, so the answer is
  // "no_session". The next message names a cadence and is queued.
  auto nothing = codec::from_json<round_records::RoundMessageBody>(R"({"text": "Hello"})");
  EXPECT_EQ(round_trigger::deliver_message(*nothing)["no_session"], true);

  auto body = codec::from_json<round_records::RoundMessageBody>(R"({"text": "Look at June.", "cadence": "detective"})");
  const json queued = round_trigger::deliver_message(*body);
  EXPECT_EQ(queued["outcome"], "queued") << queued.dump();
  EXPECT_EQ(queued["cadence"], "detective");
  ASSERT_EQ(note_queue::queued_notes().size(), 1u);

  // Not due before its first try, 20 s after it was queued.
  round_trigger::deliver_queued_notes(state_, round_sessions::unix_now());
  EXPECT_EQ(note_queue::queued_notes().size(), 1u);
  // The time is an argument, so the 20 s wait is passed by adding 30 to the present instead of
  // sleeping.
  round_trigger::deliver_queued_notes(state_, round_sessions::unix_now() + 30);
  // The note leaves the queue as its round starts, and the prompt below shows that it went along
  // as the round's instruction.
  EXPECT_TRUE(note_queue::queued_notes().empty());
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  const std::string prompt = (*event_with("prompt"))["prompt"];
  EXPECT_NE(prompt.find("## Mid-week pass: what the story is missing"), std::string::npos);
  EXPECT_NE(prompt.find("[Note from the user] Look at June.\n\n"), std::string::npos);
}

// Drives the scheduler by hand: start_loop makes the state, and each tick is one pass at the
// moment the fixed clock gives, so nothing depends on the hour at which the test runs.
TEST_F(Rounds, TheClockStartsOneDailyRoundInTheDailyHourAndRemembersTheDay) {
  accept_terms();
  auto recorder = std::make_shared<test::EventRecorder>();
  (void)round_trigger::consent_refusal(vault());  // installs the daemon's wiring
  round_scheduler::LoopOptions options;
  options.vault = vault();
  options.agent_command = "claude";
  options.events = recorder;
  // Sunday 2026-03-15, 23:20 local time.
  options.clock = [] {
    round_scheduler::LocalMoment m;
    // The moment is given three times over, as text, as a date and as seconds since midnight, and
    // they have to agree: 23 * 3600 + 20 * 60 is 84000, which is 23:20.
    m.rfc3339 = "2026-03-15T23:20:00+00:00";
    m.today = std::chrono::year_month_day{std::chrono::year(2026), std::chrono::March, std::chrono::day(15)};
    m.seconds_of_day = 23 * 3600 + 20 * 60;
    return m;
  };
  auto state = round_scheduler::start_loop(options);
  round_scheduler::tick(options, state);
  ASSERT_TRUE(state.last_run);
  auto config = config_service::load_config();
  ASSERT_TRUE(config);
  // The day is kept in the config file as well as in `state`, so it is still known after a
  // restart, when `state` is made anew.
  EXPECT_EQ(config->last_claude_run_date, "2026-03-15");
  // On this Sunday the daily start is a weekly round. Sessions are looked up by "weekly", while
  // the event carries "Weekly".
  EXPECT_TRUE(round_sessions::running_round_session("weekly", std::nullopt, std::nullopt));
  const auto started = recorder->named("dreamer-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].second, (json{{"cadence", "Weekly"}}));
  EXPECT_EQ(recorder->named("dreamer-spawned").size(), 1u);

  // A restart the same day starts nothing more.
  auto restarted = round_scheduler::start_loop(options);
  // A new state with the same clock: the count of started events stays at one.
  round_scheduler::tick(options, restarted);
  EXPECT_EQ(recorder->named("dreamer-started").size(), 1u);
}

TEST_F(Rounds, SessionsAreListedReadKilledAndCompletedOnlyForThisVault) {
  const std::string session = launch("dreamer-weekly");
  ASSERT_FALSE(session.empty());
  const json listed = agent_sessions::list_sessions();
  ASSERT_EQ(listed["ok"], true) << listed.dump();
  EXPECT_EQ(listed["sessions"], json::array({session}));
  EXPECT_EQ(listed["parsed"][0]["cadence"], "weekly");
  EXPECT_TRUE(listed["parsed"][0]["map"].is_null());
  EXPECT_EQ(listed["progress"][0]["session"], session);
  EXPECT_TRUE(listed["waiting_on_system"].empty());
  // Two waits are noted, the first for a session that does not exist. The listing gives them
  // sorted by session name, so "qm-dreamer-…" comes before "qm-zz-gone" although it was added
  // second.
  tmux::wait_on_system("qm-zz-gone", "the index");
  tmux::wait_on_system(session, "the photo library's access");
  EXPECT_EQ(agent_sessions::list_sessions()["waiting_on_system"],
            json::parse(R"([[")" + session + R"(","the photo library's access"],["qm-zz-gone","the index"]])"));
  // Waits are dropped unless their session is named here, so the one for the missing session goes;
  // the empty list further down clears the rest.
  tmux::forget_waiting_except({session});
  EXPECT_EQ(agent_sessions::list_sessions()["waiting_on_system"].size(), 1u);
  tmux::forget_waiting_except({});
  const auto status = round_status::current_round_status();
  ASSERT_TRUE(status);
  EXPECT_NE(status->find("- weekly · no map or period · started "), std::string::npos) << *status;
  EXPECT_NE(status->find("(" + session + ")"), std::string::npos) << *status;

  const json pane = agent_sessions::session_pane(session);
  EXPECT_EQ(pane["ok"], true);
  EXPECT_NE(pane["pane"].get<std::string>().find("Claude Code"), std::string::npos);
  // A well-formed session name with another vault's tag: reading, killing and completing it are
  // each refused, and this vault's own session goes on running.
  const std::string foreign = "qm-dreamer-weekly-v00000000-1767225600";
  EXPECT_EQ(agent_sessions::session_pane(foreign)["ok"], false);
  EXPECT_EQ(agent_sessions::kill_session(state_, foreign)["ok"], false);
  EXPECT_EQ(agent_sessions::complete(foreign)["ok"], false);
  EXPECT_EQ(agent_sessions::complete(std::nullopt)["error"], "missing 'session'");
  EXPECT_TRUE(running(session));

  // Both cards were taken by this session, but the second already has an end time. Killing the
  // session stamps the first and leaves "earlier" on the second as it was.
  const auto card = write_file("vault/Registry/me/questions/c.md",
                               "---\nslug: c\ntaken_by_run: \"" + session + "\"\n---\nBody\n");
  const auto other = write_file("vault/Registry/me/questions/d.md",
                                "---\nslug: d\ntaken_by_run: \"" + session + "\"\nrun_ended_at: \"earlier\"\n---\n");
  EXPECT_EQ(agent_sessions::kill_session(state_, session), (json{{"ok", true}}));
  EXPECT_FALSE(running(session));
  EXPECT_TRUE(card_frontmatter::field(test::read_file(card), "run_ended_at"));
  EXPECT_EQ(card_frontmatter::field(test::read_file(other), "run_ended_at"), "earlier");

  const std::string second = launch("dreamer-monthly-2026-02");
  const json done = agent_sessions::complete(second);
  // The answer comes before the session is gone: it is marked finished at once, but its end is
  // merely scheduled, so the last check has to wait for it.
  EXPECT_EQ(done, (json{{"ok", true}, {"session", second}, {"recorded", true}, {"reap", "scheduled"}}));
  EXPECT_TRUE(tmux::session_finished(second));
  EXPECT_TRUE(wait_for([&] { return !running(second); }));
}

TEST_F(Rounds, TheRunningDaemonStartsARoundAndTypesAMessageIntoIt) {
  accept_terms();
  // Port 0 lets the system choose a free port, which daemon.port() then reports.
  test::Daemon daemon({"daemon", "--port", "0"}, {{{"QM_WATCH_INTERVAL_MS", "600000"}}, {}});
  const auto port = daemon.port();
  ASSERT_NE(port, 0) << daemon.err();
  auto post = [&](std::string target, json body) {
    return test::http_call(port, {"POST", std::move(target), {{"Content-Type", "application/json"}}, body.dump()});
  };
  const auto started = post("/dreamer/trigger", {{"cadence", "narrative"}, {"note", "Think of the garden."}});
  ASSERT_EQ(started.status, 200);
  const json answer = json::parse(started.body);
  ASSERT_EQ(answer["ok"], true) << started.body << daemon.err();
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(60)));
  EXPECT_NE((*event_with("prompt"))["prompt"].get<std::string>().find("[Note from the user] Think of the garden."),
            std::string::npos);
  ASSERT_TRUE(wait_for([&] {
    // The last argument turns exceptions off, so an answer that is not JSON comes back as
    // discarded and counts as "not yet" instead of ending the test.
    auto listed = json::parse(test::http_get(port, "/dreamer/sessions").body, nullptr, false);
    return !listed.is_discarded() && listed["sessions"].size() == 1;
  }));
  const auto session = *round_sessions::running_round_session("narrative", std::nullopt, std::nullopt);
  ASSERT_TRUE(wait_for([&] { return screen(session).find("❯") != std::string::npos; }));
  // As in the in-process test, no session is named; the wait above made sure that exactly one is
  // listed.
  const json messaged = json::parse(post("/dreamer/message", {{"text", "And the roses."}}).body);
  EXPECT_EQ(messaged, (json{{"ok", true}, {"session", session}}));
  EXPECT_TRUE(wait_for([&] { return submitted() == std::vector<std::string>{"[Note from the user] And the roses."}; }));
  daemon.signal(SIGTERM);
  EXPECT_TRUE(daemon.wait_exit());
}

TEST_F(Rounds, AMonthlyRoundWaitsForItsPhotosThenStarts) {
  accept_terms();
  // The caption feature has to be saved as on before the trigger, since the round is to wait for
  // photos that are still being described.
  auto config = config_service::load_config();
  AppFeatures features;
  features.caption_photos = true;
  config->features = features;
  ASSERT_TRUE(config_service::save_config(*config));
  const fs::path registry = vault() / "Registry";
  // The index is filled while the test owns it and then moved into the daemon state, so from
  // publish() on it is reached through the registry.
  auto index = registry::open(registry, root() / "index.sqlite");
  ASSERT_TRUE(index) << index.error().display();
  // Writes a photo's note and indexes it at once; the file alone would not put the photo in the
  // index.
  auto photo = [&](const std::string& name, const std::string& day, const std::string& status) {
    const auto note = write_file("vault/Registry/me/photos/" + name + ".md",
                                 "---\nstatus: done\ncaptured_at: '" + day + "T12:00:00Z'\nphoto_uuid: " + name +
                                     "\nvisual_status: " + status + "\n---\n");
    auto indexed = registry::upsert_item(*index, note);
    ASSERT_TRUE(indexed) << indexed.error().display();
  };
  // February has three photos, of which "a" (pending) and "c" (processing) are not described: that
  // gives left 2 of total 3. "d" is undescribed too but belongs to March and is not counted.
  photo("a", "2026-02-10", "pending");
  photo("b", "2026-02-11", "done");
  photo("c", "2026-02-12", "processing");
  photo("d", "2026-03-02", "pending");  // another month
  state_->registry->publish(std::move(*index));

  const json held = trigger({{"cadence", "monthly"}, {"period", "2026-02"}, {"after_captions", true}});
  EXPECT_EQ(held, (json{{"ok", true}, {"cadence", "monthly"}, {"period", "2026-02"}, {"outcome", "held"},
                        {"reason", "captions"}, {"left", 2}, {"total", 3},
                        {"message", "2026-02 is written once its photos are described (2 of 3 to go); it starts by "
                                    "itself."}}));
  // A held round is a record without a session; nothing runs until its photos are done.
  ASSERT_EQ(round_hold::held_rounds().size(), 1u);
  EXPECT_FALSE(round_sessions::running_round_session("monthly", "2026-02", std::nullopt));

  // Described now: the watcher's check starts the held round.
  state_->registry->with_index([&](const RegistryIndex* open) {
    // "c" is given 10 February here instead of the 12th, which is still in the month, so the count
    // for 2026-02 falls to none left.
    for (const std::string name : {"a", "c"}) {
      const auto note = write_file("vault/Registry/me/photos/" + name + ".md",
                                   "---\nstatus: done\ncaptured_at: '2026-02-10T12:00:00Z'\nphoto_uuid: " + name +
                                       "\nvisual_status: done\n---\n");
      ASSERT_TRUE(registry::upsert_item(*open, note));
    }
  });
  // Calls the watcher's check directly instead of waiting for its turn. With no photo left it
  // starts the round and removes the hold.
  questions_watcher::check_caption_waits(vault(), *state_->registry, state_->events, round_sessions::unix_now());
  EXPECT_TRUE(round_hold::held_rounds().empty());
  ASSERT_TRUE(wait_for([&] { return event_with("prompt").has_value(); }, std::chrono::seconds(40)));
  EXPECT_NE((*event_with("prompt"))["prompt"].get<std::string>().find("## A month, written as an entry: 2026-02"),
            std::string::npos);
}

TEST(AgentSessionMenus, TheQuestionAboveAMenu) {
  // The answer is the first line of the text, not the line just above the options.
  EXPECT_EQ(agent_sessions::menu_question("Do you trust this folder?\nIt holds files.\n❯ 1. Yes\n  2. No\n"),
            "Do you trust this folder?");
  EXPECT_EQ(agent_sessions::menu_question("Pick one\n1. a\n❯ 2. b\n"), "Pick one");
  // With no line above the first option there is no question, wherever the mark stands; a menu of
  // one option, below, is treated alike.
  EXPECT_EQ(agent_sessions::menu_question("1. a\n❯ 2. b\n"), std::nullopt);
  EXPECT_EQ(agent_sessions::menu_question("❯ 1. a\n"), std::nullopt);
}

}  // namespace
}  // namespace qm
