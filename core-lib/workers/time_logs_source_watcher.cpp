/*
 * Parses the notes folder's Markdown time logs into "parsed-time-logs" and keeps that output
 * current. After one pass over the whole source folder, a watch thread does nothing but enter
 * changed files with a due time into a table. The worker's own loop polls that table and hands the
 * files that have come due to process_changed_files as one batch. The table and the rescan flag
 * are the state the two threads share.
 */
#include "workers/time_logs_source_watcher.hpp"

#include <thread>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "services/time_logs/time_log_generator.hpp"
#include "utils/blocking.hpp"
#include "utils/due_table.hpp"
#include "utils/file_watch.hpp"
#include "utils/periodic.hpp"

namespace qm::time_logs_source_watcher {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("time_logs_source_watcher");
  return l;
}

std::string shortest(double v) { return fmt::format("{}", v); }

// Errors of single files are just counted in the log line; a Status error comes back only when
// generate_all itself fails.
Status initial_parse(const fs::path& source, const fs::path& parsed, double factor) {
  logger()->info("Running initial parse of all time logs...");
  auto summary = QM_TRY(blocking::await_blocking_task(
      [&] { return time_log_generator::generate_all(source, parsed, factor, ParseMode::IfChanged); }));
  logger()->info("Initial parse complete: {} parsed, {} skipped, {} errors out of {} files", summary.generated,
                 summary.skipped, summary.errors.size(), summary.files_found);
  return {};
}

}  // namespace

void process_changed_files(const std::vector<fs::path>& batch, const fs::path& source_dir,
                           const fs::path& parsed_dir, double factor) {
  time_log_generator::LazyParser parser;
  // One parser serves the whole batch, so a parser that can't be made is logged once and no file
  // of the batch is tried.
  if (auto made = parser.get(); !made) {
    logger()->error("{}", made.error().display());
    return;
  }
  for (const auto& path : batch) {
    // Works on the path text alone: "time-logs/2024/a.md" becomes "2024/a.md". A path outside the
    // source folder starts with ".." and is skipped.
    const fs::path relative = path.lexically_relative(source_dir);
    if (relative.empty() || *relative.begin() == "..") continue;
    const auto place = time_log_generator::place_of(relative, parsed_dir);
    // A file that fails is logged and the loop goes on, so it can't hold back the rest of the
    // batch.
    auto outcome = time_log_generator::generate_for_file(path, place.output_dir, place.source_path, factor,
                                                         parser, ParseMode::IfChanged);
    if (!outcome) {
      logger()->warn("Source watcher: error parsing {}: {}", path.string(), outcome.error().display());
    } else if (std::holds_alternative<TimeLogSkipped>(*outcome)) {
      logger()->debug("Source watcher: skipped (unchanged) {}", path.string());
    } else {
      const auto& r = std::get<TimeLogFileResult>(*outcome);
      logger()->info("Source watcher: parsed {} ({} -> {} tracked min, {})", path.string(),
                     r.previous_minutes ? shortest(*r.previous_minutes) : "(none)", shortest(r.tracked_minutes),
                     r.parse_status);
    }
  }
}

Status run_with(const fs::path& notes_dir, double factor, std::stop_token stop, const Timings& timings) {
  logger()->info("Starting time logs source watcher...");
  const fs::path source = notes_dir / "time-logs", parsed = notes_dir / "parsed-time-logs";
  std::error_code ec;
  (void)fs::status(source, ec);
  // Failing to query the folder counts like a missing one: the worker ends with success and
  // doesn't wait for the folder to appear.
  if (ec || !fs::exists(fs::status(source, ec))) {
    logger()->info("Time logs source directory not yet created: {}", source.string());
    logger()->info("Source watcher will exit - directory does not exist yet");
    return {};
  }
  QM_TRY(initial_parse(source, parsed, factor));

  // The table and the flag are declared before the watcher and its thread, which use them by
  // reference, so they are destroyed after the thread has been joined.
  DueTable pending;
  std::atomic<bool> rescan{false};
  auto watcher = file_watch::Watcher::create([&](const file_watch::Event& event) {
    const auto due = Clock::now() + timings.quiet;
    auto add = [&](const fs::path& p) {
      if (p.extension() == ".md") pending.set(unicode::path_to_utf8_lossy(p), due);
    };
    if (event.paths.empty()) rescan = true;  // the kernel dropped events
    for (const auto& path : event.paths) {
      std::error_code e;
      // A folder event stands for the files already inside the folder; if the folder is gone
      // again, nothing is added.
      if (event.folder && fs::is_directory(path, e)) {
        for (const auto& file : file_watch::files_below(path))
          add(file);
      } else if (!event.folder) {
        add(path);
      }
    }
  });
  // A watcher that couldn't be created takes the same error path as a watch that couldn't be
  // started.
  Status watching = watcher ? watcher->watch(source, file_watch::Depth::Recursive)
                            : Status(std::unexpected(watcher.error()));
  if (!watching) {
    logger()->error("Time logs source watcher error: {}", watching.error().display());
    return {};
  }
  logger()->info("Watching time logs source directory: {}", source.string());
  std::jthread watch_thread([&](std::stop_token own) { watcher->run(own); });
  std::stop_callback forward(stop, [&] { watch_thread.request_stop(); });
  while (periodic::sleep_for(timings.poll, stop)) {
    // The flag is cleared before the parse, so events dropped while it runs set it again and cause
    // another one. A failed rescan doesn't end the worker.
    if (rescan.exchange(false)) (void)initial_parse(source, parsed, factor);
    auto due = pending.take_due(Clock::now());
    if (due.empty()) continue;
    std::vector<fs::path> batch(due.begin(), due.end());
    (void)blocking::await_blocking_task([&] { process_changed_files(batch, source, parsed, factor); });
  }
  return {};
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  // Read once, so the same factor applies for as long as the worker runs.
  const double factor = time_log_generator::reporting_factor(inputs.notes_dir);
  if (auto ended = run_with(inputs.notes_dir, factor, stop, Timings{}); !ended)
    logger()->error("time_logs_source_watcher ended: {}", ended.error().display());
}

}  // namespace qm::time_logs_source_watcher
