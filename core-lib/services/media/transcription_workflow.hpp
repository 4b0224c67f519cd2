#pragma once
// The steps a person takes on one transcribed asset note: accept the
// transcript, delete only the source audio, delete note and audio, cancel the
// transcription, or send the note back to be transcribed again. Each step
// reads the note, changes its front matter through `note_edit` (the note's
// lock, the body kept, a note changed meanwhile read again), refreshes the
// note's index row when an index is open, and logs what it did. Routes turn
// the result into events and an answer.
//
// The source audio named by a note's front matter is only ever deleted when
// it lies inside the vault or one of the configured media folders; a note
// that a request names is only read, written or deleted when it lies inside
// the vault (check_note_in_vault, which the callers run first).

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/app_config.hpp"
#include "models/asset_frontmatter.hpp"

namespace qm {
class RegistryIndex;
}

namespace qm::transcription_workflow {

/// The folders a path from front matter may name: the vault folder and the
/// configured media folders (those that exist, canonical).
std::vector<std::filesystem::path> allowed_roots();

/// The folders a recording named by front matter may be read from: those of
/// allowed_roots, and the active identity's demo dataset, whose recordings
/// its seeded memos name. Nothing in the dataset is ever deleted.
std::vector<std::filesystem::path> readable_roots();

/// `path` resolved (links followed), when it lies inside one of `roots`
/// (see path_guard::resolve_within). Error: "{} lies outside the vault and media
/// folders".
Result<std::filesystem::path> confine(const std::filesystem::path& path,
                                      const std::vector<std::filesystem::path>& roots);

/// Whether a note that a request names lies inside the vault folder or the
/// Registry folder, links followed. Error: "{} lies outside the vault".
Status check_note_in_vault(const std::filesystem::path& note);

/// Removes a file named by a note's front matter, only when it lies inside
/// the vault or a media folder (confine's error otherwise).
Status remove_confined(const std::filesystem::path& path);

/// Whether anything (a link included) lies at the path.
bool something_at(const std::filesystem::path& path);

/// Where the note's source audio lies, from its `voice_source`. Touches no file.
Result<std::filesystem::path> source_audio_path(const std::filesystem::path& note,
                                                const std::string& source_file,
                                                const AssetFrontmatter& fm);

/// The front matter of a voice memo waiting for its transcription: pending
/// statuses, the two times, the recording and how it arrived; every other
/// field absent.
AssetFrontmatter pending_voice_frontmatter(const std::filesystem::path& audio, UtcTime captured_at,
                                           UtcTime created_at, VoiceSource voice_source);

/// Where a pending voice memo is filed: Registry / the active identity's
/// folder (when there is one) / "voice" / the capture time's UTC year, month
/// and day / `note_name`.md.
std::filesystem::path pending_voice_note_path(const AppConfig& config, std::string_view captured_at,
                                              std::string_view note_name);

/// A recording that becomes a pending voice-memo note.
struct PendingVoiceAsset {
  std::filesystem::path audio_path;
  std::string note_name;  // the note's file stem
  std::optional<std::string> source_hash;
  std::optional<std::string> language;
  std::optional<std::string> original_filename;
  std::optional<std::string> source_clip;
  UtcTime captured_at;
  UtcTime created_at;
  bool ephemeral = false;
  VoiceSource voice_source = VoiceSource::AppRecorded;
  const RegistryIndex* index = nullptr;
};

/// Writes the pending note under Registry / identity folder / "voice" / Y / M / D
/// (the capture time's UTC date) and indexes it; answers its path.
Result<std::filesystem::path> create_pending_voice_asset(const PendingVoiceAsset& asset);

/// The note made from this recording: inside the media folder, the indexed
/// note of that source file (else the recording itself); outside it, the
/// newest note carrying the hash.
std::optional<std::filesystem::path> find_note_for_source(const std::filesystem::path& source,
                                                          std::string_view source_hash,
                                                          const std::filesystem::path& media_root,
                                                          const RegistryIndex* index);

/// Refreshes the note's index row; without an index does nothing. Never
/// fails: a failure is logged.
void reindex_note(const std::filesystem::path& note, const RegistryIndex* index);

Status accept_transcription(const std::filesystem::path& note, const RegistryIndex* index);
Status delete_source_audio(const std::filesystem::path& note, const RegistryIndex* index);
Status delete_transcription(const std::filesystem::path& note, const RegistryIndex* index);
Status abort_transcription(const std::filesystem::path& note, const RegistryIndex* index);
/// `language`: none keeps the override; "" or "auto" clears it; any other text sets it.
Status force_retranscribe(const std::filesystem::path& note,
                          const std::optional<std::string>& language, const RegistryIndex* index);

}  // namespace qm::transcription_workflow
