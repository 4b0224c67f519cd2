// The review agent run with the agent stand-ins: its arguments (no shell, no
// shell tool), what it answers, a failing and a hanging reviewer.

#include "services/maps/review_agent.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/test_env.hpp"

namespace qm {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

class ReviewAgentTest : public test::TempEnvTest {
 protected:
  void SetUp() override {
    TempEnvTest::SetUp();
    vault_ = root() / "vault";
    fs::create_directories(vault_);
    const char* path = std::getenv("PATH");
    path_.emplace("PATH", std::string(QM_AGENT_STANDIN_DIR) + ":" + (path ? path : ""));
  }
  // Calling it again in one test overwrites script.json, so the next run behaves differently even
  // with a command built earlier.
  void script(json keys) {
    keys["log"] = (root() / "agent.log").string();
    const fs::path file = write_file(root() / "script.json", keys.dump());
    script_.emplace("QM_AGENT_SCRIPT", file.string());
  }
  json logged() {
    const std::string text = test::read_file(root() / "agent.log");
    // Parses the first log line alone, so in a test with several runs this would be the earliest
    // one.
    return json::parse(text.substr(0, text.find('\n')));
  }

  fs::path vault_;
  std::optional<test::ScopedEnv> path_;
  std::optional<test::ScopedEnv> script_;
};

TEST_F(ReviewAgentTest, ClaudeRunsInPrintModeWithEveryWritingToolAndTheShellDenied) {
  script({{"print_answer", "{\"checked\": []}"}});
  AppConfig config = app_config::default_app_config();
  // Quotes, backticks and `$(...)` would be changed by a shell. The prompt must come back byte for
  // byte as one argument.
  const std::string prompt = "Review it; don't `rm -rf /` and 'quote' $(this)\n";
  auto command = review_agent::review_command(prompt, config);
  ASSERT_TRUE(command) << command.error().display();
  auto answer = review_agent::run_review_agent(*command, vault_);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(*answer, "{\"checked\": []}");
  const json args = logged()["args"];
  ASSERT_EQ(args.size(), 6U);
  EXPECT_EQ(args[0], "-p");
  EXPECT_EQ(args[1], "--permission-mode");
  EXPECT_EQ(args[2], "auto");
  EXPECT_EQ(args[5], prompt);
  // The fifth argument is itself JSON text, so it needs a second parse before the deny list can be
  // searched.
  const json deny = json::parse(args[4].get<std::string>())["permissions"]["deny"];
  for (const char* rule : {"Edit", "Write", "NotebookEdit", "mcp__leadloom", "Bash", "PowerShell"})
    EXPECT_NE(std::ranges::find(deny, json(rule)), deny.end()) << rule;

  // The mode is refused while the command is built, so nothing is started with it.
  config.dreamer_permission_mode = "bypassPermissions; touch /tmp/x";
  auto refused = review_agent::review_command(prompt, config);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "the permission mode `bypassPermissions; touch /tmp/x` is not one the review runs with");
}

TEST_F(ReviewAgentTest, CodexRunsInItsReadOnlySandbox) {
  script({{"print_answer", "ok"}, {"print_exit", 3}});
  AppConfig config = app_config::default_app_config();
  config.agent_harness = AgentHarnessKind::Codex;
  auto command = review_agent::review_command("look", config);
  ASSERT_TRUE(command);
  // An answer printed before a failing exit still counts.
  EXPECT_EQ(review_agent::run_review_agent(*command, vault_).value_or("<failed>"), "ok");
  EXPECT_EQ(logged()["args"], json::array({"exec", "--skip-git-repo-check", "-s", "read-only", "look"}));
}

TEST_F(ReviewAgentTest, AFailingOrHangingReviewerEndsThePass) {
  // An answer of blanks counts as no answer, so the exit code decides here, unlike exit 3 after
  // "ok" in the Codex test. The message carries stderr with its outer blanks trimmed.
  script({{"print_answer", "  \n"}, {"print_stderr", "  out of credit\n"}, {"print_exit", 1}});
  auto command = review_agent::review_command("x", app_config::default_app_config());
  ASSERT_TRUE(command);
  auto failed = review_agent::run_review_agent(*command, vault_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "the review pass failed: out of credit");

  script({{"print_hang", true}});
  const auto started = std::chrono::steady_clock::now();
  auto hung = review_agent::run_review_agent(*command, vault_, 1500ms);
  ASSERT_FALSE(hung);
  // The limit is given in whole minutes: 1500 ms comes out as 0.
  EXPECT_EQ(hung.error().message(), "the review pass took more than 0 minutes");
  // A wide bound for slow machines; it shows that the time limit ended the wait.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  auto missing = review_agent::run_review_agent({"/nonexistent/claude", {}, {}}, vault_);
  ASSERT_FALSE(missing);
  // The rest of the message is the system's reason, which may differ by platform, so the test pins
  // the prefix alone.
  EXPECT_TRUE(missing.error().message().starts_with("the review pass could not start: ")) << missing.error().message();
}

}  // namespace
}  // namespace qm
