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
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/error.hpp"
#include "records/entity_generation_records.hpp"

namespace qm::photos_db {
class PhotosDb;
}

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

// ---- the photo library ---------------------------------------------------------------------

/// The photo library database ("Photos.sqlite" below HOME's Pictures),
/// opened read only with a 10-second busy timeout; none (with a warning)
/// when it is not there or does not open.
Result<std::unique_ptr<photos_db::PhotosDb>> open_photos_db();

/// Notes a step wrote anew and notes it changed.
struct CreatedUpdated {
  std::uint64_t created = 0, updated = 0;
  friend bool operator==(const CreatedUpdated&, const CreatedUpdated&) = default;
};

/// Library asset identifier -> the identity's registry photo_uuid it is
/// (the same identifier, or the row whose iCloud identifier names it).
using PhotoMap = std::unordered_map<std::string, std::string>;
Result<PhotoMap> library_to_registry_map(photos_db::PhotosDb& library, const RegistryIndex& index,
                                         const std::string& identity_id);

/// Copies the library's named faces into the people of the identity's
/// photos and videos that have none, in one transaction.
Status backfill_people_on_assets(photos_db::PhotosDb& library, const RegistryIndex& index,
                                 const std::string& identity_id);
/// Copies the library's camera make and model onto the matching rows.
Status backfill_camera_info_on_assets(photos_db::PhotosDb& library, const RegistryIndex& index,
                                      const std::string& identity_id);
/// Stores time zone, Live Photo, origin and place facts of the matching photos.
Status backfill_photo_facts(photos_db::PhotosDb& library, const RegistryIndex& index,
                            const std::string& identity_id);

/// "baby", "child", "young_adult", "adult" or "senior" for the library's age
/// classes 1 to 5; none for any other.
std::optional<std::string> age_group_for(std::int64_t age_class);

/// What the library's numbers suggest a person is to the user (none for the
/// user and for people with 4 faces or fewer).
struct RelationshipEvidence {
  std::int64_t face_count = 0, shared_with_user = 0, age_class = 0;
  bool is_me = false, user_is_senior = false;
};
std::optional<std::string> guess_relationship(const RelationshipEvidence& evidence);

/// Person notes of the library's named people (none without a library);
/// an existing note keeps what a person wrote into it.
Result<CreatedUpdated> generate_person_entities(const std::filesystem::path& entity_root,
                                                const RegistryIndex& index,
                                                photos_db::PhotosDb* library,
                                                const std::string& identity_id);

/// Fills the identity's social-graph cache from the library when it is
/// empty; a filled cache is left alone.
Status populate_social_graph_cache(photos_db::PhotosDb& library, const RegistryIndex& index,
                                   const std::string& identity_id);
/// The last two-capital-letter string of a reverse-location keyed archive.
std::optional<std::string> country_code_from_reverse_location(std::string_view plist_bytes);

/// Place notes from the cache's places. Only notes this step wrote (its
/// evidence line) are swept when their place is gone, and none when the
/// cache has no places.
Result<CreatedUpdated> generate_place_entities(const std::filesystem::path& entity_root,
                                               const RegistryIndex& index,
                                               const std::string& identity_id);

/// Event notes of the library's significant memories; existing notes are
/// never rewritten. Answers the notes written.
Result<std::uint64_t> generate_event_entities(const std::filesystem::path& entity_root,
                                              const RegistryIndex& index,
                                              photos_db::PhotosDb& library);

/// Group notes of the people the cache finds photographed together. Only
/// generated notes ("Co-occurrence analysis") are swept, and none when the
/// cache has no pairs.
Result<CreatedUpdated> generate_group_entities(const std::filesystem::path& entity_root,
                                               const RegistryIndex& index,
                                               const std::string& identity_id);

/// Device notes of the cameras with five or more library photos (indexed
/// like every other entity note).
Result<CreatedUpdated> generate_device_entities(const std::filesystem::path& entity_root,
                                                const RegistryIndex& index,
                                                photos_db::PhotosDb& library);
/// (make, model) of a demo camera slug ("iphone-15-pro" -> Apple, iPhone 15 Pro).
std::pair<std::string, std::string> device_from_camera_slug(std::string_view slug);

/// Sets `best_photo_uuid` of person and place notes.
Status assign_best_photos(const std::filesystem::path& entity_root, photos_db::PhotosDb& library,
                          const RegistryIndex& index, const std::string& identity_id);

// ---- demo identities -------------------------------------------------------------------------

/// The run of a demo identity: people, places, devices, the social-graph
/// cache and groups from its photo manifest.
Result<EntityGenerationStats> generate_fixture_entities(const std::filesystem::path& registry_dir,
                                                        const std::string& identity_id,
                                                        const std::filesystem::path& dataset_root,
                                                        const RegistryIndex& index);
/// "anna-liisa_k" -> "Anna Liisa K".
std::string humanize_id(std::string_view id);
/// The country code of a demo place name ("DE" for Kreuzberg Market), or "".
std::string fixture_place_country(std::string_view place);

}  // namespace qm::entity_generator
