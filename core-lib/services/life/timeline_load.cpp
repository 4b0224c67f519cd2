// Loading the timeline: index or fallback scan, filters, counters, year
// bands, paging and the page's time entries and breadcrumbs.
#include <algorithm>
#include <chrono>
#include <map>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "registry/queries.hpp"
#include "services/time_logs/time_entry_scan.hpp"
#include "services/life/timeline_service.hpp"
#include "utils/vault_walk.hpp"

namespace qm::timeline_service {
namespace fs = std::filesystem;
using timeline_data::TimelineData;
using timeline_data::TimelineStats;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("timeline_service");
  return l;
}

using Clock = std::chrono::steady_clock;
// The clock is a steady one, so a change of the system time cannot distort the logged durations.
long long ms_since(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

bool failed_text(const std::optional<std::string>& s) { return s && *s == "failed"; }

// The sort is stable: items with equal timestamps keep their order, so photos and videos stay
// ahead of voice memos, and page items ahead of entries added later.
void newest_first(std::vector<TimelineItem>& items) {
  std::stable_sort(items.begin(), items.end(),
                   [](const TimelineItem& a, const TimelineItem& b) { return a.timestamp > b.timestamp; });
}

// Without a source file or a kind there is nothing to test, and the memo counts as reachable.
// Apple memos are looked up relative to the library and pass when no library is known; the other
// listed kinds use their path as it stands. With the error code, a failed lookup reads as not
// there and does not throw.
bool voice_reachable(const TimelineItem& item, const std::optional<fs::path>& library) {
  if (!item.source_file || !item.voice_source) return true;
  const std::string kind = ascii::to_lower(*item.voice_source);
  std::error_code ec;
  if (kind == "applevoicememos") return !library || fs::exists(*library / *item.source_file, ec);
  if (kind == "apprecorded" || kind == "mediafolder" || kind == "cliimported") return fs::exists(*item.source_file, ec);
  return true;
}

std::vector<TimelineItem> page_of(std::vector<TimelineItem> all, std::optional<std::size_t> offset,
                                  std::optional<std::size_t> limit) {
  // Both values are clamped to what exists: of 10 items, offset 8 and limit 5 give skip 8 and take
  // 2, and offset 12 gives an empty page. Comparing the limit with the remainder also avoids a sum
  // of offset and limit that could overflow.
  const std::size_t skip = std::min(offset.value_or(0), all.size());
  const std::size_t take = std::min(limit.value_or(all.size()), all.size() - skip);
  return {std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(skip)),
          std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(skip + take))};
}

// Time entries from the index, else (no index, or its query failed) from
// the parsed logs' data files; breadcrumbs from the index alone.
std::uint64_t count_entries(const TimelineSources& s) {
  // A count of 0 is a valid answer, so the scan runs only without an index or after a failed
  // query.
  if (s.index)
    if (auto n = registry::count_time_entries(*s.index)) return static_cast<std::uint64_t>(*n);
  return time_entry_scan::count_time_entries(s.notes_dir);
}

// An index failure costs speed, not entries: it is logged and the same range is read from the
// files.
std::vector<TimelineItem> time_items(const TimelineSources& s, const std::optional<std::string>& start,
                                     const std::optional<std::string>& end) {
  if (s.index) {
    auto items = registry::time_entries_in_range(*s.index, start, end);
    if (items) return std::move(*items);
    logger()->warn("Failed to get time entries from index, falling back to file scanning: {}", items.error().display());
  }
  return time_entry_scan::time_session_items(s.notes_dir, start, end);
}

// There is no file fallback here, so a failure is logged and the timeline goes on without
// breadcrumbs.
std::vector<TimelineItem> breadcrumb_items(const TimelineSources& s, const std::optional<std::string>& start,
                                           const std::optional<std::string>& end) {
  if (!s.index) return {};
  auto items = registry::breadcrumbs_in_range(*s.index, start, end);
  if (items) return std::move(*items);
  logger()->warn("Failed to get breadcrumbs from index: {}", items.error().display());
  return {};
}

}  // namespace

// Works in a fixed order: load, identity filter, counters, sort, date and type filters, year
// bands, total, paging, then the page's time entries and breadcrumbs. Counters are taken before
// the date and type filters and the total after them, so moving a step changes what the numbers
// mean. A filter for time entries or breadcrumbs alone replaces the items and the total at the
// end.
TimelineData get_timeline_data(const TimelineSources& sources, const TimelineQuery& q) {
  const auto started = Clock::now();
  TimelineData out;
  TimelineStats& stats = out.stats;
  if (q.identity_id) logger()->info("Filtering timeline to identity: {}", *q.identity_id);
  // If the emptiness check itself fails, the index is treated as empty and the files are scanned.
  const bool usable_index = sources.index && !registry::is_empty(*sources.index).value_or(true);

  std::vector<TimelineItem> media, voice, entries;
  if (q.include_photos || q.include_voice_memos || q.include_videos) {
    // Stays false without an index, with an empty one or after a failed query; all three lead to
    // the same file scan below.
    bool loaded = false;
    if (usable_index) {
      logger()->debug("Loading timeline items from SQLite index");
      const auto at = Clock::now();
      registry::ItemQuery iq;
      // A lightweight load puts the dates into the query, so its counters cover that range alone.
      // Otherwise the whole set is loaded and counted, and the dates are applied later.
      if (q.lightweight) {
        iq.start_date = q.date_from;
        iq.end_date = q.date_to;
      }
      auto items = registry::query_items(*sources.index, iq);
      if (!items) {
        logger()->warn("Failed to load from SQLite index, falling back to file scan: {}", items.error().display());
      } else {
        std::size_t unexpected = 0;
        for (auto& item : *items) {
          const bool visual = item.type == "photo" || item.type == "video";
          // Lightweight loads skip these checks, which include disk lookups for voice memos, and
          // keep the values the query gave.
          if (!q.lightweight) {
            if (visual) {
              // An item without a path, or a load without an active identity, counts as the
              // current identity's own.
              item.is_from_current_identity =
                  !item.file_path || !sources.active_identity ||
                  vault_walk::identity_id_from_path(*item.file_path, sources.registry_dir) == sources.active_identity;
            } else if (item.type == "voice_memo") {
              item.is_accessible = voice_reachable(item, sources.voice_memo_library);
            }
          }
          if (visual) {
            media.push_back(std::move(item));
          } else if (item.type == "voice_memo") {
            voice.push_back(std::move(item));
          } else if (unexpected++ == 0) {
            logger()->warn("Unexpected item_type '{}' in get_items() result (should only contain photo/video/voice_memo)",
                           item.type);
          }
        }
        // Just the first unexpected item was logged by itself; this line reports how many there
        // were.
        if (unexpected > 0)
          logger()->warn("Found {} items with unexpected types in SQLite index (excluded from counts)", unexpected);
        logger()->debug("Loaded {} items from SQLite in {}ms ({} photos/videos, {} voice)", media.size() + voice.size(),
                        ms_since(at), media.size(), voice.size());
        loaded = true;
      }
    } else if (sources.index) {
      logger()->info("SQLite index is empty, falling back to file scan");
    }
    if (!loaded) {
      const auto at = Clock::now();
      // Scanned items do not pass through the identity and reachability checks above.
      auto scanned = load_items_from_files(sources.registry_dir, sources.notes_dir);
      media = std::move(scanned.photos);
      voice = std::move(scanned.voice);
      logger()->info("Loaded timeline items in {}ms ({} photos, {} voice)", ms_since(at), media.size(), voice.size());
    }
    if (q.identity_id) {
      // An item without an identity differs from the one asked for and is removed too. This runs
      // before counting, so the media counters describe that identity alone.
      auto other = [&](const TimelineItem& i) { return i.identity_id != q.identity_id; };
      std::erase_if(media, other);
      std::erase_if(voice, other);
    }
    if (q.include_photos || q.include_videos) {
      for (auto& item : media) {
        // An unset hidden flag means visible. Hidden items are skipped before the counters and so
        // appear in none of them.
        if (item.is_hidden.value_or(false) && !q.include_hidden) continue;
        // A photo is kept only when photos are asked for, whereas a video is kept when either
        // photos or videos are.
        if (item.type == "photo" && q.include_photos) {
          ++stats.photos_total;
          if (item.is_accessible && item.processed) ++stats.photos_processed;
          if (item.is_accessible && failed_text(item.visual_status)) ++stats.photos_failed;
          entries.push_back(std::move(item));
        } else if (item.type == "video") {
          ++stats.videos_total;
          if (item.is_accessible && item.processed) ++stats.videos_processed;
          if (item.is_accessible && (failed_text(item.visual_status) || failed_text(item.audio_status)))
            ++stats.videos_failed;
          entries.push_back(std::move(item));
        }
      }
      // One video can count as both processed and failed, so settled may exceed the total, and the
      // unsigned subtraction would then wrap round. Inaccessible videos count as pending: 5 in all
      // with 2 processed and 1 failed leaves 2, whether reachable or not.
      const std::uint64_t settled = stats.videos_processed + stats.videos_failed;
      stats.videos_pending = stats.videos_total > settled ? stats.videos_total - settled : 0;
    }
    if (q.include_voice_memos) {
      for (auto& item : voice) {
        ++stats.voice_memos_total;
        const bool failed = item.is_accessible && failed_text(item.audio_status);
        const bool pending = item.is_accessible && !item.processed && !failed_text(item.audio_status);
        if (item.is_accessible && item.processed) ++stats.voice_memos_processed;
        if (failed) ++stats.voice_memos_failed;
        const std::string source = item.voice_source.value_or("");
        // std::tie yields references, so the increments below change the counters in stats
        // themselves. Any source other than the two exact names, a missing one included, goes to
        // the Apple group.
        auto [total, waiting, broken] =
            source == "AppRecorded"   ? std::tie(stats.app_recorded_total, stats.app_recorded_pending, stats.app_recorded_failed)
            : source == "MediaFolder" ? std::tie(stats.media_folder_total, stats.media_folder_pending, stats.media_folder_failed)
                                      : std::tie(stats.apple_voice_memos_total, stats.apple_voice_memos_pending,
                                                 stats.apple_voice_memos_failed);
        ++total;
        if (pending) ++waiting;
        if (failed) ++broken;
        entries.push_back(std::move(item));
      }
    }
  }

  if (q.include_time_entries) {
    const auto at = Clock::now();
    // Counts every entry whatever the date range; a time entry filter overwrites it at the end
    // with the count in range.
    stats.time_sessions_total = count_entries(sources);
    logger()->debug("count_time_entries took {}ms ({} entries)", ms_since(at), stats.time_sessions_total);
  }
  if (q.include_breadcrumbs) {
    const auto at = Clock::now();
    stats.breadcrumbs_total = breadcrumb_items(sources, std::nullopt, std::nullopt).size();
    logger()->debug("count_breadcrumbs took {}ms ({} entries)", ms_since(at), stats.breadcrumbs_total);
  }
  // Must come before the filters below, which remove items that these counters are meant to
  // include.
  for (const auto& item : entries) {
    const std::string review = item.review_status.value_or("");
    ++(review == "skipped" ? stats.skipped_count : review == "reviewed" ? stats.reviewed_count : stats.unreviewed_count);
  }
  newest_first(entries);
  // Applies only when both bounds are given. Both are inclusive and compared as text, which orders
  // dates correctly when they are written year first with padded zeros.
  if (q.date_from && q.date_to) {
    logger()->info("Filtering timeline by date range: {} to {}", *q.date_from, *q.date_to);
    std::erase_if(entries, [&](const TimelineItem& i) { return i.date < *q.date_from || i.date > *q.date_to; });
    logger()->info("After date filter: {} items", entries.size());
  }
  // Time entries are not in this list yet, so filtering for them here would be pointless; the loop
  // at the end loads them.
  if (q.asset_type && *q.asset_type != "all" && *q.asset_type != "time_entry") {
    std::map<std::string, std::size_t> before;
    for (const auto& i : entries) ++before[i.type];
    std::string listed;
    for (const auto& [type, n] : before) listed += fmt::format("{}\"{}\": {}", listed.empty() ? "" : ", ", type, n);
    logger()->info("Filtering timeline by asset type: '{}', item types before filter: {{{}}}", *q.asset_type, listed);
    std::erase_if(entries, [&](const TimelineItem& i) { return i.type != *q.asset_type; });
    logger()->info("After type filter: {} items", entries.size());
  }
  if (q.include_year_bands) {
    if (usable_index) {
      const auto at = Clock::now();
      if (auto bands = registry::year_bands(*sources.index, q.identity_id)) {
        logger()->info("Got {} year bands from RegistryIndex in {}ms", bands->size(), ms_since(at));
        stats.year_bands = std::move(*bands);
      } else {
        logger()->warn("Failed to get year bands from RegistryIndex: {}", bands.error().display());
      }
    }
    if (q.include_photos) {
      // Takes the totals from the bands in place of the items counted above; videos_pending keeps
      // the value worked out from the earlier count.
      stats.photos_total = stats.videos_total = 0;
      for (const auto& band : stats.year_bands) {
        stats.photos_total += static_cast<std::uint64_t>(band.total_photos);
        stats.videos_total += static_cast<std::uint64_t>(band.total_videos);
      }
    }
  } else {
    logger()->debug("Skipping year bands calculation for performance");
  }

  // Has to be read before the entries are moved out on the next line.
  out.total_count = entries.size();
  // The offset takes effect only together with a limit; without one the full list is returned.
  out.items = q.limit ? page_of(std::move(entries), q.offset, q.limit) : std::move(entries);
  const bool all_types = !q.asset_type || *q.asset_type == "all";
  if (!out.items.empty() && all_types) {
    // The list is sorted newest first, so its ends give the page's date range. These are copies,
    // because the inserts below may reallocate the items, and both loads must use the range of the
    // original page.
    const std::optional<std::string> oldest = out.items.back().date, newest = out.items.front().date;
    auto add = [&](bool wanted, const char* what, auto&& load) {
      if (!wanted) return;
      logger()->debug("Loading {} for page date range: {} to {}", what, *oldest, *newest);
      auto extra = load(sources, oldest, newest);
      out.items.insert(out.items.end(), extra.begin(), extra.end());
    };
    add(q.include_time_entries, "time entries", time_items);
    add(q.include_breadcrumbs, "breadcrumbs", breadcrumb_items);
    // The added entries were appended at the end, so they are sorted into place here.
    newest_first(out.items);
  }
  // The two loaders share one signature, which lets both tuples have the same type in this list.
  // The include flags are not consulted, and each date bound is passed on as given, so one alone
  // reaches the loader.
  for (auto [type, load, counter] : {std::tuple{"time_entry", &time_items, &stats.time_sessions_total},
                                     std::tuple{"breadcrumb", &breadcrumb_items, &stats.breadcrumbs_total}}) {
    if (q.asset_type != type) continue;
    auto all = load(sources, q.date_from, q.date_to);
    *counter = all.size();
    // Counter and total are both read before paging moves the list away.
    out.total_count = all.size();
    out.items = page_of(std::move(all), q.offset, q.limit);
    logger()->info("get_timeline_data ({} filter) completed in {}ms", type, ms_since(started));
    return out;
  }
  logger()->info("get_timeline_data completed in {}ms ({} items returned)", ms_since(started), out.items.size());
  return out;
}

}  // namespace qm::timeline_service
