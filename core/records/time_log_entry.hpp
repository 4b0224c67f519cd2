/*
 * Pairs a struct with the codec description that ties its members to named keys.
 */
#pragma once
// One entry of a parsed time log, as the timeline reads it.

#include <optional>
#include <string>

#include "codec/describe.hpp"

namespace qm {

// Each member is optional, so a missing value stays distinct from an empty string or 0 hours.
struct TimeLogEntry {
  std::optional<std::string> gmt_timestamp;
  std::optional<std::string> category;
  std::optional<std::string> comment;
  std::optional<double> hours;
  std::optional<std::string> client;
  std::optional<std::string> project;
  std::optional<std::string> date;
  friend bool operator==(const TimeLogEntry&, const TimeLogEntry&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<TimeLogEntry> {
  static constexpr std::string_view name = "TimeLogEntry";
  // The first key is gmtTimestamp, not the member's own spelling; the other six match. A new
  // member needs an entry here too.
  static constexpr auto fields = std::make_tuple(
      field("gmtTimestamp", &TimeLogEntry::gmt_timestamp),
      field("category", &TimeLogEntry::category), field("comment", &TimeLogEntry::comment),
      field("hours", &TimeLogEntry::hours), field("client", &TimeLogEntry::client),
      field("project", &TimeLogEntry::project), field("date", &TimeLogEntry::date));
};

}  // namespace qm::codec
