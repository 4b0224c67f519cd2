/*
 * Defines the plain records behind the areas listings and the help-list body, then one codec table
 * for each that names its JSON keys. WorkstreamSummary nests JobSummary, and HelpListSaveBody
 * nests EditLine, so a key changed in an inner table also changes the outer JSON. The keys equal
 * the member names, and the optionals of the listing records are not marked to be skipped when
 * unset, whereas the save body may leave out its keys.
 */
#pragma once
// A workstream of a life area as the areas listings show it, its queued
// jobs, the open question cards shown beside the workstreams, and the body
// that saves the help list the areas are made from.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/describe.hpp"

namespace qm::workstream_records {

struct JobSummary {
  std::string file;  // "queue/{name}"
  std::string title;
  std::string status;
  friend bool operator==(const JobSummary&, const JobSummary&) = default;
};

// One workstream with its job counts and its queue. The area, wake and last members are optional,
// so code that shows them must handle their absence.
struct WorkstreamSummary {
  std::string name;
  std::string title;
  std::string purpose;
  std::optional<std::string> area;
  std::string set;
  std::optional<std::string> wake;
  std::string folder;
  // The four counts are members of their own: nothing here derives them from queue, so the code
  // that fills the record sets both.
  std::uint32_t open = 0;
  std::uint32_t working = 0;
  std::uint32_t blocked = 0;
  std::uint32_t done = 0;
  std::vector<JobSummary> queue;
  std::optional<std::string> last;
  friend bool operator==(const WorkstreamSummary&, const WorkstreamSummary&) = default;
};

// An open question. Only slug, question, tap_only and suggested_actions hold a value on every
// card; the other members may be unset, and an unset one differs from an empty text when cards are
// compared.
struct WorkstreamCard {
  std::string slug;
  std::string question;
  std::optional<std::string> note;
  std::optional<std::string> kind;
  bool tap_only = false;
  std::optional<std::string> workstream;
  std::optional<std::string> area;
  std::optional<std::string> books;
  std::optional<std::string> list;
  std::optional<std::string> review;
  std::vector<std::string> suggested_actions;
  std::optional<std::string> asked_at;
  friend bool operator==(const WorkstreamCard&, const WorkstreamCard&) = default;
};

/// One line of a help list.
struct EditLine {
  // Neither member has default_value in its table, so a saved line has to bring both text and
  // ticked, even though the body around it may omit its own keys.
  std::string text;
  bool ticked = false;
  friend bool operator==(const EditLine&, const EditLine&) = default;
};

/// POST /tdw/help-list.
struct HelpListSaveBody {
  std::vector<EditLine> lines;
  // Unset when the body has no "words" key, which stays distinct from an empty text.
  std::optional<std::string> words;
  friend bool operator==(const HelpListSaveBody&, const HelpListSaveBody&) = default;
};

}  // namespace qm::workstream_records

namespace qm::codec {

template <>
struct Describe<workstream_records::JobSummary> {
  using R = workstream_records::JobSummary;
  static constexpr std::string_view name = "JobSummary";
  static constexpr auto fields =
      std::make_tuple(field("file", &R::file), field("title", &R::title), field("status", &R::status));
};

template <>
struct Describe<workstream_records::WorkstreamSummary> {
  using R = workstream_records::WorkstreamSummary;
  static constexpr std::string_view name = "WorkstreamSummary";
  // The table lists keys in the order of the struct's members. A member added to the struct stays
  // out of the JSON until it has an entry here.
  static constexpr auto fields = std::make_tuple(
      field("name", &R::name), field("title", &R::title), field("purpose", &R::purpose), field("area", &R::area),
      field("set", &R::set), field("wake", &R::wake), field("folder", &R::folder), field("open", &R::open),
      field("working", &R::working), field("blocked", &R::blocked), field("done", &R::done),
      field("queue", &R::queue), field("last", &R::last));
};

template <>
struct Describe<workstream_records::WorkstreamCard> {
  using R = workstream_records::WorkstreamCard;
  static constexpr std::string_view name = "WorkstreamCard";
  // No entry asks for an unset optional to be skipped, in contrast to the check results in
  // verify_records.hpp, which drop theirs.
  static constexpr auto fields = std::make_tuple(
      field("slug", &R::slug), field("question", &R::question), field("note", &R::note), field("kind", &R::kind),
      field("tap_only", &R::tap_only), field("workstream", &R::workstream), field("area", &R::area),
      field("books", &R::books), field("list", &R::list), field("review", &R::review),
      field("suggested_actions", &R::suggested_actions), field("asked_at", &R::asked_at));
};

template <>
struct Describe<workstream_records::EditLine> {
  using R = workstream_records::EditLine;
  static constexpr std::string_view name = "EditLine";
  static constexpr auto fields =
      std::make_tuple(field("text", &R::text), field("ticked", &R::ticked));
};

template <>
struct Describe<workstream_records::HelpListSaveBody> {
  using R = workstream_records::HelpListSaveBody;
  static constexpr std::string_view name = "HelpListSaveBody";
  // With both defaults, {} reads as no lines and no words, while {"lines": [{"text": "Bills",
  // "ticked": true}]} gives one ticked line and leaves words unset.
  static constexpr auto fields = std::make_tuple(field("lines", &R::lines).default_value(),
                                                 field("words", &R::words).default_value());
};

}  // namespace qm::codec
