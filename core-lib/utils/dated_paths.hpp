#pragma once
// Identity folders inside the registry folder, the folders the workers scan,
// and the dated paths of voice-memo and media notes.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qm {
struct AppConfig;
}

namespace qm::dated_paths {

inline constexpr char kPathSeparator =
    static_cast<char>(std::filesystem::path::preferred_separator);

/// The active identity's folder relative to the registry folder: the
/// identity's first "icloud" cloud source's folder (id / "cloud" / "icloud"),
/// else the local form id, "local", host joined with `separator`. None (and an
/// error logged) when no identity is active.
std::optional<std::string> identity_folder(const AppConfig& config, std::string_view host,
                                           char separator = kPathSeparator);

/// The folders to scan for one identity folder; only existing directories,
/// without repeats. Media: at most one; photos and voice: at most two (the
/// identity folder's, then the identity's local folder on this host).
std::vector<std::filesystem::path> media_dirs_for_identity(const std::filesystem::path& registry,
                                                           std::string_view identity_folder);
std::vector<std::filesystem::path> photo_dirs_for_identity(const std::filesystem::path& registry,
                                                           std::string_view identity_folder,
                                                           std::string_view host);
std::vector<std::filesystem::path> voice_dirs_for_identity(const std::filesystem::path& registry,
                                                           std::string_view identity_folder,
                                                           std::string_view host);

/// Reads an RFC 3339 date-time ('T', 't' or ' ' between date and time,
/// optional fraction, 'Z', "UTC" or a numeric offset) as a UTC time point.
std::optional<std::chrono::sys_seconds> parse_capture_time(std::string_view text);

/// base / "voice" / YYYY / MM / DD / stem.md, from the capture time's UTC date
/// (today's, with a warning, when the time does not parse).
std::filesystem::path voice_note_path_for_date(const std::filesystem::path& base,
                                               std::string_view captured_at, std::string_view stem);
/// base / sub / "media" / YYYY / MM / DD / stem.md, likewise.
std::filesystem::path media_note_path_for_date(const std::filesystem::path& base,
                                               std::string_view sub, std::string_view captured_at,
                                               std::string_view stem);

/// From a recorder's file name "YYYYMMDD HHMMSS-rest": the capture time as
/// "YYYY-MM-DDTHH:MM:SSZ" and the rest after the first '-'.
std::optional<std::pair<std::string, std::string>> captured_at_from_file_name(
    std::string_view name);

/// Whether any component of the path text (split at '/' and '\') equals name.
bool has_component(std::string_view path_text, std::string_view name);

}  // namespace qm::dated_paths
