#pragma once
// The bug report: one JSON document about the daemon, the desktop
// application and the computer, so that the maker can reproduce what the
// person reports. It carries the description, an optional e-mail address
// and screenshot, the build and machine, the tails of both logs, counts from
// the index, the rounds running now and the configuration with its secrets
// blanked. Built afresh on every call; nothing here sends it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace qm::bug_report {

/// The longest screenshot (Base64 text) a report carries.
inline constexpr std::size_t kMaxScreenshotBytes = 900'000;
inline constexpr std::size_t kLogTailLines = 400;

struct ReportRequest {
  std::string description;
  std::optional<std::string> reporter_email;
  std::optional<std::string> screenshot_jpeg_base64;
  /// The index whose counts the report gives.
  std::filesystem::path registry_index;
};

/// The payload. Errors: "load config: {}", "serialize config: {}".
Result<nlohmann::json> build_bug_report(const ReportRequest& request);

/// A copy with every member whose key (ASCII lower-cased) holds "password",
/// "secret", "token" or "_key" replaced by "[redacted]", at every depth.
nlohmann::json sanitize_config_value(const nlohmann::json& value);

/// "### By type" and "### By status" with one "- {}: {}" line per count
/// (items without a type or status counted as "(none)"); "(registry index
/// not built yet)" without an index file. Errors: "open:
/// {}", "prep: {}", "query: {}".
Result<std::string> registry_stats_markdown(const std::filesystem::path& index_file);

/// The rounds running now, for people: "Progress" and the rounds' status,
/// or why they could not be listed. Never fails.
std::string rounds_progress_digest();

/// The system's OS version text, trimmed; none when it has none.
std::optional<std::string> os_version_text();

}  // namespace qm::bug_report
