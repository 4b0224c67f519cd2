#pragma once
// The voice-memo de-duplication: voice-memo notes that share the content hash
// of their audio ("source_file_xxhash") are reduced to the best note of each
// group; the other note files are deleted. Audio files and index rows are
// never touched (the run ends by asking for a re-index).
//
// One run at a time in the process; a second request while one runs is
// refused. A note is deleted only when the kept note of its group exists and
// both still carry the group's hash on disk, so the last copy of a recording's
// note is never deleted, whatever the index says.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace qm {
class EventEmitter;
struct RegistrySlot;
}
namespace qm::registry {
class ReadOnlyIndex;
}

namespace qm::voice_memo_dedup {

/// One voice-memo row of the registry index.
struct DedupCandidate {
  std::string file_path;
  std::optional<std::int64_t> captured_at;
  std::optional<std::int64_t> file_mtime;
  std::int64_t transcript_len = 0;
  bool accepted = false;
  bool audio_done = false;
  bool transcript_only = false;
  std::uint64_t score() const;
};

struct DuplicateGroup {
  std::string hash;
  std::vector<DedupCandidate> candidates;
};

/// Whether the note lies under the folders of its UTC capture date ("/YYYY/MM/DD/").
bool in_capture_date_folder(const DedupCandidate& candidate);

/// The groups of two or more voice memos that share a hash, read on a
/// read-only connection of its own (10 s busy timeout). Errors: "sqlite: {}".
Result<std::vector<DuplicateGroup>> query_duplicate_groups(const std::filesystem::path& index_file);

/// The same groups read from an open index.
Result<std::vector<DuplicateGroup>> query_duplicate_groups(const registry::ReadOnlyIndex& index);

/// The run behind POST /migrations/voice-memo/dedup; reports through
/// "voice-memo-dedup-progress" events. Answers the final message. The
/// groups are read through the daemon's index; the files are changed after,
/// with no hold on it.
Result<std::string> run_voice_memo_dedup(RegistrySlot& slot, EventEmitter& events);
/// A run that reads the index file on a read-only connection of its own.
Result<std::string> run_voice_memo_dedup(const std::filesystem::path& index_file,
                                         EventEmitter& events);

}  // namespace qm::voice_memo_dedup
