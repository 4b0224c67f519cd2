/*
 * Describes a report payload by labels and sizes, without repeating the fields' contents.
 * field_rows hands the JSON object to add_rows, which turns keys into rows and asks detail_of for
 * a size. Two tables steer this: one supplies labels, the other names keys that get no row. Apart
 * from "metadata", a non-null key in neither table still appears under its raw name, so a new
 * payload field shows up unlabelled instead of vanishing.
 */
#include "decisions/problem_report.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace qm::problem_report {
namespace {

struct KnownKey {
  std::string_view key;
  std::string_view label;
};

constexpr KnownKey kLabels[] = {
    {"daemon_log_tail", "The end of the engine's log"},
    {"description", "What you typed"},
    {"follows_report", "Which report this one follows up"},
    {"install_id", "This installation's anonymous id"},
    {"log_excerpt", "A recent slice of the app's log"},
    {"os_version", "Which version of your operating system"},
    {"registry_stats_markdown", "How many items your vault holds, by type"},
    {"report_ref", "A reference, so a follow-up can name this report"},
    {"reporter_email", "Your email, if you gave one"},
    {"sanitized_config", "Your settings, with anything secret removed"},
    {"screenshot_dropped_bytes", "How big the picture was that could not be attached"},
    {"screenshot_jpeg_base64", "A picture of the app"},
    {"system_ram_mb", "How much memory this machine has"},
    {"vram_mb", "How much graphics memory this machine has"},
};

// Matching is exact, and a key listed here is dropped at the top level and inside "metadata"
// alike.
constexpr std::string_view kWithoutRow[] = {
    "ok",           "arch",         "app_brand",           "app_version",            "git_branch",
    "git_commit",   "machine_arch", "device_model",        "app_log_total_lines",    "daemon_log_total_lines",
    "daemon_crate_version",
};

// Counts UTF-8 code points by passing over continuation bytes (10xxxxxx), so the two bytes of "é"
// count once.
std::size_t character_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

std::optional<std::string> detail_of(const nlohmann::json& value) {
  if (value.is_string()) {
    const std::size_t characters = character_count(value.get_ref<const std::string&>());
    if (characters < 1000) return fmt::format("{} characters", characters);
    // Adding 500 rounds to the nearest thousand: 1499 characters give 1, 1500 give 2.
    return fmt::format("about {} thousand characters", (characters + 500) / 1000);
  }
  if (value.is_array()) return fmt::format("{} entries", value.size());
  if (value.is_object()) return fmt::format("{} settings", value.size());
  // Numbers and booleans get a row with a label but no size.
  return std::nullopt;
}

void add_rows(const nlohmann::json& object, std::vector<FieldRow>& rows) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  for (const auto& key : keys) {
    const auto& value = object.at(key);
    if (value.is_null()) continue;
    if (std::find(std::begin(kWithoutRow), std::end(kWithoutRow), key) != std::end(kWithoutRow)) continue;
    if (key == "metadata") {
      // The nested rows land at the place where "metadata" itself sorts; a "metadata" that is no
      // object yields nothing.
      if (value.is_object()) add_rows(value, rows);
      continue;
    }
    const auto known = std::find_if(std::begin(kLabels), std::end(kLabels), [&](const KnownKey& k) { return k.key == key; });
    rows.push_back({known != std::end(kLabels) ? std::string(known->label) : fmt::format("Also: {}", key),
                    detail_of(value)});
  }
}

}  // namespace

std::vector<FieldRow> field_rows(const nlohmann::json& payload) {
  std::vector<FieldRow> rows;
  if (payload.is_object()) add_rows(payload, rows);
  return rows;
}

std::string follow_up_first_line(std::string_view report_ref) {
  return fmt::format("Follow-up to report {} (Claude Code, on the reporter's machine):", report_ref);
}

}  // namespace qm::problem_report
