/*
 * Takes a voice recording's note from creation through acceptance, deletion, cancelling or a new
 * transcription, and finds the note again from its recording. Steps change the note first and the
 * index row afterwards; an index failure is logged and does not undo or fail the step, so the note
 * stays the authority. To delete audio, front matter is turned into a path, the path is checked
 * for an entry, and then it is resolved against roots computed afresh from the configuration.
 * Audio goes before the note's own change is stored, so a refused deletion leaves the note still
 * naming its recording.
 */
#include "services/media/transcription_workflow.hpp"

#include <fmt/format.h>
#include <algorithm>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "models/app_config.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/dated_paths.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/path_guard.hpp"
#include "utils/vault_paths.hpp"

namespace qm::transcription_workflow {
namespace fs = std::filesystem;
using note_edit::Decision;
using note_edit::quoted;

namespace {

auto logger() {
  static auto l = log::get("transcription_workflow");
  return l;
}

// `status` follows links, so a link pointing nowhere counts as a missing note as well.
Status must_exist(const fs::path& note) {
  std::error_code ec;
  (void)fs::status(note, ec);
  if (ec) return fail(fmt::format("Markdown file not found: {}", quoted(note)));
  return {};
}

/// Removes the note's source audio when it lies where we may delete.
Status remove_source_audio(const fs::path& audio) {
  auto confined = QM_TRY(confine(audio, allowed_roots()));
  std::error_code ec;
  // The resolved path is removed, not the one given, so the file that passed the check is the one
  // deleted. `remove` sets no error for a file that is already gone, so losing that race still
  // counts as success.
  fs::remove(confined, ec);
  if (ec) return fail(Error(fmt::format("Failed to delete source audio {}", quoted(audio)), ec));
  logger()->info("Deleted source audio: {}", quoted(audio));
  return {};
}

/// Removes the audio the note was made from; `missing` is the warning when
/// nothing lies there.
Status remove_audio_of(const fs::path& note, const AssetFrontmatter& fm, std::string_view missing) {
  // `fm.source_file` must be set, which the callers test first. A path that can't be worked out is
  // an error and stops the caller's edit, whereas a path with nothing at it is a warning and lets
  // the edit go on.
  auto audio = QM_TRY(source_audio_path(note, *fm.source_file, fm));
  if (something_at(audio)) return remove_source_audio(audio);
  logger()->warn(fmt::runtime(missing), quoted(audio));
  return {};
}

std::string debug_status(const std::optional<AudioStatus>& s) {
  if (!s) return "None";
  return fmt::format("Some({})", asset_frontmatter::value_name(*s));
}

}  // namespace

bool something_at(const fs::path& p) {
  std::error_code ec;
  // `symlink_status` does not follow links, so a link whose target is gone still counts as
  // something there.
  return fs::exists(fs::symlink_status(p, ec));
}

Status remove_confined(const fs::path& path) {
  auto confined = QM_TRY(confine(path, allowed_roots()));
  std::error_code ec;
  fs::remove(confined, ec);
  if (ec) return fail(Error(ec.message(), ec));
  return {};
}

namespace {

enum class Roots { Writable, Readable };

std::vector<fs::path> roots_of(Roots which) {
  std::vector<fs::path> roots;
  auto config = config_service::load_config();
  // With no configuration the list is empty, and `confine` then refuses whatever it is given:
  // deletion fails closed.
  if (!config) return roots;
  auto add = [&](const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    // `canonical` fails for a folder that doesn't exist, so an unmounted or removed media folder
    // drops out without affecting the others.
    auto canonical = fs::canonical(folder, ec);
    if (!ec) roots.push_back(std::move(canonical));
  };
  add(config->quillmere_path);
  for (const auto& folder : config->media_folders.value_or(std::vector<std::string>{}))
    add(folder);
  // The demo dataset joins the readable roots alone. Adding it for Writable would let the deleting
  // functions reach its recordings.
  if (which == Roots::Readable)
    if (const Identity* active = app_config::find_active_identity(*config);
        active && active->demo_dataset_root)
      add(*active->demo_dataset_root);
  return roots;
}

}  // namespace

std::vector<fs::path> allowed_roots() {
  return roots_of(Roots::Writable);
}

std::vector<fs::path> readable_roots() {
  return roots_of(Roots::Readable);
}

// Answers with the resolved path from the first root that contains it. Callers should go on with
// this result, since the path they passed may reach its file through links.
Result<fs::path> confine(const fs::path& path, const std::vector<fs::path>& roots) {
  for (const auto& root : roots)
    if (auto inside = path_guard::resolve_within(path, root)) return std::move(*inside);
  return fail(fmt::format("{} lies outside the vault and media folders", quoted(path)));
}

Status check_note_in_vault(const fs::path& note) {
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  // Media folders are left out on purpose of this list: they may hold audio, but a note must lie
  // in the Registry or the vault folder. The emptiness checks keep an unset folder from being used
  // as a root.
  std::vector<fs::path> roots{app_config::registry_dir(config)};
  if (!config.quillmere_path.empty()) roots.emplace_back(config.quillmere_path);
  for (const auto& root : roots)
    if (!root.empty() && path_guard::resolve_within(note, root)) return {};
  return fail(fmt::format("{} lies outside the vault", quoted(note)));
}

Result<fs::path> source_audio_path(const fs::path& note, const std::string& source_file,
                                   const AssetFrontmatter& fm) {
  // Without a voice source the name is taken relative to the note: "/v/a.md" with "a.m4a" gives
  // "/v/a.m4a". An absolute name replaces the folder, as path joining does, so the result may lie
  // elsewhere and needs `confine` before the file is touched.
  if (!fm.voice_source) {
    if (!note.has_parent_path()) return fail("Cannot determine source file path");
    return note.parent_path() / source_file;
  }
  // The first three kinds store the full path in `source_file`, so it is used as it stands. The
  // other two have no folder that can be reached here and end in an error.
  switch (*fm.voice_source) {
    case VoiceSource::AppRecorded:
    case VoiceSource::MediaFolder:
    case VoiceSource::CliImported:
      return fs::path(source_file);
    case VoiceSource::AppleVoiceMemos:
      return fail("Failed to get voice memos path: Voice memos only available on macOS");
    case VoiceSource::LegacyDocumentsFolder:
      break;
  }
  return fail(fmt::format(
      "{} is a pre-v0.6.0 voice file (voice_source: documents_folder); its source folder no longer exists, so its audio cannot be located",
      quoted(note)));
}

AssetFrontmatter pending_voice_frontmatter(const fs::path& audio, UtcTime captured_at,
                                           UtcTime created_at, VoiceSource voice_source) {
  AssetFrontmatter fm;
  fm.status = AssetStatus::Pending;
  fm.visual_status = VisualStatus::NotApplicable;
  fm.audio_status = AudioStatus::Pending;
  fm.md_created_at = utc_time::rfc3339(created_at, utc_time::Suffix::PlusZero);
  fm.captured_at = utc_time::rfc3339(captured_at, utc_time::Suffix::PlusZero);
  // The whole path is stored, which is what `source_audio_path` later expects for recorded,
  // imported and media-folder audio.
  fm.source_file = unicode::path_to_utf8_lossy(audio);
  fm.voice_source = voice_source;
  return fm;
}

fs::path pending_voice_note_path(const AppConfig& config, std::string_view captured_at,
                                 std::string_view note_name) {
  auto registry = app_config::registry_dir(config);
  auto identity_folder = vault_paths::get_current_identity_folder();
  // With no active identity the note is filed directly under the Registry.
  fs::path base = identity_folder ? registry / *identity_folder : registry;
  return dated_paths::voice_note_path_for_date(base, captured_at, note_name);
}

Result<fs::path> create_pending_voice_asset(const PendingVoiceAsset& asset) {
  auto config = QM_TRY_CTX(config_service::load_config(), "Failed to load config");
  auto identity_folder = vault_paths::get_current_identity_folder();
  auto fm = pending_voice_frontmatter(asset.audio_path, asset.captured_at, asset.created_at,
                                      asset.voice_source);
  fm.source_file_xxhash = asset.source_hash;
  fm.identity = config_service::active_identity_id();
  // These defaults hold unless the identity's folder proves to be a local one below.
  fm.registry_source = "cloud";
  fm.registry_provider = "icloud";
  if (identity_folder) {
    std::vector<std::string> parts;
    for (const auto& part : fs::path(*identity_folder))
      parts.push_back(part.string());
    // "local" counts only between the first part, the identity, and the last, the provider.
    // "x/local/disk" gives source "local" and provider "disk"; "x/cloud/icloud" keeps the
    // defaults, and so does "x/local", which has too few parts to name a provider.
    if (parts.size() > 2 &&
        std::find(parts.begin() + 1, parts.end() - 1, "local") != parts.end() - 1) {
      fm.registry_source = "local";
      fm.registry_provider = parts.back();
    }
  }
  fm.original_filename = asset.original_filename;
  if (asset.ephemeral) fm.ephemeral = true;
  fm.source_clip = asset.source_clip;
  // An empty language and "auto" both mean detection, which the front matter expresses by having
  // no override. `force_retranscribe` follows the same convention.
  if (asset.language && !asset.language->empty() && *asset.language != "auto")
    fm.language_override = asset.language;
  std::string body =
      asset.original_filename
          ? fmt::format(
                "# Voice Memo\n\n_Imported from `{}`_\n\n## Transcription\n\n_Pending transcription..._\n",
                *asset.original_filename)
          : std::string("# Voice Memo\n\n## Transcription\n\n_Pending transcription..._\n");
  // `captured_at` was set by `pending_voice_frontmatter`, so it can be dereferenced, and the date
  // folder is derived from the same text the note carries.
  auto note = pending_voice_note_path(config, *fm.captured_at, asset.note_name);
  std::error_code ec;
  fs::create_directories(note.parent_path(), ec);
  if (ec) return fail(Error(fmt::format("Failed to create parent dir for {}", quoted(note)), ec));
  // Rendered before the lock is taken and the file written, so a rendering error leaves no note
  // behind.
  auto text =
      QM_TRY_CTX(frontmatter::render_asset_note(fm, body), "Failed to create markdown content");
  {
    // Held for the write alone and released at the end of the block, before the index is updated.
    auto held = note_edit::lock_note(note);
    QM_TRY(atomic_write::write_file_atomic(note, text));
  }
  // The note exists by now, so a failed index update is logged and its path is still returned.
  if (asset.index)
    if (auto done = registry::upsert_item(*asset.index, note); !done)
      logger()->warn("create_pending_voice_asset: index update failed for {}: {}", quoted(note),
                     done.error().display());
  return note;
}

std::optional<fs::path> find_note_for_source(const fs::path& source, std::string_view source_hash,
                                             const fs::path& media_root,
                                             const RegistryIndex* index) {
  std::error_code ec;
  auto root = fs::canonical(media_root, ec);
  // Inside the media folder the answer is never empty: a failed or fruitless lookup falls back to
  // the recording's own path. A media root that can't be resolved sends the search to the hash
  // lookup instead.
  if (!ec && path_guard::is_within(source, root)) {
    if (index)
      if (auto found = registry::find_by_source_file(*index, source.string());
          found && !found->empty())
        return fs::path(found->front());
    return source;
  }
  if (!index) return std::nullopt;
  auto rows = registry::find_by_hash(*index, source_hash);
  // A failed query, no rows and a first row without a path all come out as "no note".
  if (!rows || rows->empty() || !rows->front().file_path) return std::nullopt;
  return fs::path(*rows->front().file_path);
}

void reindex_note(const fs::path& note, const RegistryIndex* index) {
  if (!index) return;
  if (auto done = registry::upsert_item(*index, note); !done)
    logger()->warn("transcription_workflow: index update failed for {}: {}", quoted(note),
                   done.error().display());
}

Status accept_transcription(const fs::path& note, const RegistryIndex* index) {
  QM_TRY(must_exist(note));
  QM_TRY(note_edit::edit_asset_note(note, [&](AssetFrontmatter& fm, auto) -> Result<Decision> {
    fm.transcription_accepted = true;
    if (fm.source_file) {
      // Deleting inside the edit means that a failure returns before the write, so the note is not
      // marked as lacking audio it still has. If the edit is run again because the note changed
      // meanwhile, the audio is already gone, which is a mere warning.
      QM_TRY(remove_audio_of(note, fm, "Source audio not found at {}, marking as deleted anyway"));
      fm.transcript_only = true;
    }
    return Decision::Write;
  }));
  reindex_note(note, index);
  logger()->info("Accepted transcription for {}", quoted(note));
  return {};
}

Status delete_source_audio(const fs::path& note, const RegistryIndex* index) {
  QM_TRY(must_exist(note));
  QM_TRY(note_edit::edit_asset_note(note, [&](AssetFrontmatter& fm, auto) -> Result<Decision> {
    // A second call is refused here. A note that names no source file still passes and is marked
    // as transcript-only.
    if (fm.transcript_only.value_or(false)) return fail("Source audio already deleted");
    if (fm.source_file) QM_TRY(remove_audio_of(note, fm, "Source audio not found at {}"));
    fm.transcript_only = true;
    return Decision::Write;
  }));
  reindex_note(note, index);
  logger()->info("Made transcript-only: {}", quoted(note));
  return {};
}

Status delete_transcription(const fs::path& note, const RegistryIndex* index) {
  QM_TRY(must_exist(note));
  {
    // One lock spans both the audio and the note removal, so the note can't be edited in between
    // by others taking the lock. That is why the variant for an already held lock is used.
    auto held = note_edit::lock_note(note);
    QM_TRY(note_edit::edit_asset_note_locked(
        note, [&](AssetFrontmatter& fm, auto) -> Result<Decision> {
          if (!fm.transcript_only.value_or(false) && fm.source_file) {
            auto audio = source_audio_path(note, *fm.source_file, fm);
            // Audio that can't be located does not block deleting the note, unlike in
            // `accept_transcription`. Audio that is found but lies outside the allowed roots, or
            // can't be removed, does stop it, and the note remains.
            if (audio && something_at(*audio)) QM_TRY(remove_source_audio(*audio));
          }
          // The edit serves just to read the front matter under the lock; nothing is written to a
          // note about to be removed.
          return Decision::Keep;
        }));
    std::error_code ec;
    fs::remove(note, ec);
    if (ec) return fail(Error(fmt::format("Failed to delete markdown {}", quoted(note)), ec));
  }
  if (index)
    if (auto removed = registry::delete_item(*index, note); !removed)
      logger()->warn("delete_transcription: index remove failed for {}: {}", quoted(note),
                     removed.error().message());
  logger()->info("Deleted transcription + source: {}", quoted(note));
  return {};
}

Status abort_transcription(const fs::path& note, const RegistryIndex* index) {
  QM_TRY(must_exist(note));
  QM_TRY(note_edit::edit_asset_note(note, [&](AssetFrontmatter& fm, auto) -> Result<Decision> {
    logger()->warn("[ABORT] Cancelling transcription for {} (audio_status was {})", quoted(note),
                   debug_status(fm.audio_status));
    // Set whatever the status was before. Cancelled is not Failed, so the retry code, which resets
    // failed statuses, leaves this one alone. The lock is dropped so that it doesn't outlast the
    // cancelled work.
    fm.audio_status = AudioStatus::Cancelled;
    fm.transcription_error = "Cancelled by user";
    fm.lock.reset();
    return Decision::Write;
  }));
  reindex_note(note, index);
  logger()->warn("[ABORT] Transcription cancelled and persisted for {}", quoted(note));
  return {};
}

Status force_retranscribe(const fs::path& note, const std::optional<std::string>& language,
                          const RegistryIndex* index) {
  QM_TRY(must_exist(note));
  auto written =
      QM_TRY(note_edit::edit_asset_note(note, [&](AssetFrontmatter& fm, auto) -> Result<Decision> {
        // Refused before anything is changed, since clearing the transcript would lose text that
        // can't be produced again without the audio.
        if (fm.transcript_only.value_or(false))
          return fail("Cannot retranscribe — source audio has been deleted (transcript_only=true)");
        bool changed = false;
        // `changed` records whether the override really differs. With "de" stored, "auto" clears
        // it and counts as a change, while "de" again does not; with nothing stored, "de" does. No
        // language at all leaves the override alone.
        if (language && (language->empty() || *language == "auto")) {
          changed = fm.language_override.has_value();
          fm.language_override.reset();
        } else if (language) {
          changed = fm.language_override != *language;
          fm.language_override = *language;
        }
        // A note already waiting, with no transcript, error or lock and no change of language,
        // needs no write. A remaining lock makes it unclean, so a note held by an earlier attempt
        // is reset.
        bool clean = fm.audio_status == AudioStatus::Pending && !fm.transcription &&
                     !fm.transcription_error && !fm.lock && !fm.error;
        if (clean && !changed) return Decision::Keep;
        if (fm.language_override)
          logger()->info("Force-retranscribe forcing language={} for {}", *fm.language_override,
                         quoted(note));
        else if (changed)
          logger()->info("Force-retranscribe reset to auto-detect for {}", quoted(note));
        // The old result, its time, both errors and the lock go together, so the note looks
        // freshly queued.
        fm.audio_status = AudioStatus::Pending;
        fm.status = AssetStatus::Pending;
        fm.transcription.reset();
        fm.transcription_error.reset();
        fm.transcribed_at.reset();
        fm.lock.reset();
        fm.error.reset();
        return Decision::Write;
      }));
  // A kept note matches what was asked for, so its row is not refreshed here, unlike in
  // `retry_asset`.
  if (written) reindex_note(note, index);
  logger()->info("Force-retranscribe queued for {}", quoted(note));
  return {};
}

}  // namespace qm::transcription_workflow
