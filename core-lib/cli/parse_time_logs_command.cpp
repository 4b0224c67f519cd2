/*
 * Regenerates the parsed time logs of a notes folder and tells how each total moved. The folder
 * comes from the argument or the configuration, and the source directory must exist before the
 * generator runs as a blocking task. A header goes to the stream before the work starts, and the
 * report built from the generator's summary follows it. Problems listed inside the summary are
 * printed but leave the command successful; only a run that fails as a whole returns an error.
 */
#include "cli/parse_time_logs_command.hpp"

#include <cmath>

#include <fmt/format.h>

#include "utils/blocking.hpp"
#include "utils/config_service.hpp"

namespace qm::parse_time_logs_command {
namespace fs = std::filesystem;

namespace {

std::string shortest(double v) { return fmt::format("{}", v); }

// Totals less than a hundredth of a minute apart count as equal, which hides floating-point noise:
// 30 to 30.004 is unchanged, 30 to 30.02 is a change.
bool differs(double before, double after) { return std::abs(after - before) >= 0.01; }

// An explicit path wins and the configuration is then not even loaded, so a broken one does no
// harm. Otherwise quillmere_path comes before vault_path. The vault path is taken as the notes
// folder itself, without "Notes" appended.
Result<fs::path> notes_folder(const ParseTimeLogsArgs& args) {
  if (args.path) return *args.path / "Notes";
  AppConfig config = QM_TRY(with_context(config_service::load_config(), "Failed to load config"));
  if (!config.quillmere_path.empty()) return fs::path(config.quillmere_path) / "Notes";
  if (!config.vault_path.empty()) return fs::path(config.vault_path);
  return fail("No Quillmere folder configured. Run the app first to set up.");
}

std::string result_line(const TimeLogFileResult& r) {
  std::string_view name = r.source_path;
  // Shortens "time-logs/2024/week.md" to "2024/week". The 10 is the length of the prefix; a path
  // that starts otherwise keeps its folder. The name is a view into the result's own path, so
  // nothing is copied.
  if (name.starts_with("time-logs/")) name.remove_prefix(10);
  while (name.ends_with(".md")) name.remove_suffix(3);
  const std::string suffix = r.parse_status == "OK" ? "" : fmt::format("  [{}]", r.parse_status);
  if (!r.previous_minutes)
    return fmt::format("  {}: (new) -> {} min{}", name, shortest(r.tracked_minutes), suffix);
  // Only the plus sign is added by hand, since a negative number brings its own minus: 60 to 72.5
  // shows "(+12.5)" and the reverse "(-12.5)".
  const double difference = r.tracked_minutes - *r.previous_minutes;
  if (differs(*r.previous_minutes, r.tracked_minutes))
    return fmt::format("  {}: {} -> {} min  ({}{}){}", name, shortest(*r.previous_minutes),
                       shortest(r.tracked_minutes), difference > 0 ? "+" : "",
                       shortest(difference), suffix);
  return fmt::format("  {}: {} min (unchanged){}", name, shortest(r.tracked_minutes), suffix);
}

}  // namespace

std::string report(const TimeLogGenerateSummary& summary) {
  std::string out;
  if (!summary.results.empty()) {
    out += "Tracked minutes (before -> after):\n";
    for (const auto& r : summary.results)
      out += result_line(r) + "\n";
    out += "\n";
  }
  out += "Done!\n";
  out += fmt::format("  Parsed:  {}\n  Skipped: {} (unchanged)\n  Total:   {}\n", summary.generated,
                     summary.skipped, summary.files_found);
  std::size_t changed = 0;
  // Points into the summary's results, which outlive this function's use of them.
  std::vector<const TimeLogFileResult*> warned;
  for (const auto& r : summary.results) {
    // A log without an earlier total counts as changed. The threshold is the one result_line uses,
    // so the count matches the lines not marked as unchanged.
    if (!r.previous_minutes || differs(*r.previous_minutes, r.tracked_minutes)) ++changed;
    if (r.parse_status != "OK") warned.push_back(&r);
  }
  if (changed != 0)
    out += fmt::format("  Changed: {} log(s) with a different tracked-minutes total\n", changed);
  if (!warned.empty()) {
    out += fmt::format("  Warned:  {} log(s) did not parse cleanly:\n", warned.size());
    for (const auto* r : warned)
      out += fmt::format("    - {} [{}]\n", r->source_path, r->parse_status);
  }
  if (!summary.errors.empty()) {
    out += fmt::format("  Errors:  {}\n", summary.errors.size());
    for (const auto& e : summary.errors)
      out += fmt::format("    - {}\n", e);
  }
  return out;
}

Status run(const ParseTimeLogsArgs& args, std::ostream& err) {
  const fs::path notes = QM_TRY(notes_folder(args));
  const std::string folder = time_log_generator::time_logs_folder(notes);
  const fs::path source = notes / folder;
  const fs::path output = notes / "parsed-time-logs";
  // Passing an error code makes a missing directory a plain answer instead of an exception.
  std::error_code ec;
  if (!fs::exists(fs::status(source, ec)))
    return fail(
        "Time logs source directory not found: {} (configured as '{}' in Obsidian plugin settings)",
        source.string(), folder);
  const double factor = time_log_generator::reporting_factor(notes);
  err << fmt::format("Source:  {}\nOutput:  {}\nFactor:  {} (global default, per-file frontmatter overrides)\n",
                     source.string(), output.string(), shortest(factor));
  if (args.force) err << "Mode:    force (re-parse all)\n";
  err << "\n" << std::flush;
  const ParseMode mode = args.force ? ParseMode::Force : ParseMode::IfChanged;
  // The generator's answer travels inside a record of its own, so that work
  // that did not complete is told apart from a run that failed.
  struct Answer {
    Result<TimeLogGenerateSummary> summary;
  };
  // The lambda borrows the paths, factor and mode by reference, so they must stay alive until the
  // wait is over.
  auto joined = blocking::await_blocking_task(
      [&] { return Answer{time_log_generator::generate_all(source, output, factor, mode)}; });
  if (!joined) return fail("Task join error: {}", joined.error().display());
  if (!joined->summary) return fail(std::move(joined->summary.error()).context("Parse error"));
  err << report(*joined->summary) << std::flush;
  return {};
}

}  // namespace qm::parse_time_logs_command
