#pragma once
// The person's breadcrumb sources as the desktop application sees them:
// source identifiers, the trails (one per kind of history that can be
// connected, with the active identity's sources), the phone's health source
// (shown while its data file exists), the set-up guides of the chat trails,
// and the removal of a source's data folder.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "records/breadcrumb_records.hpp"

namespace qm::breadcrumbs {

/// Why removing or switching the phone source is refused.
inline constexpr std::string_view kPhoneSourceRefusal =
    "Apple Health from the iPhone is turned on and off on the iPhone (Settings > Health > Data "
    "Access & Devices > Quillmere).";

/// A new version 4 UUID in its 36-character text form (random bytes from the
/// operating system).
std::string new_source_id();

/// Whether a source id may name a folder: 1 to 64 of [A-Za-z0-9_-].
bool is_valid_source_id(std::string_view id);
/// The refusal of an id that is not valid.
std::string invalid_id_text(std::string_view id);

/// The phone's health source, while its data file exists (its last-modified
/// time as "last_imported_at").
std::optional<BreadcrumbSource> phone_health_source(const std::filesystem::path& notes_dir,
                                                    const std::string& identity);

/// The trails of the kind table, with the active identity's sources.
std::vector<breadcrumb_records::Trail> list_trails(const AppConfig& config,
                                                   const std::optional<BreadcrumbSource>& phone);

/// The set-up guide of a trail kind ("whatsapp", "telegram"), or none.
std::optional<std::string> trail_setup_note(std::string_view kind);

/// Deletes a source's data folder (Notes / "parsed-time-logs" /
/// "breadcrumb-<id>") with its content, when it exists. The id must be
/// valid; the folder must be a real folder inside "parsed-time-logs" (a link
/// in its place is removed itself, never followed).
Status remove_data_dir(const std::filesystem::path& notes_dir, std::string_view id);

}  // namespace qm::breadcrumbs
