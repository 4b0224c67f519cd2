#pragma once
// A parsed time log's "data.json": the text the generator writes (metadata
// in its own order, the parser's entries as generic values with sorted keys)
// and the typed reading of it by the time rollups, the source hash that tells
// an unchanged log, and the tracked minutes of a list of entries.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "codec/describe.hpp"
#include "services/time_logs/time_log_parser.hpp"

namespace qm {

/// "metadata" as the generator writes it.
struct TimeLogDataWrittenMetadata {
  std::string source_hash;
  std::string parse_status;
  std::string timestamp;
  std::string source_path;
  double reporting_factor = 1.0;
};

/// "metadata" as readers take it.
struct TimeLogDataMetadata {
  std::string source_hash;
  std::string parse_status;
  double reporting_factor = 1.0;  // absent means 1.0; null is refused
};

struct TimeLogDataEntry {
  std::string date;
  double hours = 0;
  std::optional<std::string> gmt_timestamp;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> category;
  std::optional<nlohmann::json> session_meta;
  std::optional<std::string> tz;
  std::optional<std::string> text;
};

struct TimeLogDataJson {
  TimeLogDataMetadata metadata;
  std::vector<TimeLogDataEntry> entries;
};

}  // namespace qm

namespace qm::time_data_json {

/// The hash of a text as the plug-in computes it: djb2 over its UTF-16 code
/// units, read as a signed 32-bit number, its absolute value in base 36.
/// The text must be valid UTF-8.
std::string source_hash(std::string_view text);

/// Sum of the numeric "hours" of generic entries, times 60, rounded to two
/// decimals (halves away from zero); 0 for anything but a list.
double tracked_minutes(const nlohmann::json& entries);

/// The parser's entries as the generic values that go into the file.
nlohmann::json entry_values(const std::vector<TimeLogParseEntry>& entries);

/// The whole file text: pretty JSON, two spaces, no final line break.
std::string file_text(const TimeLogDataWrittenMetadata& metadata, const nlohmann::json& entries);

/// The typed reading; a file that does not fit is refused as a whole.
Result<TimeLogDataJson> parse(std::string_view text);

}  // namespace qm::time_data_json

namespace qm::time_data_json {
inline double default_factor() { return 1.0; }
}  // namespace qm::time_data_json

namespace qm::codec {

template <>
struct Describe<TimeLogDataWrittenMetadata> {
  using M = TimeLogDataWrittenMetadata;
  static constexpr std::string_view name = "TimeLogDataMetadata";
  static constexpr auto fields = std::make_tuple(
      field("sourceHash", &M::source_hash), field("parseStatus", &M::parse_status),
      field("timestamp", &M::timestamp), field("sourcePath", &M::source_path),
      field("reportingFactor", &M::reporting_factor));
};

template <>
struct Describe<TimeLogDataMetadata> {
  using M = TimeLogDataMetadata;
  static constexpr std::string_view name = "TimeLogDataMetadata";
  static constexpr auto fields = std::make_tuple(
      field("sourceHash", &M::source_hash), field("parseStatus", &M::parse_status),
      field("reportingFactor", &M::reporting_factor)
          .default_with(time_data_json::default_factor));
};

template <>
struct Describe<TimeLogDataEntry> {
  using E = TimeLogDataEntry;
  static constexpr std::string_view name = "TimeLogDataEntry";
  static constexpr auto fields = std::make_tuple(
      field("date", &E::date), field("hours", &E::hours),
      field("gmtTimestamp", &E::gmt_timestamp), field("client", &E::client),
      field("project", &E::project), field("category", &E::category),
      field("sessionMeta", &E::session_meta), field("tz", &E::tz), field("text", &E::text));
};

template <>
struct Describe<TimeLogDataJson> {
  using D = TimeLogDataJson;
  static constexpr std::string_view name = "TimeLogDataJson";
  static constexpr auto fields =
      std::make_tuple(field("metadata", &D::metadata), field("entries", &D::entries));
};

}  // namespace qm::codec
