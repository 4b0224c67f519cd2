#pragma once
// Which voice memos and videos of the current identity wait for a
// transcription right now. The registry index names the candidates; each is
// checked against its note on disk (status, lock, recording). Without an
// open index (or when its query fails) the identity's voice, media and photo
// folders are walked instead. Reads only: neither notes nor the index change.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/asset_frontmatter.hpp"

namespace qm {
struct RegistrySlot;
}

namespace qm::pending_audio {

/// One note that should be transcribed.
struct PendingAudioItem {
  std::optional<std::int64_t> captured_at;  // from the index row; none on the file scan
  std::filesystem::path note_path;
  bool is_video = false;
  bool app_recorded = false;  // a recording made in the desktop application
  bool operator==(const PendingAudioItem&) const = default;
};

enum class Verdict { Pending, Locked, Inaccessible, NotPending };

/// The judgement on one note.
struct CandidateCheck {
  Verdict verdict = Verdict::NotPending;
  PendingAudioItem item;         // set for Pending
  std::string captured_at_text;  // ordering key of the file scan
};

/// Whether the note still waits for a transcription that no live lock holds:
/// pending, or processing under a missing or stale lock (a run that died).
bool awaits_transcription(const AssetFrontmatter& fm);

/// A voice memo: pending and free, or processing under a missing or stale
/// lock (a transcription that died), with its recording present.
CandidateCheck check_voice_memo_candidate(const std::filesystem::path& note);

/// A video: pending, or processing under a missing or stale lock; locked
/// when a live lock holds it.
CandidateCheck check_video_candidate(const std::filesystem::path& note);

enum class Scope { All, AppRecordedOnly };

/// The pending items in transcription order. The daemon's open index is
/// held for its query only.
std::vector<PendingAudioItem> find_pending_audio(const std::filesystem::path& registry_dir,
                                                 RegistrySlot& slot, Scope scope);

}  // namespace qm::pending_audio
