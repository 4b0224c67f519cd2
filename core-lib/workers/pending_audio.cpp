/*
 * Finds the notes whose recordings wait for a transcription. The index query supplies candidates,
 * and each is judged again from its note's front matter, because the index may lag behind the
 * disk. When the index is not open or the query fails, a walk over the identity's folders supplies
 * the notes, and the same checks judge them. A check answers with a verdict, and only pending
 * items reach the caller while the others are merely counted for the log. The index path keeps the
 * order of the query; the walk has to sort its own finds.
 */
#include "workers/pending_audio.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <algorithm>

#include "base/debug_text.hpp"
#include "base/log.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"
#include "registry/slot.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/log_gate.hpp"
#include "utils/note_lock.hpp"
#include "utils/vault_paths.hpp"
#include "utils/vault_walk.hpp"
#include "workers/transcription_notes.hpp"

namespace qm::pending_audio {
namespace fs = std::filesystem;

namespace {

// Stands in for a missing time. The file scan sorts the newest first by text, so within a rank
// such notes come last.
constexpr std::string_view kEpochText = "1970-01-01T00:00:00Z";
constexpr std::string_view kScanGateKey = "whisper.scan";

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("pending_audio");
  return l;
}

// None covers both an unreadable file and front matter that does not parse; the checks below turn
// either into NotPending.
std::optional<AssetFrontmatter> read_note(const fs::path& note, bool log_failures) {
  auto text = file_text::read_all(note);
  if (!text) {
    if (log_failures)
      logger()->debug("Whisper: Cannot read {}: {}", note.string(), text.error().message());
    return std::nullopt;
  }
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm) {
    if (log_failures)
      logger()->debug("Whisper: Cannot parse frontmatter in {}: {}", note.string(),
                      fm.error().display());
    return std::nullopt;
  }
  return std::move(*fm);
}

// A stale lock weighs the same as no lock, which lets a note left behind by a dead run be taken up
// again.
bool is_free(const AssetFrontmatter& fm) {
  return !fm.lock || note_lock::is_lock_stale(fm);
}

std::string sort_text(const AssetFrontmatter& fm) {
  return fm.captured_at.value_or(fm.md_created_at.value_or(std::string(kEpochText)));
}

// Compares whole path components, case included: "x/media/a.md" matches, "x/media-old/a.md" does
// not.
bool has_media_component(const fs::path& p) {
  for (const auto& part : p)
    if (part == "media") return true;
  return false;
}

// Lower goes first: recordings made in the application, then notes below a media folder, then
// other voice memos, then other videos. The tests run in that order, so an application recording
// below a media folder still ranks 0.
int file_scan_rank(const PendingAudioItem& item) {
  if (item.app_recorded) return 0;
  if (has_media_component(item.note_path)) return 1;
  return item.is_video ? 3 : 2;
}

// `voice_listed` also takes in the notes of the media folders, and `done` counts every NotPending
// verdict, unreadable notes included.
struct FileScanCounts {
  std::uint64_t voice_listed = 0, photo_listed = 0;
  std::uint32_t done = 0, locked = 0, inaccessible = 0;
};

// The time text travels beside the item because the item's own `captured_at` stays empty on the
// file scan, and sorting needs a key.
struct Found {
  PendingAudioItem item;
  std::string captured_at_text;
};

// The check is taken by value so that its item and text can be moved into the list.
void tally(CandidateCheck check, std::vector<Found>& out, FileScanCounts& counts) {
  switch (check.verdict) {
    case Verdict::Pending:
      out.push_back({std::move(check.item), std::move(check.captured_at_text)});
      break;
    case Verdict::Locked:
      ++counts.locked;
      break;
    case Verdict::Inaccessible:
      ++counts.inaccessible;
      break;
    case Verdict::NotPending:
      ++counts.done;
      break;
  }
}

std::vector<fs::path> notes_below(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  // A folder that does not exist yields an empty list, not an error.
  if (!fs::is_directory(dir, ec)) return out;
  // Links are followed only inside the folder; what cannot be read is named
  // and the rest is scanned.
  std::vector<vault_walk::Skipped> skipped;
  vault_walk::collect_md_files(dir, dir, out, skipped);
  for (const auto& s : skipped)
    logger()->warn("Skipped {} while scanning {}: {}", debug_text::quoted(s.path.string()),
                   debug_text::quoted(dir.string()), s.reason);
  return out;
}

std::string joined(const std::vector<fs::path>& dirs) {
  std::vector<std::string> texts;
  for (const auto& d : dirs)
    texts.push_back(d.string());
  return fmt::format("{}", fmt::join(texts, ", "));
}

std::vector<PendingAudioItem> file_scan(const fs::path& registry, Scope scope) {
  logger()->warn("Whisper: Registry index unavailable, falling back to full file scan");
  FileScanCounts counts;
  std::vector<Found> found;
  auto voice_dirs = vault_paths::voice_dirs_for_processing(registry);
  logger()->info("Whisper scanning {} voice directories (current account only): {}",
                 voice_dirs.size(), joined(voice_dirs));
  if (voice_dirs.empty())
    logger()->warn("Whisper: No voice directories found for current account in registry path: {}",
                   registry.string());
  for (const auto& dir : voice_dirs) {
    auto notes = notes_below(dir);
    counts.voice_listed += notes.size();
    for (const auto& note : notes)
      tally(check_voice_memo_candidate(note), found, counts);
  }
  auto media_dirs = vault_paths::media_dirs_for_processing(registry);
  logger()->debug("Whisper scanning {} media directories (current account only): {}",
                  media_dirs.size(), joined(media_dirs));
  for (const auto& dir : media_dirs) {
    auto notes = notes_below(dir);
    counts.voice_listed += notes.size();
    for (const auto& note : notes) {
      auto check = check_voice_memo_candidate(note);
      if (check.verdict == Verdict::NotPending) check = check_video_candidate(note);
      tally(std::move(check), found, counts);
    }
  }
  // Everything found up to here is logged as voice; what the photo folders add is logged as video.
  const auto voice_found = found.size();
  auto photo_dirs = vault_paths::photo_dirs_for_processing(registry);
  logger()->debug("Whisper scanning {} photo directories (current account only): {}",
                  photo_dirs.size(), joined(photo_dirs));
  for (const auto& dir : photo_dirs) {
    auto notes = notes_below(dir);
    counts.photo_listed += notes.size();
    for (const auto& note : notes)
      tally(check_video_candidate(note), found, counts);
  }
  logger()->info(
      "Whisper scan (file scan fallback): {} voice .md, {} photo .md => {} pending ({} voice, {} video), {} already done, {} locked, {} inaccessible",
      counts.voice_listed, counts.photo_listed, found.size(), voice_found,
      found.size() - voice_found, counts.done, counts.locked, counts.inaccessible);
  // Rank first, then the later time text first: within a rank "2024-05-02T08:00:00Z" precedes
  // "2024-05-01T09:00:00Z". The comparison is by characters, not by parsed time. Ties keep the
  // order of the walk.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    int ra = file_scan_rank(a.item), rb = file_scan_rank(b.item);
    if (ra != rb) return ra < rb;
    return a.captured_at_text > b.captured_at_text;
  });
  // The scope is applied only here, so the folders are walked in full and the logged counts cover
  // all items even when just application recordings are wanted.
  std::vector<PendingAudioItem> items;
  for (auto& f : found)
    if (scope == Scope::All || f.item.app_recorded) items.push_back(std::move(f.item));
  return items;
}

}  // namespace

// A note without an audio status is not waiting, and a pending one under a live lock answers
// false, where the checks below would say Locked.
bool awaits_transcription(const AssetFrontmatter& fm) {
  return (fm.audio_status == AudioStatus::Pending || fm.audio_status == AudioStatus::Processing) &&
         is_free(fm);
}

CandidateCheck check_voice_memo_candidate(const fs::path& note) {
  auto fm = read_note(note, /*log_failures=*/true);
  if (!fm) return {};
  const bool free = is_free(*fm);
  // A live lock means Locked only for a Pending note. A Processing note under a live lock falls
  // through to the last branch and is NotPending, since its run still holds it.
  if (fm->audio_status == AudioStatus::Pending) {
    if (!free) return {Verdict::Locked, {}, {}};
  } else if (fm->audio_status == AudioStatus::Processing && free) {
    logger()->info("Whisper: Retrying stuck Processing voice memo {} (stale/missing lock)",
                   note.string());
  } else {
    logger()->trace("Whisper: Voice memo {} not pending, audio_status={}", note.string(),
                    fm->audio_status ? asset_frontmatter::value_name(*fm->audio_status) : "None");
    return {};
  }
  // The recording is looked for only when the note names both its file and its source; otherwise
  // the note passes without this test.
  if (fm->source_file && fm->voice_source) {
    auto source = transcription_notes::resolve_source_path(*fm->source_file, fm->voice_source);
    std::error_code ec;
    (void)fs::status(source, ec);
    // `exists` without an error code can throw, so it is reached only when the status call before
    // it reported no error.
    if (ec || !fs::exists(source)) {
      logger()->debug("Voice memo source file not found: {}", source.string());
      return {Verdict::Inaccessible, {}, {}};
    }
  }
  // The first time available wins: captured, created, the one in the file name, then the epoch.
  std::string when = fm->captured_at.value_or(fm->md_created_at.value_or(
      transcription_notes::captured_at_from_file_name(note).value_or(std::string(kEpochText))));
  return {Verdict::Pending,
          {std::nullopt, note, false, fm->voice_source == VoiceSource::AppRecorded},
          std::move(when)};
}

CandidateCheck check_video_candidate(const fs::path& note) {
  auto fm = read_note(note, /*log_failures=*/false);
  if (!fm) return {};
  const bool free = is_free(*fm);
  // As with voice memos, Processing under a live lock is NotPending, and only Pending can come out
  // as Locked. The presence of the video file itself is not tested here.
  const bool eligible = fm->audio_status == AudioStatus::Pending ||
                        (fm->audio_status == AudioStatus::Processing && free);
  if (!eligible) return {};
  if (!free) return {Verdict::Locked, {}, {}};
  if (fm->audio_status == AudioStatus::Processing)
    logger()->info("Whisper: Retrying stuck Processing video {} (stale/missing lock)",
                   note.filename().string());
  return {Verdict::Pending, {std::nullopt, note, true, false}, sort_text(*fm)};
}

std::vector<PendingAudioItem> find_pending_audio(const fs::path& registry, RegistrySlot& slot,
                                                 Scope scope) {
  using Rows = std::vector<registry::PendingItem>;
  // The result has two layers: an empty optional means the index is not open, an error inside it
  // means the query failed. Both lead to the file scan. The rows are moved out, so the slower
  // checks on disk run after the index has been let go.
  auto queried = slot.with_index([&](const RegistryIndex* index) -> std::optional<Result<Rows>> {
    if (!index) return std::nullopt;
    return registry::pending_audio_items(*index, scope == Scope::All
                                                     ? registry::AudioQueue::All
                                                     : registry::AudioQueue::AppRecordedOnly);
  });
  if (!queried) return file_scan(registry, scope);
  if (!*queried) {
    logger()->warn("Whisper: Failed to query registry index: {}", queried->error().display());
    return file_scan(registry, scope);
  }
  Rows rows = std::move(**queried);
  // An empty answer is final: no folder walk follows it.
  if (rows.empty()) {
    std::string line = "Whisper processor: Registry index reports no pending audio assets";
    if (log_gate::should_log(kScanGateKey, line)) logger()->info("{}", line);
    return {};
  }
  logger()->debug("Whisper processor: Registry index found {} candidates, verifying on disk...",
                  rows.size());
  auto identity_folder = vault_paths::get_current_identity_folder();
  std::optional<std::string> identity;
  // The first component of the identity folder is the identity's id: "abc/notes" gives "abc".
  if (identity_folder) identity = fs::path(*identity_folder).begin()->string();
  std::uint32_t locked = 0, inaccessible = 0, not_pending = 0, missing = 0;
  std::vector<PendingAudioItem> items;
  for (const auto& row : rows) {
    fs::path note(row.file_path);
    // Rows of other identities are dropped without being counted, so the numbers in the summary
    // can add up to less than its candidates. Without a current identity every row is kept.
    if (identity && vault_walk::identity_id_from_path(note, registry) != identity) continue;
    std::error_code ec;
    (void)fs::status(note, ec);
    if (ec || !fs::exists(note)) {
      ++missing;
      continue;
    }
    // A row of any other type keeps the default verdict and is counted as not pending.
    CandidateCheck check;
    if (row.item_type == "video")
      check = check_video_candidate(note);
    else if (row.item_type == "voice_memo")
      check = check_voice_memo_candidate(note);
    switch (check.verdict) {
      case Verdict::Pending:
        // The checks leave this time empty; the index row supplies it.
        check.item.captured_at = row.captured_at;
        items.push_back(std::move(check.item));
        break;
      case Verdict::Locked:
        ++locked;
        break;
      case Verdict::Inaccessible:
        ++inaccessible;
        break;
      case Verdict::NotPending:
        ++not_pending;
        break;
    }
  }
  auto videos = std::count_if(items.begin(), items.end(), [](auto& i) { return i.is_video; });
  auto line = fmt::format(
      "Whisper scan (via index): {} candidates => {} pending ({} voice, {} video), {} not pending, {} locked, {} inaccessible, {} missing",
      rows.size(), items.size(), items.size() - videos, videos, not_pending, locked, inaccessible,
      missing);
  if (log_gate::should_log(kScanGateKey, line)) logger()->info("{}", line);
  return items;
}

}  // namespace qm::pending_audio
