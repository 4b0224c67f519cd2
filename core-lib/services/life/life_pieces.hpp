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

#include "records/life_records.hpp"
#include "decisions/life_periods.hpp"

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

/// One person a piece's front matter names; the summary is the answer record
/// the life-pieces routes write.
using PiecePerson = life_records::PeriodPerson;
using PieceCounts = life_records::PieceCounts;
using PieceSummary = life_records::LifePiece;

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
