/*
 * Holds the query and the answer of one route as plain value types, each paired with a Describe
 * specialization that gives the codec its JSON keys. An OnThisDay gathers YearOnThisDay entries in
 * `day` and MomentEntry entries in `minute`, and the lists in `slots` use the same moment type. A
 * member reaches the JSON through its entry in the matching `fields` tuple, so struct and tuple
 * have to change together.
 */
#pragma once
// Records of the on-this-day view: what the archive holds on one calendar
// day in earlier years, what was captured at about one time of day, and the
// whole archive by quarter hour.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"
#include "records/life_records.hpp"

namespace qm::on_this_day_records {

/// Query of GET /life/onthis.
struct OnThisQuery {
  std::optional<std::string> date;   // "MM-DD"
  std::optional<std::string> time;   // "HH:MM"
  std::optional<std::string> slots;  // "1" asks for the quarter-hour slots
  // Defaulted, so a member added later takes part in the comparison without further work.
  friend bool operator==(const OnThisQuery&, const OnThisQuery&) = default;
};

struct YearOnThisDay {
  std::int32_t year = 0;
  std::string slug;  // "YYYY-MM-DD"
  std::string label;
  // This type needs an operator== of its own, or the defaulted comparison below is deleted.
  life_records::PieceCounts counts;
  std::vector<std::string> photos;
  std::optional<std::string> month_title;
  friend bool operator==(const YearOnThisDay&, const YearOnThisDay&) = default;
};

struct MomentEntry {
  std::string when;  // "YYYY-MM-DD HH:MM", local
  std::string slug;  // "YYYY-MM-DD"
  std::string kind;  // "photo", "video" or "voice_memo"
  std::optional<std::string> uuid;
  std::optional<std::string> text;
  std::optional<std::string> place;
  std::optional<std::string> cloud;
  friend bool operator==(const MomentEntry&, const MomentEntry&) = default;
};

/// GET /life/onthis.
struct OnThisDay {
  std::string date;  // "MM-DD"
  std::string time;
  std::vector<YearOnThisDay> day;
  std::vector<MomentEntry> minute;
  std::map<std::string, std::string> clouds;
  // None and an empty map differ: none leaves the key out of the answer, while an empty map is
  // still written.
  std::optional<std::map<std::string, std::vector<MomentEntry>>> slots;
  friend bool operator==(const OnThisDay&, const OnThisDay&) = default;
};

}  // namespace qm::on_this_day_records

namespace qm::codec {

template <>
struct Describe<on_this_day_records::OnThisQuery> {
  using R = on_this_day_records::OnThisQuery;
  static constexpr std::string_view name = "OnThisQuery";
  static constexpr auto fields =
      std::make_tuple(field("date", &R::date), field("time", &R::time), field("slots", &R::slots));
};

template <>
struct Describe<on_this_day_records::YearOnThisDay> {
  using R = on_this_day_records::YearOnThisDay;
  static constexpr std::string_view name = "YearOnThisDay";
  // `month_title` is not marked skip_if_none, so a year without a title keeps the key, unlike
  // `slots` in OnThisDay.
  static constexpr auto fields = std::make_tuple(
      field("year", &R::year), field("slug", &R::slug), field("label", &R::label),
      field("counts", &R::counts), field("photos", &R::photos),
      field("month_title", &R::month_title));
};

template <>
struct Describe<on_this_day_records::MomentEntry> {
  using R = on_this_day_records::MomentEntry;
  static constexpr std::string_view name = "MomentEntry";
  // The optional fields carry no skip_if_none, so a moment keeps the same set of keys whether or
  // not it has a text, place or cloud.
  static constexpr auto fields = std::make_tuple(
      field("when", &R::when), field("slug", &R::slug), field("kind", &R::kind),
      field("uuid", &R::uuid), field("text", &R::text), field("place", &R::place),
      field("cloud", &R::cloud));
};

template <>
struct Describe<on_this_day_records::OnThisDay> {
  using R = on_this_day_records::OnThisDay;
  static constexpr std::string_view name = "OnThisDay";
  static constexpr auto fields = std::make_tuple(
      field("date", &R::date), field("time", &R::time), field("day", &R::day),
      field("minute", &R::minute), field("clouds", &R::clouds),
      field("slots", &R::slots).skip_if_none());
};

}  // namespace qm::codec
