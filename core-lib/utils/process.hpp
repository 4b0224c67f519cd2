#pragma once
// Child processes. Programs run from an argument list, never through a shell,
// except through run_shell where running a shell command is the job.
//
// Every child leads a process group of its own, so that a time limit or a kill
// reaches whatever it started too: the group gets SIGTERM, then SIGKILL after
// a grace period. Every run has a time limit, and the children that run when
// the daemon stops are stopped with it (stop_all_children).

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace qm::process {

inline constexpr std::size_t kDefaultOutputCap = 16 * 1024 * 1024;
inline constexpr std::chrono::milliseconds kDefaultKillGrace{2000};
/// The time limit of a run that sets none of its own.
inline constexpr std::chrono::milliseconds kDefaultTimeLimit{10 * 60 * 1000};

/// The environment a child gets: the daemon's own, with some variables set
/// and some removed.
struct Environment {
  std::map<std::string, std::string> set;
  std::vector<std::string> remove;
};

/// Whether a child shares the daemon's controlling terminal.
enum class Terminal {
  Inherit,
  Detached,  // a session of its own: no terminal to prompt on
};

struct RunOptions {
  Environment env;
  std::filesystem::path working_dir;  // empty: the daemon's own
  /// Bytes written to the child's standard input, which is then closed.
  /// Without them the child reads end-of-file at once.
  std::optional<std::string> stdin_data;
  /// Bytes kept of standard output and of standard error each; the rest is
  /// read and dropped, and the output is marked truncated.
  std::size_t output_cap = kDefaultOutputCap;
  /// Whole-run limit; when it passes, the child's group is killed.
  std::chrono::milliseconds time_limit = kDefaultTimeLimit;
  std::chrono::milliseconds kill_grace = kDefaultKillGrace;
  Terminal terminal = Terminal::Inherit;
};

/// How a child ended: with an exit code or by a signal.
struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;

  bool success() const { return code == 0; }
  /// "exit code 3", "killed by signal 9 (Killed)".
  std::string describe() const;
};

struct Output {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  bool timed_out = false;  // the time limit passed and the group was killed
};

/// Runs `program` with `args` (not including the program itself) and waits for
/// it; on a task-pool thread, another thread serves the pool meanwhile. A program named without a
/// "/" is looked up in PATH (the child's PATH when the options set one). Fails only when the child
/// cannot be started or watched; a child that exits non-zero, is killed or timed out is a success
/// here, told apart by Output.
Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options = {});

/// Runs a shell command line through "/bin/bash -lc". Only for commands that
/// are the user's own; never for a line built from outside text.
Result<Output> run_shell(const std::string& command_line, const RunOptions& options = {});

/// Where a long-running child's standard stream goes.
/// AppendFile: the output stream is appended to `log_file` (created when missing).
enum class Stdio { Null, Inherit, Pipe, AppendFile };

struct SpawnOptions {
  Environment env;
  std::filesystem::path working_dir;
  Stdio stdin_mode = Stdio::Null;
  Stdio stdout_mode = Stdio::Inherit;
  Stdio stderr_mode = Stdio::Inherit;
  /// The file of the streams whose mode is AppendFile (a server's log).
  std::filesystem::path log_file;
};

/// A long-running child (a sidecar, a server). Destroying the handle of a
/// child that still runs kills its group and reaps it, so no child outlives
/// the part of the daemon that owns it.
class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  const std::string& program() const { return program_; }

  /// The parent's ends of the pipes asked for (-1 otherwise). The handle owns
  /// them; close_stdin() sends end-of-file.
  int stdin_fd() const { return stdin_fd_; }
  int stdout_fd() const { return stdout_fd_; }
  int stderr_fd() const { return stderr_fd_; }
  void close_stdin();

  /// Waits for the child to end (on a task-pool thread, another thread serves
  /// the pool meanwhile).
  Result<ExitStatus> wait();
  /// The status if the child has ended, nothing if it still runs.
  Result<std::optional<ExitStatus>> try_wait();
  /// Sends SIGTERM to the child's group, waits up to `grace`, then SIGKILL;
  /// answers how the child ended.
  Result<ExitStatus> kill(std::chrono::milliseconds grace = kDefaultKillGrace);
  /// Lets the child run on by itself: the handle closes its pipes and no
  /// longer waits for or stops it.
  void release();

 private:
  friend Result<Child> spawn(const std::string&, const std::vector<std::string>&,
                             const SpawnOptions&);
  void close_fds();

  pid_t pid_ = -1;
  std::string program_;
  std::optional<ExitStatus> status_;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int stderr_fd_ = -1;
};

/// Starts a long-running child.
Result<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                    const SpawnOptions& options = {});

/// Stops every child of this process that still runs (those of run() and of
/// spawn(), but not the released ones): SIGTERM to each one's group, up to
/// `grace` for them to end, then SIGKILL to the groups. The daemon's stop
/// calls it so that no child outlives it. Answers how many were running.
std::size_t stop_all_children(std::chrono::milliseconds grace = kDefaultKillGrace);

/// How many children of run() and spawn() run now (released ones aside).
std::size_t running_children();

/// Reads up to `size` bytes of a child's output pipe into `buffer`, waiting
/// until some arrive, the writers are gone or `stop` fires (looked at every
/// 200 ms), so that the thread that follows a child's output can be stopped.
/// Answers the count: 0 at the end, on a stop or on an error.
std::size_t read_until_stop(int fd, char* buffer, std::size_t size, const std::stop_token& stop);

/// An executable file of this name in the folders of PATH (`path_value`, or
/// the daemon's PATH when not given).
std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::optional<std::string_view> path_value = {});

/// An executable file of this name in the folder of the running binary
/// (bundled_programs::executable_dir); unlike bundled_programs::find_executable, the file must be
/// executable and no other name is tried.
std::optional<std::filesystem::path> find_beside_executable(std::string_view name);

/// The program to run for a name: beside the running binary first (our own
/// helper programs ship there), then in PATH.
Result<std::filesystem::path> find_program(std::string_view name);

}  // namespace qm::process
