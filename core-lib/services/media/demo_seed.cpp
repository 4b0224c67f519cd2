/*
 * Brings the demo notes in line with the dataset: voice notes are added and removed, photo notes
 * only removed. seed_demo_voice writes a pending note for manifest entries that have a recording
 * and are not seeded yet, then, given an index, prunes notes whose dataset recording is gone.
 * match_demo_photos drops the identity's photos that the manifest no longer lists. Both removals
 * go through remove_note, which deals with the file and its index row together.
 */
#include "services/media/demo_seed.hpp"

#include <fmt/format.h>

#include <chrono>
#include <unordered_set>

#include "base/log.hpp"
#include "codec/record_yaml.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "services/media/photos_fixture.hpp"
#include "services/media/transcription_workflow.hpp"
#include "utils/atomic_write.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"

namespace qm::demo_seed {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("demo_seed");
  return l;
}

/// An RFC 3339 time, which always carries its offset ("Z" or ±HH:MM).
std::optional<UtcTime> parse_offset_time(std::string_view text) {
  const auto n = text.size();
  const bool zulu = n > 0 && (text.back() == 'Z' || text.back() == 'z');
  // The offset takes the last six characters: in "2024-05-01T10:00:00+02:00" (25 long) the sign is
  // at 19 and the colon at 22. The length test keeps both indexes inside the text. A time without
  // an offset is refused, as its moment in UTC would be unknown.
  const bool offset = n > 6 && (text[n - 6] == '+' || text[n - 6] == '-') && text[n - 3] == ':';
  if (!zulu && !offset) return std::nullopt;
  auto secs = frontmatter::parse_utc_seconds(text);
  if (!secs) return std::nullopt;
  return UtcTime(std::chrono::seconds(*secs));
}

/// Whether `path` lies below `root`, compared component by component.
bool lies_below(const fs::path& path, const fs::path& root) {
  // Works on the path text alone, so it also serves files that are gone. "/data2/x" against
  // "/data" gives "../data2/x" and is refused, though a plain prefix test would accept it; the
  // root itself gives "." and is not below itself.
  auto rel = path.lexically_normal().lexically_relative(root.lexically_normal());
  return !rel.empty() && rel != "." && *rel.begin() != "..";
}

void remove_note(const RegistryIndex& index, const fs::path& note) {
  {
    // The inner block limits the note's lock to the removal of the file; the index row is deleted
    // after it.
    auto held = note_edit::lock_note(note);
    std::error_code ec;
    fs::remove(note, ec);
  }
  (void)registry::delete_item(index, note);
}

/// Removes the notes of recordings that lay in the dataset and are gone.
Result<std::uint64_t> prune_retired_voice(const fs::path& dataset_root,
                                          const RegistryIndex& index) {
  std::uint64_t pruned = 0;
  for (const auto& row : QM_TRY(registry::voice_memo_sources(index))) {
    // Both conditions are needed: a vanished recording from outside the dataset is not the seed's
    // to remove, and one still in place keeps its note.
    fs::path recording(row.text);
    if (!lies_below(recording, dataset_root) || transcription_workflow::something_at(recording))
      continue;
    remove_note(index, row.file_path);
    ++pruned;
    logger()->info("Demo voice seed: pruned retired fixture asset {}", row.file_path);
  }
  return pruned;
}

}  // namespace

fs::path audio_manifest_path(const fs::path& dataset_root, std::string_view identity_id) {
  return dataset_root / "generate" / "audio" / "manifests" / fmt::format("{}.yaml", identity_id);
}

fs::path fixture_audio_path(const fs::path& dataset_root, std::string_view file) {
  return dataset_root / "fixtures" / "vedavareviz" / "audio" / fmt::format("{}.m4a", file);
}

Result<std::uint64_t> seed_demo_voice(const fs::path& dataset_root, const std::string& identity_id,
                                      const RegistryIndex* index) {
  const auto manifest = audio_manifest_path(dataset_root, identity_id);
  // An identity without a manifest is no error, but it also ends the call before any pruning.
  if (!transcription_workflow::something_at(manifest)) {
    logger()->debug("Demo voice seed: no audio manifest at {}", manifest.string());
    return 0;
  }
  auto text = file_text::read_all(manifest);
  if (!text)
    return fail(Error(fmt::format("read audio manifest {}", manifest.string()), text.error()));
  auto entries = QM_TRY_CTX(codec::from_yaml<std::vector<AudioManifestEntry>>(*text),
                            "parse audio manifest {}", manifest.string());
  auto config = QM_TRY_CTX(config_service::load_config(), "load config for voice seed");

  std::uint64_t ingested = 0;
  for (const auto& entry : entries) {
    const auto recording = fixture_audio_path(dataset_root, entry.file);
    if (!transcription_workflow::something_at(recording)) {
      logger()->warn("Demo voice seed: audio file missing, skipping {}", recording.string());
      continue;
    }
    if (index) {
      auto seeded = registry::find_by_source_file(*index, recording.string());
      // A recording the index already ties to a note is passed over, so repeated runs do not write
      // its note again.
      if (seeded && !seeded->empty()) continue;
    }
    // A bad time costs only this entry, whereas a failure to render or write a note ends the run
    // and leaves the notes written so far.
    auto captured = parse_offset_time(entry.datetime);
    if (!captured) {
      logger()->warn("Demo voice seed: bad datetime {} ({}), skipping", entry.datetime,
                     "not an RFC 3339 date-time with an offset");
      continue;
    }
    const auto now =
        std::chrono::time_point_cast<UtcTime::duration>(std::chrono::system_clock::now());
    auto fm = transcription_workflow::pending_voice_frontmatter(recording, *captured, now,
                                                                VoiceSource::AppRecorded);
    fm.identity = identity_id;
    fm.original_filename = fmt::format("{}.m4a", entry.file);
    if (!entry.title.empty()) fm.title = entry.title;
    // "auto" and an empty language both mean no override.
    if (!entry.language.empty() && entry.language != "auto") fm.language_override = entry.language;
    // Relies on pending_voice_frontmatter having filled captured_at, which is read without a test.
    const auto note =
        transcription_workflow::pending_voice_note_path(config, *fm.captured_at, entry.file);
    // Without an index a seeded memo is known only by its note, which may
    // hold a transcript by now.
    if (!index && transcription_workflow::something_at(note)) continue;
    const auto body = fmt::format("# {}\n\n## Transcription\n\n_Pending transcription..._\n",
                                  entry.title.empty() ? std::string("Voice Memo") : entry.title);
    auto rendered =
        QM_TRY_CTX(frontmatter::render_asset_note(fm, body), "create voice-memo markdown");
    std::error_code ec;
    // The error is not looked at here: if the folder is missing, the write below fails and that
    // failure is returned.
    fs::create_directories(note.parent_path(), ec);
    {
      auto held = note_edit::lock_note(note);
      QM_TRY(atomic_write::write_file_atomic(note, rendered));
    }
    if (index) (void)registry::upsert_item(*index, note);
    ++ingested;
    logger()->info("Demo voice seed: ingested {} ({})", entry.file, entry.title);
  }

  // Covers voice memos of the whole index, not just this identity's. The number pruned is only
  // logged; the answer counts the notes added.
  std::uint64_t pruned = index ? QM_TRY(prune_retired_voice(dataset_root, *index)) : 0;
  if (ingested != 0 || pruned != 0)
    logger()->info("Demo voice seed: {} ingested, {} pruned for {}", ingested, pruned, identity_id);
  return ingested;
}

Result<std::uint64_t> match_demo_photos(const fs::path& dataset_root,
                                        const std::string& identity_id,
                                        const RegistryIndex& index) {
  auto entries = photos_fixture::load_photo_manifest(dataset_root, identity_id);
  // Stopping here matters: with no entries the set of ids would be empty, and the loop below would
  // remove every photo of the identity.
  if (!entries || entries->empty()) return 0;
  std::unordered_set<std::string> ids;
  // The ids must be formed just as those in the index rows were; a different form would match no
  // row, and listed photos would be removed as retired.
  for (const auto& entry : *entries)
    ids.insert(photos_fixture::sha256_id(entry.file));
  std::uint64_t removed = 0;
  for (const auto& row : QM_TRY(registry::photo_uuids_of_identity(index, identity_id))) {
    if (ids.contains(row.text)) continue;
    remove_note(index, row.file_path);
    ++removed;
  }
  if (removed != 0)
    logger()->info("Demo photo prune: removed {} assets retired from the {} manifest", removed,
                   identity_id);
  return removed;
}

}  // namespace qm::demo_seed
