#pragma once
// One entity generation run: brings the entity notes of one identity up to
// date (people, places, events, groups, devices and the photo source note in
// the identity's Registry folder) and rewrites the people index in the
// Notes folder. The photo library is read when it exists; without it the
// run writes what the vault's own notes and the index give. Every note is
// written through entity_notes::write_entity_note: a note whose text would
// not change is not touched, so a refresh over an unchanged vault writes
// nothing (and the watch loop sees nothing to index again).

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "records/entity_generation_records.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::entity_generator {

/// What a run wrote.
struct EntityGenerationStats {
  std::uint64_t people_created = 0, people_updated = 0, places_created = 0, places_updated = 0,
                groups_created = 0, groups_updated = 0, devices_created = 0, devices_updated = 0,
                events_created = 0;
  bool source_written = false;
  friend bool operator==(const EntityGenerationStats&, const EntityGenerationStats&) = default;
};

/// The payload of "entity-generation-complete", whichever caller emits it.
entity_generation_records::EntityGenerationComplete completion_payload(
    const EntityGenerationStats& stats);

/// The run for `identity_id` (see the top of this file). Fails when the
/// photo library cannot be set up, or the person, place or source step fails;
/// other steps report their failure and the run goes on.
Result<EntityGenerationStats> generate_entities(const std::filesystem::path& registry_dir,
                                                const std::string& identity_id,
                                                const RegistryIndex& index);

/// The source note "sources/apple-photos.md" of the identity's photos and
/// videos in the index; false (nothing written) when it has none.
Result<bool> generate_source_entity(const std::filesystem::path& entity_root,
                                    const RegistryIndex& index, const std::string& identity_id);

/// "life/people/INDEX.md" in `notes_dir`, from the person notes of
/// `entity_root`; nothing when the identity has no people folder.
Status generate_people_index(const std::filesystem::path& entity_root,
                             const std::filesystem::path& notes_dir);

/// "high" (61 or more), "medium" (21 to 60) or "low".
std::string_view coverage_label(std::uint64_t percent);

}  // namespace qm::entity_generator
