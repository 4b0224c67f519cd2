/*
 * Holds the records that a timeline load fills, and describes how they and the index records
 * inside them are written out. TimelineData is the outer answer and carries the page of items and
 * the counters. Each description is a compile-time tuple that pairs a key with a member pointer,
 * so the output's keys are set there and not by the structs. A member added to a struct therefore
 * stays out of the output until its tuple names it.
 */
#pragma once
// A loaded timeline: one page of entries, the load's counters with the
// index's year bands, and the number of entries before paging; with the JSON
// form of each record (every key present, an absent value written as null).

#include <cstdint>
#include <vector>

#include "codec/describe.hpp"
#include "registry/index.hpp"
#include "registry/queries.hpp"

namespace qm::timeline_data {

// Counters start at zero, so a kind that the load was not asked for reads as 0 and not as absent.
struct TimelineStats {
  // The totals include items that are not accessible, while the processed and failed counts leave
  // those out; the two need not add up to the total. When year bands are loaded together with
  // photos, the photo and video totals are replaced by the sums of the bands.
  std::uint64_t photos_total = 0, photos_processed = 0, photos_failed = 0, voice_memos_total = 0,
                voice_memos_processed = 0, voice_memos_failed = 0, videos_total = 0, videos_processed = 0,
                videos_failed = 0, time_sessions_total = 0, breadcrumbs_total = 0;
  // Stays empty when bands are not asked for, when no filled index is at hand, or when their query
  // fails.
  std::vector<registry::YearBand> year_bands;
  // The three voice memo groups split voice_memos_total by source, so 5 app recordings, 2 from the
  // media folder and 3 others make 10. The review counters cover the loaded photos, videos and
  // voice memos before the date and type filters, so they can exceed the number of items returned.
  std::uint64_t app_recorded_total = 0, app_recorded_pending = 0, app_recorded_failed = 0, media_folder_total = 0,
                media_folder_pending = 0, media_folder_failed = 0, apple_voice_memos_total = 0,
                apple_voice_memos_pending = 0, apple_voice_memos_failed = 0, videos_pending = 0,
                unreviewed_count = 0, reviewed_count = 0, skipped_count = 0;
};

struct TimelineData {
  // Can be longer than the requested limit, because time entries and breadcrumbs for the page's
  // dates are added after paging.
  std::vector<registry::TimelineItem> items;
  TimelineStats stats;
  // Counted after the filters and before paging, without the time entries and breadcrumbs added to
  // a mixed page. When one of those two kinds is the asset type asked for, it is the count of that
  // kind.
  std::uint64_t total_count = 0;
};

}  // namespace qm::timeline_data

// An explicit specialization has to be declared before its first use would instantiate the general
// template, so the inner records are described ahead of the records that contain them.
template <>
struct qm::codec::Describe<qm::registry::WeekBand> {
  using R = qm::registry::WeekBand;
  static constexpr std::string_view name = "WeekBand";
  static constexpr auto fields =
      std::make_tuple(field("total", &R::total), field("photos", &R::photos), field("videos", &R::videos),
                      field("voice_memos", &R::voice_memos), field("time_sessions", &R::time_sessions),
                      field("processed", &R::processed));
};

// No field here is skipped when it has no value, so readers can count on the full set of keys.
template <>
struct qm::codec::Describe<qm::registry::YearBand> {
  using R = qm::registry::YearBand;
  static constexpr std::string_view name = "YearBand";
  static constexpr auto fields = std::make_tuple(
      field("year", &R::year), field("total_assets", &R::total_assets), field("processed_assets", &R::processed_assets),
      field("total_photos", &R::total_photos), field("total_videos", &R::total_videos),
      field("total_voice_memos", &R::total_voice_memos), field("total_time_sessions", &R::total_time_sessions),
      field("earliest_date", &R::earliest_date), field("latest_date", &R::latest_date), field("weeks", &R::weeks),
      field("currently_processing_month", &R::currently_processing_month));
};

// Two kinds of field are mixed here. Those without skip_if_none are written even when empty, so a
// missing file_path appears as null; those with it vanish from the output. Adding or removing the
// mark changes what readers of the JSON see.
template <>
struct qm::codec::Describe<qm::registry::TimelineItem> {
  using R = qm::registry::TimelineItem;
  static constexpr std::string_view name = "TimelineItem";
  // A missing review_status key has a meaning: the load counts such an item as unreviewed.
  static constexpr auto fields = std::make_tuple(
      field("id", &R::id), field("type", &R::type), field("date", &R::date),
      field("timestamp", &R::timestamp), field("title", &R::title),
      field("description", &R::description), field("transcription", &R::transcription),
      field("file_path", &R::file_path), field("processed", &R::processed),
      field("status", &R::status), field("photo_uuid", &R::photo_uuid),
      field("caption", &R::caption), field("caption_error", &R::caption_error),
      field("transcription_error", &R::transcription_error), field("media_type", &R::media_type),
      field("visual_status", &R::visual_status), field("audio_status", &R::audio_status),
      field("review_status", &R::review_status).skip_if_none(),
      field("reviewed_at", &R::reviewed_at).skip_if_none(),
      field("detected_origin", &R::detected_origin).skip_if_none(),
      field("original_filename", &R::original_filename).skip_if_none(),
      field("intent", &R::intent).skip_if_none(),
      field("intent_notes", &R::intent_notes).skip_if_none(),
      field("life_domains", &R::life_domains).skip_if_none(),
      field("is_favorite", &R::is_favorite).skip_if_none(),
      field("is_hidden", &R::is_hidden).skip_if_none(),
      field("identity_id", &R::identity_id).skip_if_none(),
      field("identity_name", &R::identity_name).skip_if_none(),
      field("is_from_current_identity", &R::is_from_current_identity),
      field("is_accessible", &R::is_accessible),
      field("source_file", &R::source_file).skip_if_none(),
      field("voice_source", &R::voice_source).skip_if_none(),
      field("source_file_xxhash", &R::source_file_xxhash).skip_if_none(),
      field("transcript_only", &R::transcript_only).skip_if_none(),
      field("why_captured", &R::why_captured).skip_if_none(),
      field("transcription_language", &R::transcription_language).skip_if_none(),
      field("language_override", &R::language_override).skip_if_none(),
      field("transcription_elapsed_secs", &R::transcription_elapsed_secs).skip_if_none(),
      field("people", &R::people).skip_if_none(),
      field("location_name", &R::location_name).skip_if_none(),
      field("locality", &R::locality).skip_if_none(), field("albums", &R::albums).skip_if_none());
};

// The keys follow the order of the struct's members, which makes it easy to check that a new
// counter has been added in both places.
template <>
struct qm::codec::Describe<qm::timeline_data::TimelineStats> {
  using R = qm::timeline_data::TimelineStats;
  static constexpr std::string_view name = "TimelineStats";
  static constexpr auto fields = std::make_tuple(
      field("photos_total", &R::photos_total), field("photos_processed", &R::photos_processed),
      field("photos_failed", &R::photos_failed), field("voice_memos_total", &R::voice_memos_total),
      field("voice_memos_processed", &R::voice_memos_processed), field("voice_memos_failed", &R::voice_memos_failed),
      field("videos_total", &R::videos_total), field("videos_processed", &R::videos_processed),
      field("videos_failed", &R::videos_failed), field("time_sessions_total", &R::time_sessions_total),
      field("breadcrumbs_total", &R::breadcrumbs_total), field("year_bands", &R::year_bands),
      field("app_recorded_total", &R::app_recorded_total), field("app_recorded_pending", &R::app_recorded_pending),
      field("app_recorded_failed", &R::app_recorded_failed), field("media_folder_total", &R::media_folder_total),
      field("media_folder_pending", &R::media_folder_pending), field("media_folder_failed", &R::media_folder_failed),
      field("apple_voice_memos_total", &R::apple_voice_memos_total),
      field("apple_voice_memos_pending", &R::apple_voice_memos_pending),
      field("apple_voice_memos_failed", &R::apple_voice_memos_failed), field("videos_pending", &R::videos_pending),
      field("unreviewed_count", &R::unreviewed_count), field("reviewed_count", &R::reviewed_count),
      field("skipped_count", &R::skipped_count));
};

// Comes last because its items and stats are written through the descriptions above.
template <>
struct qm::codec::Describe<qm::timeline_data::TimelineData> {
  using R = qm::timeline_data::TimelineData;
  static constexpr std::string_view name = "TimelineData";
  static constexpr auto fields =
      std::make_tuple(field("items", &R::items), field("stats", &R::stats), field("total_count", &R::total_count));
};
