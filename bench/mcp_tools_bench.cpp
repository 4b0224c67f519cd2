// The working tools' figures against the real program (`quillmere_daemon
// mcp-server`) through the protocol, on a vault of 10,000 notes (8,000 notes
// and 2,000 question cards, the cards in the index too): ask_question,
// list_open_questions and find_vault_files, each call timed on its own for
// the median and the 95th percentile, with the server's peak memory; and
// find_vault_files beside `find -name` over the same vault.
#include <benchmark/benchmark.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include <fmt/format.h>

#include "daemon_child.hpp"
#include "mcp_child.hpp"
#include "registry/index.hpp"
#include "utils/process.hpp"
#include "utils/vault_paths.hpp"

namespace fs = std::filesystem;
using namespace qm;

namespace {

constexpr std::size_t kNotes = 8'000;
constexpr std::size_t kCards = 2'000;
constexpr const char* kWords[] = {"harbour", "lantern", "meadow",  "orchard", "granite", "willow", "ember", "tide",
                                  "kitchen", "station", "morning", "letters", "garden",  "ferry",  "market", "rain"};

// Who sent an invoice: with the words above, 256 questions that differ.
constexpr const char* kPlaces[] = {"Oslo",  "Lund",   "Turku", "Aarhus", "Bergen", "Malmo", "Tampere", "Odense",
                                   "Visby", "Kalmar", "Umea",  "Lulea",  "Vaasa",  "Skagen", "Tromso", "Borgholm"};

struct Vault {
  fs::path root;
  process::Environment env;
};

// Built once per process under $TMPDIR, and removed when the process ends.
const Vault& vault() {
  static const bench::ScratchFolder scratch("qm-bench-mcp-tools");
  static const Vault v = [] {
    Vault v;
    v.root = scratch.path;
    fs::remove_all(v.root);
    const fs::path notes = v.root / "vault";
    const fs::path cards = notes / "Registry/me/questions";
    fs::create_directories(cards);
    v.env = bench::private_daemon_env(v.root);
    for (std::size_t i = 0; i < kNotes; ++i) {
      const fs::path dir = notes / "Notes" / kWords[i % 16] / std::to_string(2010 + i % 15);
      fs::create_directories(dir);
      std::ofstream(dir / fmt::format("{}-{}-{}.md", kWords[(i * 7) % 16], kWords[(i * 3) % 16], i))
          << "---\ntitle: note\n---\n\nA note about the " << kWords[i % 16] << ".\n";
    }
    const fs::path index_path = vault_paths::vault_cache_dir() / "registry_index.sqlite";
    { (void)registry::open(notes / "Registry", index_path); }
    SQLite::Database db(index_path.string(), SQLite::OPEN_READWRITE);
    SQLite::Transaction tx(db);
    SQLite::Statement insert(db,
                             "INSERT INTO entities (file_path, entity_type, name, slug, date_start, status, "
                             "identity_id) VALUES (?, 'question', ?, ?, ?, ?, 'me')");
    for (std::size_t i = 0; i < kCards; ++i) {
      const std::string slug = fmt::format("q-2025{:02}{:02}-{}", 1 + i % 12, 1 + i % 28, i);
      const std::string question =
          fmt::format("Was the {} {} {} receipt for the studio?", kWords[i % 16], kWords[(i / 16) % 16], i);
      const std::string status = i % 3 == 0 ? "answered" : "open";
      const std::string asked = fmt::format("2025-{:02}-{:02}T08:00:00+00:00", 1 + i % 12, 1 + i % 28);
      std::ofstream(cards / (slug + ".md")) << fmt::format(
          "---\nentity_type: question\nslug: {}\nquestion: \"{}\"\nstatus: {}\nasked_by: claude\nasked_at: {}\n---\n\n"
          "# Question\n\n{}\n",
          slug, question, status, asked, question);
      insert.bind(1, fmt::format("Registry/me/questions/{}.md", slug));
      insert.bind(2, question);
      insert.bind(3, slug);
      insert.bind(4, asked);
      insert.bind(5, status);
      insert.exec();
      insert.reset();
    }
    tx.commit();
    return v;
  }();
  return v;
}

// Times every call on its own: median and 95th percentile in milliseconds.
void time_calls(benchmark::State& state, const std::function<std::string(std::size_t)>& line_of) {
  bench::McpChild server(vault().env);
  std::vector<double> ms;
  std::size_t n = 0;
  for (auto _ : state) {
    const std::string line = line_of(n++);
    const auto start = std::chrono::steady_clock::now();
    server.send(line);
    const std::string answer = server.read_line();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (answer.find("\"isError\":false") == std::string::npos) {
      state.SkipWithError(answer.substr(0, 300).c_str());
      break;
    }
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
  state.counters["server_peak_rss_mib"] = server.peak_rss_mib();
  server.finish();
}

// A new question every call, never a duplicate of an open card (at most
// similar to one, which is written with a note).
void BM_AskQuestion(benchmark::State& state) {
  time_calls(state, [](std::size_t i) {
    return bench::McpChild::call_line(
        "ask_question", fmt::format(R"({{"question":"Was {} paid to {}?","kind":"judgment"}})",
                                    kWords[i % 16], kPlaces[(i / 16) % 16]));
  });
}

void BM_ListOpenQuestions(benchmark::State& state) {
  time_calls(state, [](std::size_t) { return bench::McpChild::call_line("list_open_questions", R"({"limit":50})"); });
}

void BM_FindVaultFilesByName(benchmark::State& state) {
  time_calls(state,
             [](std::size_t) { return bench::McpChild::call_line("find_vault_files", R"({"name":"*ferry*"})"); });
}

void BM_FindVaultFilesByPath(benchmark::State& state) {
  time_calls(state, [](std::size_t) {
    return bench::McpChild::call_line("find_vault_files", R"({"path_contains":"garden/2014"})");
  });
}

// The same name search by the system's find, started afresh each time.
void BM_FindName(benchmark::State& state) {
  const fs::path root = vault().root / "vault";
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto run = process::run("find", {root.string(), "-name", "*ferry*"}, {});
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (!run || run->status.code != 0) {
      state.SkipWithError("find failed");
      break;
    }
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}

}  // namespace

BENCHMARK(BM_AskQuestion)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_ListOpenQuestions)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_FindVaultFilesByName)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_FindVaultFilesByPath)->Unit(benchmark::kMillisecond)->Iterations(100);
BENCHMARK(BM_FindName)->Unit(benchmark::kMillisecond)->Iterations(100);
