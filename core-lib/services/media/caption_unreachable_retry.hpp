#pragma once
// Photos a stopped process was describing: notes whose index row still says
// visual "processing" are made pending again so that captioning takes them
// up anew, unless their lock still binds.

#include <cstdint>
#include <filesystem>

#include "base/error.hpp"

namespace qm::caption_unreachable_retry {

/// Reads the index file read-only (its own connection, never the daemon's
/// lock), and rewrites every such note with "status" and "visual_status"
/// "pending" and no "lock"; every other key and the body stay as written.
/// Each note is read and written under its lock (note_edit), like every
/// other writer's.
/// Answers the notes rewritten; fails only when the index cannot be read.
/// Blocking.
Result<uint64_t> requeue_processing_notes(const std::filesystem::path& index_path);

}  // namespace qm::caption_unreachable_retry
