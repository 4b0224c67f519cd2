#pragma once
// Front matter of vault notes: the YAML block between two "---" fences at the
// top of every note. The one place that recognises the block, separates it
// from the body, reads it and derives an asset note's capture time.
// Pure functions over text; callers read files and add their own context.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm::frontmatter {

/// The text without a leading UTF-8 byte-order mark.
std::string_view strip_bom(std::string_view text);

/// (YAML text, body). The closing fence is a line of exactly three dashes
/// (trailing blanks allowed) ended by a line break.
/// Fails with "No frontmatter found in markdown".
Result<std::pair<std::string, std::string>> split(std::string_view text);

/// The YAML text as the typed readers see it: the block closes at the first
/// line that begins with three dashes. Fails with "No frontmatter found in markdown".
Result<std::string_view> block(std::string_view text);

/// One YAML document read into a value tree (tags looked through, YAML 1.2 core
/// schema scalars). An empty text, comments only or several documents fail.
Result<nlohmann::json> read_yaml(std::string_view yaml);

/// block() then read_yaml(); a YAML failure gets the context
/// "Failed to parse YAML frontmatter". The value is a mapping.
Result<nlohmann::json> parse_frontmatter_value(std::string_view note_text);

/// A string value of `key`, trimmed; none when missing, not a string or blank.
std::optional<std::string> yaml_string_field(const nlohmann::json& mapping, std::string_view key);

/// The transcription held in the body under "## Transcription" or
/// "## Audio Transcription" (placeholders do not count).
std::optional<std::string> transcription_from_body(std::string_view note_text);

struct CaptureTime {
  std::string text;
  std::string date;
  int64_t timestamp_ms = 0;
};

/// From `captured_at`, else `md_created_at`. Never fails.
CaptureTime capture_time(const std::optional<std::string>& captured_at,
                         const std::optional<std::string>& md_created_at);

/// Seconds since the epoch of an RFC 3339 date-time (or a naive one taken as
/// UTC, fraction dropped). None when it does not parse.
std::optional<int64_t> parse_utc_seconds(std::string_view text);

/// The local calendar date of a Unix time, "%Y-%m-%d"; none when the moment
/// cannot be represented.
std::optional<std::string> local_date(int64_t unix_seconds);

}  // namespace qm::frontmatter
