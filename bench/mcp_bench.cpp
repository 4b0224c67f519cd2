// MCP server figures against the real program (`quillmere_daemon mcp-server`)
// through the protocol on its standard streams: search_transcriptions and
// query_assets on a 100,000-row index, the time from spawning the server to
// its answered tools/list, and the server's peak resident memory.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "mcp_child.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "utils/config_service.hpp"
#include "utils/process.hpp"
#include "utils/vault_paths.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

constexpr std::size_t kRows = 100'000;

// The scratch folder and the environment that points a server at it; each server spawned here gets
// this same environment.
struct Setup {
  fs::path root;
  process::Environment env;
};

// A configuration and a registry index of kRows items (six photos, three
// voice memos and one video in every ten), built once per process.
const Setup& setup() {
  static const Setup s = [] {
    Setup s;
    s.root = fs::temp_directory_path() / "qm-bench-mcp";
    // Clears what an earlier run left, so the index starts empty and the row count is exact.
    fs::remove_all(s.root);
    fs::create_directories(s.root / "vault" / "Registry");
    s.env.set = {{"HOME", (s.root / "home").string()},
                 {"QM_CONFIG_DIR", (s.root / "config").string()},
                 {"XDG_CACHE_HOME", (s.root / "cache").string()},
                 {"XDG_CONFIG_HOME", (s.root / "xdg-config").string()},
                 {"XDG_DATA_HOME", (s.root / "data").string()},
                 {"QM_LOG", "error"}};
    // The same variables go into this process too, before any configuration or cache path is
    // worked out below, so that the files written here lie where the spawned server looks for
    // them.
    for (const auto& [k, v] : s.env.set)
      ::setenv(k.c_str(), v.c_str(), 1);
    auto config = app_config::default_app_config();
    config.quillmere_path = (s.root / "vault").string();
    config_service::invalidate_cache();
    (void)config_service::write_config_file(config);
    fs::path index_path = vault_paths::vault_cache_dir() / "registry_index.sqlite";
    { (void)registry::open(s.root / "vault" / "Registry", index_path); }
    const char* words[] = {"harbour", "lantern", "meadow",  "orchard", "granite", "willow",
                           "ember",   "tide",    "kitchen", "station", "morning", "letters",
                           "garden",  "ferry",   "market",  "rain"};
    const char* people[] = {"Anna", "Bo", "Cleo", "Dag", "Eira", "Finn"};
    // Opened without the create flag, so this throws unless registry::open has already made the
    // file. That earlier handle is dropped at once, and only this connection writes the rows.
    SQLite::Database db(index_path.string(), SQLite::OPEN_READWRITE);
    // One transaction for all rows; otherwise SQLite would commit after each of the 100,000
    // inserts.
    SQLite::Transaction tx(db);
    SQLite::Statement insert(
        db,
        "INSERT INTO registry_items (file_path, item_type, captured_at, status, caption, "
        "transcription, people, locality, latitude, longitude, identity_id, file_mtime) "
        "VALUES (?, ?, ?, 'done', ?, ?, ?, ?, ?, ?, 'me', ?)");
    // Row 7, for example, is a voice memo at Registry/me/voice_memo/2017/note-7.md. The year in
    // the path cycles through 15 values and is independent of captured_at, which rises by 4000 per
    // row and so never repeats.
    for (std::size_t i = 0; i < kRows; ++i) {
      std::size_t kind = i % 10;
      const char* type = kind < 6 ? "photo" : kind < 9 ? "voice_memo" : "video";
      // SQLiteCpp's bind copies the text, so the temporaries made here may end before exec().
      insert.bind(1, fmt::format("Registry/me/{}/{}/note-{}.md", type, 2010 + i % 15, i));
      insert.bind(2, type);
      insert.bind(3, static_cast<int64_t>(1262304000 + i * 4000));
      // Row 3 reads "The orchard at dusk by the willow". "ferry" appears when i % 16 is 11 or 13,
      // which among photos makes 6 rows in every 80, or 7,500 in all. The other kinds bind NULL
      // explicitly, because reset() keeps old bindings and row 6 would otherwise repeat row 5's
      // caption.
      if (kind < 6)
        insert.bind(4, fmt::format("The {} at dusk by the {}", words[i % 16], words[(i * 7) % 16]));
      else
        insert.bind(4);
      // The step of 7 shares no factor with 16, so 30 words cover the whole list and each text
      // holds all sixteen. Only "birthday" tells texts apart: i % 1000 == 7 is always a voice
      // memo, which gives 100 matches.
      if (kind >= 6) {
        std::string text;
        for (std::size_t w = 0; w < 30; ++w)
          text += fmt::format("{} ", words[(i * 31 + w * 7) % 16]);
        // About one memo in a thousand talks of a birthday.
        if (i % 1000 == 7) text += "and then the birthday party";
        insert.bind(5, text);
      } else {
        insert.bind(5);
      }
      // Photos name two people, possibly the same one twice: row 12 has "Anna, Cleo", row 0 "Anna,
      // Anna". Other kinds get an empty string here, not NULL.
      insert.bind(
          6, kind < 6 ? fmt::format("{}, {}", people[i % 6], people[(i / 6) % 6]) : std::string());
      insert.bind(7, words[(i * 3) % 16]);
      // 1000 and 777 share no factor, so no two rows have the same pair of coordinates.
      insert.bind(8, 59.0 + static_cast<double>(i % 1000) / 1000.0);
      insert.bind(9, 18.0 + static_cast<double>(i % 777) / 1000.0);
      insert.bind(10, static_cast<int64_t>(1262304000 + i));
      insert.exec();
      insert.reset();
    }
    tx.commit();
    // Makes the full-text table build its index anew from its content table, so the rows inserted
    // above can be found by the search tools.
    db.exec("INSERT INTO registry_fts(registry_fts) VALUES('rebuild')");
    return s;
  }();
  return s;
}

using Server = bench::McpChild;

// Spawning and the handshake come before the loop, so an iteration is one request written and one
// line read. An answer without the exact text `"isError":false` ends the run with its first 300
// characters as the message.
void run_call(benchmark::State& state, std::string_view tool, std::string_view arguments) {
  Server server(setup().env);
  const std::string line = Server::call_line(tool, arguments);
  std::size_t bytes = 0;
  for (auto _ : state) {
    server.send(line);
    std::string answer = server.read_line();
    if (answer.find("\"isError\":false") == std::string::npos) {
      state.SkipWithError(answer.substr(0, 300).c_str());
      break;
    }
    bytes = answer.size();
  }
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  // Must be read before finish(): the server's entry under /proc goes away once it has exited and
  // been waited for.
  state.counters["server_peak_rss_mib"] = server.peak_rss_mib();
  server.finish();
}

void BM_SearchTranscriptions(benchmark::State& state) {
  run_call(state, "search_transcriptions", R"({"query":"birthday"})");
}

// Three filters in one call. Only photos carry names, and Cleo may come first, as in row 2, or
// second, as in row 12.
void BM_QueryAssetsFilters(benchmark::State& state) {
  run_call(state, "query_assets",
           R"({"item_type":"photo","person":"cleo","date_from":"2012-01-01"})");
}

// A type no row has: the whole capture-time index is walked.
void BM_QueryAssetsAbsentType(benchmark::State& state) {
  run_call(state, "query_assets", R"({"item_type":"time_entry"})");
}

// The pattern starts with a wildcard, so SQLite cannot narrow it by an index on caption and has to
// test the captions themselves.
void BM_QueryAssetsAgentSql(benchmark::State& state) {
  run_call(
      state, "query_assets",
      R"({"query":"SELECT file_path, caption FROM registry_items WHERE caption LIKE '%ferry%' ORDER BY captured_at DESC"})");
}

// Each photo caption contains "dusk", so "ferry" alone decides the matches.
void BM_SearchCaptions(benchmark::State& state) {
  run_call(state, "search_captions", R"({"query":"ferry AND dusk"})");
}

// From spawning the server to its answer to tools/list.
void BM_SpawnToToolsList(benchmark::State& state) {
  // Called before the loop so that building the index is not timed.
  const Setup& s = setup();
  for (auto _ : state) {
    Server server(s.env);
    server.send(R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})");
    (void)server.read_line();
    // Closing the server and waiting for its exit is left out of the figure, and no two servers of
    // this loop overlap.
    state.PauseTiming();
    server.finish();
    state.ResumeTiming();
  }
}

}  // namespace

// Each repetition starts a server of its own, while the index is built once and shared; only the
// aggregates over the five are printed.
BENCHMARK(BM_SearchTranscriptions)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QueryAssetsFilters)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QueryAssetsAbsentType)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_QueryAssetsAgentSql)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SearchCaptions)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_SpawnToToolsList)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
