// Codex rounds and the person's own Codex session in real tmux with the
// codex stand-in: what Codex reads before it starts, the line it gets, and
// the transcript found afterwards.

#include <sys/stat.h>

#include "agent_session_fixture.hpp"
#include "integrations/codex_files.hpp"
#include "integrations/session_naming.hpp"
#include "integrations/session_transcript.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

class CodexSession : public test::AgentSessionTest {
 protected:
  // The base class goes first: it creates the folders, the environment and the saved configuration
  // used here.
  void SetUp() override {
    AgentSessionTest::SetUp();
    // Loaded and changed, not built anew, so the vault path saved by the base class stays.
    auto config = config_service::load_config();
    ASSERT_TRUE(config);
    config->agent_harness = AgentHarnessKind::Codex;
    ASSERT_TRUE(config_service::save_config(*config));
    // Without this file a launch is refused; the last test removes it to show that.
    write_file("home/.codex/auth.json", R"({"tokens":{"access_token":"secret-token"}})");
    write_file("vault/.mcp.json", R"({"mcpServers":{"vault-tools":{"command":"/opt/tools","args":["serve"]}}})");
    write_file("vault/.claude/skills/notes/SKILL.md", "notes skill");
    // Gives the launch a place for the exclude entry that the first test looks for.
    fs::create_directories(vault() / ".git" / "info");
  }

  // ASSERT macros can't be used in a function that returns a value, so a failed launch gives an
  // empty name and the caller asserts on that.
  std::string started(Result<std::string> name) {
    EXPECT_TRUE(name) << (name ? "" : name.error().display());
    if (!name) return {};
    // Codex draws "›", unlike the "❯" that the base class waits for in launch().
    EXPECT_TRUE(wait_for([&] { return screen(*name).find("›") != std::string::npos; })) << screen(*name);
    return *name;
  }

  std::vector<std::string> overrides() const {
    const auto start = event_with("overrides");
    // With no such event the list is empty; at() in the tests then throws and fails the test,
    // where [] would be undefined behaviour.
    return start ? (*start)["overrides"].get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  static bool has_prefix(const std::vector<std::string>& items, std::string_view prefix) {
    return std::any_of(items.begin(), items.end(), [&](const std::string& o) { return o.starts_with(prefix); });
  }
};

TEST_F(CodexSession, ARoundStartsTrustedWithItsPromptAndIsFoundInItsRollout) {
  // The quote, the command substitution, the backticks and the line break would all change if a
  // shell read the prompt as code, and /tmp/pwned would appear. The 20 KiB tail shows that a long
  // prompt arrives whole.
  const std::string prompt = "Weekly round for O'Brien: $(touch /tmp/pwned) `id`\n" + std::string(20 * 1024, 'q');
  const std::string name =
      started(agent_launch::launch_session(std::nullopt, "dreamer-weekly", prompt, vault(), quick_watch()));
  ASSERT_FALSE(name.empty());
  const fs::path dir = root() / "tmp" / "quillmere-sessions";
  const fs::path marker = dir / (name + ".done");

  const auto start = event_with("prompt");
  ASSERT_TRUE(start);
  const std::string seen = (*start)["prompt"];
  EXPECT_TRUE(seen.starts_with(prompt + "\n\n### Inspecting the vault\n"));
  // The prompt itself tells the agent which file to touch when done, with the path in single
  // quotes for the shell.
  EXPECT_NE(seen.find("touch '" + marker.string() + "'"), std::string::npos);
  EXPECT_EQ(seen.find("### The browser"), std::string::npos);
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
  EXPECT_EQ((*start)["sandbox"], "workspace-write");
  EXPECT_EQ((*start)["approval"], "never");
  EXPECT_EQ((*start)["unattended"], "1");
  EXPECT_EQ((*start)["sentinel"], marker.string());
  // The first three overrides are checked by position, so their order is part of what this test
  // pins.
  const auto o = overrides();
  EXPECT_EQ(o.at(0), "project_doc_fallback_filenames=[\"CLAUDE.md\"]");
  EXPECT_EQ(o.at(1), "sandbox_workspace_write.network_access=true");
  // The marker lies in this folder, outside the vault, so the sandbox must allow writes there or
  // the round could not report its end.
  EXPECT_TRUE(o.at(2).starts_with("sandbox_workspace_write.writable_roots=[\"" + dir.string() + "\","));
  // Nobody watches a round: the vault's own server is not handed over.
  EXPECT_FALSE(has_prefix(o, "mcp_servers."));

  // Trusted before it started, so Codex asked nothing.
  for (const auto& e : events()) EXPECT_FALSE(e.contains("menu")) << e.dump();
  // The project key is the resolved path, so a temporary folder reached through a symlink still
  // matches.
  EXPECT_NE(test::read_file(home() / ".codex" / "config.toml")
                .find("[projects." + codex_files::toml_basic_string(fs::canonical(vault()).string()) + "]"),
            std::string::npos);
  // The skill was written under .claude; Codex finds it under .agents, which the exclude line
  // below keeps out of git's view.
  EXPECT_EQ(test::read_file(vault() / ".agents" / "skills" / "notes" / "SKILL.md"), "notes skill");
  EXPECT_EQ(test::read_file(vault() / ".git" / "info" / "exclude"), "/.agents/\n");

  const auto record = nlohmann::json::parse(test::read_file(dir / (name + ".transcript")));
  EXPECT_EQ(record["engine"], "codex");
  // Allows a minute between launch and check, so a slow machine doesn't fail the test.
  EXPECT_LE(std::abs(record["since"].get<std::int64_t>() - unix_now()), 60);
  ASSERT_TRUE(tmux::send_text(name, "a note for the round"));
  ASSERT_TRUE(wait_for([&] { return event_with("submitted").has_value(); }));
  // Looked up once, with no retry, hence the wait for the submitted event before it.
  const auto [found, messages] = session_transcript::find_session_transcripts(name);
  EXPECT_TRUE(found);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().text, "Noted message 1.");
}

TEST_F(CodexSession, TheTrustQuestionIsAnsweredWhenTheConfigCannotBeWritten) {
  fs::create_directories(home() / ".codex" / "config.toml");  // a folder: neither read nor written
  const std::string name =
      started(agent_launch::launch_session(std::nullopt, "troubleshoot", "Why is sync slow?", vault(), quick_watch()));
  ASSERT_FALSE(name.empty());
  std::map<std::string, std::string> answers;
  // Keyed by the menu's name. A question that was never asked reads as an empty string below, so
  // the comparison fails instead of crashing.
  for (const auto& e : events())
    if (e.contains("menu")) answers[e["menu"]] = e["answer"];
  EXPECT_EQ(answers["codex_trust"], "Trust and continue");
  const auto start = event_with("prompt");
  ASSERT_TRUE(start);
  // Empty here, while the weekly round gets "1": the slug passed to the launch makes the
  // difference.
  EXPECT_EQ((*start)["unattended"], "");
  // A troubleshooting round is watched: the vault's server comes along, told
  // the marker but not that nobody watches.
  const auto o = overrides();
  const fs::path marker = root() / "tmp" / "quillmere-sessions" / (name + ".done");
  EXPECT_TRUE(has_prefix(o, "mcp_servers.vault-tools.env={QM_COMPLETION_SENTINEL=\"" + marker.string() + "\"}"));
}

TEST_F(CodexSession, ThePersonsOwnSessionGetsTheVaultServersAndNoRoundFiles) {
  const std::string name = started(agent_launch::start_interactive_session(std::nullopt, vault(), quick_watch()));
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(session_naming::is_own_session(name));
  const auto start = event_with("prompt");
  ASSERT_TRUE(start);
  // Nobody gave this session a task, so it gets neither a prompt nor a marker to touch.
  EXPECT_EQ((*start)["prompt"], "");
  EXPECT_EQ((*start)["sentinel"], "");
  EXPECT_EQ((*start)["unattended"], "");
  const auto o = overrides();
  EXPECT_TRUE(has_prefix(o, "mcp_servers.vault-tools.command=\"/opt/tools\""));
  EXPECT_FALSE(has_prefix(o, "mcp_servers.vault-tools.env="));
  // With no marker to write, the sessions folder stays out of the writable roots, which are the
  // third override here too.
  EXPECT_FALSE(o.at(2).find("quillmere-sessions") != std::string::npos) << o.at(2);
  EXPECT_FALSE(fs::exists(root() / "tmp" / "quillmere-sessions" / (name + ".transcript")));
}

TEST_F(CodexSession, ThePersonsOwnSessionReachesTheVaultsMcpServer) {
  // The vault's server is the daemon's own MCP bridge: Codex starts it from
  // the line's overrides and lists its tools.
  write_file("vault/.mcp.json", nlohmann::json{{"mcpServers", {{"quillmere", {{"command", QM_DAEMON_BIN},
                                                                              {"args", {"mcp-server"}}}}}}}.dump());
  // Has to come before the launch, since the script is meant for the next session; script() adds
  // the log path again.
  script({{"call_mcp", true}});
  const std::string name = started(agent_launch::start_interactive_session(std::nullopt, vault(), quick_watch()));
  ASSERT_FALSE(name.empty());
  const auto listed = event_with("mcp");
  ASSERT_TRUE(listed);
  EXPECT_EQ((*listed)["mcp"], "quillmere");
  ASSERT_TRUE(listed->contains("tools")) << listed->dump();
  const auto tools = (*listed)["tools"].get<std::vector<std::string>>();
  ASSERT_FALSE(tools.empty()) << listed->dump();
  // A tool of the daemon's own proves that the bridge really started and answered, not just that
  // its name was passed on.
  EXPECT_NE(std::find(tools.begin(), tools.end(), "get_stats"), tools.end()) << listed->dump();
}

TEST_F(CodexSession, AReviewNoteIsTypedOnceCodexShowsItsInputBox) {
  // Reuse is allowed, but no session is running yet, so this call has to open one.
  auto name = agent_launch::open_review_note_session(std::nullopt, vault(), "Please look at the March notes",
                                                     agent_launch::ReuseSession::Yes, quick_watch());
  ASSERT_TRUE(name) << name.error().display();
  EXPECT_TRUE(session_naming::is_own_session(*name));
  // Twice the usual 20 seconds, as the session must start and show its input box before the note
  // is typed.
  EXPECT_TRUE(wait_for([&] {
    auto e = event_with("submitted");
    return e && (*e)["submitted"] == "Please look at the March notes";
  }, std::chrono::seconds(40)));
}

TEST_F(CodexSession, ARoundIsRefusedWithoutTheProgramOrItsSignIn) {
  fs::remove(home() / ".codex" / "auth.json");
  auto signed_out = agent_launch::launch_session(std::nullopt, "dreamer-weekly", "p", vault(), quick_watch());
  ASSERT_FALSE(signed_out);
  EXPECT_EQ(signed_out.error().message(),
            "Codex is not signed in, so the round was not started. Run `codex login` and sign in with your ChatGPT "
            "account.");
  test::ScopedEnv no_agents("PATH", "/usr/bin:/bin");
  auto missing = agent_launch::launch_session(std::nullopt, "dreamer-weekly", "p", vault(), quick_watch());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "Codex CLI is not installed, so the round was not started. Install it (`npm i -g @openai/codex`) and "
            "sign in with `codex login`.");
  auto names = tmux::list_sessions();
  // An error from tmux counts as well as an empty list, since no server runs when nothing was
  // started.
  EXPECT_TRUE(!names || names->empty());
}

}  // namespace
}  // namespace qm
