/*
 * Holds the summary of one studio as plain values, together with the descriptions the codec layer
 * uses for them. A StudioSummary owns its listed briefs and its optional last reply, and each of
 * these three types has a Describe specialisation pairing a field name with a member pointer.
 * QueueNote is input only and has no description. A member added to a summary type must also be
 * added to its Describe tuple, or the description will not cover it.
 */
#pragma once
// One studio as an agent or a screen asks about it: its title and purpose
// from its charter, its queue of briefs by status, and its last reply.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "codec/describe.hpp"
#include "codec/record_io.hpp"

namespace qm::studio_summary {

struct BriefSummary {
  // Relative to the studio: "queue/" followed by the note's file name.
  std::string file;
  // The note's own title, or its file name when it has none.
  std::string title;
  // The status as the note writes it, or "open" when it gives none; it is not limited to the
  // counted words.
  std::string status;
  std::optional<std::string> map;
  std::optional<std::string> period;
  friend bool operator==(const BriefSummary&, const BriefSummary&) = default;
};

struct LastReply {
  std::string at;
  std::optional<std::string> card;
  std::string text;
  friend bool operator==(const LastReply&, const LastReply&) = default;
};

// The four counters start at zero because the builder only increments them.
struct StudioSummary {
  std::string name;
  std::string title;
  std::string purpose;
  std::string folder;
  std::uint64_t open = 0;
  std::uint64_t working = 0;
  std::uint64_t blocked = 0;
  std::uint64_t done = 0;
  // Briefs that are not done, in descending order of file name.
  std::vector<BriefSummary> queue;
  // None both when no reply text was given and when the text could not be read as a reply.
  std::optional<LastReply> last_reply;
  friend bool operator==(const StudioSummary&, const StudioSummary&) = default;
};

/// A note of the studio's queue folder: its file name and text.
struct QueueNote {
  // Serves as sort key, as part of the listed path and as the fallback title.
  std::string file_name;
  std::string text;
};

StudioSummary studio_summary(std::string_view name, std::string_view folder, std::string_view charter,
                             std::vector<QueueNote> queue, const std::optional<std::string>& last_reply);

}  // namespace qm::studio_summary

namespace qm::codec {

template <>
struct Describe<studio_summary::BriefSummary> {
  using R = studio_summary::BriefSummary;
  static constexpr std::string_view name = "BriefSummary";
  static constexpr auto fields = std::make_tuple(field("file", &R::file), field("title", &R::title),
                                                 field("status", &R::status), field("map", &R::map),
                                                 field("period", &R::period));
};

template <>
struct Describe<studio_summary::LastReply> {
  using R = studio_summary::LastReply;
  static constexpr std::string_view name = "LastReply";
  static constexpr auto fields = std::make_tuple(field("at", &R::at), field("card", &R::card), field("text", &R::text));
};

template <>
struct Describe<studio_summary::StudioSummary> {
  using R = studio_summary::StudioSummary;
  static constexpr std::string_view name = "StudioSummary";
  // The names are written out separately from the members, so renaming a member leaves its
  // described name unchanged.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("title", &R::title), field("purpose", &R::purpose), field("folder", &R::folder),
      field("open", &R::open), field("working", &R::working), field("blocked", &R::blocked), field("done", &R::done),
      field("queue", &R::queue), field("last_reply", &R::last_reply));
};

}  // namespace qm::codec
