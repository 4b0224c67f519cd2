// Finding the programs agent sessions need: the login shell's answer, the
// tools table, and the tmux beside the daemon that must prove itself first.

#include <deque>
#include <fstream>

#include "integrations/agent_tools.hpp"
#include "integrations/tmux.hpp"
#include "support/test_env.hpp"
#include "utils/agent_lookup.hpp"
#include "utils/config_service.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;
using agent_lookup::PathLookupState;

class ProgramLookup : public test::TempEnvTest {
 protected:
  // The fake shell accepts only -ilc and answers "command -v" for programs in profile-bin, after a
  // greeting line like those real profiles print. "slow" hangs, and "ghost" names a file that does
  // not exist.
  void SetUp() override {
    TempEnvTest::SetUp();
    fs::create_directories(root() / "bin");
    fs::create_directories(root() / "profile-bin");
    // A login shell whose profile knows one more folder than the daemon's PATH.
    shell_ = executable("shell", R"(#!/bin/sh
[ "$1" = -ilc ] || exit 9
case "$2" in
  "command -v slow") exec /bin/sleep 30 ;;
  "command -v ghost") echo "welcome"; echo /nowhere/ghost ;;
  "command -v "*) name="${2#command -v }"; [ -x "$PROFILE_BIN/$name" ] || exit 1; echo "motd line"; echo "$PROFILE_BIN/$name" ;;
esac)");
    env_.emplace_back("SHELL", shell_.string());
    env_.emplace_back("PROFILE_BIN", (root() / "profile-bin").string());
    // PATH is replaced, not extended, so tools installed on the machine cannot change a result.
    // That is also why the script calls sleep by its full path.
    env_.emplace_back("PATH", (root() / "bin").string());
  }

  fs::path executable(const std::string& rel, const std::string& text) {
    const fs::path p = write_file(rel, text);
    fs::permissions(p, fs::perms::owner_all);
    return p;
  }

  fs::path shell_;
  // A deque builds each entry in place and does not move the others when it grows, so the entries
  // need not be movable.
  std::deque<test::ScopedEnv> env_;
};

TEST_F(ProgramLookup, TheLoginShellAnswersFoundAbsentOrUnknown) {
  const fs::path codex = executable("profile-bin/codex", "#!/bin/sh\n");
  auto found = agent_lookup::resolve_user_path("codex");
  EXPECT_EQ(found.state, PathLookupState::Found);
  // The greeting printed before the path must not end up in the answer.
  EXPECT_EQ(found.path, codex.string());
  EXPECT_EQ(agent_lookup::find_agent_binary("codex"), codex.string());
  // A plain search of PATH does not see profile-bin; only asking the login shell finds the
  // program.
  EXPECT_EQ(agent_lookup::which("codex"), std::nullopt);

  EXPECT_EQ(agent_lookup::resolve_user_path("claude").state, PathLookupState::Absent);
  EXPECT_EQ(agent_lookup::resolve_user_path("ghost").state, PathLookupState::Absent);
  // The fake shell would answer this name like "claude" above, as absent. Unknown therefore shows
  // that a name with shell characters is turned away and not passed on.
  EXPECT_EQ(agent_lookup::resolve_user_path("a;touch x").state, PathLookupState::Unknown);
  const auto started = std::chrono::steady_clock::now();
  // The shell would sleep for 30 seconds. Running out of time says nothing about the program, so
  // the state is unknown, not absent, and the check below shows that the sleep was not waited for.
  EXPECT_EQ(agent_lookup::resolve_user_path("slow", std::chrono::milliseconds(500)).state, PathLookupState::Unknown);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST_F(ProgramLookup, TheToolsTableFollowsTheConfiguredAgent) {
  executable("bin/tmux", "#!/bin/sh\n");
  AppConfig config;
  // The saved configuration decides which agent is listed. With Codex chosen, asking for "claude"
  // below gives nothing.
  config.agent_harness = AgentHarnessKind::Codex;
  ASSERT_TRUE(config_service::save_config(config));
  const auto tools = agent_tools::prerequisite_tools();
  ASSERT_EQ(tools.size(), 2u);
  EXPECT_EQ(tools[0].name, "codex");
  EXPECT_EQ(tools[0].label, "Codex CLI");
  EXPECT_EQ(tools[0].state, agent_tools::ToolState::NotFound);
  EXPECT_EQ(tools[0].install_command, "npm i -g @openai/codex");
  EXPECT_EQ(tools[1].name, "tmux");
  EXPECT_EQ(tools[1].state, agent_tools::ToolState::Found);
  EXPECT_EQ(tools[1].location, (root() / "bin" / "tmux").string());
  EXPECT_FALSE(agent_tools::tool_status("claude"));
  EXPECT_FALSE(agent_tools::tool_status("git-bash"));
}

TEST_F(ProgramLookup, ATmuxBesideTheDaemonIsUsedOnceItStartedAServer) {
  const fs::path log = root() / "probe.log";
  const fs::path good = executable("beside/tmux", "#!/bin/sh\necho \"$*\" >> '" + log.string() + "'\n");
  ASSERT_EQ(tmux::choose_multiplexer(good.string()), good.string());
  const std::string first = test::read_file(log);
  const std::string socket = fmt::format("qm-probe-{}-", ::getpid());
  EXPECT_TRUE(first.starts_with("-L " + socket)) << first;
  // The trial starts a session and then kills the server, both on a socket named after this
  // process, so a tmux server already running is not touched.
  EXPECT_NE(first.find(" new-session -d true\n-L " + socket), std::string::npos) << first;
  EXPECT_TRUE(first.ends_with(" kill-server\n")) << first;
  ASSERT_EQ(tmux::choose_multiplexer(good.string()), good.string());
  // The unchanged log shows that a program which has passed is not tried again.
  EXPECT_EQ(test::read_file(log), first);

  // One that fails gives way to the machine's, unless the machine's is the same file.
  const fs::path bad = executable("bin/tmux", "#!/bin/sh\nexit 1\n");
  const fs::path machine = executable("profile-bin/tmux", "#!/bin/sh\n");
  // The failing file is also the first tmux on PATH, so there is nothing else to give way to and
  // it is returned all the same.
  EXPECT_EQ(tmux::choose_multiplexer(bad.string()), bad.string());
  fs::remove(bad);
  const fs::path bad_beside = executable("beside2/tmux", "#!/bin/sh\nexit 1\n");
  // With bin/tmux gone, the login shell supplies the one in profile-bin, and that replaces the
  // failing candidate.
  EXPECT_EQ(tmux::choose_multiplexer(bad_beside.string()), machine.string());

  fs::remove(machine);
  auto none = tmux::choose_multiplexer(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "tmux not found — see https://github.com/tmux/tmux/wiki/Installing");
}

}  // namespace
}  // namespace qm
