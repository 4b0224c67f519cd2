#pragma once
// Photos a stopped process was describing: notes whose index row still says
// visual "processing" are made pending again so that captioning takes them
// up anew, unless their lock still binds.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm::caption_unreachable_retry {

/// Rewrites each of `notes` (those whose index row says visual
/// "processing") with "status" and "visual_status" "pending" and no "lock";
/// every other key and the body stay as written. Each note is read and
/// written under its lock (note_edit), like every other writer's. Answers
/// the notes rewritten. Blocking.
uint64_t requeue_notes(const std::vector<std::string>& notes);

/// requeue_notes of the notes the index file lists, read on a read-only
/// connection of its own (never the daemon's lock). Fails only when the
/// index cannot be read. Blocking.
Result<uint64_t> requeue_processing_notes(const std::filesystem::path& index_path);

}  // namespace qm::caption_unreachable_retry
