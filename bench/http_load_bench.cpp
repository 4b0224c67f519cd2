// GET /health of the real daemon while local clients misbehave, one load at a
// time: 2,000 idle sockets; 200 slow senders (one head byte each every
// second); 500 progress subscribers that never read; one request of 100,000
// header fields of 8 KB. For each, while the load is held: the 95th
// percentile of 20 GET /health (each on a connection of its own) and the
// growth of the daemon's resident memory at its peak; and both again 2 s
// after the clients left. Goals: under 100 ms, under 50 MB, back to normal.

#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon_child.hpp"
#include "health_probe.hpp"

namespace fs = std::filesystem;
using namespace qm;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

double health_p95_ms(std::uint16_t port) {
  return bench::health_p95_ms(port, 20);
}

struct RunningDaemon {
  process::Child child;
  std::uint16_t port = 0;
  std::string err;
};

std::optional<RunningDaemon> start_daemon() {
  // The daemons' folder lives for the whole run and goes with it.
  static const bench::ScratchFolder scratch("qm-bench-http-load");
  static const fs::path& root = scratch.path;
  static const process::Environment env = [] {
    fs::remove_all(root);
    fs::create_directories(root / "vault/Registry/me");
    fs::create_directories(root / "vault/Notes");
    return bench::private_daemon_env(root);
  }();
  process::SpawnOptions options;
  options.env = env;
  options.stderr_mode = process::Stdio::Pipe;
  options.stdout_mode = process::Stdio::Null;
  auto child = process::spawn(QM_DAEMON_BIN, {"daemon", "--port", "0"}, options);
  if (!child) return std::nullopt;
  RunningDaemon d{std::move(*child), 0, {}};
  if (!bench::read_until(d.child, d.err, bench::kWatching)) return std::nullopt;
  auto at = d.err.find(bench::kListening);
  d.port = static_cast<std::uint16_t>(std::stoi(d.err.substr(at + bench::kListening.size())));
  return d;
}

/// A load of misbehaving clients: sockets held open, and a thread that keeps
/// feeding them while `feeding` holds.
struct Load {
  std::vector<int> fds;
  std::thread feeder;
  std::atomic<bool> feeding{true};

  ~Load() { release(); }
  void release() {
    feeding = false;
    if (feeder.joinable()) feeder.join();
    for (int fd : fds)
      ::close(fd);
    fds.clear();
  }
};

using LoadStart = std::function<void(Load&, std::uint16_t port)>;

void idle_sockets(Load& load, std::uint16_t port) {
  for (int i = 0; i < 2000; ++i)
    if (int fd = test::connect_loopback(port); fd >= 0) load.fds.push_back(fd);
}

void slow_senders(Load& load, std::uint16_t port) {
  for (int i = 0; i < 200; ++i)
    if (int fd = test::connect_loopback(port); fd >= 0) load.fds.push_back(fd);
  load.feeder = std::thread([&load, port] {
    const std::string head = fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nX-Slow: {}",
                                         port, std::string(10'000, 'a'));
    for (std::size_t at = 0; load.feeding && at < head.size(); ++at) {
      for (int fd : load.fds)
        ::send(fd, &head[at], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
      for (int i = 0; i < 20 && load.feeding; ++i)
        std::this_thread::sleep_for(50ms);
    }
  });
}

void silent_subscribers(Load& load, std::uint16_t port) {
  auto request = fmt::format("GET /progress HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n\r\n", port);
  for (int i = 0; i < 500; ++i) {
    int fd = test::connect_loopback(port);
    if (fd < 0) continue;
    load.fds.push_back(fd);
    test::send_all(fd, request);
  }
}

void huge_head(Load& load, std::uint16_t port) {
  int fd = test::connect_loopback(port);
  if (fd < 0) return;
  load.fds.push_back(fd);
  load.feeder = std::thread([&load, fd, port] {
    if (!test::send_all(fd, fmt::format("GET /health HTTP/1.1\r\nHost: 127.0.0.1:{}\r\n", port)))
      return;
    const std::string value(8 * 1024, 'a');
    for (int i = 0; i < 100'000 && load.feeding; ++i) {
      if (!test::send_all(fd, fmt::format("X-Field-{}: {}\r\n", i, value))) return;
    }
    test::send_all(fd, "\r\n");
  });
}

void BM_HealthUnderLoad(benchmark::State& st, const LoadStart& start_load) {
  // The clients hold thousands of sockets.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  auto daemon = start_daemon();
  if (!daemon) {
    st.SkipWithError("the daemon did not start");
    return;
  }
  const auto pid = daemon->child.pid();
  double quiet_p95 = 0, loaded_p95 = 0, after_p95 = 0;
  double base_rss = 0, peak_rss = 0, after_rss = 0;
  for (auto _ : st) {
    quiet_p95 = health_p95_ms(daemon->port);
    base_rss = bench::vm_rss_mib(pid);
    {
      Load load;
      start_load(load, daemon->port);
      std::atomic<bool> sampling{true};
      std::thread sampler([&] {
        while (sampling) {
          peak_rss = std::max(peak_rss, bench::vm_rss_mib(pid));
          std::this_thread::sleep_for(20ms);
        }
      });
      std::this_thread::sleep_for(300ms);
      loaded_p95 = health_p95_ms(daemon->port);
      sampling = false;
      sampler.join();
      load.release();
    }
    std::this_thread::sleep_for(2s);
    after_p95 = health_p95_ms(daemon->port);
    after_rss = bench::vm_rss_mib(pid);
  }
  ::kill(pid, SIGTERM);
  (void)daemon->child.wait();
  st.counters["quiet_p95_ms"] = quiet_p95;
  st.counters["loaded_p95_ms"] = loaded_p95;
  st.counters["after_2s_p95_ms"] = after_p95;
  st.counters["rss_base_MiB"] = base_rss;
  st.counters["rss_growth_MiB"] = peak_rss - base_rss;
  st.counters["after_2s_growth_MiB"] = after_rss - base_rss;
}

}  // namespace

BENCHMARK_CAPTURE(BM_HealthUnderLoad, idle_sockets_2000, LoadStart(idle_sockets))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HealthUnderLoad, slow_senders_200, LoadStart(slow_senders))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HealthUnderLoad, silent_subscribers_500, LoadStart(silent_subscribers))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_HealthUnderLoad, head_of_100000_fields, LoadStart(huge_head))
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
