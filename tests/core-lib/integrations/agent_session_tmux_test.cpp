// Rounds started in real tmux with the agent stand-ins, and the sweeper's
// passes over them on an injected clock.

#include <sys/stat.h>

#include <atomic>

#include "integrations/agent_command_line.hpp"
#include "integrations/agent_screen.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/tmux.hpp"
#include "services/books/period_close.hpp"
#include "codec/yaml.hpp"
#include "agent_session_fixture.hpp"
#include "workers/session_sweeper.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using test::AgentSessionTest;

// Masking with 0777 drops the file type bits, so directories and plain files both compare with
// ordinary permission values. The struct starts zeroed, so a path that cannot be read gives 0,
// which equals none of the modes expected below.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Matches on the reason alone: it tells that some round is held for it, not which session caused
// the hold.
bool has_round(const std::string& reason) {
  for (const auto& h : round_hold::held_rounds())
    if (h.reason == reason) return true;
  return false;
}

// The first entry with this name decides. If a session was recorded under another reason, the
// answer is false at once and later entries are not looked at.
bool completed_as(const std::string& name, const std::string& reason) {
  for (const auto& c : tmux::completed_sessions())
    if (c.session == name) return c.reason == reason;
  return false;
}

// Sets the clock and leaves the other options at their defaults. The tests pass lambdas that
// capture a local time by reference, so that variable has to be declared before the sweeper and
// outlive it.
session_sweeper::Options clocked(std::function<std::int64_t()> clock) {
  session_sweeper::Options options;
  options.clock = std::move(clock);
  return options;
}

using SessionLaunch = AgentSessionTest;

TEST_F(SessionLaunch, ARoundStartsWithItsPromptIntactAndFirstRunQuestionsAnswered) {
  // The vault's MCP servers are declined: an unattended round starts none.
  write_file("vault/.mcp.json", nlohmann::json{{"mcpServers", {{"vault-tools", {{"command", QM_DAEMON_BIN},
                                                                              {"args", {"mcp-server"}}}}}}}.dump());
  script({{"menus", {"theme", "trust", "mcp"}}, {"call_mcp", true}});
  // Holds what a shell would act on or a typed line could damage: a command substitution,
  // backticks, both kinds of quote, a backslash and newlines. The 20 KiB of filler makes it long,
  // and the last line after it shows that the tail is not cut off.
  const std::string prompt = "Look at Anna's notes: $(touch /tmp/pwned) `id` \"q\" \\ end\nline two\n" +
                             std::string(20 * 1024, 'z') + "\nlast line";
  const std::string name = launch("dreamer-weekly", prompt);
  ASSERT_FALSE(name.empty());
  // A session name is the prefix, the round, the vault's tag and a start time, joined by hyphens.
  // Only the time is left open here, because it depends on when the test runs.
  EXPECT_TRUE(name.starts_with("qm-dreamer-weekly-" + session_naming::vault_tag(vault().string()) + "-"));

  const auto start = event_with("prompt");
  ASSERT_TRUE(start);
  const std::string seen = (*start)["prompt"];
  // The launch adds its own sections behind the prompt, so only the beginning can be compared. The
  // heading directly after the text shows that nothing was lost or inserted at the seam.
  EXPECT_TRUE(seen.starts_with(prompt + "\n\n### Inspecting the vault\n"));
  const fs::path dir = root() / "tmp" / "quillmere-sessions";
  // The path the agent is told to touch and the sentinel it reports from its environment below
  // must be the same file, or a finished round would leave its marker where nobody looks.
  EXPECT_NE(seen.find("touch '" + (dir / (name + ".done")).string() + "'"), std::string::npos);
  EXPECT_EQ((*start)["permission_mode"], "auto");
  EXPECT_EQ((*start)["unattended"], "1");
  EXPECT_EQ((*start)["sentinel"], (dir / (name + ".done")).string());
  EXPECT_TRUE((*start)["settings_valid"]);
  // Had a shell expanded the prompt on its way to the agent, the substitution in it would have
  // created this file.
  EXPECT_FALSE(fs::exists("/tmp/pwned"));

  // Answers are keyed by menu, since the order of the menus does not matter here. If a menu were
  // answered twice, the later answer would win.
  std::map<std::string, std::string> answers;
  for (const auto& e : events())
    if (e.contains("menu")) answers[e["menu"]] = e["answer"];
  EXPECT_EQ(answers["theme"], "Dark mode");
  EXPECT_EQ(answers["trust"], "Yes, I trust this folder");
  EXPECT_EQ(answers["mcp"], "Continue without using this MCP server");
  EXPECT_FALSE(event_with("mcp"));

  // Prompts can quote private notes, so the folder is open to its owner only and the prompt file
  // is readable and writable by its owner alone.
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(mode_of(dir / (name + ".prompt")), 0600u);
  // The record ties the session to the agent's own transcript: its id is the file name, without
  // the extension, that the loop below searches for.
  const auto record = nlohmann::json::parse(test::read_file(dir / (name + ".transcript")));
  EXPECT_EQ(record["engine"], "claude");
  // The agent's own transcript holds the prompt as its first user line.
  bool found = false;
  // The search goes through the whole tree, so the test need not know how the agent names its
  // project folders.
  for (const auto& entry : fs::recursive_directory_iterator(home() / ".claude" / "projects"))
    if (entry.path().filename() == record["id"].get<std::string>() + ".jsonl") {
      // Each line of a .jsonl file is a JSON document of its own, so the text is cut at the first
      // newline before it is parsed.
      const auto first = nlohmann::json::parse(test::read_file(entry.path()).substr(0, test::read_file(entry.path()).find('\n')));
      EXPECT_EQ(first["message"]["content"], seen);
      found = true;
    }
  // The comparison inside the loop does not run if no file matches, so finding the transcript has
  // to be checked separately.
  EXPECT_TRUE(found);
  // The round's own server, not the one TMUX names.
  EXPECT_TRUE(fs::exists(root() / "tmux" / fmt::format("tmux-{}", ::getuid()) / "quillmere"));
}

TEST_F(SessionLaunch, ThePersonsOwnSessionReachesTheVaultsMcpServer) {
  // A server the person added to the vault (the app's own entry is tidied
  // away when a session is prepared).
  write_file("vault/.mcp.json", nlohmann::json{{"mcpServers", {{"vault-tools", {{"command", QM_DAEMON_BIN},
                                                                              {"args", {"mcp-server"}}}}}}}.dump());
  script({{"call_mcp", true}});
  // The vault has the same server entry as in the round above, but a session opened for the person
  // must let the agent connect to it.
  auto name = agent_launch::start_interactive_session(std::nullopt, vault(), quick_watch());
  ASSERT_TRUE(name) << name.error().display();
  // The event comes only after the daemon program has been started as a server and has replied,
  // hence the explicit limit of 40 seconds. On failure the events seen so far are printed.
  ASSERT_TRUE(wait_for([&] { return event_with("mcp").has_value(); }, std::chrono::seconds(40)))
      << nlohmann::json(events()).dump();
  const auto listed = *event_with("mcp");
  EXPECT_EQ(listed["mcp"], "vault-tools");
  // Has to stop the test: reading a missing key from a const JSON object is undefined behaviour.
  ASSERT_TRUE(listed.contains("tools")) << listed.dump();
  const auto tools = listed["tools"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(tools.begin(), tools.end(), "get_stats"), tools.end()) << listed.dump();
}

TEST_F(SessionLaunch, TypingArrivesAndOtherVaultsAreRefused) {
  const std::string name = launch("troubleshoot");
  ASSERT_FALSE(name.empty());
  const auto start = event_with("prompt");
  ASSERT_TRUE(start);
  // This session is not a round, so the variable that is "1" for rounds arrives empty.
  EXPECT_EQ((*start)["unattended"], "");
  // The quotes show that the text is typed as it stands and not taken apart by a shell or by tmux.
  ASSERT_TRUE(tmux::send_text(name, "hello 'there'"));
  EXPECT_TRUE(wait_for([&] {
    auto e = event_with("submitted");
    return e && (*e)["submitted"] == "hello 'there'";
  }));
  EXPECT_TRUE(tmux::capture_pane(name));
  // A well-formed name that carries another vault's tag. Reading its screen and ending it must
  // both be refused on the name, whether or not such a session exists.
  const std::string foreign = "qm-dreamer-weekly-v00000000-1767225600";
  auto refused = tmux::capture_pane(foreign);
  ASSERT_FALSE(refused);
  // The count in the message covers the one session launched above, so starting another one in
  // this test would change the expected text.
  EXPECT_EQ(refused.error().message(), "session " + foreign + " is not one of this vault's (1 running)");
  EXPECT_FALSE(tmux::kill_session(foreign));
  // tmux separates session and window with a colon in its targets, so a name containing one could
  // not be addressed reliably.
  EXPECT_FALSE(agent_launch::launch_session(std::nullopt, "a:b", "", vault(), quick_watch()));
}

TEST_F(SessionLaunch, AnUnfinishedClaudeFirstRunRefusesTheRound) {
  fs::remove(home() / ".claude.json");
  auto refused = agent_launch::launch_session(std::nullopt, "dreamer-weekly", "p", vault(), quick_watch());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "Claude Code has not finished its own first-run setup (it has never been run on this Mac). A session "
            "started now would stop on its theme picker inside tmux, invisibly. Open Terminal, run `claude` once, "
            "and answer its questions.");
}

TEST_F(SessionLaunch, TheUnattendedHookRecordsNothingYetAndRefuses) {
  // The stand-in runs the hook of the settings a round gets, with the daemon
  // program as the recorder.
  script({{"ask_permission", {{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build"}}}}}});
  // The first argument is the settings text to build on, empty here; the second is the program
  // that the hook runs before it prints its refusal.
  const std::string settings = agent_command_line::unattended_settings("", std::string(QM_DAEMON_BIN));
  auto out = process::run(std::string(QM_AGENT_STANDIN_DIR) + "/claude", {"--settings", settings, "-p", "x"});
  ASSERT_TRUE(out);
  // Print mode does not ask; run the interactive agent in a session instead.
  auto program = tmux::multiplexer_program();
  ASSERT_TRUE(program);
  // The session is built step by step instead of through launch, so that the agent gets exactly
  // the settings made above.
  const std::string name = session_naming::session_name("dreamer-weekly", vault().string(), unix_now());
  ASSERT_TRUE(tmux::create_session(*program, name, vault()));
  // A shell in the pane reads this line. The settings are JSON full of double quotes, so they must
  // be quoted to arrive as one argument.
  const std::string line = agent_command_line::quote(std::string(QM_AGENT_STANDIN_DIR) + "/claude") +
                           " --settings " + agent_command_line::quote(settings) + " 'go'";
  ASSERT_TRUE(agent_launch::send_command_line(*program, name, line, agent_launch::McpQuestion::Decline,
                                              quick_watch()));
  ASSERT_TRUE(wait_for([&] { return event_with("hook").has_value(); }));
  const auto hook = event_with("hook");
  EXPECT_EQ((*hook)["hook"], "deny");
}

using Sweeper = AgentSessionTest;

TEST_F(Sweeper, ReapsARoundThatCreatedItsMarker) {
  script({{"finish", true}});
  const std::string name = launch("dreamer-weekly");
  ASSERT_FALSE(name.empty());
  const auto marker = tmux::completion_marker_path(name);
  // Sweeping before the marker exists would find a round still at work. The path is checked first
  // because the lambda dereferences it.
  ASSERT_TRUE(marker && wait_for([&] { return fs::exists(*marker); }));
  session_sweeper::SessionSweeper sweeper;
  sweeper.sweep();
  // One sweep does the whole job: it ends the session, removes the marker and records the reason.
  EXPECT_FALSE(running(name));
  EXPECT_FALSE(fs::exists(*marker));
  EXPECT_TRUE(completed_as(name, "sentinel"));
  EXPECT_TRUE(sweeper.sweep_completed());
}

TEST_F(Sweeper, EndsASignedOutRoundAndHoldsIt) {
  script({{"state", "signed_out"}});
  const std::string name = launch("dreamer-weekly");
  // The sweeper judges by what the pane shows at that moment, so the message must be on screen
  // before the single sweep below.
  ASSERT_TRUE(wait_for([&] { return screen(name).find("Not logged in") != std::string::npos; }));
  session_sweeper::SessionSweeper sweeper;
  sweeper.sweep();
  EXPECT_FALSE(running(name));
  EXPECT_EQ(sweeper.signed_out_sessions(), std::vector<std::string>{name});
  EXPECT_TRUE(completed_as(name, "signed-out"));
  // Stops the test when nothing is held, since front() on an empty list is undefined. The hold
  // spells its reason with an underscore, the completion record with a hyphen.
  ASSERT_TRUE(has_round("signed_out"));
  EXPECT_EQ(round_hold::held_rounds().front().line, "Not logged in · Please run /login");
}

TEST_F(Sweeper, EndsABareShellAndSparesOtherVaults) {
  auto program = tmux::multiplexer_program();
  ASSERT_TRUE(program);
  const std::int64_t now = unix_now();
  // Both names have the same round and start time and differ only in the vault tag, so nothing
  // else can explain why one is ended and the other spared.
  const std::string ours = session_naming::session_name("dreamer-weekly", vault().string(), now);
  const std::string theirs = session_naming::session_name("dreamer-weekly", "/other/vault", now);
  ASSERT_TRUE(tmux::create_session(*program, ours, vault()));
  // Another vault's session (created past this vault's checks).
  ASSERT_TRUE(tmux::run(*program, {"new-session", "-d", "-s", theirs, "-c", vault().string()}));
  // A pane that shows only a shell may still be starting its agent. At 60 seconds of age it is
  // left alone, at 100 it counts as not started.
  session_sweeper::SessionSweeper young(clocked([&] { return now + 60; }));
  young.sweep();
  EXPECT_TRUE(running(ours));
  session_sweeper::SessionSweeper sweeper(clocked([&] { return now + 100; }));
  sweeper.sweep();
  EXPECT_FALSE(running(ours));
  EXPECT_TRUE(running(theirs));
  EXPECT_TRUE(completed_as(ours, "did-not-start"));
  EXPECT_TRUE(has_round("did_not_start"));
}

// A close round's session that ends while its run still says running is
// recorded on the run.
TEST_F(Sweeper, AClosingRoundThatEndsIsRecordedOnItsRunningRun) {
  auto program = tmux::multiplexer_program();
  ASSERT_TRUE(program);
  // The run must say running and its period must match the one in the session name below, because
  // that is how the ended session is connected to it.
  period_close::RunHeaderUpdate header;
  header.status = "running";
  ASSERT_TRUE(period_close::write_run_state(vault(), std::nullopt, "2026-03", header));
  const std::int64_t now = unix_now();
  const std::string name = session_naming::session_name("dreamer-period-close-2026-03", vault().string(), now);
  ASSERT_TRUE(tmux::create_session(*program, name, vault()));
  // At 10 seconds the bare shell is too young to be ended as not started, so the first sweep
  // merely sees it alive.
  session_sweeper::SessionSweeper sweeper(clocked([&] { return now + 10; }));
  sweeper.sweep();
  ASSERT_TRUE(running(name));
  (void)tmux::kill_session(name);
  // The same sweeper has to run again: having seen the session before, it now finds it gone.
  sweeper.sweep();
  const fs::path run = period_close::run_md_path(vault(), std::nullopt, "2026-03");
  const auto interruptions = period_close::yaml_text(period_close::read_frontmatter(run), "interruptions");
  ASSERT_TRUE(interruptions);
  // The interruption is noted with its time, and the offset shows that the time is written in UTC.
  EXPECT_NE(interruptions->find("+00:00"), std::string::npos) << *interruptions;
}

TEST_F(Sweeper, NudgesAfterAUsageLimitLifts) {
  // "soon" cannot be read as a time, so the limit is noted without a reset time and the sweeper
  // has to go by elapsed time instead.
  script({{"state", "usage_limit"}, {"reset", "soon"}});
  const std::string name = launch("dreamer-weekly");
  ASSERT_TRUE(wait_for([&] { return screen(name).find("hit your limit") != std::string::npos; }));
  std::atomic<std::int64_t> now{unix_now()};
  session_sweeper::SessionSweeper sweeper(clocked([&] { return now.load(); }));
  sweeper.sweep();
  ASSERT_EQ(sweeper.session_limits().size(), 1u);
  EXPECT_EQ(sweeper.session_limits().front().resets_at, std::nullopt);
  // One second more than an hour is enough for the nudge when no reset time is known.
  now += 3601;
  sweeper.sweep();
  EXPECT_TRUE(wait_for([&] {
    auto e = event_with("submitted");
    return e && (*e)["submitted"] ==
                    "Your Claude usage limit has reset — continue the workflow exactly where you left off.";
  }));
  EXPECT_TRUE(running(name));
}

TEST_F(Sweeper, AnswersAHiddenPermissionDialogNo) {
  const std::string name = launch("dreamer-weekly");
  ASSERT_FALSE(name.empty());
  // The dialog comes up only after the start (the first-run watch is over).
  auto program = tmux::multiplexer_program();
  ASSERT_TRUE(program);
  script({{"menus", {"permission"}}});
  ASSERT_TRUE(tmux::run(*program, {"respawn-pane", "-k", "-t", tmux::pane_target(name),
                                   std::string(QM_AGENT_STANDIN_DIR) + "/claude"}));
  ASSERT_TRUE(wait_for([&] { return screen(name).find("Do you want to proceed?") != std::string::npos; }));
  std::atomic<std::int64_t> now{unix_now()};
  session_sweeper::SessionSweeper sweeper(clocked([&] { return now.load(); }));
  // The first sweep only notes the dialog. Counted from there, 29 seconds leave it unanswered,
  // which gives a person time to reply, and the sweep at 30 seconds answers it.
  sweeper.sweep();
  now += 29;
  sweeper.sweep();
  EXPECT_FALSE(event_with("menu"));
  now += 1;
  sweeper.sweep();
  ASSERT_TRUE(wait_for([&] { return event_with("menu").has_value(); }));
  EXPECT_EQ((*event_with("menu"))["answer"], "No, and tell Claude what to do differently (esc)");
}

TEST_F(Sweeper, RepairsOnlyTheVaultsOrTheUsersSettings) {
  const fs::path settings = vault() / ".claude" / "settings.json";
  script({{"state", "settings_error"}, {"settings_file", settings.string()}});
  const std::string name = launch("dreamer-weekly");
  ASSERT_TRUE(wait_for([&] { return screen(name).find("Settings Error") != std::string::npos; }));
  // The two null lists are what the repair has to remove. The "allow" list and the unrelated "x"
  // must survive it, and the unusual mode set next must still be there after the file is
  // rewritten.
  write_file("vault/.claude/settings.json", R"({"permissions":{"allow":["Read"],"ask":null,"deny":null},"x":1})");
  ::chmod(settings.c_str(), 0640);
  session_sweeper::SessionSweeper sweeper;
  sweeper.sweep();
  const auto repaired = nlohmann::json::parse(test::read_file(settings));
  EXPECT_EQ(repaired["permissions"], (nlohmann::json{{"allow", {"Read"}}}));
  EXPECT_EQ(repaired["x"], 1);
  EXPECT_EQ(mode_of(settings), 0640u);

  // A file elsewhere is left as it stands.
  const fs::path elsewhere = root() / "elsewhere" / "settings.json";
  // This file has the same kind of defect but lies in neither the vault nor the home folder.
  // Comparing the raw text shows that it was not even reformatted.
  write_file("elsewhere/settings.json", R"({"permissions":{"ask":null}})");
  script({{"state", "settings_error"}, {"settings_file", elsewhere.string()}});
  const std::string other = launch("dreamer-monthly");
  ASSERT_TRUE(wait_for([&] { return screen(other).find("Settings Error") != std::string::npos; }));
  sweeper.sweep();
  EXPECT_EQ(test::read_file(elsewhere), R"({"permissions":{"ask":null}})");
}

TEST_F(Sweeper, EndsARoundThatIgnoredThePersonsNote) {
  script({{"state", "busy"}});
  const std::string name = launch("dreamer-weekly");
  ASSERT_FALSE(name.empty());
  std::atomic<std::int64_t> now{unix_now()};
  session_sweeper::SessionSweeper sweeper(clocked([&] { return now.load(); }));
  // Starts the waiting time for this session. The sweep at the same moment leaves the round
  // running; the one 181 seconds later finds the screen still busy and ends it.
  sweeper.note_answer_sent(name, now);
  sweeper.sweep();
  EXPECT_TRUE(running(name));
  now += 181;
  sweeper.sweep();
  EXPECT_FALSE(running(name));
  EXPECT_TRUE(completed_as(name, "no_answer"));
  EXPECT_TRUE(has_round("no_answer"));
}

TEST_F(Sweeper, NudgesAStalledRoundThreeTimesThenStopsIt) {
  script({{"state", "busy"}});
  const std::string name = launch("dreamer-weekly");
  ASSERT_FALSE(name.empty());
  std::atomic<std::int64_t> now{unix_now()};
  session_sweeper::SessionSweeper sweeper(clocked([&] { return now.load(); }));
  sweeper.sweep();
  int nudges = 0;
  // Each pass moves the clock 601 seconds for the stall and 1 second for the recovery, so three
  // passes take 1806 seconds. The stall after them, at 2407 seconds, gets no fourth nudge and ends
  // the round.
  for (int round = 0; round < 3; ++round) {
    now += 601;
    sweeper.sweep();  // stalled: a nudge is typed
    ASSERT_TRUE(wait_for([&] {
      // Counts the nudges received since the start, so each pass waits for exactly one more than
      // the last.
      int n = 0;
      for (const auto& e : events())
        if (e.contains("submitted") && e["submitted"].get<std::string>().starts_with("Your last step stopped moving"))
          ++n;
      return n == nudges + 1;
    }));
    ++nudges;
    EXPECT_TRUE(running(name));
    // This extra sweep lets the sweeper see the pane changed by the nudge. Without it, the change
    // would first be noticed 601 seconds later and would look like progress, not like a new stall.
    now += 1;
    sweeper.sweep();  // the nudge moved the pane
  }
  now += 601;
  sweeper.sweep();
  EXPECT_FALSE(running(name));
  EXPECT_TRUE(completed_as(name, "stalled"));
  EXPECT_TRUE(has_round("stalled"));
}

}  // namespace
}  // namespace qm

namespace qm {
namespace {

using ReviewNotes = test::AgentSessionTest;

TEST_F(ReviewNotes, AReviewNoteReachesThePersonsOwnSession) {
  auto first = agent_launch::open_review_note_session(std::nullopt, vault(), "Please look at note one.",
                                                      agent_launch::ReuseSession::Yes, quick_watch());
  ASSERT_TRUE(first) << first.error().display();
  // The note goes to a session of the person's own, not to an unattended round, and the name's
  // prefix shows it.
  EXPECT_TRUE(first->starts_with("qm-yours-"));
  ASSERT_TRUE(wait_for([&] {
    auto e = event_with("submitted");
    return e && (*e)["submitted"] == "Please look at note one.";
  }));
  // Reused while its agent runs.
  auto again = agent_launch::open_review_note_session(std::nullopt, vault(), "And note two.",
                                                      agent_launch::ReuseSession::Yes, quick_watch());
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  // Goes through the whole list because the first note has already left a "submitted" event, so
  // looking at a single one could miss the second note.
  EXPECT_TRUE(wait_for([&] {
    for (const auto& e : events())
      if (e.contains("submitted") && e["submitted"] == "And note two.") return true;
    return false;
  }));
}

}  // namespace
}  // namespace qm
