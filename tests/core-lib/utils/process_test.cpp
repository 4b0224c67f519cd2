/*
 * Runs real children such as sh, cat and sleep through the process API and checks what comes back:
 * exit codes, signals, captured output, time limits and lookup results. Many tests go through
 * sh(), which runs a script and hands back its Output, while process_gone() watches /proc for a
 * killed grandchild. run() waits for the child to end, whereas spawn() gives a handle that can be
 * waited on, killed, dropped or released. running_children() and stop_all_children() cover the
 * whole test process, so a child one test leaves behind can upset the counts of another.
 */
#include "utils/process.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "utils/task_pool.hpp"

namespace qm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class Process : public test::TempEnvTest {};

// A run that cannot start is recorded as a test failure and becomes an empty Output, so callers
// can go on to their own checks without testing for an error.
process::Output sh(const std::string& script, process::RunOptions options = {}) {
  auto r = process::run("sh", {"-c", script}, options);
  EXPECT_TRUE(r.has_value()) << r.error().display();
  return r ? *r : process::Output{};
}

// True once the process is gone (or only a zombie waiting for its reaper).
bool process_gone(pid_t pid) {
  auto until = Clock::now() + 10s;
  while (Clock::now() < until) {
    // Signal 0 delivers nothing and only asks whether the pid exists; a zombie still answers,
    // which is why the state is read below.
    if (::kill(pid, 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The command name stands in parentheses and may hold spaces or brackets itself, so the search
    // starts from the end. In "123 (sleep) Z 1" the last bracket is at index 10 and the state
    // letter at 12. If the entry has vanished, the line is empty and the loop tries again.
    auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z')
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST_F(Process, ExitCodeAndSignalAreReported) {
  struct Case {
    std::string script;
    // One of the two is set in each case: a child either exits with a code or dies by a signal.
    std::optional<int> code, signal;
    std::string text;
  };
  const Case cases[] = {
      {"exit 0", 0, {}, "exit code 0"},
      {"exit 3", 3, {}, "exit code 3"},
      {"kill -9 $$", {}, SIGKILL, "killed by signal 9 (Killed)"},
      {"kill -TERM $$", {}, SIGTERM, "killed by signal 15 (Terminated)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    auto out = sh(c.script);
    EXPECT_EQ(out.status.code, c.code);
    EXPECT_EQ(out.status.signal, c.signal);
    EXPECT_EQ(out.status.describe(), c.text);
    // An empty optional never equals 0, so a signalled child must not count as a success.
    EXPECT_EQ(out.status.success(), c.code == 0);
    EXPECT_FALSE(out.timed_out);
  }
}

TEST_F(Process, StdinIsFedOrClosedAndBothOutputsAreCaptured) {
  process::RunOptions fed;
  // cat writes while it still reads, so input must be fed and output drained side by side. Feeding
  // all of it first would block both ends once the two pipes are full.
  std::string big(1 << 20, 'x');  // larger than a pipe buffer both ways
  big += "\nend";
  fed.stdin_data = big;
  auto out = process::run("cat", {}, fed);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->stdout_text, big);

  auto closed = sh("cat; echo done; echo oops >&2");  // reads end-of-file at once
  EXPECT_EQ(closed.stdout_text, "done\n");
  EXPECT_EQ(closed.stderr_text, "oops\n");

  // A child that does not read its input does not hang or kill the daemon.
  process::RunOptions ignored;
  ignored.stdin_data = big;
  // With descriptor 0 closed the pipe has no reader, and a write to it raises SIGPIPE, whose
  // default action ends the writing process.
  EXPECT_EQ(sh("exec 0<&-; echo ok", ignored).stdout_text, "ok\n");
}

TEST_F(Process, OutputBeyondTheCapIsDroppedAndMarked) {
  process::RunOptions opts;
  opts.output_cap = 1000;
  // The cap counts for each stream by itself: 300000 bytes are cut to 1000 on one, while 10 bytes
  // stay whole on the other.
  auto out = sh("head -c 300000 /dev/zero; head -c 10 /dev/zero >&2", opts);
  EXPECT_EQ(out.stdout_text.size(), 1000u);
  EXPECT_TRUE(out.stdout_truncated);
  EXPECT_EQ(out.stderr_text.size(), 10u);
  EXPECT_FALSE(out.stderr_truncated);
  EXPECT_TRUE(out.status.success());  // the child was drained, never blocked
}

TEST_F(Process, TimeLimitKillsTheChildAndItsGroup) {
  process::RunOptions opts;
  opts.time_limit = 300ms;
  opts.kill_grace = 300ms;
  // The shell and its background grandchild both ignore SIGTERM; the
  // grandchild also holds standard output open.
  auto begin = Clock::now();
  // The script prints the grandchild's pid first, then waits. An ignored signal stays ignored
  // across exec, so only SIGKILL, sent after the grace period, can end either process.
  auto out = sh("trap '' TERM; sleep 300 & echo $!; wait", opts);
  // Far below the 300 s sleep: a run that waited for end-of-file on the output held by the
  // grandchild would miss this bound.
  EXPECT_LT(Clock::now() - begin, 20s);
  EXPECT_TRUE(out.timed_out);
  EXPECT_EQ(out.status.signal, SIGKILL);
  pid_t grandchild = std::stoi(out.stdout_text);
  EXPECT_TRUE(process_gone(grandchild));

  // A child that obeys SIGTERM ends by it.
  auto polite = sh("sleep 300", opts);
  EXPECT_TRUE(polite.timed_out);
  EXPECT_EQ(polite.status.signal, SIGTERM);
}

TEST_F(Process, EnvironmentAndWorkingFolder) {
  test::ScopedEnv inherited("QM_PROCESS_TEST_KEEP", "kept");
  test::ScopedEnv removed("QM_PROCESS_TEST_DROP", "dropped");
  process::RunOptions opts;
  opts.env.set["QM_PROCESS_TEST_NEW"] = "new value";
  opts.env.remove.push_back("QM_PROCESS_TEST_DROP");
  opts.working_dir = root();
  // The form ${NAME-unset} gives "unset" only for a missing variable, not for an empty one, so it
  // proves the removal.
  auto out =
      sh("echo \"$QM_PROCESS_TEST_KEEP|$QM_PROCESS_TEST_NEW|${QM_PROCESS_TEST_DROP-unset}\"; pwd",
         opts);
  EXPECT_EQ(out.stdout_text,
            "kept|new value|unset\n" + std::filesystem::canonical(root()).string() + "\n");

  opts.working_dir = root() / "missing";
  auto bad = process::run("sh", {"-c", "true"}, opts);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "Failed to run `sh`: working folder " +
                                       (root() / "missing").string() + " does not exist");
}

TEST_F(Process, AChildInheritsOnlyItsStandardStreams) {
  // Descriptors from a plain pipe() survive exec, so they reach the child unless they are closed
  // on its side.
  int held[2];
  ASSERT_EQ(::pipe(held), 0);  // not close-on-exec, as a library's socket may be
  auto listed = sh("ls /proc/$$/fd");
  ::close(held[0]);
  ::close(held[1]);
  EXPECT_EQ(listed.stdout_text, "0\n1\n2\n") << "an fd of the daemon reached the child";
}

TEST_F(Process, ArgumentsAreNeverSeenByAShell) {
  // printf repeats its format for each argument left over, so every argument comes out followed by
  // a bar. A shell in between would have expanded $HOME and run id.
  auto out = process::run("printf", {"%s|", "a b", "$HOME", "; rm -rf x", "`id`"});
  ASSERT_TRUE(out);
  EXPECT_EQ(out->stdout_text, "a b|$HOME|; rm -rf x|`id`|");

  auto shell = process::run_shell("echo $((1 + 2))");
  ASSERT_TRUE(shell) << shell.error().display();
  EXPECT_EQ(shell->stdout_text, "3\n");
}

TEST_F(Process, MissingProgramIsAnErrorNamingIt) {
  auto r = process::run("qm-no-such-program", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "Failed to run `qm-no-such-program`: not found in PATH");

  // A path with a slash is not looked up in PATH: the front of the chain names the program and
  // cause() carries the system's error code.
  auto abs = process::run((root() / "nothing").string(), {});
  ASSERT_FALSE(abs);
  EXPECT_EQ(abs.error().chain().front(), "Failed to run `" + (root() / "nothing").string() + "`");
  EXPECT_EQ(abs.error().cause(), std::make_error_code(std::errc::no_such_file_or_directory));
}

TEST_F(Process, ProgramLookUpInPathAndBesideTheBinary) {
  auto tool = write_file("bin/qm-tool", "#!/bin/sh\necho tool\n");
  ::chmod(tool.c_str(), 0755);
  write_file("bin/qm-plain", "not executable");
  std::filesystem::create_directories(root() / "bin/qm-dir");
  // The list opens with an empty entry and a folder the test never creates; the search has to get
  // past both to reach bin.
  const std::string path_value =
      ":" + (root() / "empty").string() + ":" + (root() / "bin").string();

  EXPECT_EQ(process::find_in_path("qm-tool", path_value), tool);
  EXPECT_EQ(process::find_in_path("qm-plain", path_value), std::nullopt);
  EXPECT_EQ(process::find_in_path("qm-dir", path_value), std::nullopt);
  // A name with a slash is refused even though the joined path exists under root().
  EXPECT_EQ(process::find_in_path("bin/qm-tool", (root()).string()), std::nullopt);

  // The child's PATH decides where a bare name is found.
  process::RunOptions opts;
  opts.env.set["PATH"] = (root() / "bin").string() + ":/usr/bin:/bin";
  auto out = process::run("qm-tool", {}, opts);
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(out->stdout_text, "tool\n");

  // Beside the running binary (here, the test program itself).
  auto self = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(process::find_beside_executable(self.filename().string()), self);
  EXPECT_EQ(process::find_program(self.filename().string()).value(), self);
  EXPECT_EQ(process::find_program("sh").value().filename(), "sh");
  EXPECT_EQ(process::find_program("qm-no-such-program").error().display(),
            "program `qm-no-such-program` was not found beside the daemon or in PATH");
}

TEST_F(Process, LongRunningChildCanBeWaitedForAndKilled) {
  auto child = process::spawn("sleep", {"300"});
  ASSERT_TRUE(child) << child.error().display();
  EXPECT_GT(child->pid(), 0);
  // A running child gives a successful result holding an empty optional, which is distinct from a
  // failed wait.
  EXPECT_EQ(child->try_wait().value(), std::nullopt);
  auto status = child->kill(2s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);

  process::SpawnOptions piped;
  piped.stdin_mode = process::Stdio::Pipe;
  piped.stdout_mode = process::Stdio::Pipe;
  auto cat = process::spawn("cat", {}, piped);
  ASSERT_TRUE(cat);
  ASSERT_EQ(::write(cat->stdin_fd(), "ping", 4), 4);
  // cat ends only at end-of-file, so without this close the wait() below would never return.
  cat->close_stdin();
  char buf[16] = {};
  EXPECT_EQ(::read(cat->stdout_fd(), buf, sizeof buf), 4);
  EXPECT_STREQ(buf, "ping");
  EXPECT_EQ(cat->wait()->code, 0);

  // Dropping the handle of a running child kills it.
  pid_t pid;
  {
    auto dropped = process::spawn("sleep", {"300"});
    ASSERT_TRUE(dropped);
    pid = dropped->pid();
  }
  // A zombie would still accept signal 0, so this failure shows that dropping the handle also
  // reaped the child.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST_F(Process, StopAllChildrenEndsRunsAndSpawnedChildrenButNotReleasedOnes) {
  auto spawned = process::spawn("sleep", {"300"});
  ASSERT_TRUE(spawned) << spawned.error().display();
  auto released = process::spawn("sleep", {"300"});
  ASSERT_TRUE(released) << released.error().display();
  const pid_t released_pid = released->pid();
  released->release();
  // A run with no limit of its own still has one.
  EXPECT_EQ(process::RunOptions{}.time_limit, process::kDefaultTimeLimit);
  std::optional<Result<process::Output>> ran;
  std::thread runner([&] { ran = process::run("sleep", {"300"}); });
  // Waits until the child of the runner thread is counted beside the spawned one. The released
  // child is not counted, so 2 is the full number and stopping earlier could miss the run.
  while (process::running_children() < 2)
    std::this_thread::sleep_for(10ms);

  const auto begin = Clock::now();
  EXPECT_EQ(process::stop_all_children(2s), 2u);
  runner.join();
  EXPECT_LT(Clock::now() - begin, 20s);
  ASSERT_TRUE(ran && *ran) << (ran ? ran->error().display() : "no run");
  EXPECT_EQ((*ran)->status.signal, SIGTERM);
  auto status = spawned->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGTERM);
  EXPECT_EQ(process::running_children(), 0u);
  // The released process is still a child of this one by parentage, so the test has to kill and
  // reap it itself.
  EXPECT_EQ(::kill(released_pid, 0), 0);  // released: not the daemon's to stop
  ::kill(released_pid, SIGKILL);
  ::waitpid(released_pid, nullptr, 0);
}

TEST_F(Process, RunOnAPoolThreadLeavesThePoolServing) {
  task_pool::TaskPool pool(1);
  // The child runs until a file appears that a second task of the same
  // one-thread pool writes.
  auto flag = root() / "flag";
  process::RunOptions opts;
  opts.time_limit = 20s;
  // The flag path travels as $1, with "sh" filling $0, so it needs no quoting. If run() kept the
  // only pool thread busy, the writer could not start and the child would hit its 20 s limit.
  auto waiter = pool.spawn([&] {
    return process::run(
        "sh", {"-c", "while [ ! -e \"$1\" ]; do sleep 0.01; done", "sh", flag.string()}, opts);
  });
  auto writer = pool.spawn([&] { std::ofstream(flag) << "x"; });
  EXPECT_TRUE(writer.join().has_value());
  auto out = waiter.join();
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_FALSE(out->timed_out);
}

}  // namespace
}  // namespace qm
