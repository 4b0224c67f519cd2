/*
 * Reads voice memo notes from disk into timeline items, and separately refreshes the index rows of
 * one time log. load_items_from_files calls get_voice_items, which gathers the note paths and
 * hands them to voice_memo_item on worker threads; that asks voice_memo_audio_available about the
 * audio. A note that fails comes back as an empty optional and drops out, so the scan has no error
 * to report. update_time_entries_for_file works inside the registry's index callback and emits its
 * event only after the update has succeeded.
 */
#include "services/life/timeline_service.hpp"

#include <tbb/parallel_for.h>

#include <chrono>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "registry/index.hpp"
#include "registry/slot.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/vault_walk.hpp"

namespace qm::timeline_service {
namespace fs = std::filesystem;

namespace {

// The static local is set up on the first call, and C++ makes that set-up thread-safe, so log::get
// runs once and not during static initialisation.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("timeline_service");
  return l;
}

/// A value's name in lower case with its words run together ("NotApplicable"
/// -> "notapplicable").
template <class E>
std::optional<std::string> lowered_name(const std::optional<E>& v) {
  // An unset value stays unset, so the item can tell "not given" from a named value.
  if (!v) return std::nullopt;
  return ascii::to_lower(asset_frontmatter::value_name(*v));
}

// The id must be UTF-8, so a stem that the lossy conversion changes is given up for "unknown", as
// is an empty one; "memo-7.md" gives "memo-7". Returning native() as a std::string needs a
// platform with char paths, such as POSIX.
std::string stem_or_unknown(const fs::path& note) {
  fs::path stem = note.stem();
  if (stem.empty() || unicode::path_to_utf8_lossy(stem) != stem.native()) return "unknown";
  return stem.native();
}

// duration_cast cuts towards zero, so 1.9 ms is logged as 1.
int64_t whole_ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

// The error_code form of exists keeps a bad path from throwing; a path that cannot be examined
// counts as not available.
bool voice_memo_audio_available(const AssetFrontmatter& fm,
                                const std::optional<fs::path>& voice_memo_library) {
  if (!fm.source_file || !fm.voice_source) return true;
  std::error_code ec;
  if (*fm.voice_source == VoiceSource::AppleVoiceMemos) {
    if (!voice_memo_library) return true;
    // An absolute source file replaces the library folder when joined by "/", so "/a/b.m4a" is
    // looked up as it stands.
    return fs::exists(*voice_memo_library / *fm.source_file, ec);
  }
  return fs::exists(*fm.source_file, ec);
}

// Runs on several threads at once from get_voice_items, so it must go on using nothing but its
// arguments and locals, with no shared state to write to.
std::optional<TimelineItem> voice_memo_item(const fs::path& note,
                                            const std::optional<fs::path>& voice_memo_library) {
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto fm = frontmatter::parse_asset_frontmatter(*text);
  if (!fm) return std::nullopt;
  auto captured = frontmatter::capture_time(*fm);
  TimelineItem it;
  it.id = "voice-memo-" + stem_or_unknown(note);
  it.type = "voice_memo";
  it.date = captured.date;
  it.timestamp = captured.timestamp_ms;
  it.title = "Voice Memo";
  it.transcription = fm->transcription;
  it.file_path = unicode::path_to_utf8_lossy(note);
  it.processed = fm->status == AssetStatus::Done;
  // Any status other than Processing and Done reads as "pending"; `processed` above is true for
  // Done alone, so the two fields agree.
  it.status = fm->status == AssetStatus::Processing ? "processing"
              : fm->status == AssetStatus::Done     ? "done"
                                                    : "pending";
  it.media_type = "audio";
  it.audio_status = lowered_name(fm->audio_status);
  it.review_status = lowered_name(fm->review_status);
  it.intent = lowered_name(fm->intent);
  if (fm->voice_source)
    it.voice_source = std::string(asset_frontmatter::value_name(*fm->voice_source));
  if (fm->reviewed_at) it.reviewed_at = utc_time::rfc3339(*fm->reviewed_at, utc_time::Suffix::PlusZero);
  it.transcription_error = fm->transcription_error;
  it.intent_notes = fm->intent_notes;
  it.life_domains = fm->life_domains;
  it.source_file = fm->source_file;
  it.source_file_xxhash = fm->source_file_xxhash;
  it.why_captured = fm->why_captured;
  it.transcription_language = fm->transcription_language;
  it.language_override = fm->language_override;
  it.transcript_only = fm->transcript_only;
  it.transcription_elapsed_secs = fm->transcription_elapsed_secs;
  // No identity reaches this function, so there is nothing to compare the note with.
  it.is_from_current_identity = true;
  it.is_accessible = voice_memo_audio_available(*fm, voice_memo_library);
  return it;
}

std::vector<TimelineItem> get_voice_items(const fs::path& registry_dir,
                                          const std::optional<fs::path>& voice_memo_library) {
  std::error_code ec;
  if (!fs::exists(registry_dir, ec)) return {};
  std::vector<fs::path> notes;
  for (const auto& dir : vault_walk::voice_dirs(registry_dir))
    for (auto& note : registry::collect_note_files(dir, registry_dir))
      notes.push_back(std::move(note));
  if (notes.empty()) return {};
  // One slot per note, and iteration i writes slot i alone, so the threads need no lock and walk
  // order holds whichever finishes first. If the second of three notes fails to parse, its slot
  // stays empty and the result holds the first and third. parallel_for returns only when the
  // iterations are done, which makes the by-reference captures valid.
  std::vector<std::optional<TimelineItem>> slots(notes.size());
  tbb::parallel_for(size_t{0}, notes.size(),
                    [&](size_t i) { slots[i] = voice_memo_item(notes[i], voice_memo_library); });
  std::vector<TimelineItem> items;
  items.reserve(slots.size());
  for (auto& slot : slots)
    if (slot) items.push_back(std::move(*slot));
  return items;
}

FileScanItems load_items_from_files(const fs::path& registry_dir, const fs::path& notes_dir) {
  (void)notes_dir;  // time entries come from the timeline service's own reader
  using Clock = std::chrono::steady_clock;
  auto start = Clock::now();
  FileScanItems out;
  logger()->debug("get_photo_items took {}ms ({} items)", whole_ms(Clock::now() - start),
                  out.photos.size());
  // A second clock keeps the voice figure apart from the total, which counts from `start`. With no
  // library passed, Apple Voice Memos notes count as accessible without a look at the disk, while
  // other sources are still checked.
  auto voice_start = Clock::now();
  // The daemon knows no Voice Memos library folder.
  out.voice = get_voice_items(registry_dir, std::nullopt);
  logger()->debug("get_voice_items took {}ms ({} items)", whole_ms(Clock::now() - voice_start),
                  out.voice.size());
  logger()->info("Loaded timeline items in {}ms ({} photos, {} voice)",
                 whole_ms(Clock::now() - start), out.photos.size(), out.voice.size());
  return out;
}

// The index pointer is used only within the callback and should not be kept beyond it. Each early
// return leaves before the emit, so listeners are told only of rows already updated.
void update_time_entries_for_file(RegistrySlot& registry, EventEmitter& events,
                                  const std::string& data_json) {
  registry.with_index([&](const RegistryIndex* index) {
    if (index == nullptr) {
      logger()->warn("Registry index not initialized yet, skipping time entry update for: {}",
                     data_json);
      return;
    }
    std::error_code ec;
    if (!fs::exists(fs::path(data_json), ec)) {
      logger()->warn("Cannot update time entries - file does not exist: {}", data_json);
      return;
    }
    auto count = registry::index_time_log_file(*index, fs::path(data_json));
    if (!count) {
      logger()->warn("Failed to update time entries from {}: {}", data_json,
                     count.error().display());
      return;
    }
    // An update that yields zero entries is still a success: `count` tests for an error, not for
    // its number, so the event goes out.
    logger()->info("Updated {} time entries from {}", *count, data_json);
    events.emit("timeline-updated", nlohmann::json::object());
  });
}

}  // namespace qm::timeline_service
