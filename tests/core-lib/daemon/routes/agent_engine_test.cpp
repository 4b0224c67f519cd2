// The agent-engine routes over a real server on port 0, with the agent
// stand-ins on PATH and the engines' files written per case.

#include "daemon/routes/agent_engine.hpp"

#include <gtest/gtest.h>

#include <chrono>

#include "core-lib/daemon/http_test_client.hpp"
#include "core-lib/integrations/agent_session_fixture.hpp"
#include "daemon/routes.hpp"

namespace qm::routes_agent_engine {
namespace {

namespace fs = std::filesystem;

// Checks what the HTTP API reports about the agent engine in use, Claude or Codex, by writing that
// engine's sign-in file into the test's home folder and comparing whole reply bodies. The fixture
// starts a server for each test; call() sends one request to it, and choose() saves the engine
// that the /agent/ routes then answer for. Server and test share the home folder and the
// configuration, so a file written or an engine chosen shows in the next request. The base fixture
// has to be set up before the server starts and is taken down only after the server is gone.
class AgentEngineRoutes : public test::AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    // A test begins with no Claude file, whatever the base fixture put there; removing an absent
    // file is no error.
    fs::remove(home() / ".claude.json");
    auto started = routes::start_server(DaemonState::create(), http::ServerOptions{});
    ASSERT_TRUE(started) << started.error().display();
    server_ = std::move(*started);
  }
  void TearDown() override {
    server_.reset();
    AgentSessionTest::TearDown();
  }
  test::HttpReply call(const std::string& method, const std::string& target, std::string body = {},
                       test::HeaderList headers = {}) {
    if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
    return test::http_call(server_->port(), test::HttpCall{method, target, headers, std::move(body)});
  }
  // Changes only the engine and leaves agent_harness_chosen as stored. A failed ASSERT in here
  // ends choose(), not the test that called it.
  void choose(AgentHarnessKind engine) {
    auto config = config_service::load_config();
    ASSERT_TRUE(config);
    config->agent_harness = engine;
    ASSERT_TRUE(config_service::save_config(*config));
  }

  std::unique_ptr<http::Server> server_;
};

TEST_F(AgentEngineRoutes, SetupStateOfClaudeCode) {
  struct Case {
    std::optional<std::string> file;
    std::string answer;
  };
  // A file counts as present once its text parses: an empty array does, while "not json" is
  // answered like no file at all. Onboarding needs the boolean true, so the string "true" gives
  // false, but an empty oauthAccount object is already enough for oauth_present.
  const Case cases[] = {
      {std::nullopt, R"({"ok":true,"engine":"claude","file_present":false,"onboarding_complete":false,"oauth_present":false})"},
      {"[]", R"({"ok":true,"engine":"claude","file_present":true,"onboarding_complete":false,"oauth_present":false})"},
      {"not json", R"({"ok":true,"engine":"claude","file_present":false,"onboarding_complete":false,"oauth_present":false})"},
      {R"({"hasCompletedOnboarding":"true","oauthAccount":{}})",
       R"({"ok":true,"engine":"claude","file_present":true,"onboarding_complete":false,"oauth_present":true})"},
      {R"({"hasCompletedOnboarding":true})",
       R"({"ok":true,"engine":"claude","file_present":true,"onboarding_complete":true,"oauth_present":false})"},
  };
  for (const auto& c : cases) {
    fs::remove(home() / ".claude.json");
    if (c.file) write_file("home/.claude.json", *c.file);
    EXPECT_EQ(call("GET", "/claude/setup-state").body, c.answer) << c.file.value_or("(none)");
    // No engine was chosen in this test, so the /agent/ route answers for Claude, with the same
    // body.
    EXPECT_EQ(call("GET", "/agent/setup-state").body, c.answer);
  }
}

TEST_F(AgentEngineRoutes, SetupStateOfCodex) {
  choose(AgentHarnessKind::Codex);
  // A CODEX_HOME made only of blanks counts as unset: auth.json is still found under home/.codex.
  test::ScopedEnv codex_home("CODEX_HOME", "   ");
  write_file("home/.codex/auth.json", R"({"tokens":{"access_token":""}})");
  EXPECT_EQ(call("GET", "/agent/setup-state").body,
            R"({"ok":true,"engine":"codex","file_present":true,"onboarding_complete":false,"oauth_present":false})");
  // An API key alone, without tokens, sets both flags, whereas the empty access_token above set
  // neither.
  write_file("home/.codex/auth.json", R"({"OPENAI_API_KEY":"sk-secret"})");
  const auto reply = call("GET", "/agent/setup-state");
  EXPECT_EQ(reply.body,
            R"({"ok":true,"engine":"codex","file_present":true,"onboarding_complete":true,"oauth_present":true})");
  EXPECT_EQ(reply.body.find("sk-secret"), std::string::npos);
}

TEST_F(AgentEngineRoutes, PrepareTrustsTheVaultAndTheAgentFolder) {
  EXPECT_EQ(call("POST", "/claude/prepare").body, R"({"ok":true})");
  const auto text = test::read_file(home() / ".claude.json");
  EXPECT_NE(text.find(vault().string()), std::string::npos);
  EXPECT_NE(text.find("\"hasCompletedOnboarding\":true"), std::string::npos);
  EXPECT_NE(text.find("\"fullscreenUpsellSeenCount\":99"), std::string::npos);
  // Zeroed first, so that a failing stat leaves mode 0 and the check for 0600 fails instead of
  // reading an undefined value.
  struct stat st {};
  ::stat((home() / ".claude.json").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AgentEngineRoutes, AccountsAndEngines) {
  struct Case {
    std::optional<std::string> claude;
    std::string account;
    std::string engines;
  };
  const Case cases[] = {
      {std::nullopt, R"({"engine":"claude","signed_in":false})",
       R"({"claude_signed_in":false,"codex_signed_in":false,"choice":"ask","engine":"claude","chosen":false})"},
      {R"({"oauthAccount":{"emailAddress":" a@b.c ","organizationType":" claude_pro "}})",
       R"({"engine":"claude","signed_in":true,"account_email":"a@b.c","account_plan":"paid"})",
       R"({"claude_signed_in":true,"codex_signed_in":false,"choice":"claude","engine":"claude","chosen":false})"},
      {R"({"oauthAccount":{"organizationType":"hobby"}})",
       R"({"engine":"claude","signed_in":true,"account_email":null,"account_plan":"none"})",
       R"({"claude_signed_in":true,"codex_signed_in":false,"choice":"claude","engine":"claude","chosen":false})"},
      {R"({"oauthAccount":{}})", R"({"engine":"claude","signed_in":true,"account_email":null,"account_plan":null})",
       R"({"claude_signed_in":true,"codex_signed_in":false,"choice":"claude","engine":"claude","chosen":false})"},
      {"not json", R"({"engine":"claude","signed_in":false})",
       R"({"claude_signed_in":null,"codex_signed_in":false,"choice":"waiting","engine":"claude","chosen":false})"},
  };
  for (const auto& c : cases) {
    fs::remove(home() / ".claude.json");
    if (c.claude) write_file("home/.claude.json", *c.claude);
    EXPECT_EQ(call("GET", "/claude/account").body, c.account) << c.claude.value_or("(none)");
    EXPECT_EQ(call("GET", "/agent/engines").body, c.engines) << c.claude.value_or("(none)");
  }
  // Codex: the id token's e-mail and plan.
  choose(AgentHarnessKind::Codex);
  // {"email":"x@y.z","https://api.openai.com/auth":{"chatgpt_plan_type":"plus"}}
  write_file("home/.codex/auth.json",
             R"({"tokens":{"access_token":"t","id_token":"e30.eyJlbWFpbCI6InhAeS56IiwiaHR0cHM6Ly9hcGkub3BlbmFpLmNvbS9hdXRoIjp7ImNoYXRncHRfcGxhbl90eXBlIjoicGx1cyJ9fQ.sig"}})");
  EXPECT_EQ(call("GET", "/agent/account").body,
            R"({"engine":"codex","signed_in":true,"account_email":"x@y.z","account_plan":"paid"})");
}

TEST_F(AgentEngineRoutes, EngineChoiceWaitsForTheVaultsSessions) {
  // The body is a bare JSON string, quotes included. Posting the engine already in use still
  // records that a choice was made.
  EXPECT_EQ(call("POST", "/agent/engine", R"("claude")").body, R"({"ok":true,"engine":"claude"})");
  EXPECT_TRUE(config_service::load_config()->agent_harness_chosen);
  EXPECT_NE(call("POST", "/agent/engine", R"("gpt")").status, 200);
  write_file("home/.claude.json", R"({"hasCompletedOnboarding":true})");
  const std::string name = launch("dreamer-weekly");
  ASSERT_FALSE(name.empty());
  // The launched session blocks a change to another engine, and the stored engine stays Claude.
  // Posting "claude" again below succeeds with the session still running, since it changes
  // nothing.
  EXPECT_EQ(call("POST", "/agent/engine", R"("codex")").body,
            R"({"ok":false,"error":"End this vault's running sessions before changing AI engine"})");
  EXPECT_EQ(config_service::load_config()->agent_harness, AgentHarnessKind::Claude);
  EXPECT_EQ(call("POST", "/agent/engine", R"("claude")").body, R"({"ok":true,"engine":"claude"})");
}

TEST_F(AgentEngineRoutes, SignOutRunsTheEnginesOwnCommand) {
  write_file("home/.claude.json", R"({"hasCompletedOnboarding":true,"oauthAccount":{"emailAddress":"a@b.c"}})");
  EXPECT_EQ(call("POST", "/claude/sign-out").body, R"({"ok":true,"signed_out":true})");
  EXPECT_EQ(test::read_file(home() / ".claude.json").find("oauthAccount"), std::string::npos);
  // A cross-site request runs nothing.
  write_file("home/.claude.json", R"({"oauthAccount":{}})");
  const auto refused = call("POST", "/agent/sign-out", {}, {{"Origin", "https://evil.example"}});
  EXPECT_EQ(refused.status, 403);
  EXPECT_NE(test::read_file(home() / ".claude.json").find("oauthAccount"), std::string::npos);

  choose(AgentHarnessKind::Codex);
  // Codex is signed in by key alone here, and signing out has to leave no auth.json behind; for
  // Claude only the oauthAccount entry has to go.
  write_file("home/.codex/auth.json", R"({"OPENAI_API_KEY":"k"})");
  EXPECT_EQ(call("POST", "/agent/sign-out").body, R"({"ok":true,"signed_out":true})");
  EXPECT_FALSE(fs::exists(home() / ".codex" / "auth.json"));
}

TEST_F(AgentEngineRoutes, ASignOutThatHangsIsCutAtTwentySeconds) {
  script({{"logout_hang", true}});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(call("POST", "/claude/sign-out").body,
            R"({"ok":false,"error":"claude auth logout did not finish in 20 s"})");
  // The bound is twice the 20 s limit, which leaves room for a slow machine and still catches a
  // route that waits for the hanging command itself.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));
}

}  // namespace
}  // namespace qm::routes_agent_engine
