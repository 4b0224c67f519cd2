#pragma once
// Entity notes (people, places, groups, ...) as rows of the entities table.

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "registry/note_times.hpp"

namespace SQLite {
class Database;
}

namespace qm::codec::yaml {
struct Node;
}

namespace qm::registry {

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

/// Hands each entity note (an "md" file directly in a type folder of an
/// identity folder) to the visitor, with the identity's id.
using EntityNoteVisitor =
    std::function<void(const std::filesystem::path& note, const std::string& identity)>;
void visit_entity_notes(const std::filesystem::path& registry_dir, const EntityNoteVisitor& note);
/// The entity pass of the full rebuild, in one transaction; answers the notes
/// written. A note that cannot be read or makes no row is left out; a
/// failing write of the index fails the pass and writes nothing.
Result<uint64_t> reindex_entities(SQLite::Database& db,
                                  const std::filesystem::path& registry_dir);
/// The update pass's entity step: the entity notes whose file time differs
/// from their row's (or that have none), and the rows whose notes are gone;
/// `indexed` is what the connection answers to kEntityTimesSql.
inline constexpr const char* kEntityTimesSql = "SELECT file_path, file_mtime FROM entities";
NoteTimeChanges entity_changes(IndexedTimes indexed, const std::filesystem::path& registry_dir);
/// Writes the changed notes' rows (a note that makes no row loses the one it
/// had) and removes the gone ones, inside the caller's transaction; answers
/// the notes written or removed.
Result<uint64_t> apply_entity_changes(SQLite::Database& db,
                                      const std::filesystem::path& registry_dir,
                                      const NoteTimeChanges& changes);

}  // namespace qm::registry
