/*
 * Finds, adopts, starts and stops a local ollama server on one of a short list of loopback ports.
 * start looks for a live server through read_port_file, adopts it or replaces an outdated one of
 * ours, and otherwise spawns one on the first free port and publishes the number in ollama.port.
 * Who owns a port is read from /proc: listening socket, then process, then executable. The
 * sidecar's child is set only for a server spawned here, so stop leaves an adopted one running;
 * its mutex guards that child and is held for the whole of start.
 */
#include "integrations/ollama_sidecar.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/ascii.hpp"
#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/atomic_write.hpp"
#include "utils/bundled_programs.hpp"
#include "utils/file_text.hpp"
#include "utils/port_file.hpp"
#include "utils/user_dirs.hpp"

namespace qm::ollama_sidecar {
namespace fs = std::filesystem;
namespace {

using namespace std::chrono_literals;
constexpr auto kQuickConnect = 300ms;
constexpr auto kProbeConnect = 500ms;
constexpr auto kProbeRead = 2s;
constexpr auto kPause = 250ms;
// Times kPause this is 5 seconds, the figure that start's "within 5s" message states; change them
// together.
constexpr int kStartChecks = 20;
// 40 pauses of 250 ms give an obsolete server about 10 seconds to end after SIGTERM; the 20 below
// give about 5 more after SIGKILL.
constexpr int kPoliteStopChecks = 40;
constexpr int kForcedStopChecks = 20;
constexpr auto kVersionLimit = 10s;
constexpr std::string_view kProgramName = "ollama";
constexpr std::array kTargets = {"aarch64-apple-darwin", "x86_64-apple-darwin"};

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("ollama_sidecar");
  return l;
}

// The error_code overload makes a path that cannot be examined count as absent instead of
// throwing.
bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// The view points into the environment itself, so it must not be kept across a change of the
// variable. A variable set to an empty text still counts as set.
std::optional<std::string_view> ports_setting() {
  const char* text = std::getenv(kPortsSetting);
  if (text == nullptr) return std::nullopt;
  return std::string_view(text);
}

// Non-zero ports separated by commas; none when any part does not read.
std::optional<std::vector<std::uint16_t>> parse_ports(std::string_view text) {
  std::vector<std::uint16_t> ports;
  for (;;) {
    // "4001,4002" reads 4001, drops five characters, then finds no comma and reads 4002 as the
    // last part. A returned list holds at least one port, which preferred_port relies on.
    auto comma = text.find(',');
    auto port = port_file::parse_port_text(text.substr(0, comma));
    if (!port || *port == 0) return std::nullopt;
    ports.push_back(*port);
    if (comma == std::string_view::npos) return ports;
    text.remove_prefix(comma + 1);
  }
}

bool is_our_port(std::uint16_t port) {
  auto ports = our_ports();
  return std::ranges::find(ports, port) != ports.end();
}

// The user's own server is looked for only on the fixed ports: a setting
// that moves ours names all there is to use.
bool may_adopt_user_server() {
  return !ports_setting().has_value();
}

fs::path published_port_file() {
  return user_dirs::app_cache_dir() / "ollama.port";
}

fs::path log_file() {
  return user_dirs::app_logs_dir() / "ollama-sidecar.log";
}

// A failure is not returned, because the server is usable without the file: read_port_file also
// tries the known ports one by one.
void publish_port(std::uint16_t port, bool warn_on_failure) {
  std::error_code ec;
  fs::create_directories(published_port_file().parent_path(), ec);
  auto written = atomic_write::write_file_atomic(published_port_file(), std::to_string(port));
  if (!written && warn_on_failure)
    logger()->warn("could not publish {}: {}", published_port_file().string(),
                   written.error().display());
}

// A connected TCP socket to 127.0.0.1:port, or -1 when none opens in time.
int connect_within(std::uint16_t port, std::chrono::milliseconds limit) {
  // Non-blocking, so that connect returns at once and poll can bound the wait; a blocking connect
  // could last far longer than the limit. The returned socket is still non-blocking.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (!ok && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int err = 0;
    socklen_t len = sizeof err;
    // POLLOUT is also raised for an attempt that failed, so SO_ERROR has to confirm that the
    // connection really opened.
    ok = ::poll(&p, 1, static_cast<int>(limit.count())) == 1 &&
         ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The inodes of the sockets that listen on a local TCP port (IPv4 and IPv6).
std::set<std::string> listening_inodes(std::uint16_t port) {
  std::set<std::string> inodes;
  // The kernel prints ports as four upper-case hex digits after a colon, so 8080 is looked for as
  // ":1F90". The colon keeps the match to the port part of the address.
  const auto hex_port = fmt::format(":{:04X}", port);
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    auto text = file_text::read_all(table);
    if (!text) continue;
    std::size_t start = text->find('\n');  // the header line
    // `start` rests on the newline before the line to read; the loop ends when no newline is left
    // or only the final one.
    while (start != std::string::npos && start + 1 < text->size()) {
      auto end = text->find('\n', start + 1);
      std::string_view line(text->data() + start + 1,
                            (end == std::string::npos ? text->size() : end) - start - 1);
      start = end;
      // sl local rem st tx:rx tr:when retrnsmt uid timeout inode
      std::array<std::string_view, 10> f{};
      std::size_t n = 0, pos = 0;
      while (n < f.size()) {
        auto b = line.find_first_not_of(' ', pos);
        if (b == std::string_view::npos) break;
        auto e = line.find(' ', b);
        f[n++] = line.substr(b, e == std::string_view::npos ? std::string_view::npos : e - b);
        if (e == std::string_view::npos) break;
        pos = e;
      }
      // State 0A is a listening socket; connections of the same port in other states are passed
      // over.
      if (n < 10 || f[3] != "0A" || !f[1].ends_with(hex_port)) continue;
      inodes.emplace(f[9]);
    }
  }
  return inodes;
}

}  // namespace

// Falls back to the default port and then the fallback range both when there is no setting and
// when it does not parse. The order matters: start tries the ports in it, and the first is the
// preferred one.
std::vector<std::uint16_t> ports_from_setting(std::optional<std::string_view> setting) {
  if (setting)
    if (auto ports = parse_ports(*setting)) return *ports;
  std::vector<std::uint16_t> ports{kDefaultPort};
  // The counter has 16 bits, so the last fallback port must stay below 65535, or the condition
  // would always hold and the loop would not end.
  for (std::uint16_t p = kFirstFallbackPort; p <= kLastFallbackPort; ++p)
    ports.push_back(p);
  return ports;
}

// Reads the setting anew on each call, but warns about an unreadable one only once per process,
// since this is called from many places.
std::vector<std::uint16_t> our_ports() {
  auto setting = ports_setting();
  if (setting && !parse_ports(*setting)) {
    static std::once_flag warned;
    std::call_once(warned, [&] {
      logger()->warn("{}='{}' is not a list of ports — using :{} and :{}..{}", kPortsSetting,
                     debug_text::escape_controls(*setting), kDefaultPort, kFirstFallbackPort, kLastFallbackPort);
    });
  }
  return ports_from_setting(setting);
}

std::uint16_t preferred_port() {
  return our_ports().front();
}

// A destructor has no way to return the error, so it is only logged.
OllamaSidecar::~OllamaSidecar() {
  if (auto stopped = stop(*this); !stopped)
    logger()->error("Error stopping Ollama on drop: {}", stopped.error().display());
}

std::optional<fs::path> find_bundled_binary() {
  auto dir = bundled_programs::executable_dir();
  if (!dir) return std::nullopt;
  return find_bundled_binary_from(*dir);
}

// Tries the folder beside the program first, then the Resources folder of an app bundle, then
// build trees: `exe_dir` and up to five folders above it. At each level macos-app/binaries comes
// before binaries, so the nearest match wins.
std::optional<fs::path> find_bundled_binary_from(const fs::path& exe_dir) {
  if (auto p = exe_dir / kProgramName / kProgramName; present(p)) return p;
  if (auto p = exe_dir.parent_path() / "Resources" / kProgramName / kProgramName; present(p))
    return p;
  fs::path level = exe_dir;
  for (int i = 0; i < 6; ++i) {
    for (const char* target : kTargets)
      if (auto p =
              level / "macos-app" / "binaries" / fmt::format("ollama-{}", target) / kProgramName;
          present(p))
        return p;
    for (const char* target : kTargets)
      if (auto p = level / "binaries" / fmt::format("ollama-{}", target) / kProgramName; present(p))
        return p;
    // The parent of the root is the root itself, so without the comparison the same folder would
    // be searched again.
    if (!level.has_parent_path() || level.parent_path() == level) break;
    level = level.parent_path();
  }
  return std::nullopt;
}

// True for any listener, whatever program it is; no data is sent.
bool port_accepts(std::uint16_t port) {
  int fd = connect_within(port, kQuickConnect);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// Matches the inodes of the port's listening sockets against the open files of each process. No
// value means that nobody listens or that the owner's files cannot be read; an owner with an empty
// `exe` means that only its pid is known.
std::optional<PortOwner> port_owner(std::uint16_t port) {
  auto inodes = listening_inodes(port);
  if (inodes.empty()) return std::nullopt;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  std::optional<PortOwner> owner;
  while (!owner) {
    dirent* entry = ::readdir(proc);
    if (entry == nullptr) break;
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Entries of /proc that are not wholly a positive number are not processes.
    if (pid <= 0 || *end != '\0') continue;
    auto fd_dir = fmt::format("/proc/{}/fd", pid);
    DIR* fds = ::opendir(fd_dir.c_str());
    if (fds == nullptr) continue;  // another account's process: /proc does not tell
    while (dirent* fd = ::readdir(fds)) {
      char target[128];
      auto link = fmt::format("{}/{}", fd_dir, fd->d_name);
      auto n = ::readlink(link.c_str(), target, sizeof target - 1);
      if (n <= 0) continue;
      std::string_view text(target, static_cast<std::size_t>(n));
      if (!text.starts_with("socket:[") || !text.ends_with("]")) continue;
      // "socket:[12345]" is 14 characters long; skipping 8 and keeping 14 - 9 = 5 leaves "12345".
      // readlink adds no terminator, hence the view built from its length.
      if (!inodes.contains(std::string(text.substr(8, text.size() - 9)))) continue;
      std::error_code ec;
      auto exe = fs::read_symlink(fmt::format("/proc/{}/exe", pid), ec);
      owner = PortOwner{static_cast<pid_t>(pid), ec ? fs::path() : exe};
      break;
    }
    ::closedir(fds);
  }
  ::closedir(proc);
  return owner;
}

// Stricter than port_accepts: the owner must be known and its executable must be named ollama. A
// server whose owner cannot be read therefore counts as not listening.
bool is_listening(std::uint16_t port) {
  if (!port_accepts(port)) return false;
  auto owner = port_owner(port);
  return owner && owner->exe.filename() == kProgramName;
}

// The published number is only a hint: it must be a port we may use and an ollama must listen
// there now. Next come our own ports in order, and last the user's own server, which is considered
// only when no setting names the ports.
std::optional<std::uint16_t> read_port_file() {
  if (auto named = port_file::read_port(published_port_file())) {
    if (is_our_port(*named) || (may_adopt_user_server() && *named == kUserPort)) {
      if (is_listening(*named)) return *named;
      logger()->debug("ollama.port names {} but it is gone or not ours", *named);
    } else {
      logger()->warn(
          "ollama.port names :{}, which is not a port we may use (reserved elsewhere, or written by an older build) — ignoring it",
          *named);
    }
  }
  for (auto port : our_ports())
    if (is_listening(port)) return port;
  if (may_adopt_user_server() && is_listening(kUserPort)) {
    logger()->info("ollama: adopting the user's own server on :{}", kUserPort);
    return kUserPort;
  }
  return std::nullopt;
}

// Looks for the live server again on each call, so it follows a server that moved, at the price of
// connecting and scanning /proc. With none alive it still names the preferred port, and requests
// sent there fail.
std::uint16_t port() {
  return read_port_file().value_or(preferred_port());
}

std::string base_url() {
  return fmt::format("http://localhost:{}", port());
}

std::optional<std::string> version_from_output(std::string_view output) {
  constexpr std::string_view kMarker = "version is ";
  auto at = output.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  auto rest = output.substr(at + kMarker.size());
  // Keeps leading digits and dots only: "version is 0.5.4-rc1" gives "0.5.4". When nothing else
  // follows, the length is npos and the whole rest is taken.
  auto len = rest.find_first_not_of("0123456789.");
  auto version = rest.substr(0, len);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

std::optional<std::string> executable_version(const fs::path& program) {
  process::RunOptions options;
  options.time_limit = kVersionLimit;
  auto out = process::run(program.string(), {"--version"}, options);
  if (!out) return std::nullopt;
  // Both streams are searched, so it does not matter which of them carries the version.
  return version_from_output(unicode::to_utf8_lossy(out->stdout_text) +
                             unicode::to_utf8_lossy(out->stderr_text));
}

std::optional<std::string> probe_version(std::uint16_t port) {
  int fd = connect_within(port, kProbeConnect);
  if (fd < 0) return std::nullopt;
  // connect_within leaves the socket non-blocking, where recv would return at once with nothing;
  // blocking mode lets the two timeouts below take effect. They bound each call, not the whole
  // exchange.
  int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{static_cast<time_t>(kProbeRead.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  // HTTP/1.0 without keep-alive makes the server close the connection after its answer, which is
  // how the loop below knows that the answer is complete.
  constexpr std::string_view kRequest = "GET /api/version HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer;
  bool sent = ::send(fd, kRequest.data(), kRequest.size(), MSG_NOSIGNAL) ==
              static_cast<ssize_t>(kRequest.size());
  bool closed = false;
  while (sent) {
    char buf[4096];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0) break;
    if (n == 0) {
      closed = true;
      break;
    }
    answer.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // An answer that stopped on an error or a timeout is rejected even if the version had already
  // arrived.
  if (!closed || !unicode::is_valid_utf8(answer)) return std::nullopt;
  constexpr std::string_view kMarker = "\"version\":\"";
  auto at = answer.find(kMarker);
  if (at == std::string::npos) return std::nullopt;
  auto end = answer.find('"', at + kMarker.size());
  if (end == std::string::npos) return std::nullopt;
  auto version = unicode::trim_white_space(
      std::string_view(answer).substr(at + kMarker.size(), end - at - kMarker.size()));
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

// Either the very file we ship, also when reached through a link, or a path shaped like a build
// tree's: ".../binaries/ollama-x86_64-apple-darwin/ollama" matches, "/usr/local/bin/ollama" does
// not. A true answer lets decide_about_live_server end that process, so widen it with care.
bool is_our_sidecar(const fs::path& exe, const fs::path& shipped) {
  std::error_code ec;
  if (!shipped.empty() && fs::equivalent(exe, shipped, ec) && !ec) return true;
  const std::string lower = ascii::to_lower(unicode::path_to_utf8_lossy(exe));
  return lower.find("/binaries/ollama-") != std::string::npos && lower.ends_with("/ollama");
}

namespace {

enum class Decision { Adopt, Spawn };

// What to do about a live server on one of our ports: adopt it, or (an
// obsolete sidecar of ours that went away when asked) spawn a new one.
Decision decide_about_live_server(std::uint16_t port, const fs::path& program) {
  // Each doubt below ends in Adopt: the process is stopped only when its owner is known, it is
  // ours and both versions were read and differ.
  auto owner = port_owner(port);
  if (!owner || owner->exe.empty()) return Decision::Adopt;
  auto path = unicode::path_to_utf8_lossy(owner->exe);
  if (!is_our_sidecar(owner->exe, program)) {
    logger()->info(
        "ollama: :{} (pid {}, {}) — cannot tell whether this is ours on this platform, so it will not be evicted. See `sidecar_ownership_on`.",
        port, owner->pid, path);
    return Decision::Adopt;
  }
  auto running = probe_version(port);
  if (!running) {
    logger()->warn(
        "ollama: :{} is one of ours (pid {}, {}) but would not report /api/version — adopting it rather than evicting something we cannot identify",
        port, owner->pid, path);
    return Decision::Adopt;
  }
  auto shipped = executable_version(program);
  if (!shipped) {
    logger()->warn(
        "ollama: cannot read the version of our own binary at {} — adopting :{} (running {}) rather than evicting on a guess",
        program.string(), port, *running);
    return Decision::Adopt;
  }
  if (*shipped == *running) return Decision::Adopt;
  logger()->warn(
      "ollama: :{} is serving {} but our bundled binary is {} — this is our own sidecar from a previous build (pid {}, {}). Stopping it so the upgrade takes effect.",
      port, *running, *shipped, owner->pid, path);
  ::kill(owner->pid, SIGTERM);
  // The sign of success is that the port stops answering, which is what a new server needs in
  // order to bind it. start holds the mutex meanwhile, so stop and is_running wait.
  for (int i = 0; i < kPoliteStopChecks; ++i) {
    std::this_thread::sleep_for(kPause);
    if (!port_accepts(port)) {
      logger()->info("ollama: obsolete sidecar on :{} stopped", port);
      return Decision::Spawn;
    }
  }
  ::kill(owner->pid, SIGKILL);
  for (int i = 0; i < kForcedStopChecks; ++i) {
    std::this_thread::sleep_for(kPause);
    if (!port_accepts(port)) {
      logger()->info("ollama: obsolete sidecar on :{} stopped (SIGKILL)", port);
      return Decision::Spawn;
    }
  }
  logger()->error(
      "ollama: could not stop the obsolete sidecar on :{} (pid {}) — adopting it, so this user stays on {} until the process goes. Spawning a second server would put two copies of every loaded model in memory.",
      port, owner->pid, *running);
  return Decision::Adopt;
}

}  // namespace

Status start(OllamaSidecar& sidecar, const fs::path& program) {
  std::lock_guard lock(sidecar.mutex);
  if (sidecar.child) {
    logger()->warn("Ollama sidecar already running");
    return {};
  }
  logger()->info("Starting Ollama sidecar from: {}", program.string());
  const auto log = log_file();
  std::error_code ec;
  fs::create_directories(log.parent_path(), ec);
  // Opened once in append mode and closed again, so that a log that cannot be written is reported
  // before any server is touched, and earlier content stays.
  if (std::FILE* file = std::fopen(log.c_str(), "ae")) {
    std::fclose(file);
  } else {
    return fail("Failed to open ollama log {}: {}", log.string(), std::strerror(errno));
  }

  if (auto live = read_port_file()) {
    // A live port outside our list can only be the user's own server, which is adopted without
    // comparing versions. After Spawn the code falls through to the loop, where the freed port is
    // a candidate again.
    bool adopt = !is_our_port(*live) || decide_about_live_server(*live, program) == Decision::Adopt;
    if (adopt) {
      logger()->info("Ollama already reachable on :{} — adopting it, not spawning", *live);
      publish_port(*live, false);
      return {};
    }
  }

  std::optional<std::string> last_failure;
  for (auto port : our_ports()) {
    if (port_accepts(port)) {
      logger()->info("ollama: :{} already in use, trying next", port);
      continue;
    }
    process::SpawnOptions options;
    options.env.set = {{"OLLAMA_HOST", fmt::format("127.0.0.1:{}", port)},
                       {"OLLAMA_KEEP_ALIVE", "5m"},
                       {"OLLAMA_NUM_PARALLEL", "2"},
                       {"OLLAMA_MAX_LOADED_MODELS", "2"}};
    options.stdin_mode = process::Stdio::Null;
    options.stdout_mode = process::Stdio::AppendFile;
    options.stderr_mode = process::Stdio::AppendFile;
    options.log_file = log;
    auto child = process::spawn(program.string(), {"serve"}, options);
    // A failed spawn does not depend on the port, so the remaining ports are not tried.
    if (!child) return fail("Failed to start Ollama: {}", child.error().display());
    // A server that ended has lost the port to someone else, even when the
    // port answers: it is not ours to publish.
    auto ended = [&] {
      auto status = child->try_wait();
      return status && status->has_value();
    };
    bool gone = false;
    for (int i = 0; i < kStartChecks && !gone; ++i) {
      std::this_thread::sleep_for(kPause);
      // The port must answer and the child must still be alive. `gone` is set inside the
      // condition, and `continue` leads to the loop test, which then stops.
      if (!port_accepts(port) || (gone = ended())) continue;
      publish_port(port, true);
      logger()->info("Ollama sidecar started on port {} (pid={}, log={})", port, child->pid(),
                     log.string());
      // Moved last, because the log line above still needs the child's pid.
      sidecar.child = std::move(*child);
      return {};
    }
    last_failure = gone ? fmt::format("spawned on :{} (pid {}) but it ended before answering", port,
                                      child->pid())
                        : fmt::format("spawned on :{} (pid {}) but nothing answered within 5s",
                                      port, child->pid());
    logger()->warn("ollama: {}", *last_failure);
    (void)child->kill();
  }
  const auto ports = our_ports();
  // The single-port case comes first, so the last branch always has ports to join: 4001,4002,4003
  // reads ":4001 or any of 4002, 4003".
  const auto where =
      ports.size() == 1 ? fmt::format(":{}", ports.front())
      : ports == ports_from_setting(std::nullopt)
          ? fmt::format(":{} or any of {}..{}", kDefaultPort, kFirstFallbackPort,
                        kLastFallbackPort + 1)
          : fmt::format(":{} or any of {}", ports.front(),
                        fmt::join(ports.begin() + 1, ports.end(), ", "));
  return fail("Ollama sidecar could not bind {} — {}. See {}", where,
              last_failure.value_or(
                  "every candidate was already in use (another macOS account's sidecar?)"),
              log.string());
}

// Also true for an adopted server. A child whose state cannot be read counts as running; one that
// has ended is cleared, so that a later start can spawn again. The inner block releases the lock
// before the slower port search.
bool is_running(OllamaSidecar& sidecar) {
  {
    std::lock_guard lock(sidecar.mutex);
    if (sidecar.child) {
      auto status = sidecar.child->try_wait();
      if (!status || !*status) return true;
      sidecar.child.reset();
    }
  }
  return read_port_file().has_value();
}

// `child` is declared before the lock, so it is destroyed after the mutex is released. The swap
// empties the sidecar even when the kill fails, so a second call finds nothing to stop and
// succeeds.
Status stop(OllamaSidecar& sidecar) {
  std::optional<process::Child> child;
  std::lock_guard lock(sidecar.mutex);
  child.swap(sidecar.child);
  if (!child) return {};
  logger()->info("Stopping Ollama sidecar");
  if (auto killed = child->kill(); !killed)
    return fail("Failed to kill Ollama process: {}", killed.error().display());
  logger()->info("Ollama sidecar stopped");
  return {};
}

}  // namespace qm::ollama_sidecar
