/*
 * Gives each event of the stream its own struct, joins the four in one variant, and lists for the
 * codec which JSON key belongs to which member. The text under "type" decides which alternative an
 * object stands for, and that alternative's own table names its other keys. A new event needs a
 * struct, a place in VocariEvent, a Describe table and an entry among the alternatives.
 */
#pragma once
// The events of the speech sidecar's streamed answer, tagged by "type".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "codec/describe.hpp"

namespace qm {

struct VocariProgress {
  std::int32_t progress = 0;
  friend bool operator==(const VocariProgress&, const VocariProgress&) = default;
};
struct VocariSegment {
  double start = 0;
  double end = 0;
  std::string text;
  // The table entry for this optional has neither skip_if_none nor default_value, unlike the
  // optional members of Wakeup, which are skipped when unset.
  std::optional<std::int32_t> speaker;
  // Compares the two times exactly, with no tolerance, and an unset speaker is not equal to
  // speaker 0.
  friend bool operator==(const VocariSegment&, const VocariSegment&) = default;
};
struct VocariResult {
  std::string text;
  friend bool operator==(const VocariResult&, const VocariResult&) = default;
};
struct VocariError {
  std::string message;
  friend bool operator==(const VocariError&, const VocariError&) = default;
};
using VocariEvent = std::variant<VocariProgress, VocariSegment, VocariResult, VocariError>;

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<VocariProgress> {
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields = std::make_tuple(field("progress", &VocariProgress::progress));
};
template <>
struct Describe<VocariSegment> {
  static constexpr std::string_view name = "Segment";
  static constexpr auto fields = std::make_tuple(
      field("start", &VocariSegment::start), field("end", &VocariSegment::end),
      field("text", &VocariSegment::text), field("speaker", &VocariSegment::speaker));
};
template <>
struct Describe<VocariResult> {
  static constexpr std::string_view name = "Result";
  static constexpr auto fields = std::make_tuple(field("text", &VocariResult::text));
};
template <>
struct Describe<VocariError> {
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::make_tuple(field("message", &VocariError::message));
};
template <>
struct DescribeVariant<VocariEvent> {
  static constexpr std::string_view name = "VocariEvent";
  static constexpr std::string_view tag = "type";
  // Ties a variant type to its text under "type": an object with "type": "segment" is a
  // VocariSegment and carries start, end, text and speaker. These lower-case texts must match what
  // the sidecar sends.
  static constexpr auto alternatives = std::make_tuple(
      alternative<VocariProgress>("progress", "Progress"),
      alternative<VocariSegment>("segment", "Segment"),
      alternative<VocariResult>("result", "Result"), alternative<VocariError>("error", "Error"));
};

}  // namespace qm::codec
