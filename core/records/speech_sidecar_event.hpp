/*
 * Models one event of a streamed answer as a std::variant of four plain structs, and tells the
 * codec how each maps to JSON. DescribeVariant ties the "type" key to a struct, and that struct's
 * own Describe names the remaining keys. A default-constructed event is a progress of 0, because
 * that struct is the variant's first alternative.
 */
#pragma once
// The events of the speech sidecar's streamed answer, tagged by "type". The
// variant's name in reading errors is the sidecar program's own, "VocariEvent".

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "codec/describe.hpp"

namespace qm {

struct SpeechSidecarProgress {
  std::int32_t progress = 0;
  friend bool operator==(const SpeechSidecarProgress&, const SpeechSidecarProgress&) = default;
};
struct SpeechSidecarSegment {
  // Defaulted equality compares the doubles exactly, so a NaN in either time makes a segment
  // unequal even to itself.
  double start = 0;
  double end = 0;
  std::string text;
  // Empty and 0 are different values here, so test has_value() rather than the number.
  std::optional<std::int32_t> speaker;
  friend bool operator==(const SpeechSidecarSegment&, const SpeechSidecarSegment&) = default;
};
struct SpeechSidecarResult {
  std::string text;
  friend bool operator==(const SpeechSidecarResult&, const SpeechSidecarResult&) = default;
};
struct SpeechSidecarError {
  std::string message;
  friend bool operator==(const SpeechSidecarError&, const SpeechSidecarError&) = default;
};
using SpeechSidecarEvent = std::variant<SpeechSidecarProgress, SpeechSidecarSegment,
                                        SpeechSidecarResult, SpeechSidecarError>;

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<SpeechSidecarProgress> {
  static constexpr std::string_view name = "Progress";
  static constexpr auto fields =
      std::make_tuple(field("progress", &SpeechSidecarProgress::progress));
};
template <>
struct Describe<SpeechSidecarSegment> {
  static constexpr std::string_view name = "Segment";
  static constexpr auto fields = std::make_tuple(
      field("start", &SpeechSidecarSegment::start), field("end", &SpeechSidecarSegment::end),
      field("text", &SpeechSidecarSegment::text), field("speaker", &SpeechSidecarSegment::speaker));
};
template <>
struct Describe<SpeechSidecarResult> {
  static constexpr std::string_view name = "Result";
  static constexpr auto fields = std::make_tuple(field("text", &SpeechSidecarResult::text));
};
template <>
struct Describe<SpeechSidecarError> {
  static constexpr std::string_view name = "Error";
  static constexpr auto fields = std::make_tuple(field("message", &SpeechSidecarError::message));
};
// Each row pairs a tag value with a name: {"type":"result","text":"hi"} stands for a
// SpeechSidecarResult holding "hi". The second string repeats the name in the struct's Describe,
// so change both together. A new event needs a row here as well as a place in the variant.
template <>
struct DescribeVariant<SpeechSidecarEvent> {
  static constexpr std::string_view name = "VocariEvent";
  static constexpr std::string_view tag = "type";
  static constexpr auto alternatives =
      std::make_tuple(alternative<SpeechSidecarProgress>("progress", "Progress"),
                      alternative<SpeechSidecarSegment>("segment", "Segment"),
                      alternative<SpeechSidecarResult>("result", "Result"),
                      alternative<SpeechSidecarError>("error", "Error"));
};

}  // namespace qm::codec
