#pragma once
// The agent's waiting lists: notes queued for a dreamer round
// ("queued-notes.json") and rounds held back instead of started
// ("held-rounds.json").

#include <cstdint>
#include <optional>
#include <string>

#include "codec/describe.hpp"

namespace qm {

/// A note waiting for a dreamer round ("queued-notes.json").
struct QueuedNote {
  std::string id;
  std::string cadence;
  std::optional<std::string> period;
  std::optional<std::string> map;
  std::optional<std::string> books;
  std::string note;
  std::optional<std::string> after;
  std::string from;
  std::string queued_at;
  std::uint32_t attempts = 0;
  std::optional<std::string> last_error;
  std::int64_t next_try = 0;
  friend bool operator==(const QueuedNote&, const QueuedNote&) = default;
};

/// An agent round held back instead of started ("held-rounds.json"), for
/// instance a monthly round whose photos still wait for captions.
struct HeldRound {
  std::string cadence;
  std::optional<std::string> period;
  std::optional<std::string> map;
  /// "captions", "signed_out" or "did_not_start".
  std::string reason;
  std::string line;
  /// Local time of the hold, RFC 3339 with a numeric offset.
  std::string since;
  std::uint32_t attempts = 0;
  /// Unix seconds when the round is next looked at.
  std::int64_t next_try = 0;
  /// Photos still without a caption and photos in all (captions holds only).
  std::optional<std::uint32_t> left;
  std::optional<std::uint32_t> total;
  /// Unix seconds when `left` last went down.
  std::optional<std::int64_t> moved_at;
  friend bool operator==(const HeldRound&, const HeldRound&) = default;
};

}  // namespace qm

namespace qm::codec {

template <>
struct Describe<QueuedNote> {
  static constexpr std::string_view name = "QueuedNote";
  static constexpr auto fields = std::make_tuple(
      field("id", &QueuedNote::id), field("cadence", &QueuedNote::cadence),
      field("period", &QueuedNote::period), field("map", &QueuedNote::map),
      field("books", &QueuedNote::books), field("note", &QueuedNote::note),
      field("after", &QueuedNote::after), field("from", &QueuedNote::from).default_value(),
      field("queued_at", &QueuedNote::queued_at),
      field("attempts", &QueuedNote::attempts).default_value(),
      field("last_error", &QueuedNote::last_error),
      field("next_try", &QueuedNote::next_try).default_value());
};

template <>
struct Describe<HeldRound> {
  static constexpr std::string_view name = "HeldRound";
  static constexpr auto fields = std::make_tuple(
      field("cadence", &HeldRound::cadence), field("period", &HeldRound::period),
      field("map", &HeldRound::map), field("reason", &HeldRound::reason),
      field("line", &HeldRound::line), field("since", &HeldRound::since),
      field("attempts", &HeldRound::attempts), field("next_try", &HeldRound::next_try),
      field("left", &HeldRound::left).skip_if_none(),
      field("total", &HeldRound::total).skip_if_none(),
      field("moved_at", &HeldRound::moved_at).skip_if_none());
};

}  // namespace qm::codec
