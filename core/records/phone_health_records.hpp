/*
 * Models a posted body as a list of days, where one day type carries the keys of both layouts and
 * `v` tells which layout was meant. Workouts belong to layout 1, while `sums`, `levels` and
 * `spans` belong to layout 2. The Describe specializations give nearly every key a default, so a
 * day in one layout can be read without the keys of the other. Nothing here checks `v` or the time
 * texts; the records only hold what was read.
 */
#pragma once
// Whole days of the phone's health data, the body of POST
// /breadcrumbs/apple-health/days. A day comes in layout 1 (totals and
// workouts) or layout 2 (series and spans), chosen by its `v`; the reader
// takes every key of both. Read only.

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::phone_health_records {

struct PhoneHealthWorkout {
  std::string type;
  /// RFC 3339 with offsets.
  std::string start;
  std::string end;
  // None means the workout gave no distance, which stays distinct from a distance of 0.
  std::optional<std::int64_t> distance_m;
  std::optional<std::int64_t> kcal;
  friend bool operator==(const PhoneHealthWorkout&, const PhoneHealthWorkout&) = default;
};

/// One timed event of a layout-2 day.
struct Span {
  std::string kind;
  std::string start;
  /// Empty: the span has no duration.
  std::string end;
  // Optional here though required in PhoneHealthWorkout, because a span is told apart by `kind`
  // and need not have a type.
  std::optional<std::string> type;
  std::optional<std::int64_t> distance_m;
  std::optional<std::int64_t> kcal;
  // The array type fixes the length at two numbers. The start and end of a route are separate
  // optionals, so one can be present without the other.
  std::optional<std::array<double, 2>> route_start;
  std::optional<std::array<double, 2>> route_end;
  std::optional<double> valence;
  std::vector<std::string> labels;
  std::vector<std::string> about;
  std::optional<bool> daily;
  std::optional<double> value;
  // Doubles are compared exactly, without a tolerance, so two spans are equal only if their
  // coordinates and values match to the last digit.
  friend bool operator==(const Span&, const Span&) = default;
};

struct PhoneHealthDay {
  /// Layout: 1 or 2; the import refuses others.
  std::uint32_t v = 1;
  /// "%Y-%m-%d".
  std::string date;
  /// "+HHMM" or "-HHMM".
  std::string tz;
  // From here on the totals are optional, so a day without a figure is not mistaken for a day with
  // a figure of 0.
  std::optional<std::int64_t> steps;
  std::optional<std::int64_t> distance_m;
  std::optional<std::int64_t> active_kcal;
  std::optional<std::int64_t> sleep_minutes;
  std::optional<std::string> sleep_start;
  std::optional<std::string> sleep_end;
  std::optional<std::int64_t> resting_hr;
  std::vector<PhoneHealthWorkout> workouts;
  /// Per metric, series of pairs and of triples.
  std::map<std::string, std::vector<std::array<double, 2>>> sums;
  // A point here has three numbers against two in `sums`. The length is part of the type, so a
  // series cannot be moved from one map to the other unchanged.
  std::map<std::string, std::vector<std::array<double, 3>>> levels;
  std::vector<Span> spans;
  friend bool operator==(const PhoneHealthDay&, const PhoneHealthDay&) = default;
};

struct PhoneHealthBody {
  std::vector<PhoneHealthDay> days;
  friend bool operator==(const PhoneHealthBody&, const PhoneHealthBody&) = default;
};

}  // namespace qm::phone_health_records

namespace qm::codec {

template <>
struct Describe<phone_health_records::PhoneHealthWorkout> {
  using R = phone_health_records::PhoneHealthWorkout;
  static constexpr std::string_view name = "PhoneHealthWorkout";
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("start", &R::start), field("end", &R::end),
      field("distance_m", &R::distance_m).default_value(), field("kcal", &R::kcal).default_value());
};

template <>
struct Describe<phone_health_records::Span> {
  using R = phone_health_records::Span;
  static constexpr std::string_view name = "Span";
  // Only `kind` and `start` have no default. A span without `end` gets the empty text, which is
  // how a span without duration is expressed.
  static constexpr auto fields = std::make_tuple(
      field("kind", &R::kind), field("start", &R::start), field("end", &R::end).default_value(),
      field("type", &R::type).default_value(), field("distance_m", &R::distance_m).default_value(),
      field("kcal", &R::kcal).default_value(),
      field("route_start", &R::route_start).default_value(),
      field("route_end", &R::route_end).default_value(),
      field("valence", &R::valence).default_value(), field("labels", &R::labels).default_value(),
      field("about", &R::about).default_value(), field("daily", &R::daily).default_value(),
      field("value", &R::value).default_value());
};

template <>
struct Describe<phone_health_records::PhoneHealthDay> {
  using R = phone_health_records::PhoneHealthDay;
  static constexpr std::string_view name = "PhoneHealthDay";
  // The lambda repeats the 1 of the member's initializer, so change both together. With only
  // `date`, `tz` and `steps` given, a day is read as layout 1 with its lists and maps empty.
  static constexpr auto fields = std::make_tuple(
      field("v", &R::v).default_with([] { return std::uint32_t{1}; }), field("date", &R::date),
      field("tz", &R::tz), field("steps", &R::steps).default_value(),
      field("distance_m", &R::distance_m).default_value(),
      field("active_kcal", &R::active_kcal).default_value(),
      field("sleep_minutes", &R::sleep_minutes).default_value(),
      field("sleep_start", &R::sleep_start).default_value(),
      field("sleep_end", &R::sleep_end).default_value(),
      field("resting_hr", &R::resting_hr).default_value(),
      field("workouts", &R::workouts).default_value(), field("sums", &R::sums).default_value(),
      field("levels", &R::levels).default_value(), field("spans", &R::spans).default_value());
};

template <>
struct Describe<phone_health_records::PhoneHealthBody> {
  using R = phone_health_records::PhoneHealthBody;
  static constexpr std::string_view name = "PhoneHealthBody";
  // `days` has no default, unlike the lists inside a day.
  static constexpr auto fields = std::make_tuple(field("days", &R::days));
};

}  // namespace qm::codec
