/*
 * Files a finished recording as a note and keeps its live transcript beside it.
 * file_live_recording hashes the audio and asks the index for a note with that hash; failing that,
 * it computes a path from the capture time and voice_file_stem. A new note is written in two
 * steps, first with a placeholder body, then with the live text under the note lock, and only then
 * indexed and announced. An existing note keeps its content, and only the live transcript file is
 * written again.
 */
#include "services/media/live_voice_note.hpp"

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "services/media/voice_memo_capture_time.hpp"
#include "services/media/transcription_workflow.hpp"
#include "utils/app_events.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/dated_paths.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/file_text.hpp"
#include "utils/xxhash.hpp"

namespace qm::live_voice_note {
namespace fs = std::filesystem;

namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto instance = log::get("live_voice_note");
  return instance;
}

// Body of the first write. The live text replaces it further down, so it stays visible only when a
// step in between fails.
constexpr std::string_view kPendingBody = "# Voice Memo\n\n*Pending transcription...*";

/// The note already filed for this hash: the first index row's note, when it exists.
std::optional<fs::path> indexed_note(RegistrySlot& registry, const std::string& hash) {
  // A missing index, a failed query, a row without a path and a row whose file is gone all count
  // as "not filed", so the caller goes on to the computed path.
  return registry.with_index([&](const RegistryIndex* index) -> std::optional<fs::path> {
    if (!index) return std::nullopt;
    auto rows = registry::find_by_hash(*index, hash);
    if (!rows || rows->empty() || !rows->front().file_path) return std::nullopt;
    fs::path found(*rows->front().file_path);
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is missing still counts as an
    // existing note.
    if (!fs::exists(fs::symlink_status(found, ec))) return std::nullopt;
    return found;
  });
}

}  // namespace

std::string strip_audio_extension(std::string_view name) {
  // Only the last dot counts: "v1.2.WAV" gives "v1.2", while "take.2" stays whole because "2" is
  // no known extension.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  const std::string ext = ascii::to_lower(name.substr(dot + 1));
  for (std::string_view known : {"qta", "m4a", "mp3", "mp4", "ogg", "wav", "webm"})
    if (ext == known) return std::string(name.substr(0, dot));
  return std::string(name);
}

std::string voice_file_stem(std::string_view captured_at, std::string_view hash) {
  auto seconds = dated_paths::parse_capture_time(captured_at);
  const auto at = seconds ? *seconds
                          : std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  // "YYYY-MM-DDTHH:MM:SS..." with the separators left out and a space between.
  std::string text = utc_time::rfc3339(at, utc_time::Suffix::Z, utc_time::Precision::WholeSeconds);
  std::string stamp;
  // The first 19 characters end at the seconds, which drops the "Z": "2024-05-01T09:30:00Z"
  // becomes "20240501 093000".
  for (std::size_t i = 0; i < 19 && i < text.size(); ++i) {
    if (text[i] == '-' || text[i] == ':') continue;
    stamp += text[i] == 'T' ? ' ' : text[i];
  }
  // A hash shorter than 8 characters is used whole, since substr stops at the end of the view.
  return fmt::format("{}-{}", stamp, hash.substr(0, 8));
}

fs::path live_transcript_path(const fs::path& note) {
  fs::path out = note;
  // replace_extension adds the dot itself, so "a/memo.md" becomes "a/memo.live.txt".
  return out.replace_extension("live.txt");
}

Result<fs::path> file_live_recording(std::string_view file_name, const fs::path& path,
                                     const std::string& live_text, RegistrySlot& registry,
                                     EventEmitter& events) {
  auto config = QM_TRY(config_service::load_config());
  const auto captured_at = QM_TRY(
      voice_memo_capture_time::voice_memo_captured_at(file_name, path, VoiceSource::AppleVoiceMemos));
  // A failed hash does not stop the filing. It skips the index lookup, leaves source_file_xxhash
  // empty and makes the note's name come from the file name instead.
  std::optional<std::string> hash;
  if (auto hashed = xxhash::file_hex(path))
    hash = *hashed;
  else
    logger()->warn("create_pending_voice_asset: xxhash failed for {}: {} — skipping dedup",
                   path.string(), hashed.error().display());

  std::optional<fs::path> note;
  if (hash)
    if ((note = indexed_note(registry, *hash)))
      logger()->info("Voice memo dedup hit ({}): {} already indexed at {}", *hash, file_name,
                     note->string());
  bool is_new = false;
  if (!note) {
    const std::string stem = hash ? voice_file_stem(captured_at, *hash) : strip_audio_extension(file_name);
    note = transcription_workflow::pending_voice_note_path(config, captured_at, stem);
    std::error_code ec;
    // Second guard against duplicates, for a note that is on disk but was not found through the
    // index. It is not overwritten, and is_new stays false.
    if (!fs::exists(fs::symlink_status(*note, ec))) {
      AssetFrontmatter fm;
      fm.status = AssetStatus::Pending;
      fm.visual_status = VisualStatus::NotApplicable;
      fm.audio_status = AudioStatus::Pending;
      fm.source_file = std::string(file_name);
      fm.source_file_xxhash = hash;
      fm.md_created_at = utc_time::now_rfc3339();
      fm.captured_at = captured_at;
      fm.voice_source = VoiceSource::AppleVoiceMemos;
      if (auto record = voice_memo_capture_time::voice_memo_db_lookup(file_name)) fm.title = record->title;
      fm.identity = config_service::active_identity_id();
      fm.registry_source = "cloud";
      fm.registry_provider = "icloud";
      auto text = QM_TRY(frontmatter::render_asset_note(fm, kPendingBody));
      fs::create_directories(note->parent_path(), ec);
      if (ec) return fail(Error(fmt::format("Failed to create {}", note->parent_path().string()), ec));
      QM_TRY(atomic_write::write_file_atomic(*note, text));
      logger()->info("Created pending voice asset: {} (source: AppleVoiceMemos)", note->string());
      is_new = true;
    }
  }

  // Written for new and existing notes alike, and before the new note's body is touched, so a
  // failure here leaves that note with its placeholder.
  const fs::path live = live_transcript_path(*note);
  QM_TRY(atomic_write::write_file_atomic(live, live_text));
  logger()->info("Saved the live transcript beside the asset: {}", live.string());
  if (!is_new) {
    logger()->info("Voice asset already existed (idempotent), its body left alone: {}",
                   note->string());
    return *note;
  }

  {
    // The lock spans the read, the change and the write, so that another edit taking the same lock
    // cannot slip in between and be lost. The block ends the hold before the index is updated.
    auto held = note_edit::lock_note(*note);
    auto text = file_text::read_all(*note);
    if (!text) return fail(Error(fmt::format("Failed to read {}", note->string()), text.error()));
    // Read again from disk rather than reused from above, so frontmatter changed since the first
    // write is kept. The body, in contrast, is replaced whole.
    auto fm = QM_TRY(frontmatter::parse_asset_frontmatter(*text));
    fm.transcription = live_text;
    // The closing "---" follows the serialized fields directly, so their text has to end with a
    // newline.
    const std::string written = fmt::format(
        "---\n{}---\n# Voice Memo\n\n## Transcription\n\n{}", asset_frontmatter::serialize_asset_frontmatter(fm), live_text);
    QM_TRY(atomic_write::write_file_atomic(*note, written));
  }
  // The note is already on disk, so a missing index or a failed upsert does not fail the call, and
  // both events go out regardless.
  registry.with_index([&](const RegistryIndex* index) {
    if (index) (void)registry::upsert_item(*index, *note);
    events.emit("registry-updated", nlohmann::json::object());
    events.emit("timeline-updated", nlohmann::json::object());
  });
  return *note;
}

}  // namespace qm::live_voice_note
