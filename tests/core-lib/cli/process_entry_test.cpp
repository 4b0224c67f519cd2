/*
 * Checks how the program starts and ends: the error text and exit code of a command, the agent
 * configuration folder, and the help and usage texts. The first tests call process_entry inside
 * the test process, with a command and an error stream of their own. The later ones start the real
 * binary, because its exit status, its two output streams and the name it was called by show only
 * from outside. A command that fails exits with 1, and a command line that is refused exits with
 * 2.
 */
#include "cli/process_entry.hpp"

#include <sys/wait.h>

#include <cstdio>
#include <sstream>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

class ProcessEntry : public test::TempEnvTest {};

// Each context wraps the error before it, so the line reads from the outermost step to the root
// cause, the reverse of the order in which the parts were added.
TEST_F(ProcessEntry, FailingCommandPrintsWholeChainAndExitsOne) {
  const char* argv[] = {"quillmere"};
  std::ostringstream err;
  int code = process_entry::run(
      1, argv,
      [](cli::CommandLine) -> Status {
        return fail(Error("permission denied")
                        .context("Failed to open config.json")
                        .context("Failed to load config"));
      },
      err);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(err.str(),
            "Error: Failed to load config: Failed to open config.json: permission denied\n");
}

// The steps build on each other in one environment: once the variable is set, later calls leave it
// alone, so the cases that expect nothing must come first.
TEST_F(ProcessEntry, AgentConfigFolderIsSetOnlyForAnExistingFolder) {
  const char* argv[] = {"quillmere"};
  std::ostringstream err;
  auto ok = [](cli::CommandLine) -> Status { return {}; };

  // No "claude" child: nothing set, nothing created.
  EXPECT_EQ(process_entry::run(1, argv, ok, err), 0);
  EXPECT_EQ(std::getenv("CLAUDE_CONFIG_DIR"), nullptr);
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "claude"));

  // A regular file of that name: still nothing.
  write_file(config_dir() / "claude", "x");
  process_entry::prepare_agent_config_dir();
  EXPECT_EQ(std::getenv("CLAUDE_CONFIG_DIR"), nullptr);

  std::filesystem::remove(config_dir() / "claude");
  std::filesystem::create_directories(config_dir() / "claude");
  process_entry::prepare_agent_config_dir();
  // This has to stop the test on failure, because building a std::string from a null pointer is
  // undefined.
  ASSERT_NE(std::getenv("CLAUDE_CONFIG_DIR"), nullptr);
  EXPECT_EQ(std::string(std::getenv("CLAUDE_CONFIG_DIR")), (config_dir() / "claude").string());

  // Already set, even empty: left alone.
  test::ScopedEnv empty("CLAUDE_CONFIG_DIR", "");
  process_entry::prepare_agent_config_dir();
  // The folder still exists here, so only the variable's presence can have kept it from being
  // replaced.
  EXPECT_EQ(std::string(std::getenv("CLAUDE_CONFIG_DIR")), "");
}

// Runs the binary through the shell, which splits args into words, and drops standard error so
// that out holds standard output alone. Returns the exit code, or -1 if the program did not exit
// normally, for instance when a signal ended it.
int run_binary(const std::string& args, std::string* out = nullptr) {
  std::string cmd = std::string(QM_DAEMON_BIN) + " " + args + " 2>/dev/null";
  FILE* p = ::popen(cmd.c_str(), "r");
  std::string text;
  char buf[4096];
  size_t n;
  // The output is read to its end before pclose waits; otherwise a child with more to say than the
  // pipe holds could block.
  while ((n = fread(buf, 1, sizeof buf, p)) > 0)
    text.append(buf, n);
  int status = ::pclose(p);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(ProcessEntry, BinaryExitCodes) {
  std::string out;
  EXPECT_EQ(run_binary("--help", &out), 0);
  EXPECT_NE(out.find("quillmere"), std::string::npos);
  EXPECT_EQ(run_binary("no-such-command", &out), 2);
  EXPECT_EQ(out, "");  // usage goes to stderr
  EXPECT_EQ(run_binary("--no-such-flag"), 2);
  // A negative count is refused, not wrapped to a huge one.
  EXPECT_EQ(run_binary("daemon --idle-shutdown -5"), 2);
  EXPECT_EQ(run_binary("--version", &out), 0);
  EXPECT_EQ(out, "0.15.1\n");
}

// Usage lines name the program as it was called; the daemon's help says
// where its configuration, vault and log levels come from; a log filter that
// does not parse is warned about on standard error.
TEST_F(ProcessEntry, HelpNamesTheProgramAsCalledAndWhereTheDaemonsSettingsLive) {
  const auto called = root() / "archive-tool";
  // Calling the binary through a link gives it another name without copying it, so a usage line
  // with a fixed name would be caught.
  std::filesystem::create_symlink(QM_DAEMON_BIN, called);
  auto run = [&](std::vector<std::string> args, std::string qm_log = "") {
    process::RunOptions options;
    // QM_LOG is set only when a filter is given; the help and usage runs add none.
    if (!qm_log.empty()) options.env.set = {{"QM_LOG", qm_log}};
    auto ran = process::run(called.string(), args, options);
    EXPECT_TRUE(ran) << (ran ? "" : ran.error().display());
    return ran ? *ran : process::Output{};
  };
  auto top = run({"--help"});
  EXPECT_EQ(top.status.code, 0);
  EXPECT_NE(top.stdout_text.find("Usage: archive-tool [OPTIONS] [SUBCOMMAND]"), std::string::npos)
      << top.stdout_text;
  auto daemon = run({"daemon", "--help"});
  EXPECT_EQ(daemon.status.code, 0);
  // The space after ~/Quillmere makes sure that the path ends there.
  for (const char* named : {"Usage: archive-tool daemon", "QM_CONFIG_DIR", "QM_LOG",
                            "~/.config/Quillmere", "\"quillmere_path\"", "~/Quillmere "})
    EXPECT_NE(daemon.stdout_text.find(named), std::string::npos) << named << " in:\n"
                                                                 << daemon.stdout_text;
  auto usage_error = run({"--no-such-flag"});
  EXPECT_EQ(usage_error.status.code, 2);
  EXPECT_NE(usage_error.stderr_text.find("Usage: archive-tool "), std::string::npos)
      << usage_error.stderr_text;

  auto understood = run({}, "debug");
  EXPECT_EQ(understood.stderr_text.find("QM_LOG"), std::string::npos) << understood.stderr_text;
  // A filter that can't be read costs a warning, not the run: the exit code stays 0.
  auto mistyped = run({}, "verbose");
  EXPECT_EQ(mistyped.status.code, 0);
  EXPECT_NE(mistyped.stderr_text.find("QM_LOG=\"verbose\" is not understood"), std::string::npos)
      << mistyped.stderr_text;
}

}  // namespace
}  // namespace qm
