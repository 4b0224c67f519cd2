// Parsing time logs in the daemon's engine: logs of 1,000, 10,000 (goal:
// under 100 ms) and 50,000 lines, logs of a megabyte (goal: well under a
// second, under 50 MB of heap), an entry continued over 100,000 lines, and
// the engine start that a batch pays once. Peak memory of the engine's heap
// is reported beside the times.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <optional>
#include <string>

#include "codec/codec.hpp"
#include "services/time_logs/time_log_parser.hpp"
#include "support/time_log_samples.hpp"

using namespace qm;

namespace {

enum class Shape {
  Plain,         // entries "H:i, ..."
  DatedEntries,  // every entry carries its date: "Y-m-d H:i, ..."
  Warnings,      // every tenth day an entry goes back in time: a log with
                 // problems, which only the full processing answers
};

/// A time log of about `lines` lines: one session per day of ten entries,
/// a category marker, a written pause and a continuation line per day.
std::string make_time_log(std::size_t lines, Shape shape = Shape::Plain) {
  const bool dated_entries = shape != Shape::Plain;
  std::string text = "---\nclient: Acme\nproject: Website\ndefault_category: Development\n---\n";
  std::size_t written = 5;
  for (int day = 0; written < lines; ++day) {
    const int y = 2023 + day / 336, m = 1 + (day / 28) % 12, d = 1 + day % 28;
    text += fmt::format(".:: Acme/Website: Development\nstart {}-{:02}-{:02} 08:00\n", y, m, d);
    for (int h = 9; h < 19; ++h) {
      if (dated_entries) text += fmt::format("{}-{:02}-{:02} ", y, m, d);
      text += fmt::format("{:02}:{:02}, worked on ticket {} of the sprint\n", h, (day * 7) % 60,
                          day * 10 + h);
      if (h == 12) text += "pause 30min\n";
      if (h == 15) text += "  and reviewed the changes\n";
      if (shape == Shape::Warnings && h == 16 && day % 10 == 0)
        text += fmt::format("{}-{:02}-{:02} 07:50, an entry back in time\n", y, m, d);
    }
    text += "stop 19:30\n\n";
    written += 16;
  }
  return text;
}

/// A parser, or none with the benchmark marked as skipped.
std::optional<time_log_parser::Parser> parser_or_skip(benchmark::State& state) {
  auto parser = time_log_parser::Parser::create();
  if (!parser) {
    state.SkipWithError(parser.error().display().c_str());
    return std::nullopt;
  }
  return std::move(*parser);
}

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The time of a parse, its script's part (script_ms: the engine's run up to
// its JSON answer) beside it. The process's peak is the largest of the runs
// so far: run one size alone (--benchmark_filter) to read its own.
void parse_log(benchmark::State& state, const std::string& log, const std::string& expected) {
  auto parser = parser_or_skip(state);
  if (!parser) return;
  std::size_t entries = 0;
  std::chrono::steady_clock::duration script_time{};
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = parser->parse_to_json(log, R"({"timezone":"Europe/Stockholm"})");
    script_time += std::chrono::steady_clock::now() - started;
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      return;
    }
    auto result = codec::from_json<TimeLogParseResult>(*answer);
    if (!result || result->status != expected) {
      state.SkipWithError(result ? result->status.c_str() : result.error().display().c_str());
      return;
    }
    entries = result->entries.size();
  }
  state.counters["script_ms"] =
      benchmark::Counter(std::chrono::duration<double, std::milli>(script_time).count(),
                         benchmark::Counter::kAvgIterations);
  state.counters["entries"] = static_cast<double>(entries);
  state.counters["log_kb"] = static_cast<double>(log.size()) / 1024.0;
  state.counters["heap_peak_mb"] = static_cast<double>(parser->heap_peak_bytes()) / (1 << 20);
  state.counters["peak_rss_mb"] = static_cast<double>(peak_rss_kb()) / 1024.0;
}

void parse_log(benchmark::State& state, Shape shape) {
  parse_log(state, make_time_log(static_cast<std::size_t>(state.range(0)), shape),
            shape == Shape::Warnings ? "Warnings" : "OK");
}

void BM_ParseLog(benchmark::State& state) {
  parse_log(state, Shape::Plain);
}
BENCHMARK(BM_ParseLog)
    ->Arg(1'000)
    ->Arg(10'000)
    ->Arg(50'000)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

void BM_ParseLogOfDatedEntries(benchmark::State& state) {
  parse_log(state, Shape::DatedEntries);
}
BENCHMARK(BM_ParseLogOfDatedEntries)->Arg(10'000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ParseLogWithWarnings(benchmark::State& state) {
  parse_log(state, Shape::Warnings);
}
BENCHMARK(BM_ParseLogWithWarnings)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// A megabyte of the plain log above (about 31,000 lines).
void BM_ParseMegabyteLog(benchmark::State& state) {
  std::string log = make_time_log(100'000);
  log.resize(log.rfind("stop 19:30\n", std::size_t{1} << 20) + 11);
  parse_log(state, log, "OK");
}
BENCHMARK(BM_ParseMegabyteLog)->Unit(benchmark::kMillisecond);

// A megabyte of short entries (1,827 days, 113,000 lines): more time markers
// than the processing allows, answered as every session's entries with that
// error.
void BM_ParseMegabyteOfShortEntries(benchmark::State& state) {
  parse_log(state, test::log_of_short_entries(1'827), "Warnings");
}
BENCHMARK(BM_ParseMegabyteOfShortEntries)->Unit(benchmark::kMillisecond);

void BM_ParseEntryContinuedOverManyLines(benchmark::State& state) {
  parse_log(state, test::entry_continued_over(static_cast<std::size_t>(state.range(0))), "OK");
}
BENCHMARK(BM_ParseEntryContinuedOverManyLines)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The two halves of that parse: the script's run up to its JSON answer, and
// the host's reading of the answer into records.
void BM_ScriptAnswerTenThousandLines(benchmark::State& state) {
  const std::string log = make_time_log(10'000);
  auto parser = parser_or_skip(state);
  if (!parser) return;
  std::size_t answer_bytes = 0;
  for (auto _ : state) {
    auto answer = parser->parse_to_json(log, R"({"timezone":"Europe/Stockholm"})");
    if (!answer) {
      state.SkipWithError(answer.error().display().c_str());
      return;
    }
    answer_bytes = answer->size();
  }
  state.counters["answer_kb"] = static_cast<double>(answer_bytes) / 1024.0;
}
BENCHMARK(BM_ScriptAnswerTenThousandLines)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ReadAnswerTenThousandLines(benchmark::State& state) {
  auto parser = parser_or_skip(state);
  if (!parser) return;
  auto answer = parser->parse_to_json(make_time_log(10'000), R"({"timezone":"Europe/Stockholm"})");
  if (!answer) {
    state.SkipWithError(answer.error().display().c_str());
    return;
  }
  for (auto _ : state) {
    auto result = codec::from_json<TimeLogParseResult>(*answer);
    if (!result) {
      state.SkipWithError(result.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_ReadAnswerTenThousandLines)->Unit(benchmark::kMillisecond);

void BM_EngineStart(benchmark::State& state) {
  for (auto _ : state) {
    auto parser = time_log_parser::Parser::create();
    if (!parser) {
      state.SkipWithError(parser.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(parser);
  }
}
BENCHMARK(BM_EngineStart)->Unit(benchmark::kMillisecond);

// A batch of 365 daily logs of about 30 lines each on one engine: the heap's
// peak stays that of one log, whatever the batch's size.
void BM_ParseYearOfDailyLogs(benchmark::State& state) {
  const std::string day = make_time_log(30);
  auto parser = parser_or_skip(state);
  if (!parser) return;
  for (auto _ : state) {
    for (int i = 0; i < 365; ++i) {
      auto result = parser->parse(day, "Europe/Stockholm");
      if (!result) {
        state.SkipWithError(result.error().display().c_str());
        return;
      }
    }
  }
  state.counters["heap_peak_mb"] = static_cast<double>(parser->heap_peak_bytes()) / (1 << 20);
}
BENCHMARK(BM_ParseYearOfDailyLogs)->Unit(benchmark::kMillisecond);

}  // namespace
