// Children are started with posix_spawn rather than Boost.Process: the child
// must lead its own process group (so a time limit kills what it started too),
// its output is read with a cap while its input is fed and a deadline runs,
// all from one poll loop, and nothing may throw across the module's border.
#include "utils/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <mutex>
#include <set>
#include <thread>

#include "utils/bundled_programs.hpp"
#include "utils/task_pool.hpp"

extern char** environ;

namespace qm::process {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The children that run now, each the leader of its process group, so that
// the daemon's stop reaches them all. A child leaves the set once it has been
// reaped (or released).
class ChildRegistry {
 public:
  void add(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.insert(pid);
  }
  void remove(pid_t pid) {
    std::lock_guard lock(mutex_);
    pids_.erase(pid);
  }
  std::vector<pid_t> snapshot() {
    std::lock_guard lock(mutex_);
    return {pids_.begin(), pids_.end()};
  }

 private:
  std::mutex mutex_;
  std::set<pid_t> pids_;
};

// Never destroyed: children may still be reaped while the process ends.
ChildRegistry& children() {
  static auto* registry = new ChildRegistry;
  return *registry;
}

// Takes a run's child out of the registry when the run is over (reaped or not).
class RegisteredChild {
 public:
  explicit RegisteredChild(pid_t pid) : pid_(pid) {}
  ~RegisteredChild() { children().remove(pid_); }
  RegisteredChild(const RegisteredChild&) = delete;
  RegisteredChild& operator=(const RegisteredChild&) = delete;

 private:
  pid_t pid_;
};

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct Pipe {
  Fd read;
  Fd write;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0)
    return fail(Error::from_errno("Failed to create a pipe", errno));
  return Pipe{Fd(fds[0]), Fd(fds[1])};
}

ExitStatus status_from_wait(int wstatus) {
  ExitStatus s;
  if (WIFEXITED(wstatus)) s.code = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) s.signal = WTERMSIG(wstatus);
  return s;
}

// The child's environment as NAME=value texts.
std::vector<std::string> child_environment(const Environment& env) {
  std::set<std::string, std::less<>> drop(env.remove.begin(), env.remove.end());
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    auto name = entry.substr(0, eq);
    if (drop.contains(name) || env.set.contains(std::string(name))) continue;
    out.emplace_back(entry);
  }
  for (const auto& [name, value] : env.set) {
    if (!drop.contains(name)) out.push_back(name + "=" + value);
  }
  return out;
}

std::optional<std::string> child_path_value(const Environment& env) {
  for (const auto& name : env.remove) {
    if (name == "PATH") return std::string();
  }
  if (auto it = env.set.find("PATH"); it != env.set.end()) return it->second;
  if (const char* p = std::getenv("PATH")) return std::string(p);
  return std::nullopt;
}

Result<std::filesystem::path> resolve_program(const std::string& program, const Environment& env) {
  if (program.empty()) return fail("empty program name");
  if (program.find('/') != std::string::npos) return std::filesystem::path(program);
  auto path_value = child_path_value(env);
  auto found = find_in_path(program, path_value ? std::optional<std::string_view>(*path_value)
                                                : std::optional<std::string_view>(""));
  if (!found) return fail("not found in PATH");
  return *found;
}

// One standard stream of the child: what it is connected to.
struct StreamPlan {
  Stdio mode = Stdio::Null;
  int child_end = -1;          // for Pipe
  const char* file = nullptr;  // for AppendFile
};

Result<pid_t> start_child(const std::filesystem::path& exe, const std::string& argv0,
                          const std::vector<std::string>& args, const Environment& env,
                          const std::filesystem::path& working_dir,
                          const std::array<StreamPlan, 3>& streams,
                          Terminal terminal = Terminal::Inherit) {
  if (!working_dir.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(working_dir, ec)) {
      return fail(Error(fmt::format("working folder {} does not exist", working_dir.string())));
    }
  }

  std::vector<std::string> env_texts = child_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_texts)
    envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> argv_texts;
  argv_texts.push_back(argv0);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_texts)
    argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);

  static const char* const kNullOpenModes[3] = {"r", "w", "w"};
  for (int fd = 0; fd < 3; ++fd) {
    const auto& plan = streams[fd];
    if (plan.mode == Stdio::Null) {
      int flags = kNullOpenModes[fd][0] == 'r' ? O_RDONLY : O_WRONLY;
      posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", flags, 0);
    } else if (plan.mode == Stdio::Pipe) {
      posix_spawn_file_actions_adddup2(&actions, plan.child_end, fd);
    } else if (plan.mode == Stdio::AppendFile) {
      posix_spawn_file_actions_addopen(&actions, fd, plan.file, O_WRONLY | O_CREAT | O_APPEND,
                                       0644);
    }
  }
  if (!working_dir.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  }
  // The child gets its three standard streams and nothing else the daemon
  // holds: a listening socket or a client's connection left open in a child
  // that outlives the request (a model server started on demand) would keep
  // the port taken and the client waiting for the end of its answer.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  // A process group of its own; default signal handling and an empty mask, as
  // a freshly started program expects (the daemon's threads block some).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // A child detached from the terminal leads a session of its own (and so its
  // own group): nothing it starts can open the daemon's terminal to prompt.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  flags |= terminal == Terminal::Detached ? POSIX_SPAWN_SETSID : POSIX_SPAWN_SETPGROUP;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(Error::from_errno("Failed to start the program", rc));
  children().add(pid);
  return pid;
}

void set_nonblocking(int fd) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = ::syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) return Fd(static_cast<int>(fd));
#endif
  (void)pid;
  return Fd();
}

// Waits for a child without stopping on EINTR.
Result<ExitStatus> wait_blocking(pid_t pid) {
  int wstatus = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &wstatus, 0);
    if (r == pid) return status_from_wait(wstatus);
    if (r < 0 && errno == EINTR) continue;
    return fail(Error::from_errno("Failed to wait for the child", errno));
  }
}

Result<std::optional<ExitStatus>> wait_nohang(pid_t pid) {
  int wstatus = 0;
  for (;;) {
    pid_t r = ::waitpid(pid, &wstatus, WNOHANG);
    if (r == pid) return std::optional<ExitStatus>(status_from_wait(wstatus));
    if (r == 0) return std::optional<ExitStatus>();
    if (r < 0 && errno == EINTR) continue;
    return fail(Error::from_errno("Failed to wait for the child", errno));
  }
}

void signal_group(pid_t pid, int sig) {
  // The child leads its group; the group outlives it while anything it
  // started is alive.
  if (::kill(-pid, sig) != 0 && errno == ESRCH) ::kill(pid, sig);
}

// Reads what is there into `out`, keeping at most `cap` bytes. Answers false
// at end-of-file or on a read error.
bool drain(int fd, std::string& out, std::size_t cap, bool& truncated) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = out.size() < cap ? cap - out.size() : 0;
      std::size_t keep = std::min<std::size_t>(room, static_cast<std::size_t>(n));
      out.append(buf, keep);
      if (keep < static_cast<std::size_t>(n)) truncated = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Blocks SIGPIPE on this thread while feeding a child, so that a child that
// closes its input early does not end the daemon; a pending SIGPIPE is
// consumed before the mask is restored.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &s, &old_);
  }
  ~SigpipeGuard() {
    sigset_t s;
    sigemptyset(&s);
    sigaddset(&s, SIGPIPE);
    timespec zero{0, 0};
    while (sigtimedwait(&s, nullptr, &zero) > 0) {
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }

 private:
  sigset_t old_;
};

constexpr auto kDrainAfterKill = std::chrono::seconds(1);
constexpr auto kPollWithoutPidfd = std::chrono::milliseconds(20);

Result<Output> run_resolved(const std::filesystem::path& exe, const std::string& program,
                            const std::vector<std::string>& args, const RunOptions& options) {
  std::optional<Pipe> in_pipe;
  if (options.stdin_data) in_pipe = QM_TRY(make_pipe());
  Pipe out_pipe = QM_TRY(make_pipe());
  Pipe err_pipe = QM_TRY(make_pipe());

  std::array<StreamPlan, 3> streams{
      StreamPlan{in_pipe ? Stdio::Pipe : Stdio::Null, in_pipe ? in_pipe->read.get() : -1},
      StreamPlan{Stdio::Pipe, out_pipe.write.get()},
      StreamPlan{Stdio::Pipe, err_pipe.write.get()},
  };
  const auto start = SteadyClock::now();
  pid_t pid = QM_TRY(
      start_child(exe, program, args, options.env, options.working_dir, streams, options.terminal));
  RegisteredChild registered(pid);
  if (in_pipe) in_pipe->read.reset();
  out_pipe.write.reset();
  err_pipe.write.reset();

  Fd in_fd = in_pipe ? std::move(in_pipe->write) : Fd();
  Fd out_fd = std::move(out_pipe.read);
  Fd err_fd = std::move(err_pipe.read);
  for (int fd : {in_fd.get(), out_fd.get(), err_fd.get()}) {
    if (fd >= 0) set_nonblocking(fd);
  }
  Fd pidfd = open_pidfd(pid);
  SigpipeGuard sigpipe_guard;

  Output result;
  std::optional<ExitStatus> exited;
  std::size_t fed = 0;
  if (in_fd && options.stdin_data->empty()) in_fd.reset();

  enum class Stage { Running, Terminated, Killed } stage = Stage::Running;
  std::optional<SteadyClock::time_point> next_step = start + options.time_limit;

  while (out_fd || err_fd || !exited) {
    auto now = SteadyClock::now();
    if (next_step && now >= *next_step) {
      if (stage == Stage::Running) {
        result.timed_out = true;
        signal_group(pid, SIGTERM);
        stage = Stage::Terminated;
        next_step = now + options.kill_grace;
      } else if (stage == Stage::Terminated) {
        signal_group(pid, SIGKILL);
        stage = Stage::Killed;
        next_step = now + kDrainAfterKill;
      } else {
        // Something outside the group still holds the output open.
        break;
      }
      continue;
    }

    std::vector<pollfd> fds;
    auto watch = [&](const Fd& fd, short events) {
      if (fd) fds.push_back(pollfd{fd.get(), events, 0});
    };
    watch(in_fd, POLLOUT);
    watch(out_fd, POLLIN);
    watch(err_fd, POLLIN);
    if (!exited) watch(pidfd, POLLIN);

    int timeout_ms = -1;
    if (next_step) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*next_step - now).count();
      timeout_ms = static_cast<int>(std::max<long long>(left, 0));
    }
    if (!exited && !pidfd) {
      int cap = static_cast<int>(kPollWithoutPidfd.count());
      timeout_ms = timeout_ms < 0 ? cap : std::min(timeout_ms, cap);
    }
    int rc = ::poll(fds.data(), fds.size(), timeout_ms);
    if (rc < 0 && errno != EINTR) {
      signal_group(pid, SIGKILL);
      (void)wait_blocking(pid);
      return fail(Error::from_errno("Failed to watch the child", errno));
    }

    if (in_fd) {
      const std::string& data = *options.stdin_data;
      ssize_t n = ::write(in_fd.get(), data.data() + fed, data.size() - fed);
      if (n > 0) fed += static_cast<std::size_t>(n);
      if (fed == data.size() || (n < 0 && errno != EAGAIN && errno != EINTR)) in_fd.reset();
    }
    if (out_fd &&
        !drain(out_fd.get(), result.stdout_text, options.output_cap, result.stdout_truncated)) {
      out_fd.reset();
    }
    if (err_fd &&
        !drain(err_fd.get(), result.stderr_text, options.output_cap, result.stderr_truncated)) {
      err_fd.reset();
    }
    if (!exited) {
      exited = QM_TRY(wait_nohang(pid));
      if (exited) pidfd.reset();
    }
  }

  if (result.timed_out && stage != Stage::Killed) {
    // The child may have left on SIGTERM while something it started ignored it.
    signal_group(pid, SIGKILL);
  }
  if (!exited) exited = QM_TRY(wait_blocking(pid));
  result.status = *exited;
  return result;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return fmt::format("exit code {}", *code);
  if (signal) {
    const char* text = ::sigdescr_np(*signal);
    return fmt::format("killed by signal {} ({})", *signal, text ? text : "unknown signal");
  }
  return "unknown exit status";
}

Result<Output> run(const std::string& program, const std::vector<std::string>& args,
                   const RunOptions& options) {
  auto exe = resolve_program(program, options.env);
  if (!exe) return fail(std::move(exe.error()).context(fmt::format("Failed to run `{}`", program)));
  // Waiting for a child can take long: a task-pool thread hands its place over.
  task_pool::BlockingSection blocking;
  auto out = run_resolved(*exe, program, args, options);
  if (!out) return fail(std::move(out.error()).context(fmt::format("Failed to run `{}`", program)));
  return out;
}

Result<Output> run_shell(const std::string& command_line, const RunOptions& options) {
  return run("/bin/bash", {"-lc", command_line}, options);
}

// --- long-running children ---------------------------------------------------

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      program_(std::move(other.program_)),
      status_(std::move(other.status_)),
      stdin_fd_(std::exchange(other.stdin_fd_, -1)),
      stdout_fd_(std::exchange(other.stdout_fd_, -1)),
      stderr_fd_(std::exchange(other.stderr_fd_, -1)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (pid_ > 0 && !status_) (void)kill();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    program_ = std::move(other.program_);
    status_ = std::move(other.status_);
    stdin_fd_ = std::exchange(other.stdin_fd_, -1);
    stdout_fd_ = std::exchange(other.stdout_fd_, -1);
    stderr_fd_ = std::exchange(other.stderr_fd_, -1);
  }
  return *this;
}

Child::~Child() {
  if (pid_ > 0 && !status_) (void)kill();
  close_fds();
}

void Child::close_fds() {
  for (int* fd : {&stdin_fd_, &stdout_fd_, &stderr_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

void Child::release() {
  close_fds();
  if (pid_ > 0) children().remove(pid_);
  pid_ = -1;
}

void Child::close_stdin() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child to wait for");
  task_pool::BlockingSection blocking;
  auto s = wait_blocking(pid_);
  if (!s) return fail(std::move(s.error()).context(fmt::format("`{}`", program_)));
  status_ = *s;
  children().remove(pid_);
  return *s;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child to wait for");
  auto s = wait_nohang(pid_);
  if (!s) return fail(std::move(s.error()).context(fmt::format("`{}`", program_)));
  if (*s) {
    status_ = **s;
    children().remove(pid_);
  }
  return *s;
}

Result<ExitStatus> Child::kill(std::chrono::milliseconds grace) {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child to kill");
  task_pool::BlockingSection blocking;
  signal_group(pid_, SIGTERM);
  const auto until = SteadyClock::now() + grace;
  while (SteadyClock::now() < until) {
    auto s = QM_TRY(try_wait());
    if (s) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Also reaches what the child started and left behind.
  signal_group(pid_, SIGKILL);
  return wait();
}

Result<Child> spawn(const std::string& program, const std::vector<std::string>& args,
                    const SpawnOptions& options) {
  auto ctx = [&](Error e) {
    return fail(std::move(e).context(fmt::format("Failed to start `{}`", program)));
  };
  auto exe = resolve_program(program, options.env);
  if (!exe) return ctx(std::move(exe.error()));

  std::array<std::optional<Pipe>, 3> pipes;
  std::array<StreamPlan, 3> streams;
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  for (int fd = 0; fd < 3; ++fd) {
    streams[fd].mode = modes[fd];
    if (modes[fd] == Stdio::AppendFile) streams[fd].file = options.log_file.c_str();
    if (modes[fd] != Stdio::Pipe) continue;
    auto p = make_pipe();
    if (!p) return ctx(std::move(p.error()));
    pipes[fd] = std::move(*p);
    streams[fd].child_end = fd == 0 ? pipes[fd]->read.get() : pipes[fd]->write.get();
  }
  auto pid = start_child(*exe, program, args, options.env, options.working_dir, streams);
  if (!pid) return ctx(std::move(pid.error()));

  Child child;
  child.pid_ = *pid;
  child.program_ = program;
  if (pipes[0]) child.stdin_fd_ = pipes[0]->write.release();
  if (pipes[1]) child.stdout_fd_ = pipes[1]->read.release();
  if (pipes[2]) child.stderr_fd_ = pipes[2]->read.release();
  return child;
}

namespace {

// Whether the child has ended, without reaping it: its owner reaps it.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
    return errno == ECHILD;  // reaped meanwhile
  return info.si_pid == pid;
}

}  // namespace

std::size_t stop_all_children(std::chrono::milliseconds grace) {
  const auto pids = children().snapshot();
  for (pid_t pid : pids)
    signal_group(pid, SIGTERM);
  const auto until = SteadyClock::now() + grace;
  auto all_ended = [&] {
    return std::all_of(pids.begin(), pids.end(), [](pid_t pid) { return has_ended(pid); });
  };
  while (!all_ended() && SteadyClock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Also reaches what a child started and left behind in its group. Only
  // children not yet reaped: their process ids cannot have been reused.
  for (pid_t pid : children().snapshot())
    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) signal_group(pid, SIGKILL);
  return pids.size();
}

std::size_t running_children() {
  return children().snapshot().size();
}

// --- program look-up -----------------------------------------------------------

namespace {
bool is_executable_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

bool is_plain_name(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}
}  // namespace

std::optional<std::filesystem::path> find_in_path(std::string_view name,
                                                  std::optional<std::string_view> path_value) {
  if (!is_plain_name(name)) return std::nullopt;
  std::string own;
  if (!path_value) {
    const char* p = std::getenv("PATH");
    own = p ? p : "";
    path_value = own;
  }
  std::string_view rest = *path_value;
  while (!rest.empty()) {
    auto colon = rest.find(':');
    auto dir = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    // An empty entry would mean the current folder, which a daemon never
    // searches.
    if (dir.empty()) continue;
    auto candidate = std::filesystem::path(dir) / name;
    if (is_executable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_beside_executable(std::string_view name) {
  if (!is_plain_name(name)) return std::nullopt;
  auto folder = bundled_programs::executable_dir();
  if (!folder) return std::nullopt;
  auto candidate = *folder / name;
  if (is_executable_file(candidate)) return candidate;
  return std::nullopt;
}

Result<std::filesystem::path> find_program(std::string_view name) {
  if (auto p = find_beside_executable(name)) return *p;
  if (auto p = find_in_path(name)) return *p;
  return fail("program `{}` was not found beside the daemon or in PATH", name);
}

std::size_t read_until_stop(int fd, char* buffer, std::size_t size, const std::stop_token& stop) {
  constexpr int kStopLookMs = 200;
  for (;;) {
    if (stop.stop_requested()) return 0;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, kStopLookMs);
    if (ready < 0 && errno != EINTR) return 0;
    if (ready <= 0) continue;
    ssize_t n = ::read(fd, buffer, size);
    if (n > 0) return static_cast<std::size_t>(n);
    if (n == 0 || (errno != EINTR && errno != EAGAIN)) return 0;
  }
}

}  // namespace qm::process
