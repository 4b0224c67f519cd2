// GET /health throughput with 16 keep-alive connections (wrk), against the
// daemon's server and, in the same run, a minimal server of the same HTTP
// library answering the same bytes with the same connection settings. The
// counters are requests per second and their ratio (goal: at least 0.8).

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "daemon/routes.hpp"

namespace {

using namespace qm;

double wrk_requests_per_sec(std::uint16_t port, int seconds) {
  auto cmd = fmt::format("wrk -t4 -c16 -d{}s http://127.0.0.1:{}/health 2>&1", seconds, port);
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
  if (!pipe) return 0;
  char line[512];
  double rps = 0;
  while (std::fgets(line, sizeof line, pipe.get())) {
    std::sscanf(line, "Requests/sec: %lf", &rps);
  }
  return rps;
}

void BM_HealthThroughput(benchmark::State& st) {
  auto state = DaemonState::create();
  server::ServerOptions options;
  auto ours = server::start_server(state, options);
  if (!ours) {
    st.SkipWithError(ours.error().display().c_str());
    return;
  }
  // The bytes our route answers, served as they are by the floor server.
  httplib::Client probe("127.0.0.1", (*ours)->port());
  auto body = probe.Get("/health")->body;

  httplib::Server floor;
  floor.new_task_queue = [n = options.worker_threads] { return new httplib::ThreadPool(n); };
  floor.set_keep_alive_timeout(options.keep_alive_timeout.count());
  floor.set_keep_alive_max_count(options.keep_alive_max_requests);
  floor.set_tcp_nodelay(true);
  floor.Get("/health", [&body](const httplib::Request&, httplib::Response& res) {
    res.set_content(body, "application/json");
  });
  int floor_port = floor.bind_to_any_port("127.0.0.1");
  std::thread floor_thread([&] { floor.listen_after_bind(); });
  while (!floor.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  double ours_rps = 0, floor_rps = 0;
  for (auto _ : st) {
    // Alternate, twice each, so that drift of the machine hits both alike.
    for (int round = 0; round < 2; ++round) {
      floor_rps += wrk_requests_per_sec(static_cast<std::uint16_t>(floor_port), 5) / 2;
      ours_rps += wrk_requests_per_sec((*ours)->port(), 5) / 2;
    }
  }
  floor.stop();
  floor_thread.join();
  (*ours)->stop();
  st.counters["ours_rps"] = ours_rps;
  st.counters["floor_rps"] = floor_rps;
  st.counters["ratio"] = floor_rps > 0 ? ours_rps / floor_rps : 0;
}
BENCHMARK(BM_HealthThroughput)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
