#pragma once
// Turning time-log sources (Markdown below the notes folder's logs folder)
// into parsed "data.json" files below "parsed-time-logs": the two settings
// the notes-app plug-in keeps for them, one file at a time, and a whole-folder
// run that skips sources whose text is unchanged since their file was written.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "services/time_logs/time_log_parser.hpp"

namespace qm {

/// The plug-in's time-tracking settings ("timeTracking" of its data.json).
struct ObsidianTimeTrackingSettings {
  double reporting_factor = 1.0;
  std::string logs_folder = "time-logs";
};

struct ObsidianPluginSettings {
  std::optional<ObsidianTimeTrackingSettings> time_tracking;
};

/// One data.json written.
struct TimeLogFileResult {
  std::string source_path;  // "time-logs/" and the path below the logs folder
  std::string parse_status;
  std::optional<double> previous_minutes;
  double tracked_minutes = 0;
};

struct TimeLogSkipped {};
using TimeLogGenerateOutcome = std::variant<TimeLogFileResult, TimeLogSkipped>;

struct TimeLogGenerateSummary {
  std::vector<std::string> errors;  // "{path}: {outermost message}"
  std::vector<TimeLogFileResult> results;
  std::size_t generated = 0;
  std::size_t skipped = 0;
  std::size_t files_found = 0;
};

enum class ParseMode { IfChanged, Force };

}  // namespace qm

namespace qm::time_log_generator {

/// The logs folder's name from the plug-in settings, "time-logs" when they
/// are missing or unreadable, or when it would lead outside the notes folder.
std::string time_logs_folder(const std::filesystem::path& notes_dir);
/// The global reporting factor from the plug-in settings, else 1.0.
double reporting_factor(const std::filesystem::path& notes_dir);

/// Every file below `folder` whose extension is exactly "md", links
/// followed (a folder reached twice is listed once), in listing order.
Result<std::vector<std::filesystem::path>> collect_time_log_files(
    const std::filesystem::path& folder);

/// Where one source's data.json goes and the "sourcePath" it records.
struct SourcePlace {
  std::filesystem::path output_dir;
  std::string source_path;
};
SourcePlace place_of(const std::filesystem::path& relative, const std::filesystem::path& parsed_root);

/// A parser made on first use: a run over unchanged logs never pays for
/// the script's evaluation.
class LazyParser {
 public:
  /// The parser; "Failed to create JsTimeParser" over the engine's error.
  Result<time_log_parser::Parser*> get();

 private:
  std::optional<time_log_parser::Parser> parser_;
};

/// Parses one source into `output_dir`/data.json unless its stored hash
/// matches (ParseMode::IfChanged). Times are read in the computer's zone.
Result<TimeLogGenerateOutcome> generate_for_file(const std::filesystem::path& source,
                                                 const std::filesystem::path& output_dir,
                                                 const std::string& source_path, double factor,
                                                 LazyParser& parser, ParseMode mode);

/// Every source below `logs_dir`, in path order; one failed file becomes a
/// line of `errors`.
Result<TimeLogGenerateSummary> generate_all(const std::filesystem::path& logs_dir,
                                            const std::filesystem::path& parsed_root,
                                            double factor, ParseMode mode);

}  // namespace qm::time_log_generator

namespace qm::time_log_generator::defaults {
inline double factor() { return 1.0; }
inline std::string logs_folder() { return "time-logs"; }
}  // namespace qm::time_log_generator::defaults

namespace qm::codec {

template <>
struct Describe<ObsidianTimeTrackingSettings> {
  using S = ObsidianTimeTrackingSettings;
  static constexpr std::string_view name = "ObsidianTimeTrackingSettings";
  static constexpr auto fields =
      std::make_tuple(field("reportingFactor", &S::reporting_factor)
                          .default_with(time_log_generator::defaults::factor),
                      field("logsFolder", &S::logs_folder)
                          .default_with(time_log_generator::defaults::logs_folder));
};

template <>
struct Describe<ObsidianPluginSettings> {
  static constexpr std::string_view name = "ObsidianPluginSettings";
  static constexpr auto fields =
      std::make_tuple(field("timeTracking", &ObsidianPluginSettings::time_tracking));
};

}  // namespace qm::codec
