#pragma once
// The knowledge graph's places: the person's own named places (home, the
// office), one note each in the Notes folder's "life/places", whose front
// matter is a PlaceEntry. Read anew on every call; a note that does not read
// is warned about and skipped.

#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "records/place_entry.hpp"
#include "services/entities/known_places.hpp"

namespace qm::knowledge_graph {

/// The place notes of `notes_dir`/life/places in listing order; an empty
/// list when the folder does not exist. Fails only when the folder cannot
/// be listed.
Result<std::vector<PlaceEntry>> load_place_entries(const std::filesystem::path& notes_dir);

/// load_place_entries as the geocoding worker matches photos against them.
Result<std::vector<known_places::KnownPlace>> load_places(const std::filesystem::path& notes_dir);

}  // namespace qm::knowledge_graph
