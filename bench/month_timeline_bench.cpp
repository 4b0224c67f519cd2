// GET /life/month-timeline for a dense month of 100,000 rows of the index
// (photos, videos, memos, time entries and breadcrumbs spread over May 2024),
// answered by the daemon's route table on its own server: the median of 30
// requests (goal: under 20 ms) and the process's peak resident memory. Run
// with TMPDIR on a memory file system (/dev/shm).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include <SQLiteCpp/SQLiteCpp.h>
#include <fmt/format.h>

#include "core-lib/daemon/http_test_client.hpp"
#include "daemon/routes.hpp"
#include "registry/index.hpp"
#include "registry/month_days.hpp"
#include "registry/read_only.hpp"
#include "services/life/month_timeline.hpp"
#include "utils/config_service.hpp"

using namespace qm;
namespace fs = std::filesystem;

namespace {

constexpr int kRows = 100'000;
constexpr std::int64_t kMay1 = 1714521600;  // 2024-05-01 00:00 UTC
constexpr int kRequests = 30;

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_DenseMonthTimeline(benchmark::State& state) {
  const fs::path root = fs::temp_directory_path() / fmt::format("qm-bench-month-{}", ::getpid());
  fs::remove_all(root);
  fs::create_directories(root / "vault/Registry");
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("QM_CONFIG_DIR", (root / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  auto config = app_config::default_app_config();
  config.quillmere_path = (root / "vault").string();
  if (!config_service::write_config_file(config)) {
    state.SkipWithError("config");
    return;
  }
  const fs::path db_path = registry::default_index_path();
  if (!registry::open(root / "vault/Registry", db_path)) {
    state.SkipWithError("index");
    return;
  }
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO registry_items (file_path, item_type, captured_at, utc_offset, time_hours, "
                             "time_client, time_text, caption, location_name, duration_secs) "
                             "VALUES (?, ?, ?, 0, ?, ?, ?, ?, ?, ?)");
    const char* kinds[] = {"photo", "photo", "photo", "video", "voice_memo", "time_entry", "breadcrumb", "breadcrumb"};
    for (int i = 0; i < kRows; ++i) {
      const char* kind = kinds[i % 8];
      insert.bind(1, fmt::format("/vault/Registry/me/{}/{}.md", kind, i));
      insert.bind(2, kind);
      insert.bind(3, static_cast<std::int64_t>(kMay1 + (static_cast<std::int64_t>(i) * 26) % (31 * 86400)));
      if (std::string_view(kind) == "time_entry") insert.bind(4, 0.5); else insert.bind(4);
      insert.bind(5, "Acme");
      insert.bind(6, fmt::format("step {}", i));
      insert.bind(7, fmt::format("caption {}", i));
      insert.bind(8, i % 3 == 0 ? "Harbour" : "Home");
      insert.bind(9, 12.0);
      insert.exec();
      insert.reset();
    }
    tx.commit();
  }
  // The rows went in beside the index's writer: opening it, as the daemon
  // does at start, sums their days up; then one row of the dense month
  // changed through the writer costs one day summed up again.
  auto timed = [](auto&& step) {
    const auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  };
  auto writer = registry::open(root / "vault/Registry", db_path);
  if (!writer) {
    state.SkipWithError("index");
    return;
  }
  {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, 5000);
    db.exec(fmt::format("UPDATE registry_items SET captured_at = captured_at + 3600 WHERE file_path = "
                        "'/vault/Registry/me/photo/{}.md'", kRows / 2));
  }
  state.counters["one_day_ms"] = timed([&] { (void)registry::summarise_marked_days(*writer); });
  auto server = routes::start_server(DaemonState::create(), http::ServerOptions{});
  if (!server) {
    state.SkipWithError("server");
    return;
  }
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < kRequests; ++i) {
      const auto start = std::chrono::steady_clock::now();
      auto reply = test::http_get((*server)->port(), "/life/month-timeline?month=2024-05");
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      if (reply.status != 200 || !reply.body.starts_with(R"({"ok":true)")) state.SkipWithError("the route failed");
    }
  }
  // The parts of one answer: the index's rows alone (what a month took
  // before its days were summed up), and the whole month built without HTTP.
  if (auto index = registry::open_read_only()) {
    const std::int64_t from = kMay1 - 172800, to = kMay1 + 2851200;
    state.counters["rows_ms"] = timed([&] {
      std::size_t rows = 0;
      (void)registry::visit_month_items(*index, from, to, [&](const registry::MonthItemView&) { ++rows; });
      benchmark::DoNotOptimize(rows);
    });
    state.counters["build_ms"] = timed([&] { (void)month_timeline::build_month_timeline(*index, "2024-05"); });
  }
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["peak_rss_MiB"] = peak_rss_mib();
  server->reset();
  fs::remove_all(root);
}
BENCHMARK(BM_DenseMonthTimeline)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
