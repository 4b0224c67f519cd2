#pragma once
// The revenue maps of a vault as folders: one folder per map under
// "Notes/leadloom/maps", named by its slug, whose "map.md" names the map and
// whose "asks/" holds its open questions; a map the person stops tracking
// moves whole into "Notes/leadloom/archived-maps" and can come back. Also a
// map's pause flag (two front-matter keys of its map.md) and the per-map
// states the maps route lists.
//
// Plain blocking file operations. Two creators racing for one slug are kept
// apart by creating map.md exclusively.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "decisions/revenue_map.hpp"
#include "records/revenue_map_records.hpp"

namespace qm::revenue_maps {

inline constexpr std::string_view kMapsFolder = "Notes/leadloom/maps";
inline constexpr std::string_view kArchiveFolder = "Notes/leadloom/archived-maps";

using MapEntry = revenue_map_records::MapListItem;
using CreatedMap = revenue_map_records::CreatedMap;
using MovedMap = revenue_map_records::MovedMap;

/// What a new map is made from; the optional texts count as absent when
/// blank.
struct NewMap {
  std::string name;
  std::optional<std::string> site;
  std::optional<std::string> about;
  /// Comma-separated.
  std::optional<std::string> shared;
  std::optional<std::string> slug;
};

/// Every Markdown note under "Notes/leadloom" (at most 20,000 looked at),
/// keyed by vault-relative path with "/"; unreadable notes left out.
revenue_map::VaultFiles read_leadloom_notes(const std::filesystem::path& vault);

/// The text of the map's map.md; none when the map text (trimmed) is empty,
/// over 200 bytes, holds "/" or "\\", begins with "." or the file cannot be
/// read.
std::optional<std::string> read_map_note(const std::filesystem::path& vault, std::string_view map);

/// The front-matter `name` of a map.md; the slug when it has none or the
/// file cannot be read.
std::string map_name(const std::filesystem::path& map_md, std::string_view slug);

/// The text of a new map.md.
std::string map_md_text(std::string_view name, const std::vector<std::string>& shared);
/// The wording of a new map's first ask.
std::string first_ask_text(std::string_view name, const std::optional<std::string>& site,
                           const std::optional<std::string>& about);

/// Makes a new, empty map with its map.md and first ask. `edition` is the
/// program's; `command_word` the word its command line starts with; `now`
/// seconds since 1970. Error texts are the caller's answer as they stand;
/// a failure after the folder was made leaves what was written.
Result<CreatedMap> create_map(const std::filesystem::path& vault, product_editions::Edition edition,
                              const NewMap& request, std::int64_t now, std::string_view command_word);
/// Moves a live map whole into the archive (never the only live map).
Result<MovedMap> archive_map(const std::filesystem::path& vault, std::string_view map);
/// Moves an archived map back among the live ones.
Result<MovedMap> restore_map(const std::filesystem::path& vault, std::string_view map);

/// The live maps, by slug.
std::vector<MapEntry> list_maps(const std::filesystem::path& vault);
/// The archived maps (entries holding a map.md), by slug then name.
std::vector<MapEntry> list_archived_maps(const std::filesystem::path& vault);

/// Pauses or resumes a map; resuming also forgets the map's keep-alive
/// entry. Answers the requested state.
Result<bool> set_map_paused(const std::filesystem::path& vault, std::string_view map, bool paused);
/// Whether the map's map.md reads and says `paused` "yes" or "true".
bool map_paused(const std::filesystem::path& vault, std::string_view map);
/// The state of every live map, by slug, for the local date `today`
/// ("%Y-%m-%d").
std::vector<nlohmann::json> map_states(const std::filesystem::path& vault, std::string_view today);

}  // namespace qm::revenue_maps
