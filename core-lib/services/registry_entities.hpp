#pragma once
// Entity notes (people, places, groups, ...) as rows of the entities table.

#include <SQLiteCpp/SQLiteCpp.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace qm::codec::yaml {
struct Node;
}

namespace qm::registry_index {

struct EntityRow {
  std::string file_path, entity_type, name, slug;
  std::optional<std::string> date_start, date_end, confidence, related_people;
  int64_t asset_count = 0;
  std::optional<int64_t> file_mtime;
  std::optional<std::string> status;
  int is_me = 0;
  std::optional<std::string> best_photo_uuid, identity_id;
};

/// What an entity note without "entity_type" is stored as.
enum class EntityTypeDefault { Empty, Unknown };

/// The row of an entity note; none when it has no usable slug.
std::optional<EntityRow> entity_row(const codec::yaml::Node& fm, const std::filesystem::path& note,
                                    std::optional<std::string> identity_id,
                                    EntityTypeDefault type_default);
Status write_entity_row(SQLite::Database& db, const EntityRow& row);

/// The entity pass of the full rebuild; answers the notes that reached the insert.
uint64_t reindex_entities(SQLite::Database& db, const std::filesystem::path& registry_dir);

// ---- bookkeeping period-close notes ----------------------------------------------

/// Writes the run row or the material row of one period-close note on a
/// connection whose lock the caller holds. A note that is neither a run with
/// a period nor a material with a line key writes nothing and succeeds.
Status write_period_close_rows(SQLite::Database& db, const std::filesystem::path& note);
/// The period-close pass of the full rebuild: empties both tables and indexes
/// every run.md and items/*.md below Notes/bookkeeping/*; answers the notes
/// indexed. Never fails.
uint64_t reindex_period_close(SQLite::Database& db, const std::filesystem::path& registry_dir);
/// The text of a key whose value is a YAML string; none otherwise.
std::optional<std::string> front_matter_text(const codec::yaml::Node& fm, std::string_view key);
/// The name of the folder that holds `p`; empty when there is none.
std::string parent_folder_name(const std::filesystem::path& p);
/// A money amount written as text ("€ 1.234,56", "1,234.56", "12,5", "0.125"):
/// currency signs and letters dropped, the last separator followed by one or
/// two digits read as the decimal mark, a single "." followed by three digits
/// read as a thousands separator unless a lone zero stands before it.
std::optional<double> parse_amount_text(std::string_view text);

}  // namespace qm::registry_index
