#pragma once
// The timeline's reading of the vault without the registry index: voice memo
// notes straight from their files, and whether a voice memo's audio can
// still be reached.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/asset_frontmatter.hpp"
#include "registry/index.hpp"
#include "services/life/timeline_data.hpp"
#include "utils/app_events.hpp"

namespace qm {
struct RegistrySlot;
}

namespace qm::timeline_service {

using registry::TimelineItem;

/// Whether a voice memo's audio can be reached: true without a source file
/// or a voice source; a memo of the Voice Memos library is relative to
/// `voice_memo_library` (true when none is known); any other source is a
/// full path that must exist.
bool voice_memo_audio_available(const AssetFrontmatter& fm,
                                const std::optional<std::filesystem::path>& voice_memo_library);

/// One voice memo note read from its file as a timeline item; none when the
/// file cannot be read or its front matter does not parse.
std::optional<TimelineItem> voice_memo_item(
    const std::filesystem::path& note,
    const std::optional<std::filesystem::path>& voice_memo_library);

/// The items of every note below the folders named "voice" under the
/// registry folder, read in parallel, in walk order. Folders and notes that
/// cannot be read are left out; never fails.
std::vector<TimelineItem> get_voice_items(
    const std::filesystem::path& registry_dir,
    const std::optional<std::filesystem::path>& voice_memo_library);

struct FileScanItems {
  std::vector<TimelineItem> photos;  // always empty: photos come from the index only
  std::vector<TimelineItem> voice;
};

/// The timeline's items when the index is empty or cannot be read: the voice
/// memos from their notes, no photos. Blocking; never fails.
FileScanItems load_items_from_files(const std::filesystem::path& registry_dir,
                                    const std::filesystem::path& notes_dir);

/// What a timeline load reads and how (the progress export sets every
/// include_ flag but breadcrumbs, and no paging, dates, type or identity).
struct TimelineQuery {
  std::optional<std::size_t> limit, offset;
  std::optional<std::string> date_from, date_to;  // "%Y-%m-%d", both ends included
  std::optional<std::string> asset_type;          // "all", "time_entry", "breadcrumb" or an entry type
  std::optional<std::string> identity_id;
  bool include_photos = false, include_voice_memos = false, include_videos = false, include_time_entries = false,
       include_breadcrumbs = false, include_year_bands = false, include_hidden = false, lightweight = false;
};

/// Where a load reads: the folders, the index when one is open, and the
/// voice-memo library folder and active identity for the accessibility and
/// identity flags (none: every entry counts as reachable and current).
struct TimelineSources {
  std::filesystem::path registry_dir, notes_dir;
  const RegistryIndex* index = nullptr;
  std::optional<std::filesystem::path> voice_memo_library;
  std::optional<std::string> active_identity;
};

/// The timeline: photos, videos and voice memos from the index (or, without
/// a usable index, the voice-memo notes), filtered, counted, sorted newest
/// first, paged, with the time entries and breadcrumbs of the page's days.
/// Every failure inside is logged and leaves its part empty.
timeline_data::TimelineData get_timeline_data(const TimelineSources& sources, const TimelineQuery& query);

/// Replaces the index rows of one parsed time log's data.json with its
/// entries now and emits "timeline-updated"; a missing index, a missing
/// file or a failed update is logged and emits nothing.
void update_time_entries_for_file(RegistrySlot& registry, EventEmitter& events,
                                  const std::string& data_json);

}  // namespace qm::timeline_service
