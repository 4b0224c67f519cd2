/*
 * Declares the queries and answers of the two time views as plain value structs, then gives each
 * one a codec description that lists its keys. The structs nest: a day answer holds years and
 * moments, and a month holds days, which hold gaps. None of them checks or computes anything, so
 * whoever fills a record must keep its counts, lists and texts consistent. A member and its entry
 * in the description have to be changed together.
 */
#pragma once
// Records of the archive's time views: on this day (GET /life/onthis) and the
// month timeline (GET /life/month-timeline, written with sorted keys; the MCP
// tool prints the same records in declaration order).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "records/life_records.hpp"

namespace qm::timeline_records {

/// Query of GET /life/onthis.
struct OnThisDayQuery {
  /// MM-DD; none: today.
  std::optional<std::string> date;
  /// HH:MM; none: now.
  std::optional<std::string> time;
  /// "1" asks for the quarter-hour slots.
  std::optional<std::string> slots;
  // None and an empty string compare as different, so a query with an empty date does not equal
  // one without a date.
  friend bool operator==(const OnThisDayQuery&, const OnThisDayQuery&) = default;
};

/// One captured item.
struct Moment {
  /// Local "YYYY-MM-DD HH:MM".
  std::string when;
  std::string slug;
  /// "photo", "video" or "voice_memo".
  std::string kind;
  std::optional<std::string> uuid;
  std::optional<std::string> text;
  std::optional<std::string> place;
  std::optional<std::string> cloud;
  friend bool operator==(const Moment&, const Moment&) = default;
};

struct OnThisDayYear {
  // Plain numbers start at 0 because a default-constructed record would otherwise hold
  // indeterminate values.
  std::int32_t year = 0;
  std::string slug;
  std::string label;
  // Type shared with life_records, so a change to PieceCounts there also changes this answer.
  life_records::PieceCounts counts;
  std::vector<std::string> photos;
  std::optional<std::string> month_title;
  friend bool operator==(const OnThisDayYear&, const OnThisDayYear&) = default;
};

struct OnThisDayAnswer {
  std::string date;
  std::string time;
  std::vector<OnThisDayYear> day;
  // The zero-padded `when` of a moment sorts as text in clock order: "2024-03-09 18:05" comes
  // before "2024-03-10 07:00".
  std::vector<Moment> minute;
  // An ordered map, so iteration follows the keys and not the order of insertion.
  std::map<std::string, std::string> clouds;
  /// Only when asked for.
  std::optional<std::map<std::string, std::vector<Moment>>> slots;
  // An answer whose slots are none does not equal one that holds an empty slots map.
  friend bool operator==(const OnThisDayAnswer&, const OnThisDayAnswer&) = default;
};

/// Query of GET /life/month-timeline.
struct MonthQuery {
  std::string month;
  friend bool operator==(const MonthQuery&, const MonthQuery&) = default;
};

struct Gap {
  std::string from;
  std::string to;
  // Stored beside the two ends and not derived from them, so a change to `from` or `to` must
  // update it as well.
  std::int64_t minutes = 0;
  std::vector<std::string> traces;
  friend bool operator==(const Gap&, const Gap&) = default;
};

struct Day {
  /// YYYY-MM-DD.
  std::string date;
  /// "Mon" to "Sun".
  std::string weekday;
  // This count and the three after it are unsigned: 2 - 3 wraps to a huge number instead of giving
  // -1, so compare before subtracting.
  std::uint64_t photos = 0;
  std::uint64_t videos = 0;
  std::uint64_t voice_memos = 0;
  std::uint64_t work_log = 0;
  std::map<std::string, std::uint64_t> breadcrumbs;
  std::vector<std::string> places;
  // None is distinct from an empty string here and in `last`; test for a value before reading
  // either.
  std::optional<std::string> first;
  std::optional<std::string> last;
  std::string hours;
  std::vector<Gap> gaps;
  friend bool operator==(const Day&, const Day&) = default;
};

struct MonthTimeline {
  std::string month;
  std::vector<Day> days;
  // Held apart from `days`; nothing in the record keeps the two lists in step.
  std::vector<std::string> empty_days;
  std::vector<std::string> sources_this_month;
  std::vector<std::string> not_connected;
  friend bool operator==(const MonthTimeline&, const MonthTimeline&) = default;
};

}  // namespace qm::timeline_records

namespace qm::codec {

template <>
struct Describe<timeline_records::OnThisDayQuery> {
  using R = timeline_records::OnThisDayQuery;
  static constexpr std::string_view name = "OnThisDayQuery";
  static constexpr auto fields =
      std::make_tuple(field("date", &R::date), field("time", &R::time), field("slots", &R::slots));
};

template <>
struct Describe<timeline_records::Moment> {
  using R = timeline_records::Moment;
  static constexpr std::string_view name = "Moment";
  // Of the four optional members only `cloud` is marked to be skipped when none; uuid, text and
  // place carry no such mark.
  static constexpr auto fields =
      std::make_tuple(field("when", &R::when), field("slug", &R::slug), field("kind", &R::kind),
                      field("uuid", &R::uuid), field("text", &R::text), field("place", &R::place),
                      field("cloud", &R::cloud).skip_if_none());
};

template <>
struct Describe<timeline_records::OnThisDayYear> {
  using R = timeline_records::OnThisDayYear;
  static constexpr std::string_view name = "OnThisDayYear";
  // `month_title` has no skip mark, unlike `slots` in the whole answer.
  static constexpr auto fields =
      std::make_tuple(field("year", &R::year), field("slug", &R::slug), field("label", &R::label),
                      field("counts", &R::counts), field("photos", &R::photos),
                      field("month_title", &R::month_title));
};

template <>
struct Describe<timeline_records::OnThisDayAnswer> {
  using R = timeline_records::OnThisDayAnswer;
  static constexpr std::string_view name = "OnThisDayAnswer";
  // The skip mark on `slots` tests for none, not for emptiness: an empty map is still a value.
  static constexpr auto fields =
      std::make_tuple(field("date", &R::date), field("time", &R::time), field("day", &R::day),
                      field("minute", &R::minute), field("clouds", &R::clouds),
                      field("slots", &R::slots).skip_if_none());
};

template <>
struct Describe<timeline_records::MonthQuery> {
  using R = timeline_records::MonthQuery;
  static constexpr std::string_view name = "MonthQuery";
  static constexpr auto fields = std::make_tuple(field("month", &R::month));
};

template <>
struct Describe<timeline_records::Gap> {
  using R = timeline_records::Gap;
  static constexpr std::string_view name = "Gap";
  static constexpr auto fields =
      std::make_tuple(field("from", &R::from), field("to", &R::to), field("minutes", &R::minutes),
                      field("traces", &R::traces));
};

template <>
struct Describe<timeline_records::Day> {
  using R = timeline_records::Day;
  static constexpr std::string_view name = "Day";
  // Listed in the order of the struct's members. Reordering matters to output in declaration
  // order, but not to the route that sorts its keys.
  static constexpr auto fields = std::make_tuple(
      field("date", &R::date), field("weekday", &R::weekday), field("photos", &R::photos),
      field("videos", &R::videos), field("voice_memos", &R::voice_memos),
      field("work_log", &R::work_log), field("breadcrumbs", &R::breadcrumbs),
      field("places", &R::places), field("first", &R::first), field("last", &R::last),
      field("hours", &R::hours), field("gaps", &R::gaps));
};

template <>
struct Describe<timeline_records::MonthTimeline> {
  using R = timeline_records::MonthTimeline;
  static constexpr std::string_view name = "MonthTimeline";
  static constexpr auto fields = std::make_tuple(
      field("month", &R::month), field("days", &R::days), field("empty_days", &R::empty_days),
      field("sources_this_month", &R::sources_this_month),
      field("not_connected", &R::not_connected));
};

}  // namespace qm::codec
