// The bookkeeping and company figures: listing the period-close runs of ten
// sets of books with 120 periods each (what GET /period-close/runs answers,
// its JSON included), and a name look-up over 20,000 company notes. The
// peak resident memory of the process is reported with each, to show that it
// stays flat from one iteration to the next.

#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "codec/codec.hpp"
#include "codec/yaml.hpp"
#include "services/books/company_lookup.hpp"
#include "services/books/period_close.hpp"

namespace {

namespace fs = std::filesystem;
using namespace qm;

// Measures two read paths over generated folders of notes: listing period-close runs and finding a
// company by name. Each vault is written to a fresh temporary folder on first use and kept in a
// function-local static, so repeated calls of a benchmark share it and the writing stays outside
// the timed loop. Both benchmarks check their answer, so an empty or short result cannot pass as a
// fast one. Linux gives ru_maxrss in kilobytes, hence the division by 1024.
double peak_rss_mb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

fs::path make_root(const char* name) {
  // mkdtemp replaces the X's in place, so the pattern must be a writable string; the returned path
  // copies the text before the pattern goes away.
  std::string pattern = fmt::format("/tmp/qm-{}-XXXXXX", name);
  return ::mkdtemp(pattern.data());
}

void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text has been handed to the
  // system before the function returns.
  std::ofstream(file) << text;
}

const fs::path& books_vault() {
  static const fs::path vault = [] {
    const fs::path root = make_root("books-bench");
    for (int set = 0; set < 10; ++set) {
      const fs::path folder = root / "Notes" / "bookkeeping" / fmt::format("set-{}", set);
      for (int i = 0; i < 120; ++i) {
        // Twelve months to a year from 2016: i = 0 gives 2016-01, i = 13 gives 2017-02 and i = 119
        // gives 2025-12. The period also names the run's folder, so each of the 120 needs its own.
        const std::string period = fmt::format("{}-{:02}", 2016 + i / 12, i % 12 + 1);
        // The header as the store writes it.
        codec::yaml::Node fm = codec::yaml::Node::mapping();
        for (const auto& [key, value] : {std::pair<std::string, std::string>{"kind", "period_close_run"},
                                         {"period", period},
                                         {"phase", "done"},
                                         {"status", "done"},
                                         {"started_at", "2026-01-01T00:00:00+00:00"},
                                         {"updated_at", "2026-01-02T00:00:00.512+00:00"},
                                         {"interruptions", R"([{"started":"a","stopped":"b"}])"}})
          period_close::set_text(fm, key, value);
        // The closing dashes follow the written node directly, so the node's text has to end with
        // a line break for them to stand on a line of their own.
        write(folder / period / "run.md",
              fmt::format("---\n{}---\n\n{}\n", codec::yaml::write_node(fm), period_close::kRunBody));
      }
    }
    return root;
  }();
  return vault;
}

void BM_ListRuns(benchmark::State& state) {
  const fs::path& vault = books_vault();
  for (auto _ : state) {
    const auto runs = period_close::list_runs(vault);
    // The conversion to JSON is inside the timed loop on purpose, as part of the answer being
    // measured.
    benchmark::DoNotOptimize(codec::write_json_value(codec::to_value(runs)));
    // Ten sets of 120 periods make 1200; a change to either loop in books_vault must be carried
    // over here.
    if (runs.size() != 1200) state.SkipWithError("runs missing");
  }
  // The figure is the high-water mark of the whole process and never falls, so it includes
  // building the vault and whatever ran earlier.
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_ListRuns)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// File names pad the number to five digits, but the name inside does not: i = 1234 gives
// company-01234.md with the name Company 1234 Tools AB and registry_id 557234. The quotes keep
// registry_id and sector text in YAML.
const fs::path& companies_vault() {
  static const fs::path vault = [] {
    const fs::path root = make_root("companies-bench");
    for (int i = 0; i < 20000; ++i)
      write(root / "Notes" / "leadloom" / "companies" / fmt::format("company-{:05}.md", i),
            fmt::format("---\nname: Company {} Tools AB\nmarket: se\nregistry_id: '{}'\ndomain: c{}.example.se\n"
                        "sector: '62'\nstatus: active\n---\nNotes about it.\n",
                        i, 556000 + i, i));
    return root;
  }();
  return vault;
}

void BM_CompanyNameLookup(benchmark::State& state) {
  company_lookup::Sources sources;
  sources.vault = companies_vault();
  // Derived from sources.vault, so it must be set after it.
  sources.cache = sources.vault / "cache";
  sources.reads_company_db = company_session::CompanyDb::Off;
  revenue_map_records::CompanyQuery query;
  // Leaves out the AB that ends the stored name, so the look-up has to match on less than the full
  // name.
  query.name = "Company 1234 Tools";
  for (auto _ : state) {
    const auto answer = company_lookup::find_companies(sources, query);
    if (answer["companies"].empty()) state.SkipWithError("nothing found");
    benchmark::DoNotOptimize(answer);
  }
  state.counters["peak_rss_mb"] = peak_rss_mb();
}
BENCHMARK(BM_CompanyNameLookup)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
