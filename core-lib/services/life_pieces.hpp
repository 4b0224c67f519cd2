#pragma once
// Small operations the life-pieces views share: the display label of a
// period, a piece note's known sections, the excerpt of an entry, the people
// of a front-matter list, and the summary of one piece as the views list it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "codec/describe.hpp"
#include "services/life_periods.hpp"

namespace qm::codec::yaml {
struct Node;
}

namespace qm::life_pieces {

/// A piece note's body cut at its known section headings.
struct MonthSection {
  std::string heading;
  std::string text;
};
struct MonthSections {
  std::string text;  // the entry text: what stands before the known sections, or the draft
  std::vector<MonthSection> sections;
};

/// One person a piece's front matter names.
struct PiecePerson {
  std::string name;
  std::optional<std::string> slug;
  std::optional<std::string> role;
  bool child = false;
};

/// One piece as the life-pieces code hands it over: the period and its note.
struct LifePieceNote {
  std::string slug;
  life_periods::PeriodSpan kind = life_periods::PeriodSpan::Month;
  life_periods::CivilDate start;
  life_periods::CivilDate end;
  std::string front_matter;  // the YAML text between the fences
  std::string body;
  std::optional<std::string> title;
  std::optional<std::filesystem::path> note_path;
};

/// Items of the archive within a piece's dates (photos include videos).
struct PieceCounts {
  std::uint64_t photos = 0;
  std::uint64_t memos = 0;
};

/// What the life-pieces views show of one piece.
struct PieceSummary {
  std::string slug;
  life_periods::PeriodSpan kind = life_periods::PeriodSpan::Month;
  std::string label;
  std::optional<std::string> title;
  std::string start;
  std::string end;
  std::string status;
  std::optional<std::string> written_at;
  std::vector<std::string> photos;
  std::vector<PiecePerson> people;
  std::optional<std::string> excerpt;
  PieceCounts counts;
  std::optional<std::string> path;
  std::optional<std::string> rel;
};

/// "Your life", "March 2024", "Week 9, 2024", "28 February – 3 March 2019", …
std::string period_label(const life_periods::LifePeriod& period);

/// Splits a piece note's body into its entry text and known sections
/// ("Draft" replaces the entry text; a leading "# " title line is dropped).
MonthSections split_month_sections(std::string_view body);

/// The first paragraph with text (headings and images passed over), "*"
/// removed, cut to 240 characters; none when no paragraph has text.
std::optional<std::string> excerpt(std::string_view text);

/// A person from one item of a front-matter people list: a non-blank text,
/// or a mapping with a `name` text; none for anything else.
std::optional<PiecePerson> person_entry(const codec::yaml::Node& item);

/// "edited", "drafted", "outline" or "archive", from the front matter's YAML.
std::string piece_status(std::string_view front_matter);

/// The summary of one piece. Never fails: what cannot be read is left empty
/// or null.
PieceSummary piece_summary(const LifePieceNote& piece, PieceCounts counts);

}  // namespace qm::life_pieces

namespace qm::codec {

template <>
struct Describe<life_pieces::PiecePerson> {
  using T = life_pieces::PiecePerson;
  static constexpr std::string_view name = "PiecePerson";
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("slug", &T::slug), field("role", &T::role),
                      field("child", &T::child).default_value());
};

template <>
struct Describe<life_pieces::PieceCounts> {
  using T = life_pieces::PieceCounts;
  static constexpr std::string_view name = "PieceCounts";
  static constexpr auto fields =
      std::make_tuple(field("photos", &T::photos), field("memos", &T::memos));
};

template <>
struct Describe<life_pieces::PieceSummary> {
  using T = life_pieces::PieceSummary;
  static constexpr std::string_view name = "PieceSummary";
  static constexpr auto fields = std::make_tuple(
      field("slug", &T::slug), field("kind", &T::kind), field("label", &T::label),
      field("title", &T::title), field("start", &T::start), field("end", &T::end),
      field("status", &T::status), field("written_at", &T::written_at), field("photos", &T::photos),
      field("people", &T::people), field("excerpt", &T::excerpt), field("counts", &T::counts),
      field("path", &T::path), field("rel", &T::rel));
};

}  // namespace qm::codec
