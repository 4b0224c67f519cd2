// The agent hook commands and install-engine, run as the daemon program is.

#include "cli/agent_commands.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/agents/home_guard.hpp"
#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm::agent_commands {
namespace {

namespace fs = std::filesystem;

// Turns both outcomes into plain strings: the reason text from the hook's JSON line, or the marker
// "(none)" when the hook made no decision.
std::string reason_of(const std::optional<std::string>& decision) {
  if (!decision) return "(none)";
  return nlohmann::json::parse(*decision)["hookSpecificOutput"]["permissionDecisionReason"];
}

TEST(NeverReadHook, Decisions) {
  const std::string home = home_guard::home_folder_text();
  // An empty home would turn the path below into "/.ssh", and the rows built on it would no longer
  // concern a home folder.
  ASSERT_FALSE(home.empty());
  const std::string ssh = home + "/.ssh";
  struct Case {
    std::string input;
    std::string reason;  // "(none)" when no decision
  };
  const std::string own = ssh + " is one of the person's own home folders, closed to this agent. Do not open it "
                                "another way. Read only the vault and the paths a map names; if you need a file "
                                "from there, ask the person with a card where it is.";
  const std::string record = "That file is the app's record of what the person allowed on a card. Only the app "
                             "writes it. Do not change it another way; ask the person with a card.";
  // Refusals stand beside close neighbours that pass. The record may be read but not changed,
  // whether by Write or by a shell redirect. The Grep row has no tool_input, so its cwd alone must
  // bring the refusal. Input that does not parse is refused, not let through.
  const Case cases[] = {
      {"not json", "The home-guard hook could not read this command, so it is refused."},
      {R"({"tool_name":"Bash","cwd":"/w","tool_input":{"command":"cat ~/.ssh/id_rsa"}})", own},
      {R"({"tool_name":"Bash","cwd":"/w","tool_input":{"command":"echo {} > .quillmere/round-permissions.json"}})",
       record},
      {R"({"tool_name":"Write","cwd":"/w","tool_input":{"file_path":"/w/round-permissions.json"}})", record},
      {R"({"tool_name":"Read","cwd":"/w","tool_input":{"file_path":"/w/round-permissions.json"}})", "(none)"},
      {R"({"tool_name":"Read","cwd":"/w","tool_input":{"file_path":")" + ssh + R"(/id_rsa"}})", own},
      {R"({"tool_name":"Grep","cwd":")" + ssh + R"("})", own},
      {R"({"tool_name":"Bash","cwd":"/w","tool_input":{"command":"ls notes"}})", "(none)"},
      {R"({"tool_name":"WebFetch","cwd":"/w"})", "(none)"},
  };
  for (const auto& c : cases) EXPECT_EQ(reason_of(never_read_hook(c.input, std::nullopt)), c.reason) << c.input;
  const auto line = never_read_hook("[", std::nullopt);
  ASSERT_TRUE(line);
  // The opening is compared as text, so the order of the keys counts as well as their values.
  EXPECT_TRUE(line->starts_with(R"({"hookSpecificOutput":{"hookEventName":"PreToolUse","permissionDecision":"deny",)"));
}

TEST(NodeVersion, TwentyTwoOrNewer) {
  // The line ending is dropped, while the leading "v" is optional and kept when it is there.
  EXPECT_EQ(usable_node_version("v22.1.0\r\n"), "v22.1.0");
  EXPECT_EQ(usable_node_version("22.0.0\n"), "22.0.0");
  EXPECT_EQ(usable_node_version("v21.9.0\r\n"), std::nullopt);
  EXPECT_EQ(usable_node_version(std::nullopt), std::nullopt);
}

class AgentCommandsProcess : public test::TempEnvTest {
 protected:
  // A program in the test's own bin folder.
  void program(const std::string& name, const std::string& body) {
    const auto path = write_file("bin/" + name, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
  }
  process::Output daemon(std::vector<std::string> args, std::string input = {}) {
    process::RunOptions options;
    // The test's folder comes first, so its fake programs win over installed ones. The system
    // folders stay because the fake npm itself calls chmod.
    options.env.set["PATH"] = (root() / "bin").string() + ":/usr/bin:/bin";
    options.stdin_data = std::move(input);
    auto out = process::run(QM_DAEMON_BIN, args, options);
    EXPECT_TRUE(out);
    // A failed start has already been reported above; the empty Output lets the caller's checks
    // run on without reading an absent value.
    return out ? *out : process::Output{};
  }
};

TEST_F(AgentCommandsProcess, RoundRefusedHookSaysNotRecordedAndExitsZero) {
  const auto out = daemon({"round-refused-hook"}, R"({"tool_name":"Bash"})");
  EXPECT_EQ(out.status.code, 0);
  EXPECT_EQ(out.stdout_text, "");
  EXPECT_NE(out.stderr_text.find("round-refused-hook: not recorded: "), std::string::npos);
}

TEST_F(AgentCommandsProcess, InstallEngine) {
  // The engine name is matched with its case, so the capital C is enough for a refusal.
  auto refused = daemon({"install-engine", "Codex"});
  EXPECT_EQ(refused.status.code, 2);
  EXPECT_NE(refused.stderr_text.find("install-engine: only `codex` is installed this way (asked for `Codex`)"),
            std::string::npos);
  EXPECT_EQ(refused.stdout_text, "");

  // Version 21 is below the 22 that usable_node_version accepts, so this node does not count and
  // the command fails at getting Node.js, before npm matters.
  program("node", "echo v21.0.0\n");
  auto old_node = daemon({"install-engine", "codex"});
  EXPECT_EQ(old_node.status.code, 1);
  EXPECT_NE(old_node.stderr_text.find("Could not get Node.js: Setup("), std::string::npos);

  // With node new enough the run reaches npm, whose exit code 3 becomes the command's own.
  program("node", "echo v22.3.0\n");
  program("npm", "exit 3\n");
  auto failed = daemon({"install-engine", "codex"});
  EXPECT_EQ(failed.status.code, 3);
  EXPECT_NE(failed.stderr_text.find("npm exited exit code: 3"), std::string::npos);

  const std::string codex = (root() / "bin" / "codex").string();
  // This npm exits 9 unless its arguments are exactly the global install of codex. Otherwise it
  // writes an executable codex into the first folder on PATH, and that is the path the command has
  // to report.
  program("npm", "[ \"$*\" = 'install -g @openai/codex' ] || exit 9\nprintf '#!/bin/sh\\n' > '" + codex +
                     "'\nchmod 755 '" + codex + "'\n");
  auto installed = daemon({"install-engine", "codex"});
  EXPECT_EQ(installed.status.code, 0) << installed.stderr_text;
  EXPECT_NE(installed.stdout_text.find("Codex is installed: " + codex), std::string::npos);
}

}  // namespace
}  // namespace qm::agent_commands
