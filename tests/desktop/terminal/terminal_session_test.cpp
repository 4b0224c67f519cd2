// The application's terminal session: the rules for what the pages may run,
// a program on a pseudo-terminal whose output and end reach the pages, and
// the pane's commands on a private tmux server.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_folders.hpp"
#include "desktop/commands_fixture.hpp"
#include "integrations/tmux.hpp"
#include "terminal/terminal_session.hpp"
#include "utils/process.hpp"

namespace qm {
namespace {

namespace fs = std::filesystem;

using test::error_text;

using Events = std::vector<std::pair<std::string, std::string>>;

// Joins the text of the data events in order. Each payload is a JSON string, and one line of
// output may be split over several events, so the tests search the joined text and not single
// events.
std::string output_of(const Events& events) {
  std::string out;
  for (const auto& [event, payload] : events)
    if (event == "session:data") out += nlohmann::json::parse(payload).get<std::string>();
  return out;
}

int count_of(const Events& events, std::string_view name) {
  return static_cast<int>(
      std::count_if(events.begin(), events.end(), [&](const auto& e) { return e.first == name; }));
}

TEST(TerminalSessionRules, NamesAndMultiplexerArguments) {
  // 199 characters is the longest name taken; 200 is the first length refused, as are an empty
  // name, a space and a slash.
  EXPECT_TRUE(terminal_session::check_session_name(std::string(199, 'a')));
  for (const std::string& bad :
       {std::string(200, 'a'), std::string(), std::string("a b"), std::string("a/b")})
    EXPECT_FALSE(terminal_session::check_session_name(bad)) << bad;
  EXPECT_EQ(error_text(terminal_session::check_session_name("a b")), "not a session name: \"a b\"");

  using Args = std::vector<std::string>;
  const Args allowed[] = {
      {"new-session", "-A", "-s", "qm", "-x", "80", "-y", "30", "claude"},
      {"new-session", "-A", "-s", "qm"},
      {"attach-session", "-t", "qm-dreamer-nightly-1"},
      {"attach-session", "-t", "=quillmere-signin"},
  };
  for (const auto& args : allowed)
    EXPECT_TRUE(terminal_session::check_multiplexer_args(args)) << args.size();
  // A program is taken only as the last argument of new-session, so with "claude", "extra" it is
  // "claude" that is refused. The "=" is allowed and stripped only for -t: "=q m" is reported as
  // "q m", while -s keeps it as part of the name and refuses "=qm".
  const std::pair<Args, std::string> refused[] = {
      {{}, "the terminal session needs a multiplexer command"},
      {{"kill-server"}, "the terminal session does not take the argument \"kill-server\""},
      {{"new-session", "-s", "qm", "rm -rf ~"},
       "the terminal session does not take the argument \"rm -rf ~\""},
      {{"new-session", "-s", "qm", "claude", "extra"},
       "the terminal session does not take the argument \"claude\""},
      {{"new-session", "-s", "q;m"}, "not a session name: \"q;m\""},
      {{"new-session", "-x", "8 0"}, "the terminal session does not take the argument \"8 0\""},
      {{"new-session", "-s"}, "-s needs a value"},
      {{"attach-session", "-t", "qm", "claude"},
       "the terminal session does not take the argument \"claude\""},
      {{"attach-session", "-A", "-t", "qm"},
       "the terminal session does not take the argument \"-A\""},
      {{"new-session", "-c", "/"}, "the terminal session does not take the argument \"-c\""},
      {{"new-session", "-s", "=qm"}, "not a session name: \"=qm\""},
      {{"attach-session", "-t", "=q m"}, "not a session name: \"q m\""},
  };
  for (const auto& [args, text] : refused)
    EXPECT_EQ(error_text(terminal_session::check_multiplexer_args(args)), text);
}

class TerminalSessionTest : public test::CommandsTest {};

TEST_F(TerminalSessionTest, OutputReachesThePagesAndTheEndIsToldOnce) {
  terminal_session::OpenOptions options;
  options.program = "/bin/sh";
  // stty prints rows before columns, so 91 columns and 17 rows read "17 91". The read keeps the
  // shell alive until the test has written its line.
  options.args = {"-c", "stty size; read line; echo \"got $line\""};
  options.folder = root();
  options.cols = 91;
  options.rows = 17;
  ASSERT_TRUE(shell_.terminal.open(options));
  EXPECT_TRUE(shell_.terminal.is_open());
  ASSERT_TRUE(shell_.terminal.write("hello\n"));
  auto events = shell_.wait_for_event("session:exit");
  EXPECT_NE(output_of(events).find("17 91"), std::string::npos) << output_of(events);
  EXPECT_NE(output_of(events).find("got hello"), std::string::npos) << output_of(events);
  // The program has already ended by itself here, so end() must close the session without telling
  // the pages a second time.
  shell_.terminal.end();
  EXPECT_FALSE(shell_.terminal.is_open());
  EXPECT_EQ(count_of(shell_.events, "session:exit"), 1);
  EXPECT_EQ(error_text(shell_.terminal.write("x")), "no session is open");
}

TEST_F(TerminalSessionTest, EndingASessionThatIgnoresTheHangUpStillEndsIt) {
  terminal_session::OpenOptions options;
  options.program = "/bin/sh";
  // An ignored signal stays ignored in the programs the shell starts, so after a hang-up alone
  // both the shell and its sleep would live on for the full minute.
  options.args = {"-c", "trap '' HUP; echo ready; sleep 60"};
  options.folder = root();
  ASSERT_TRUE(shell_.terminal.open(options));
  // "ready" is printed after the trap is set. Ending the session earlier could hang up a shell
  // that does not ignore the signal yet, and the test would pass without trying its case.
  for (int i = 0; i < 200 && output_of(shell_.wait_for_event("session:data")).find("ready") ==
                                 std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const auto started = std::chrono::steady_clock::now();
  shell_.terminal.end();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(count_of(shell_.wait_for_event("session:exit"), "session:exit"), 1);
}

// The pane's commands on a tmux server of the test's own (TMUX_TMPDIR).
class PaneCommands : public test::CommandsTest {
 protected:
  void SetUp() override {
    CommandsTest::SetUp();
    fs::create_directories(root() / "tmux");
    fs::create_directories(vault_ / ".quillmere");
    // tmux keeps its sockets under this folder, so the server named quillmere that these tests
    // start and kill is not the one the user may have running.
    tmux_dir_.emplace("TMUX_TMPDIR", (root() / "tmux").string());
    shell_env_.emplace("SHELL", "/bin/sh");
    // Looks as if the application itself was started inside someone's tmux. tmux refuses to nest
    // sessions while TMUX is set, so opening a pane must work in spite of it.
    outer_tmux_.emplace("TMUX", "/elsewhere/someone-else,1,0");
  }
  void TearDown() override {
    // The pane is let go and the server killed while TMUX_TMPDIR still points into the test's
    // folder; with the variable restored first, kill-server would go to the user's own server of
    // that name.
    shell_.terminal.end();
    (void)process::run(tmux(), {"-L", "quillmere", "kill-server"});
    outer_tmux_.reset();
    shell_env_.reset();
    tmux_dir_.reset();
    CommandsTest::TearDown();
  }
  std::string tmux() {
    // The tests ask for the multiplexer by the one name psmux.exe and run whatever path comes back
    // as tmux. The answer is JSON text, so it is parsed to lose its quotes.
    return nlohmann::json::parse(*call("helper_path", {{"name", "psmux.exe"}})).get<std::string>();
  }
  bool has_session(const std::string& name) {
    // The "=" asks tmux for an exact name. Without it "qm" would also match a session such as
    // qm-dreamer-nightly-x by its beginning.
    auto ran = process::run(tmux(), {"-L", "quillmere", "has-session", "-t", "=" + name});
    return ran && ran->status.success();
  }
  std::optional<test::ScopedEnv> tmux_dir_;
  std::optional<test::ScopedEnv> outer_tmux_;
  std::optional<test::ScopedEnv> shell_env_;
};

TEST_F(PaneCommands, AStepTypesItsLineAtTheShellsPromptAndLeaves) {
  // Blank lines after the prompt and the space behind its sign do not count; a last line of plain
  // output is no prompt.
  EXPECT_TRUE(terminal_session::shows_prompt("hello\n$ \n\n"));
  EXPECT_TRUE(terminal_session::shows_prompt("root@box:~# "));
  EXPECT_FALSE(terminal_session::shows_prompt("Installing...\n"));
  EXPECT_EQ(error_text(call("step_start", {{"name", "a b"}, {"line", "true"}})),
            "not a session name: \"a b\"");
  // No tmux server runs yet at this point; that reads as "not alive" and not as an error.
  EXPECT_EQ(call("step_alive", {{"name", "quillmere-signin"}}), std::string("false"));

  const fs::path out = app_folders::vault_cache_dir(vault_) / "agent-cwd" / "stepped.txt";
  // The line writes to a relative path, so the place where the file turns up shows which folder
  // the step's shell was started in. The sleep leaves the line still running when step_end has to
  // stop it.
  ASSERT_TRUE(call("step_start", {{"name", "quillmere-signin"},
                                  {"line", "echo stepped > stepped.txt; sleep 30"},
                                  {"workspace", "scratch"}}));
  // The shell needs time to show its prompt before the line is typed; the file gets up to 500 * 20
  // ms, ten seconds.
  for (int i = 0; i < 500 && !fs::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(fs::exists(out)) << "the line ran in the agent working folder";
  EXPECT_EQ(call("step_alive", {{"name", "quillmere-signin"}}), std::string("true"));
  EXPECT_EQ(call("step_end", {{"name", "quillmere-signin"}}), std::string("null"));
  EXPECT_EQ(call("step_alive", {{"name", "quillmere-signin"}}), std::string("false"));
}

TEST_F(PaneCommands, TheSessionOpensOnTheDaemonsServerAndOutlivesThePane) {
  // The name is defined in two places. If they differed, the pane would open its sessions on a
  // server other than the daemon's.
  EXPECT_EQ(terminal_session::kTmuxServer, tmux::kServerName);
  EXPECT_TRUE(
      error_text(call("helper_path", {{"name", "nothing-here.exe"}}))
          .starts_with(
              "nothing-here.exe is missing. This installation is damaged — reinstalling fixes it. "
              "Looked in: /"));
  EXPECT_EQ(error_text(
                call("session_open",
                     {{"program", "/bin/sh"}, {"args", {"-c", "id"}}, {"cols", 80}, {"rows", 24}})),
            "/bin/sh is not a program the terminal session runs");
  // The right program is not enough: its arguments go through the same check as in the rules test
  // above.
  EXPECT_EQ(error_text(
                call("session_open",
                     {{"program", tmux()}, {"args", {"kill-server"}}, {"cols", 80}, {"rows", 24}})),
            "the terminal session does not take the argument \"kill-server\"");

  auto line = call("session_open",
                   {{"program", tmux()},
                    {"args", {"new-session", "-A", "-s", "qm", "-x", "80", "-y", "30", "cat"}},
                    {"cols", 80},
                    {"rows", 24},
                    {"workspace", "vault"}});
  ASSERT_TRUE(line) << error_text(line);
  // The answer is the command as it was run, with "-L quillmere" put in front of the page's own
  // arguments.
  EXPECT_EQ(nlohmann::json::parse(*line),
            tmux() + " -L quillmere new-session -A -s qm -x 80 -y 30 cat");
  // session_open answers once the client is started, which may be before the server has made the
  // session.
  for (int i = 0; i < 250 && !has_session("qm"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(has_session("qm"));
  ASSERT_TRUE(call("session_resize", {{"cols", 100}, {"rows", 40}}));
  std::string seen;
  for (int i = 0; i < 250 && seen.find("typed-through") == std::string::npos; ++i) {
    // Typed again every 50 rounds, about once a second, since keys sent before cat is reading may
    // be lost. cat and the terminal both echo, so the text may be seen more than once.
    if (i % 50 == 0) {
      ASSERT_TRUE(call("session_write", {{"data", "typed-through\r"}}));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    seen = output_of(shell_.wait_for_event("session:data"));
  }
  EXPECT_NE(seen.find("typed-through"), std::string::npos) << seen;

  ASSERT_TRUE(call("session_detach", nlohmann::json::object()));
  EXPECT_EQ(count_of(shell_.wait_for_event("session:exit"), "session:exit"), 1);
  EXPECT_TRUE(has_session("qm")) << "letting go of the pane leaves the session running";
  EXPECT_EQ(error_text(call("session_write", {{"data", "x"}})), "no session is open");
}

TEST_F(PaneCommands, OnlyTheAppsDreamerSessionsAreWatched) {
  // "qm" is a valid session name but lacks the dreamer prefix; the next one has the prefix and
  // fails on the space. Both checks are needed.
  EXPECT_EQ(error_text(call("qm_pane_attach", {{"name", "qm"}, {"cols", 80}, {"rows", 24}})),
            "qm is not one of this app's dreamer sessions");
  EXPECT_EQ(
      error_text(call("qm_pane_attach", {{"name", "qm-dreamer-a b"}, {"cols", 80}, {"rows", 24}})),
      "not a session name: \"qm-dreamer-a b\"");
  // Started with -d, the session needs no terminal and is there before the pane attaches to it.
  ASSERT_TRUE(process::run(
      tmux(), {"-L", "quillmere", "new-session", "-d", "-s", "qm-dreamer-nightly-x", "cat"}));
  auto line =
      call("qm_pane_attach", {{"name", "qm-dreamer-nightly-x"}, {"cols", 80}, {"rows", 24}});
  ASSERT_TRUE(line) << error_text(line);
  EXPECT_EQ(nlohmann::json::parse(*line),
            tmux() + " -L quillmere attach-session -t qm-dreamer-nightly-x");
  EXPECT_TRUE(shell_.terminal.is_open());
}

TEST_F(PaneCommands, ASessionStartsOnlyInAFolderOfOurs) {
  const fs::path other = root() / "not-ours";
  fs::create_directories(other);
  EXPECT_EQ(
      error_text(terminal_session::session_folder(root() / "missing", std::nullopt)),
      fmt::format(
          "The vault folder is not there yet: {}. Nothing was spawned — finish setting up your books "
          "first.",
          (root() / "missing").string()));
  EXPECT_EQ(
      error_text(terminal_session::session_folder(other, "vault")),
      fmt::format(
          "{} exists but is not one of ours, so I will not open a session in it. Nothing was spawned.",
          other.string()));
  // The fixed words are 31 characters long and two more come from the home folder's path, which
  // makes 33; the rest of the message is not compared.
  EXPECT_EQ(error_text(terminal_session::session_folder(app_folders::home_dir(), std::nullopt))
                .substr(0, 33),
            "Refusing to start a session in " + app_folders::home_dir().string().substr(0, 2));
  auto scratch = terminal_session::session_folder(vault_, "scratch");
  ASSERT_TRUE(scratch);
  EXPECT_EQ(*scratch, app_folders::vault_cache_dir(vault_) / "agent-cwd");
  EXPECT_TRUE(fs::is_directory(*scratch));
  // The workspace name is matched by case. "Scratch" is not refused but falls back to the vault
  // folder.
  EXPECT_EQ(terminal_session::session_folder(vault_, "Scratch"), vault_);
}

}  // namespace
}  // namespace qm
