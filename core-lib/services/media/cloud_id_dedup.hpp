#pragma once
// The cloud-identifier dedup of asset notes: when one photo or recording has
// several notes, the one processed furthest is kept. The score reads the
// first lines of a note, where its front matter sits.

#include <cstdint>
#include <filesystem>

namespace qm::cloud_id_dedup {

/// How far a note has been processed: caption 40, triage 25, visual done 20,
/// audio done 10, transcription, people and place 5 each, over the note's
/// first 50 lines; 0 when it cannot be read.
std::uint32_t enrichment_score(const std::filesystem::path& note);

}  // namespace qm::cloud_id_dedup
