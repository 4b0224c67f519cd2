// The Sessions screen's commands against a stand-in daemon whose answers
// each case sets, and the rules they decide by.

#include <gtest/gtest.h>

#include <httplib.h>

#include <map>
#include <mutex>
#include <thread>

#include "app/app_folders.hpp"
#include "desktop/stand_in_daemon.hpp"
#include "vault_reads/engine_choice.hpp"
#include "vault_reads/sessions_overview.hpp"
#include "terminal/step_sessions.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(SessionsRules, StartedAgoAndStepTitles) {
  // Each pair of neighbours sits on either side of a limit. Units are cut, not rounded: 3599
  // seconds is 59 minutes and 172799 is 47 hours. A start in the future, here -10, counts as just
  // started.
  const std::pair<std::optional<std::int64_t>, std::string> ago[] = {
      {std::nullopt, "started at an unknown time"}, {-10, "just started"}, {89, "just started"},
      {90, "1 min ago"}, {3599, "59 min ago"}, {3600, "about an hour ago"}, {7199, "about an hour ago"},
      {7200, "2 hours ago"}, {172799, "47 hours ago"}, {172800, "2 days ago"},
  };
  // The function takes a start time and the current time, so elapsed seconds are taken off a fixed
  // 100000. For 172800 that gives a start of -72800, which has to work too.
  for (const auto& [elapsed, want] : ago)
    EXPECT_EQ(sessions_overview::started_ago_text(elapsed ? std::optional(100000 - *elapsed) : std::nullopt, 100000), want);
  // The match is on part of the name, with text allowed on both sides, as in "x-engine-install-2".
  // "install" alone is not enough, which is why "dreamer-install-x" has no title, and an ordinary
  // run such as "qm-monthly-2025" has none either.
  const std::pair<std::string_view, std::optional<std::string_view>> keys[] = {
      {"quillmere-install", "setup_title_engine_install"}, {"x-engine-install-2", "setup_title_engine_install"},
      {"dreamer-install-x", std::nullopt},                  {"quillmere-signin", "setup_title_signin"},
      {"a-sign-in", "setup_title_signin"},                  {"quillmere-claude-firstrun", "setup_title_claude_firstrun"},
      {"qm-browser-verify", "setup_title_browser_verify"},  {"qm-monthly-2025", std::nullopt},
  };
  for (const auto& [name, key] : keys) EXPECT_EQ(sessions_overview::setup_step_title_key(name), key) << name;
}

TEST(SessionsRules, EngineStateFromPrerequisitesAndSetupFacts) {
  using sessions_overview::EngineState;
  // Only the status differs between these tools. The result is wrapped in an optional because a
  // list that could not be read is a case of its own.
  auto tools = [](std::vector<std::string> statuses) {
    std::vector<sessions_overview::Prerequisite> out;
    for (auto& s : statuses) out.push_back({"t", "T", s, ""});
    return std::optional(out);
  };
  const Json ready = {{"onboarding_complete", true}, {"oauth_present", true}};
  struct Case {
    std::optional<std::vector<sessions_overview::Prerequisite>> tools;
    std::optional<Json> facts;
    EngineState want;
  };
  // Order of precedence: a missing tool wins over an unknown one even when it comes later in the
  // list, and both win over the set-up facts. An absent fact gives Unknown, while a fact that is
  // false gives NotSignedIn. A status of "other" does not hold the engine back.
  const Case cases[] = {
      {std::nullopt, ready, EngineState::Unknown},
      {tools({"unknown", "missing"}), ready, EngineState::Missing},
      {tools({"installed", "unknown"}), ready, EngineState::Unknown},
      {tools({"installed"}), std::nullopt, EngineState::Unknown},
      {tools({"installed"}), Json{{"onboarding_complete", true}}, EngineState::Unknown},
      {tools({"installed"}), Json{{"onboarding_complete", false}}, EngineState::NotSignedIn},
      {tools({"installed"}), Json{{"onboarding_complete", true}, {"oauth_present", false}}, EngineState::NotSignedIn},
      {tools({"installed", "other"}), ready, EngineState::Ready},
  };
  for (const auto& c : cases) EXPECT_EQ(sessions_overview::engine_state(c.tools, c.facts), c.want);
  // Hints of the missing tools, trimmed and joined; none when none has one.
  std::vector<sessions_overview::Prerequisite> missing = {
      {"a", "A", "missing", "apt-get install a "}, {"b", "B", "installed", "x"}, {"c", "C", "missing", "  npm i -g c"}};
  EXPECT_EQ(sessions_overview::install_line(missing), "apt-get install a; npm i -g c");
  EXPECT_EQ(sessions_overview::install_line({{"a", "A", "missing", " "}}), std::nullopt);
}

TEST(SessionsRules, EngineWordingKeepsTheKeptText) {
  // The texts are changed in place, through the array as well. The address is passed in so that
  // the "claude" inside it survives, and the value under "answer" stays although the same words
  // are replaced elsewhere.
  Json v = {{"heading", "Claude account"},
            {"line", "Signed in to Claude as claude@example.com."},
            {"answer", "Claude Code"},
            {"list", {"Pro or Max", "Anthropic"}}};
  engine_choice::name_engine_in_texts(v, true, "claude@example.com");
  EXPECT_EQ(v["heading"], "ChatGPT account");
  EXPECT_EQ(v["line"], "Signed in to ChatGPT as claude@example.com.");
  EXPECT_EQ(v["answer"], "Claude Code");
  EXPECT_EQ(v["list"], Json({"a paid ChatGPT plan", "OpenAI"}));
  EXPECT_EQ(engine_choice::engine_words(false, "Claude Code"), "Claude Code");
  // The longer name has to be replaced first. Were "Claude" replaced before "Claude Code", the
  // result would begin with "ChatGPT Code".
  EXPECT_EQ(engine_choice::engine_words(true, "Claude Code needs Claude"), "Codex needs ChatGPT");
}

// Cases set a reply per path with answer(), run a command through json_of() or refusal(), and then
// look at the result or at posted_. A reply stays in force until it is replaced, so later steps of
// a case build on earlier ones.
class SessionsCommands : public test::StandInDaemonTest {
 protected:
  void SetUp() override {
    StandInDaemonTest::SetUp();
    fs::create_directories(vault_ / ".quillmere");
    // Makes one handler per path. The path is captured by copy because the handler runs long after
    // the loop that registers it has ended.
    auto route = [this](const std::string& path) {
      return [this, path](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard held(mu_);
        // Noted before the reply is looked up, so a request is on record even when it is then
        // turned away. A path absent from posted_ was therefore never asked for.
        posted_[path] = req.body;
        auto it = answers_.find(path);
        // A path without a reply answers 404, which is how a case plays a daemon that cannot help
        // with that request.
        if (it == answers_.end()) {
          res.status = 404;
          return;
        }
        res.set_content(it->second, "application/json");
      };
    };
    for (const char* path : {"/dreamer/sessions", "/prerequisites", "/agent/setup-state", "/period-close/runs",
                             "/agent/account", "/agent/engines", "/skill-seeds"})
      server_.Get(path, route(path));
    for (const char* path : {"/agent/engine", "/dreamer/sessions/start", "/dreamer/sessions/kill", "/verify/engine", "/skill-seeds/shape"})
      server_.Post(path, route(path));
    // Comes last, so the routes are not being added while the server is already handling requests.
    serve();
  }
  void answer(const std::string& path, std::string body) {
    std::lock_guard held(mu_);
    answers_[path] = std::move(body);
  }
  // A refused command fails the case but returns a null Json, so the caller's lookups by key give
  // null instead of throwing. EXPECT is used because a gtest ASSERT cannot stand in a function
  // that returns a value.
  Json json_of(std::string_view command, const nlohmann::json& payload = nlohmann::json::object()) {
    auto got = call(command, payload);
    EXPECT_TRUE(got) << command << ": " << (got ? "" : got.error().display());
    return got ? Json::parse(*got) : Json();
  }
  // An unexpected success comes back as "<answered ...>", which matches no expected refusal and
  // shows in the failure message what was answered.
  std::string refusal(std::string_view command, const nlohmann::json& payload) {
    auto got = call(command, payload);
    return got ? "<answered " + *got + ">" : got.error().display();
  }
  void ready_engine() {
    answer("/prerequisites", R"({"tools":[{"id":"claude","label":"Claude Code","status":"installed","install_hint":""}]})");
    answer("/agent/setup-state", R"({"ok":true,"onboarding_complete":true,"oauth_present":true})");
  }

  // Handlers run on the server's threads while the case runs on its own, so both maps are guarded.
  // The cases read posted_ directly, after the command that caused the request has returned.
  std::mutex mu_;
  std::map<std::string, std::string> answers_, posted_;
};

TEST_F(SessionsCommands, OverviewOfARunningSessionAndAParkedOne) {
  ready_engine();
  // Three kinds of row: a run with cadence and period, a bare session that also stands under
  // limits, and a studio with a map. They are titled by the period, by a stock phrase and by the
  // map's name in turn.
  answer("/dreamer/sessions",
         R"({"ok":true,"parsed":[{"session":"qm-monthly-a","cadence":"monthly","period":"2025-03","spawned_at":1},)"
         R"({"session":"qm-own-b"},{"session":"qm-studio-c","cadence":"studio","map":"North","period":"2025"}],)"
         R"("limits":[{"session":"qm-own-b"}],"signed_out":[]})");
  const Json o = json_of("sessions_overview");
  EXPECT_EQ(o["what"], "running");
  EXPECT_EQ(o["engine"]["can_run"], true);
  ASSERT_EQ(o["rows"].size(), 3u);
  EXPECT_EQ(o["rows"][0]["title"], "2025-03");
  // Only the beginning is compared, since the rest of the detail may vary with the clock. rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(o["rows"][0]["detail"].get<std::string>().rfind("monthly · ", 0), 0u);
  EXPECT_EQ(o["rows"][0]["state"], "working");
  EXPECT_EQ(o["rows"][1]["title"], "A session you started");
  // Being named under limits is what turns this row from working to parked. The entry gives
  // nothing but the session's name, and "why" comes back empty.
  EXPECT_EQ(o["rows"][1]["state"], "parked");
  EXPECT_EQ(o["rows"][1]["badge_key"], "badge_waiting_capacity");
  EXPECT_EQ(o["rows"][1]["why"], "");
  EXPECT_EQ(o["rows"][2]["title"], "The North studio is working.");
  EXPECT_EQ(o["stopped"], Json::array());
}

TEST_F(SessionsCommands, OverviewWhenTheEngineCannotRun) {
  // No daemon answers at all: the list is no answer and nothing can run.
  Json o = json_of("sessions_overview");
  EXPECT_EQ(o["ok"], false);
  EXPECT_EQ(o["what"], "cannot");
  EXPECT_EQ(o["engine"]["state"], "unknown");
  // A missing tool with a hint: its line, and only set-up rows are shown.
  answer("/prerequisites", R"({"tools":[{"id":"tmux","label":"tmux","status":"missing","install_hint":"sudo apt-get install tmux "},)"
                           R"({"id":"claude","label":"Claude Code","status":"unknown"}]})");
  answer("/agent/setup-state", R"({"ok":true,"onboarding_complete":true,"oauth_present":true})");
  answer("/dreamer/sessions", R"({"ok":true,"parsed":[{"session":"qm-monthly-a"},{"session":"qm-x-signin"}]})");
  o = json_of("sessions_overview");
  // claude is unknown and tmux missing: missing wins, and the title names tmux alone.
  EXPECT_EQ(o["engine"]["state"], "missing");
  EXPECT_EQ(o["engine"]["title"], "tmux is not installed, so nothing can run.");
  EXPECT_EQ(o["engine"]["line"], "sudo apt-get install tmux");
  EXPECT_EQ(o["engine"]["step"], "quillmere-install");
  // Of the two sessions listed, the monthly one is held back and the sign-in one stays. That one
  // row is enough to make the screen say "running" below, although the engine itself cannot run.
  ASSERT_EQ(o["rows"].size(), 1u);
  EXPECT_EQ(o["rows"][0]["name"], "qm-x-signin");
  EXPECT_EQ(o["what"], "running");
  // Not signed in, under Codex: the engine's words and its sign-in line.
  ASSERT_TRUE(atomic_write::write_file_atomic(engine_choice::config_path(vault_), R"({"agent_harness":"codex"})"));
  // An empty list has neither a missing nor an unknown tool, so the decision passes on to the
  // set-up facts.
  answer("/prerequisites", R"({"tools":[]})");
  answer("/agent/setup-state", R"({"ok":true,"onboarding_complete":false})");
  o = json_of("sessions_overview");
  EXPECT_EQ(o["engine"]["state"], "not_signed_in");
  EXPECT_EQ(o["engine"]["title"], "Codex is not signed in, so nothing can run.");
  EXPECT_EQ(o["engine"]["line"], "codex login");
  // The line to show is the bare command. The one to run first puts ~/.local/bin on the PATH, so
  // that a program installed there is found.
  EXPECT_EQ(o["engine"]["run_line"], "export PATH=\"$HOME/.local/bin:$PATH\"; codex login");
}

TEST_F(SessionsCommands, StalledRunsWhenNothingRuns) {
  ready_engine();
  answer("/dreamer/sessions", R"({"ok":true,"parsed":[]})");
  // Of these four runs two are kept: the one marked done and the one with a blank period fall out.
  // The kept ones come back with 2025-Q3 first, although 2025-Q2 was sent first, and the spaces
  // around " 2025-Q3 " are trimmed.
  answer("/period-close/runs",
         R"({"runs":[{"period":"2025-Q2","status":"running","interruptions":[{"started":"a","stopped":"b"},{"started":"c"}]},)"
         R"({"period":" 2025-Q3 ","status":"running","books":"main"},{"period":"2025-Q1","status":"done"},{"period":" "}]})");
  const Json o = json_of("sessions_overview");
  EXPECT_EQ(o["what"], "stopped");
  ASSERT_EQ(o["stopped"].size(), 2u);
  EXPECT_EQ(o["stopped"][0]["period"], "2025-Q3");
  EXPECT_EQ(o["stopped"][0]["books"], "main");
  EXPECT_EQ(o["stopped"][0]["title"], "Q3 2025 says it is working. Nothing is.");
  // An interruption counts as an attempt only when it has both ends, so the one that started at
  // "c" and has no stop is left out.
  EXPECT_EQ(o["stopped"][1]["attempts"], Json::parse(R"([["a","b"]])"));
  EXPECT_EQ(o["stopped"][1]["books"], nullptr);
  // Nothing stalled either: nothing.
  answer("/period-close/runs", R"({"runs":[]})");
  EXPECT_EQ(json_of("sessions_overview")["what"], "nothing");
}

TEST_F(SessionsCommands, PageFactsAndTheAccountCard) {
  // The last close has to be finished: 2026-01 is later but still running, so 2025-12 is the
  // answer, ahead of the plain year 2025.
  answer("/period-close/runs", R"({"runs":[{"period":"2025","status":"done"},{"period":"2025-12","status":"done"},)"
                               R"({"period":"2026-01","status":"running"}]})");
  ASSERT_TRUE(atomic_write::write_file_atomic(engine_choice::config_path(vault_), R"({"claude_backend":"swiftlm_local"})"));
  EXPECT_EQ(json_of("sessions_page")["mcp"], nullptr);  // no daemon program to name
  // Set only after the first look at the page, so the case sees the page both without a daemon
  // program and with one.
  test::ScopedEnv chosen("TALLYHAND_DAEMON", QM_DAEMON_BIN);
  const Json page = json_of("sessions_page");
  EXPECT_EQ(page["vault"], vault_.string());
  EXPECT_EQ(page["mcp_path"], vault_.string());
  EXPECT_EQ(page["last_close"], "2025-12");
  EXPECT_EQ(page["backend"], "swiftlm_local");
  // The config written above names a backend but no agent program, so this is the default.
  EXPECT_EQ(page["agent_harness"], "claude");
  EXPECT_EQ(page["plugin"], Json({"/plugin marketplace add fernhollow/plugins", "/plugin install quillmere@fernhollow"}));
  ASSERT_TRUE(page["mcp"].is_string());
  // The page carries the MCP settings as JSON text inside a string, hence the second parse.
  const Json mcp = Json::parse(page["mcp"].get<std::string>());
  EXPECT_EQ(mcp["mcpServers"]["quillmere"]["args"], Json({"mcp-server"}));
  EXPECT_EQ(mcp["mcpServers"]["quillmere"]["env"]["QM_CONFIG_DIR"], (vault_ / ".quillmere").string());

  struct Case {
    std::string reply;
    Json signed_in, line;
  };
  // A reply that cannot be read leaves signed_in null, which is not the same as false. Only the
  // exact plan "none" brings the warning: "None" passes as a plan. The address is trimmed, and a
  // blank one is left out of the sentence.
  const Case cases[] = {
      {"not json", nullptr, nullptr},
      {R"({"signed_in":false})", false, "Claude Code isn't signed in to a Claude account yet."},
      {R"({"signed_in":true,"account_email":" me@x.org ","account_plan":"none"})", true,
       "Signed in to Claude as me@x.org, but Claude doesn't see a Pro or Max plan on that account. If your plan is on "
       "a different Claude account, sign in with that one."},
      {R"({"signed_in":true,"account_email":"me@x.org","account_plan":"None"})", true, "Signed in to Claude as me@x.org."},
      {R"({"signed_in":true,"account_email":"  "})", true, "Signed in to Claude."},
  };
  for (const auto& c : cases) {
    answer("/agent/account", c.reply);
    const Json card = json_of("claude_account");
    EXPECT_EQ(card["signed_in"], c.signed_in) << c.reply;
    EXPECT_EQ(card["line"], c.line) << c.reply;
    // The step and its command are the same for each reply, even when it is not known whether
    // anyone is signed in.
    EXPECT_EQ(card["step"], "quillmere-signin");
    EXPECT_EQ(card["run_line"], "export PATH=\"$HOME/.local/bin:$PATH\"; claude auth login");
  }
}

TEST_F(SessionsCommands, StartingAndEndingSessionsAndChoosingTheEngine) {
  // Three outcomes of a start: the session's name, a stock text when the reply says ok but names
  // no session, and the daemon's own error passed on as it is.
  answer("/dreamer/sessions/start", R"({"ok":true,"session":"qm-own-1"})");
  EXPECT_EQ(json_of("session_start"), "qm-own-1");
  answer("/dreamer/sessions/start", R"({"ok":true})");
  EXPECT_EQ(refusal("session_start", nlohmann::json::object()), "Could not start a session");
  answer("/dreamer/sessions/start", R"({"ok":false,"error":"tmux not found"})");
  EXPECT_EQ(refusal("session_start", nlohmann::json::object()), "tmux not found");

  // The name is checked for its characters, and the refusal quotes it back.
  EXPECT_EQ(refusal("session_end", {{"name", "a;b"}}), R"(not a session name: "a;b")");
  answer("/dreamer/sessions/kill", R"({"ok":true})");
  EXPECT_EQ(json_of("session_end", {{"name", "qm-own-1"}}), nullptr);
  EXPECT_EQ(posted_["/dreamer/sessions/kill"], R"({"name":"qm-own-1"})");
  answer("/dreamer/sessions/kill", R"({"ok":false,"error":""})");
  // An error that is present but empty is passed on as empty. The stock text is for a reply that
  // has no usable error at all, as with the start above.
  EXPECT_EQ(refusal("session_end", {{"name", "qm-own-1"}}), "");

  // Engine names are matched by case: "Codex" is refused here, while "codex" below is sent on.
  EXPECT_EQ(refusal("agent_engine_choose", {{"engine", "Codex"}}), "Unknown AI engine");
  answer("/agent/engine", R"({"ok":false,"error":"End this vault's running sessions before changing AI engine"})");
  EXPECT_EQ(refusal("agent_engine_choose", {{"engine", "codex"}}),
            "End this vault's running sessions before changing AI engine");
  // The body is a bare JSON string, not an object with a field.
  EXPECT_EQ(posted_["/agent/engine"], R"("codex")");
  // Only a boolean true counts as success, so the string "yes" is a failure, and with no error
  // text the stock one is used.
  answer("/agent/engine", R"({"ok":"yes"})");
  EXPECT_EQ(refusal("agent_engine_choose", {{"engine", "claude"}}), "Could not change the AI engine");

  // One known sign-in decides the choice and two leave it to the user. A null beside a false means
  // the answer is still open, so the choice waits, as it does when the whole reply is null.
  const std::pair<std::string, std::string> choices[] = {
      {R"({"claude_signed_in":true,"codex_signed_in":false})", "claude"},
      {R"({"claude_signed_in":true,"codex_signed_in":true})", "ask"},
      {R"({"claude_signed_in":null,"codex_signed_in":false})", "waiting"},
      {"null", "waiting"},
  };
  for (const auto& [reply, choice] : choices) {
    answer("/agent/engines", reply);
    const Json got = json_of("agent_engine_choice");
    EXPECT_EQ(got["choice"], choice) << reply;
    // No config.json was written in this case, so the engine in force stays the default, whatever
    // the choice says.
    EXPECT_EQ(got["engine"], "claude");
  }
}

TEST_F(SessionsCommands, TheEngineSheetOffersWhatIsNotInForce) {
  // The lambda returns nothing, as ASSERT requires. A failed write ends only the lambda, not the
  // case, though the case is still marked as failed.
  auto config = [&](const char* text) { ASSERT_TRUE(atomic_write::write_file_atomic(engine_choice::config_path(vault_), text)); };
  config(R"({"claude_backend":"anthropic"})");
  Json sheet = json_of("engine_change_sheet", {{"picked", "codex"}});
  EXPECT_EQ(sheet["current"], "anthropic");
  ASSERT_EQ(sheet["alternatives"].size(), 1u);
  EXPECT_EQ(sheet["alternatives"][0]["backend"], "codex");
  EXPECT_EQ(sheet["alternatives"][0]["cost"], nullptr);
  EXPECT_EQ(sheet["reassurance"], "Your Anthropic sign-in stays exactly as it is. Switching back is the same two clicks, "
                                  "and needs no new sign-in.");
  // There is no floor text while Anthropic is in force. With Codex in force, below, the sheet does
  // have one, naming the ChatGPT subscription.
  EXPECT_EQ(sheet["floor"], nullptr);
  EXPECT_EQ(sheet["row_action"], "Use something else");

  // Nothing but the agent program is set here, and that alone makes Codex the engine in force, so
  // the one alternative is Anthropic.
  config(R"({"agent_harness":"codex"})");
  sheet = json_of("engine_change_sheet", {{"picked", "anthropic"}});
  ASSERT_EQ(sheet["alternatives"].size(), 1u);
  EXPECT_EQ(sheet["alternatives"][0]["picked"], true);
  EXPECT_EQ(sheet["alternatives"][0]["cost"].get<std::string>().rfind("Sign-ins expire on their own.", 0), 0u);
  EXPECT_EQ(sheet["floor"], "Whichever you press, we carry on with your ChatGPT subscription for now.");

  config(R"({"claude_backend":"ollama_local"})");
  sheet = json_of("engine_change_sheet", {{"picked", "swiftlm_local"}});
  EXPECT_EQ(sheet["alternatives"].size(), 2u);
  // swiftlm_local is not something engine_change_apply accepts, so picking it gives the sheet
  // nothing to confirm.
  EXPECT_EQ(sheet["confirm_enabled"], false);
  EXPECT_EQ(sheet["reassurance"].get<std::string>().rfind("Whatever you pick", 0), 0u);
  EXPECT_EQ(sheet["current_title"], "A model on this PC");
}

TEST_F(SessionsCommands, ApplyingAnEngineWritesOneSettingAndChecks) {
  const fs::path file = engine_choice::config_path(vault_);
  // The other two keys are there to show that they survive, and are deliberately out of
  // alphabetical order.
  ASSERT_TRUE(atomic_write::write_file_atomic(file, R"({"zeta":1,"claude_backend":"anthropic","alpha":[true]})"));
  answer("/verify/engine", R"({"ok":false})");
  Json outcome = json_of("engine_change_apply", {{"backend", "ollama_cloud"}});
  EXPECT_EQ(posted_.count("/agent/engine"), 0u);  // the agent program stays: the daemon is not asked
  // The file is rewritten whole: keys sorted, two spaces of indent, no line feed at the end. Only
  // claude_backend has a new value.
  EXPECT_EQ(file_text::read_all(file).value_or(""),
            "{\n  \"alpha\": [\n    true\n  ],\n  \"claude_backend\": \"ollama_cloud\",\n  \"zeta\": 1\n}");
  // The check runs after the write, and its failure does not undo the setting: the file above
  // already says ollama_cloud. Going back is offered to the user, which is why the outcome carries
  // the previous engine.
  EXPECT_EQ(outcome["outcome"], "failed");
  EXPECT_EQ(outcome["title"], "Ollama Cloud");
  EXPECT_EQ(outcome["failure_title"], "Ollama Cloud isn't answering.");
  EXPECT_EQ(outcome["put_back"], "Put it back on Anthropic");
  EXPECT_EQ(outcome["failure_body"].get<std::string>().rfind("Sessions won't start until it does. Your Anthropic", 0), 0u);
  EXPECT_EQ(outcome["previous"], "anthropic");

  answer("/verify/engine", R"({"ok":"yes"})");
  // A reply whose ok is no boolean settles nothing, so the outcome is neither a failure nor a
  // success.
  EXPECT_EQ(json_of("engine_check", {{"previous", "ollama_cloud"}})["outcome"], "checking");
  answer("/verify/engine", R"({"ok":true})");
  EXPECT_EQ(json_of("engine_check", {{"previous", "ollama_cloud"}})["detail"], "Changed. Sessions started from now on run on this.");
  EXPECT_EQ(refusal("engine_check", {{"previous", "Codex"}}), "not an engine: Codex");
  // A config may already name swiftlm_local, and the sessions page reports it, but it cannot be
  // chosen as a new engine.
  EXPECT_EQ(refusal("engine_change_apply", {{"backend", "swiftlm_local"}}), "not an engine: swiftlm_local");

  // To Codex the daemon switches the program; its refusal changes nothing.
  answer("/agent/engine", R"({"ok":false,"error":"End this vault's running sessions before changing AI engine"})");
  EXPECT_EQ(refusal("engine_change_apply", {{"backend", "codex"}}), "End this vault's running sessions before changing AI engine");
  // A config.json that is JSON but no object is never written.
  ASSERT_TRUE(atomic_write::write_file_atomic(file, "[1]"));
  EXPECT_EQ(refusal("engine_change_apply", {{"backend", "anthropic"}}), "config.json is not a JSON object; it was left as it is");
  EXPECT_EQ(file_text::read_all(file).value_or(""), "[1]");
}

TEST_F(SessionsCommands, SkillSeedsAndShapingOne) {
  EXPECT_FALSE(call("skill_seeds", nlohmann::json::object()));  // the daemon's refusal is the client's text
  answer("/skill-seeds", R"({"ok":true,"seeds":[{"id":"tidy","title":"Tidy","description":"D","sort_order":1,"installed":false},3]})");
  // The stray 3 is no object and is skipped. Of the seed, only the id, title and description go on
  // to the screen; the sort order and the installed flag do not.
  EXPECT_EQ(json_of("skill_seeds"), Json::parse(R"([{"id":"tidy","title":"Tidy","description":"D"}])"));
  answer("/skill-seeds", R"({"ok":false})");
  EXPECT_EQ(refusal("skill_seeds", nlohmann::json::object()), "could not read the skills");
  answer("/skill-seeds/shape", R"({"ok":false,"error":"no skill `x` for this app"})");
  EXPECT_EQ(refusal("skill_seed_shape", {{"id", "x"}}), "no skill `x` for this app");
  answer("/skill-seeds/shape", R"({"ok":true,"session":"qm-skill-tidy"})");
  EXPECT_EQ(json_of("skill_seed_shape", {{"id", "tidy"}}), "qm-skill-tidy");
  EXPECT_EQ(posted_["/skill-seeds/shape"], R"({"id":"tidy"})");
}

TEST_F(SessionsCommands, RevealOnlyInsideTheVault) {
  fs::create_directories(root() / "outside");
  // A link that lies inside the vault but leads out of it, for the case where comparing the path
  // as text would not be enough.
  fs::create_symlink(root() / "outside", vault_ / "away");
  // Two of these begin with the vault's own path and still end up outside, so the path has to be
  // resolved first. One that does not exist gets the same refusal, and the message repeats the
  // path as it was given.
  for (const fs::path& p : {root() / "outside", vault_ / "away", vault_ / ".." / "outside", vault_ / "nothing-here"})
    EXPECT_EQ(refusal("screen_reveal", {{"path", p.string()}}), p.string() + " is not inside this vault");
  // Inside: the shell is asked (the fake one has no file manager).
  EXPECT_EQ(refusal("screen_reveal", {{"path", vault_.string()}}), "could not open the file manager: no file manager here");
}

TEST_F(SessionsCommands, StepsAreCheckedBeforeTmuxSeesThem) {
  // A name that starts with a dash could be read by tmux as an option, so it is turned down before
  // that.
  EXPECT_EQ(refusal("step_end", {{"name", "-t x"}}), R"(not a session name: "-t x")");
  // Ending a session that is not there counts as done and answers null, so a repeated end does no
  // harm.
  EXPECT_EQ(json_of("step_end", {{"name", "quillmere-nothing-here"}}), nullptr);
  EXPECT_EQ(json_of("step_alive", {{"name", "quillmere-nothing-here"}}), false);
}

}  // namespace
}  // namespace qm
