#pragma once
// The host of the time-log parser script inside the daemon. The script (one
// JavaScript file shared with the Obsidian plug-in) is embedded in the
// program and evaluated once per parser in a Duktape engine; each parse hands
// it one time-log text and {"timezone": ...} and reads the JSON answer into
// the records below; it may write a large answer out in parts
// (__qmWriteAnswer), so that the engine's heap never holds all of it. Every
// call runs under a memory cap and a time limit, so a log that hits either is
// an error for that log, never a stuck daemon.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm {

struct TimeLogSessionMeta {
  std::string session_ref;
  std::string tz_first;
  friend bool operator==(const TimeLogSessionMeta&, const TimeLogSessionMeta&) = default;
};

/// One reported stretch of work of a parsed time log.
struct TimeLogParseEntry {
  std::string gmt_timestamp;
  TimeLogSessionMeta session_meta;
  std::string category;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::string date;
  std::string date_raw;
  double hours = 0;
  double hours_rounded = 0;
  std::string line_without_date;
  std::string text;
  std::int64_t ts = 0;
  std::string tz;
  friend bool operator==(const TimeLogParseEntry&, const TimeLogParseEntry&) = default;
};

struct TimeLogParseMetadata {
  double total_hours = 0;
  std::uint32_t session_count = 0;
  std::uint32_t processed_lines = 0;
  std::optional<std::string> oldest_timestamp;
  std::optional<std::string> most_recent_timestamp;
  std::optional<double> lead_time_hours;
  std::optional<std::string> name;
  friend bool operator==(const TimeLogParseMetadata&, const TimeLogParseMetadata&) = default;
};

struct TimeLogParseError {
  std::optional<std::string> ref;
  std::optional<std::string> message;
  std::optional<nlohmann::json> data;
  friend bool operator==(const TimeLogParseError&, const TimeLogParseError&) = default;
};

/// The script's answer for one time log. "Failed" is an ordinary answer.
struct TimeLogParseResult {
  bool success = false;
  std::vector<TimeLogParseEntry> entries;
  TimeLogParseMetadata metadata;
  std::vector<TimeLogParseError> errors;
  std::uint32_t error_count = 0;
  std::string status;
  friend bool operator==(const TimeLogParseResult&, const TimeLogParseResult&) = default;
};

}  // namespace qm

namespace qm::time_log_parser {

struct Limits {
  /// The engine's heap may hold at most this much at once.
  std::size_t memory_bytes = std::size_t{512} << 20;
  /// One call may run at most this long.
  std::chrono::milliseconds call_time{60'000};
};

/// The parser script as embedded in the program.
std::string_view script();

/// One loaded parser: an engine with the script evaluated in it. Used by one
/// caller at a time (a second, concurrent call is refused); a failed call
/// leaves it usable for the next.
class Parser {
 public:
  /// Creates the engine and evaluates the script once.
  static Result<Parser> create(const Limits& limits = {});
  /// Same, with another script text (tests of the host itself).
  static Result<Parser> create_with_script(std::string_view script_text, const Limits& limits = {});

  Parser(Parser&&) noexcept;
  Parser& operator=(Parser&&) noexcept;
  ~Parser();

  /// Parses one time log as read (front matter, line ends and all) with the
  /// time zone in force at its beginning.
  Result<TimeLogParseResult> parse(std::string_view content, std::string_view timezone);

  /// The script's answer as JSON text, for options given as JSON text.
  Result<std::string> parse_to_json(std::string_view content, std::string_view options_json);

  /// The most the engine's heap has held at once since the parser was made.
  std::size_t heap_peak_bytes() const;

 private:
  struct Engine;
  explicit Parser(std::unique_ptr<Engine> engine);
  std::unique_ptr<Engine> engine_;
};

}  // namespace qm::time_log_parser

namespace qm::codec {

template <>
struct Describe<TimeLogSessionMeta> {
  static constexpr std::string_view name = "SessionMeta";
  static constexpr auto fields =
      std::make_tuple(field("session_ref", &TimeLogSessionMeta::session_ref),
                      field("tzFirst", &TimeLogSessionMeta::tz_first));
};

template <>
struct Describe<TimeLogParseEntry> {
  static constexpr std::string_view name = "TimeLogEntry";
  static constexpr auto fields = std::make_tuple(
      field("gmtTimestamp", &TimeLogParseEntry::gmt_timestamp),
      field("sessionMeta", &TimeLogParseEntry::session_meta),
      field("category", &TimeLogParseEntry::category), field("client", &TimeLogParseEntry::client),
      field("project", &TimeLogParseEntry::project), field("date", &TimeLogParseEntry::date),
      field("dateRaw", &TimeLogParseEntry::date_raw), field("hours", &TimeLogParseEntry::hours),
      field("hoursRounded", &TimeLogParseEntry::hours_rounded),
      field("lineWithoutDate", &TimeLogParseEntry::line_without_date),
      field("text", &TimeLogParseEntry::text), field("ts", &TimeLogParseEntry::ts).default_value(),
      field("tz", &TimeLogParseEntry::tz));
};

template <>
struct Describe<TimeLogParseMetadata> {
  static constexpr std::string_view name = "ParseMetadata";
  static constexpr auto fields =
      std::make_tuple(field("totalHours", &TimeLogParseMetadata::total_hours),
                      field("sessionCount", &TimeLogParseMetadata::session_count),
                      field("processedLines", &TimeLogParseMetadata::processed_lines),
                      field("oldestTimestamp", &TimeLogParseMetadata::oldest_timestamp),
                      field("mostRecentTimestamp", &TimeLogParseMetadata::most_recent_timestamp),
                      field("leadTimeHours", &TimeLogParseMetadata::lead_time_hours),
                      field("name", &TimeLogParseMetadata::name));
};

template <>
struct Describe<TimeLogParseError> {
  static constexpr std::string_view name = "ParseError";
  static constexpr auto fields = std::make_tuple(field("ref", &TimeLogParseError::ref),
                                                 field("message", &TimeLogParseError::message),
                                                 field("data", &TimeLogParseError::data));
};

template <>
struct Describe<TimeLogParseResult> {
  static constexpr std::string_view name = "TimeLogParseResult";
  static constexpr auto fields =
      std::make_tuple(field("success", &TimeLogParseResult::success),
                      field("entries", &TimeLogParseResult::entries),
                      field("metadata", &TimeLogParseResult::metadata),
                      field("errors", &TimeLogParseResult::errors),
                      field("errorCount", &TimeLogParseResult::error_count),
                      field("status", &TimeLogParseResult::status));
};

}  // namespace qm::codec
