#pragma once
// The parsed time-logs watcher: watches the notes folder's "parsed-time-logs"
// and, for every file written there, has a changed data.json re-indexed after
// 30 s of quiet and turns a changed time-entry or summary note into the
// progress event "time-logs-updated".

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "workers/worker_types.hpp"

namespace qm {

/// The front matter of a time-entry note ("type": "time-data").
struct TimeDataFrontmatter {
  std::optional<std::string> type, date;
  std::optional<std::uint32_t> hour;
  std::optional<std::string> client, project, category;
  std::optional<double> tracked_mins, reported_mins, reporting_factor;
  std::optional<std::string> timezone;
};

/// The front matter of a summary note ("type": "time-log-summary").
struct TimeLogSummaryFrontmatter {
  std::optional<std::string> type;
  std::optional<double> tracked_hours, reported_hours;
  std::optional<std::string> date_range;
  std::optional<std::int32_t> data_files;
  std::optional<std::vector<std::string>> clients, projects, categories;
};

/// The payload of "time-logs-updated": every key present, absent as null.
struct TimeLogsUpdatedEvent {
  std::string path;
  std::optional<std::string> file_type, date;
  std::optional<std::uint32_t> hour;
  std::optional<std::string> client, project, category;
  std::optional<double> tracked_mins, reported_mins;
  bool operator==(const TimeLogsUpdatedEvent&) const = default;
};

}  // namespace qm

namespace qm::time_logs_watcher {

/// The text between a note's first "---" (after trimming) and the next
/// "---" wherever it stands, trimmed; none without both.
std::optional<std::string> extract_frontmatter(std::string_view text);

/// The event of one note; "No frontmatter found" without front matter. A
/// front matter of neither kind gives an event with only the path.
Result<TimeLogsUpdatedEvent> parse_time_log_note(const std::filesystem::path& path,
                                                 std::string_view text);

struct Timings {
  std::chrono::milliseconds quiet{2000};         // per file, before it is looked at
  std::chrono::milliseconds quiet_poll{100};
  std::chrono::milliseconds reindex_delay{30'000};  // per data.json, before re-indexing
  std::chrono::milliseconds reindex_poll{1000};
  std::chrono::milliseconds folder_poll{30'000};  // while "parsed-time-logs" is missing
};

/// The worker "time_logs_watcher": runs until `stop` or until watching fails.
void run(worker_types::WorkerInputs inputs, std::stop_token stop);
void run_with(worker_types::WorkerInputs inputs, std::stop_token stop, const Timings& timings);

}  // namespace qm::time_logs_watcher

namespace qm::codec {

template <>
struct Describe<TimeDataFrontmatter> {
  using F = TimeDataFrontmatter;
  static constexpr std::string_view name = "TimeDataFrontmatter";
  static constexpr auto fields = std::make_tuple(
      field("type", &F::type), field("date", &F::date), field("hour", &F::hour),
      field("client", &F::client), field("project", &F::project), field("category", &F::category),
      field("tracked_mins", &F::tracked_mins), field("reported_mins", &F::reported_mins),
      field("reporting_factor", &F::reporting_factor), field("timezone", &F::timezone));
};

template <>
struct Describe<TimeLogSummaryFrontmatter> {
  using F = TimeLogSummaryFrontmatter;
  static constexpr std::string_view name = "TimeLogSummaryFrontmatter";
  static constexpr auto fields = std::make_tuple(
      field("type", &F::type), field("tracked_hours", &F::tracked_hours),
      field("reported_hours", &F::reported_hours), field("date_range", &F::date_range),
      field("data_files", &F::data_files), field("clients", &F::clients),
      field("projects", &F::projects), field("categories", &F::categories));
};

template <>
struct Describe<TimeLogsUpdatedEvent> {
  using E = TimeLogsUpdatedEvent;
  static constexpr std::string_view name = "TimeLogsUpdatedEvent";
  static constexpr auto fields = std::make_tuple(
      field("path", &E::path), field("file_type", &E::file_type), field("date", &E::date),
      field("hour", &E::hour), field("client", &E::client), field("project", &E::project),
      field("category", &E::category), field("tracked_mins", &E::tracked_mins),
      field("reported_mins", &E::reported_mins));
};

}  // namespace qm::codec
