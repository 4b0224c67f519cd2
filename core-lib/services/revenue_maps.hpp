#pragma once
// The revenue maps of a vault as folders: every map is
// "Notes/leadloom/maps/<slug>/" around its map.md, an archived one lies in
// "Notes/leadloom/archived-maps/<slug>/". Maps are listed, made (with the
// first ask of their first round), archived and brought back, one rename
// each; nothing is deleted.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "decisions/product_editions.hpp"
#include "decisions/zel_records.hpp"
#include "records/revenue_map_records.hpp"

namespace qm::revenue_maps {

inline constexpr std::string_view kMapsFolder = "Notes/leadloom/maps";
inline constexpr std::string_view kArchiveFolder = "Notes/leadloom/archived-maps";
/// The command under which an agent runs the daemon's tool command line.
inline constexpr std::string_view kCommandName = "quillmered";

using revenue_map_records::CreatedMap;
using revenue_map_records::MovedMap;
using MapEntry = revenue_map_records::MapListItem;

struct NewMap {
  std::string name;
  std::optional<std::string> site;
  std::optional<std::string> about;
  std::optional<std::string> shared;
  std::optional<std::string> slug;
};

/// Every Markdown note under Notes/leadloom, by vault-relative path.
zel_records::VaultFiles read_map_notes(const std::filesystem::path& vault);
/// The live maps (a map.md exactly one folder below the maps folder), by
/// slug, each named by its map.md's `name` (else its slug).
std::vector<MapEntry> list_maps(const std::filesystem::path& vault);
/// The archived maps, by slug; a missing archive lists none.
std::vector<MapEntry> list_archived_maps(const std::filesystem::path& vault);

/// Moves a live map into the archive. Refused: an unknown map, the only
/// map, a taken archive folder, a folder that cannot be made or moved.
Result<MovedMap> archive_map_folder(const std::filesystem::path& vault, std::string_view slug);
/// Brings an archived map back; refused when a live map has its slug.
Result<MovedMap> restore_map_folder(const std::filesystem::path& vault, std::string_view slug);

/// Makes a new, empty map with one open ask for its first round, at
/// `now_unix` (UTC seconds). Refused in an edition that keeps no maps, for
/// an empty name or a bad slug, and when the map exists or was archived.
/// Files written before a later failure stay.
Result<CreatedMap> create_map(const std::filesystem::path& vault, product_editions::Edition edition,
                              const NewMap& request, std::int64_t now_unix);

}  // namespace qm::revenue_maps
