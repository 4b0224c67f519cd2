/*
 * Watches whether the daemon still runs tasks and still answers HTTP, and logs a line when either
 * stops or comes back. One thread feeds the task pool a heartbeat task that stores the time; a
 * second compares that time with the clock every second and now and then requests /status over
 * loopback. Requests pass through track_in_flight, which records them in a sharded registry, so a
 * warning can name those still open. The after_probe and after_heartbeat functions hold the
 * decisions and do no I/O of their own: they take the time as an argument and return the line to
 * log.
 */
#include "daemon/runtime_watch.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <mutex>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "utils/periodic.hpp"
#include "utils/task_pool.hpp"
#include "utils/thread_set.hpp"

namespace qm::runtime_watch {
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("runtime_watch");
  return l;
}

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kHeartbeatPeriod = 500ms;
// How often a wait for the heartbeat task looks whether it was asked to stop.
constexpr auto kStopLook = 200ms;
constexpr auto kProbeEvery = 10s;
// Applies to each wait of the probe on its own, so a slow connect, write and read together may
// take longer than this.
constexpr auto kIoLimit = 5s;
// Many heartbeat periods long, so a few late beats do not count as a stall.
constexpr std::uint64_t kStallAfterMs = 8000;

struct Entry {
  std::uint64_t id;
  std::string label;
  Clock::time_point started;
};

// The in-flight registry is filled by every request, so it is split into
// shards, one per serving thread as far as there are enough: a request takes
// only its own thread's shard lock, which no other request contends for. Only
// a snapshot (the watch thread, when something is wrong) visits them all.
struct alignas(64) Shard {
  std::mutex mutex;
  std::vector<Entry> entries;  // unordered; removal swaps with the last

  // Answers whether the id was in this shard, which lets the caller go on to search the others.
  bool erase(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = std::ranges::find(entries, id, &Entry::id);
    if (it == entries.end()) return false;
    // The last entry fills the gap, so removal shifts nothing. The test avoids moving an entry
    // onto itself when it is the last one.
    if (it != entries.end() - 1) *it = std::move(entries.back());
    entries.pop_back();
    return true;
  }
};

constexpr std::size_t kShards = 64;
std::array<Shard, kShards> g_shards;
// Counts the threads that have asked for a shard. Relaxed order is enough, as only the number
// itself matters and no other data depends on it.
std::atomic<std::size_t> g_next_shard{0};
std::atomic<std::uint64_t> g_next_id{1};

// A thread gets its shard on first use and keeps it. Shards are dealt out in turn, so the 65th
// thread gets number 64 % 64 = 0 and shares it with the first.
Shard& own_shard() {
  thread_local Shard& shard =
      g_shards[g_next_shard.fetch_add(1, std::memory_order_relaxed) % kShards];
  return shard;
}

// Time of the last heartbeat in milliseconds since base_instant; written by the pool's tasks and
// read by the watch thread.
std::atomic<std::uint64_t> g_heartbeat_ms{0};
std::once_flag g_started;

// The zero point of now_ms, fixed by the first call. Counting from it lets a time be kept in one
// atomic integer.
Clock::time_point base_instant() {
  static const Clock::time_point base = Clock::now();
  return base;
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - base_instant()).count());
}

std::uint64_t heartbeat_age_ms() {
  auto now = now_ms();
  auto beat = g_heartbeat_ms.load();
  // A beat stored just after `now` was read would make the unsigned difference wrap to a huge age,
  // so it counts as 0.
  return now > beat ? now - beat : 0;
}

std::string joined(const std::vector<std::string>& texts) {
  std::string out;
  for (const auto& t : texts)
    out += (out.empty() ? "" : ", ") + t;
  return out;
}

// The heartbeat: a timer thread hands the pool one short task at a time; the
// next tick is armed a full period after the task ran, so late ticks are
// delayed, never caught up.
void heartbeat_loop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    // The promise is shared with the task because this loop may return on a stop while the task is
    // still queued; the task must then still have a promise to fulfil.
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    task_pool::spawn([ran] {
      // The time is stored before the promise is fulfilled, so the loop goes on only once the beat
      // is visible.
      g_heartbeat_ms = now_ms();
      ran->set_value();
    });
    // As long as the pool takes (a pool that runs nothing is what the watch
    // reports), unless asked to stop.
    while (done.wait_for(kStopLook) != std::future_status::ready)
      if (stop.stop_requested()) return;
    if (!periodic::sleep_for(kHeartbeatPeriod, stop)) return;
  }
}

// The bound port of the watched daemon; 0 before it listens or once its
// state is gone.
std::uint16_t watched_port(const std::weak_ptr<DaemonState>& daemon) {
  // The state is held only for this read, so the watch does not keep a stopped daemon alive.
  auto held = daemon.lock();
  return held ? held->http_port.load() : 0;
}

void watch_loop(const std::weak_ptr<DaemonState>& daemon, const std::stop_token& stop) {
  WatchState state;
  // Starts the probe interval now, so the first probe comes after a full period and not at once.
  state.last_probe = Clock::now();
  for (;;) {
    if (!periodic::sleep_for(1s, stop)) return;
    auto port = watched_port(daemon);
    // No probe is made during a known stall: the heartbeat has already reported it, and a probe
    // would only wait for its limits.
    if (port != 0 && !state.stalled && Clock::now() - state.last_probe >= kProbeEvery) {
      state.last_probe = Clock::now();
      auto probe = probe_status(port);
      if (auto line = after_probe(state, probe, port, heartbeat_age_ms(), Clock::now()))
        logger()->warn("{}", *line);
    }
    // Runs in each round, after any probe, and reads the clock afresh, so time spent on the probe
    // is included in the age.
    if (auto line = after_heartbeat(state, now_ms(), g_heartbeat_ms.load()))
      logger()->warn("{}", *line);
  }
}

std::string errno_text() {
  return std::strerror(errno);
}

}  // namespace

std::uint64_t register_inflight(std::string label) {
  auto id = g_next_id.fetch_add(1, std::memory_order_relaxed);
  // Taken before the lock, so a wait for the shard counts towards the request's age.
  auto started = Clock::now();
  auto& shard = own_shard();
  std::lock_guard lock(shard.mutex);
  shard.entries.push_back(Entry{id, std::move(label), started});
  return id;
}

void unregister_inflight(std::uint64_t id) {
  // A request ends on the thread that registered it: its own shard first.
  auto& own = own_shard();
  if (own.erase(id)) return;
  // A deferred answer may be released on another thread, whose own shard does not hold the entry.
  // An id found nowhere is ignored.
  for (auto& shard : g_shards) {
    if (&shard != &own && shard.erase(id)) return;
  }
}

std::vector<std::string> inflight_snapshot(std::uint64_t min_age_secs) {
  auto now = Clock::now();
  struct Kept {
    Clock::duration age;
    std::uint64_t id;
    std::string label;
  };
  std::vector<Kept> kept;
  // Shards are locked one after another, so the result is not a picture of a single instant:
  // requests may come and go in shards not being visited.
  for (auto& shard : g_shards) {
    std::lock_guard lock(shard.mutex);
    for (const auto& entry : shard.entries) {
      // `now` was read before the locks, so a request registered since then would have a negative
      // age; it is raised to 0.
      auto age = std::max(Clock::duration::zero(), now - entry.started);
      if (age >= std::chrono::seconds(min_age_secs)) kept.push_back({age, entry.id, entry.label});
    }
  }
  // Oldest first; requests of one instant in the order they came.
  std::ranges::sort(kept, [](const Kept& a, const Kept& b) {
    return a.age != b.age ? a.age > b.age : a.id < b.id;
  });
  std::vector<std::string> out;
  out.reserve(kept.size());
  // A request open for 2.34 seconds comes out as "GET /status 2.3s".
  for (const auto& k : kept)
    out.push_back(fmt::format("{} {:.1f}s", k.label, std::chrono::duration<double>(k.age).count()));
  return out;
}

// Leaves out the query, so its values do not reach the log: "GET" with "/a?x=1" gives "GET /a",
// and a target of "?x=1" gives "GET /".
std::string request_label(std::string_view method, std::string_view target) {
  auto path = target.substr(0, target.find('?'));
  if (path.empty()) path = "/";
  std::string label;
  label.reserve(method.size() + 1 + path.size());
  label.append(method).append(1, ' ').append(path);
  return label;
}

http::Handler track_in_flight(http::Handler inner) {
  return [inner = std::move(inner)](const http::Request& request) {
    // Removal sits in the destructor, so the entry also goes when the inner handler throws.
    struct Registered {
      std::uint64_t id;
      ~Registered() { unregister_inflight(id); }
    };
    // Shared, so that a deferred answer's callbacks can hold the registration after this handler
    // returns. For a plain answer this is the only owner and the entry goes on return.
    auto registered = std::make_shared<Registered>(
        register_inflight(request_label(http::method_name(request.method),
                                        request.target.empty() ? request.path : request.target)));
    auto response = inner(request);
    // A deferred answer is in flight until it is handed over.
    if (response.later)
      response.later = [registered, start = std::move(response.later)](http::Answer answer) {
        // The final callback keeps the registration as well, since `start` may return long before
        // the answer is ready.
        start([registered, answer = std::move(answer)](http::Response r) { answer(std::move(r)); });
      };
    return response;
  };
}

// Only the first call in the process starts the threads; later calls do nothing, whatever state
// they bring.
void start(std::weak_ptr<DaemonState> state) {
  std::call_once(g_started, [&state] {
    // Set before the threads start, so the watch does not take the initial 0 for an old beat.
    g_heartbeat_ms = now_ms();
    auto& threads = thread_set::daemon_threads();
    threads.start("heartbeat", heartbeat_loop);
    try {
      threads.start("runtime-watch",
                    [state = std::move(state)](std::stop_token stop) { watch_loop(state, stop); });
    } catch (const std::system_error& e) {
      // The watch is an aid, so the daemon carries on without it when its thread cannot be
      // created.
      logger()->warn("runtime watch: could not start its thread: {}", e.what());
    }
  });
}

Status probe_status(std::uint16_t port) {
  // Non-blocking, so that each wait goes through poll with a limit and a hung server cannot hold
  // the watch thread for good.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail("connect: " + errno_text());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const int limit_ms = static_cast<int>(std::chrono::milliseconds(kIoLimit).count());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A non-blocking connect normally reports EINPROGRESS, which means it is still under way; any
    // other error is final.
    if (errno != EINPROGRESS) return fail("connect: " + errno_text());
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, limit_ms);
    if (ready == 0) return fail("connect: connection timed out");
    // A ready socket only means that the attempt has ended. SO_ERROR tells whether it succeeded,
    // with 0 for a connection.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (ready < 0 || err != 0)
      return fail("connect: " + std::string(std::strerror(ready < 0 ? errno : err)));
  }
  // The Host names the port: the server refuses any other Host.
  const std::string request =
      fmt::format("GET /status HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nConnection: close\r\n\r\n", port);
  std::size_t sent = 0;
  while (sent < request.size()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, limit_ms) <= 0) return fail("write: timed out");
    // Without MSG_NOSIGNAL, writing to a connection the server has closed would raise SIGPIPE,
    // which ends the process by default. A partial send moves `sent` on, and the loop sends the
    // rest.
    auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN) return fail("write: " + errno_text());
    if (n > 0) sent += static_cast<std::size_t>(n);
  }
  std::string head;
  // Twelve bytes are just enough for "HTTP/1.1 200", so the rest of the answer is not read. Each
  // read asks only for what is still lacking and cannot overrun the buffer.
  while (head.size() < 12) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, limit_ms) <= 0) return fail("read: timed out");
    char buf[12];
    auto n = ::recv(fd, buf, 12 - head.size(), 0);
    if (n == 0) return fail("read: unexpected end of file");
    if (n < 0 && errno != EAGAIN) return fail("read: " + errno_text());
    if (n > 0) head.append(buf, static_cast<std::size_t>(n));
  }
  if (head == "HTTP/1.1 200") return {};
  return fail("answered " + unicode::to_utf8_lossy(head));
}

// Returns a line only at a turning point: the second failure in a row, and the first success after
// it.
std::optional<std::string> after_probe(WatchState& state, const Status& probe, std::uint16_t port,
                                       std::uint64_t heartbeat_age, Clock::time_point now) {
  if (probe) {
    std::optional<std::string> line;
    // Set only once a failure was reported, so a single missed probe followed by a success passes
    // without a line.
    if (state.failure_time) {
      auto secs = std::chrono::duration<double>(now - *state.failure_time).count();
      line = fmt::format("runtime watch: /status answers again after about {:.0f}s", secs);
      state.failure_time.reset();
    }
    state.failures = 0;
    return line;
  }
  // The third and later failures stay silent, so a long outage gives one warning. The outage is
  // timed from the second failure: if that came at 20 s and an answer at 45 s, the recovery line
  // says about 25s.
  if (++state.failures != 2) return std::nullopt;
  state.failure_time = now;
  return fmt::format(
      "runtime watch: /status on port {} did not answer twice ({}) while the runtime heartbeat is {:.1f}s old: "
      "requests in flight: [{}]",
      port, probe.error().display(), static_cast<double>(heartbeat_age) / 1000.0,
      joined(inflight_snapshot(1)));
}

std::optional<std::string> after_heartbeat(WatchState& state, std::uint64_t now,
                                           std::uint64_t heartbeat) {
  auto age = now > heartbeat ? now - heartbeat : 0;
  // With the last beat at 2000 and now at 10500, the age is 8500 and the stall is reported as
  // 8.5s. Later rounds say nothing until the beat is fresh again.
  if (age >= kStallAfterMs) {
    if (state.stalled) return std::nullopt;
    state.stalled = true;
    state.stall_heartbeat_ms = heartbeat;
    return fmt::format(
        "runtime watch: the async runtime has run no task for {:.1f}s \u2014 requests in flight: [{}]",
        static_cast<double>(age) / 1000.0, joined(inflight_snapshot(2)));
  }
  if (!state.stalled) return std::nullopt;
  state.stalled = false;
  // Measured from the last beat before the stall, not from its discovery: with that beat at 2000
  // and recovery seen at 14200, the line says about 12s.
  auto since = now > state.stall_heartbeat_ms ? now - state.stall_heartbeat_ms : 0;
  return fmt::format("runtime watch: the runtime is answering again after about {:.0f}s",
                     static_cast<double>(since) / 1000.0);
}

}  // namespace qm::runtime_watch
