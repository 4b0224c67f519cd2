/*
 * Turns a period and its note into the record the views list. Data runs through piece_summary: the
 * front matter is parsed once for status, written-at time, photos and people, while the body
 * passes through split_month_sections and its entry text goes on to excerpt. That order matters,
 * because splitting keeps the known sections out of the excerpt and leaves the plain line feeds by
 * which excerpt finds paragraphs. Nothing is kept between calls, and front matter that cannot be
 * read leaves fields empty instead of raising an error.
 */
#include "services/life/life_pieces.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>

#include "base/unicode.hpp"
#include "codec/record_io.hpp"
#include "codec/yaml.hpp"
#include "utils/frontmatter.hpp"

namespace qm::life_pieces {
namespace {

using life_periods::CivilDate;
using life_periods::PeriodSpan;


// The headings whose text is kept apart from the entry; "Draft" replaces it.
constexpr std::string_view kDraftHeading = "Draft";
// Compared with the trimmed heading text, so case and spelling must match exactly. The count must
// equal the number of names: a spare slot would hold an empty name, and a "## " line without a
// title would then open a known section.
constexpr std::array<std::string_view, 7> kSectionHeadings = {"Outline",
                                                              "Day by day",
                                                              "Month by month",
                                                              "From the archive",
                                                              "Notes for the month",
                                                              "What I'd like to know",
                                                              "What the archive shows"};

// Both count code points. Up to 240 are shown whole; longer text is cut to 238 plus "…". The cut
// must not exceed the limit plus one, since excerpt uses the cut's byte length without checking
// that there is one.
constexpr std::size_t kExcerptMax = 240;
constexpr std::size_t kExcerptCut = 238;

std::string_view month_name(CivilDate d) {
  return life_periods::month_name(d.month);
}

// The views point into `text`, which must outlive them. Empty text gives one empty line, and a
// closing line feed gives an empty last line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (true) {
    const auto lf = text.find('\n', pos);
    auto line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    // A "\r" is dropped only before a line feed: "a\r\nb\r" gives "a" and "b\r".
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) return lines;
    pos = lf + 1;
  }
}

// Trims the ends of the joined text, not each line, so the blank lines between paragraphs survive
// for excerpt to split on.
std::string join_trimmed(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return std::string(unicode::trim_white_space(out));
}

bool is_blank(std::string_view s) {
  return unicode::trim_white_space(s).empty();
}

// The first `count` code points of UTF-8 text, or none when it has no more.
std::optional<std::size_t> byte_length_of_chars(std::string_view text, std::size_t count) {
  // Text of exactly `count` code points gives its full length; only shorter text gives none. To
  // learn whether text is over a limit, ask for the limit plus one.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count; ++n) {
    if (pos >= text.size()) return std::nullopt;
    const std::size_t len = unicode::utf8_sequence_length(text, pos);
    // A length of 0 still moves one byte on, or the position would stand still while code points
    // are counted.
    pos += len == 0 ? 1 : len;
  }
  return pos;
}

std::optional<codec::yaml::Node> read_front_matter(std::string_view front_matter) {
  auto node = codec::yaml::parse(front_matter);
  // A list or a bare scalar is treated like YAML that does not parse, because the callers look up
  // keys.
  if (!node || !node->is_mapping()) return std::nullopt;
  return std::move(*node);
}

// Takes the result of a find directly: a missing key arrives as null and counts as false.
bool is_true(const codec::yaml::Node* node) {
  return node && node->is_scalar() &&
         codec::yaml::resolve(*node) == codec::yaml::ScalarType::Bool &&
         codec::yaml::parse_bool(node->text).value_or(false);
}

// The first match wins: an edited entry stays "edited" even with an `entry` text or a `status`
// beside it. A `status` other than "drafted" or "outline" falls through to "archive".
std::string status_of(const codec::yaml::Node* mapping) {
  if (!mapping) return "archive";
  if (is_true(mapping->find("entry_edited"))) return "edited";
  if (frontmatter::yaml_string_field(*mapping, "entry")) return "drafted";
  const auto status = frontmatter::yaml_string_field(*mapping, "status");
  if (status == "drafted" || status == "outline") return *status;
  return "archive";
}

// The note's path from the nearest folder named "Notes" on, with "/".
std::optional<std::string> path_from_notes(const std::filesystem::path& note_path) {
  const std::vector<std::filesystem::path> parts(note_path.begin(), note_path.end());
  // Runs backwards so that the deepest "Notes" wins: "/a/Notes/b/Notes/2024/m.md" gives
  // "Notes/2024/m.md".
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (parts[i] != "Notes") continue;
    std::filesystem::path rel;
    for (std::size_t j = i; j < parts.size(); ++j)
      rel /= parts[j];
    std::string text = unicode::path_to_utf8_lossy(rel);
    for (char& c : text) {
      if (c == '\\') c = '/';
    }
    return text;
  }
  return std::nullopt;
}

}  // namespace

std::string period_label(const life_periods::LifePeriod& period) {
  const CivilDate first = period.first;
  const CivilDate last = period.last;
  switch (period.span) {
    case PeriodSpan::Life:
      return "Your life";
    case PeriodSpan::Era:
      return period.name;
    case PeriodSpan::Decade:
      return "The " + period.name;
    case PeriodSpan::Year:
      return fmt::format("{}", first.year);
    case PeriodSpan::Rolling:
      return fmt::format("12 months to {} {}", month_name(last), last.year);
    case PeriodSpan::Quarter:
      // Drops the first five characters of the name, so "2024-Q1" for 2024 reads "Q1 2024"; a
      // shorter name is used whole.
      return fmt::format("{} {}", period.name.size() > 5 ? period.name.substr(5) : period.name,
                         first.year);
    case PeriodSpan::Month:
      return fmt::format("{} {}", month_name(first), first.year);
    case PeriodSpan::Week:
      // The year is the ISO year, which can differ from the calendar year: the week from 30
      // December 2024 reads "Week 1, 2025".
      return fmt::format("Week {}, {}", life_periods::iso_week(first).week,
                         life_periods::iso_week(last).year);
    case PeriodSpan::Day:
      return fmt::format("{} {} {} {}", life_periods::weekday_name(life_periods::weekday(first)), first.day,
                         month_name(first), first.year);
    case PeriodSpan::Span:
      // The label shortens as far as the dates allow: one day, then "3–7 March 2019" within a
      // month, then both months. The last form names the year of the last day alone.
      if (first == last) return fmt::format("{} {} {}", first.day, month_name(first), first.year);
      if (first.year == last.year && first.month == last.month) {
        return fmt::format("{}–{} {} {}", first.day, last.day, month_name(last), last.year);
      }
      return fmt::format("{} {} – {} {} {}", first.day, month_name(first), last.day,
                         month_name(last), last.year);
  }
  return period.name;
}

// Walks the lines once, with `heading` saying where each line goes. An unknown heading ends a
// known section and sends its lines back to the entry text; once a draft exists, everything
// gathered in `remaining` is left out of the result.
MonthSections split_month_sections(std::string_view body) {
  enum class Heading { None, Draft, Known, Other };
  Heading heading = Heading::None;
  std::string other_heading;
  bool other_heading_shown = false;
  std::vector<std::string> remaining;
  std::optional<std::vector<std::string>> draft;
  std::vector<std::pair<std::string, std::vector<std::string>>> sections;

  for (const std::string_view line : split_lines(body)) {
    // Applies while nothing but blank lines has been gathered and no "## " heading has come; a
    // later "# " line is ordinary text.
    if (heading == Heading::None && line.starts_with("# ") &&
        std::all_of(remaining.begin(), remaining.end(),
                    [](const auto& l) { return is_blank(l); })) {
      continue;
    }
    if (line.size() > 2 && line.starts_with("## ")) {
      const std::string name(unicode::trim_white_space(line.substr(3)));
      if (name == kDraftHeading) {
        heading = Heading::Draft;
        // Starts an empty draft, so a second "Draft" heading discards the lines of the first.
        draft.emplace();
      } else if (std::find(kSectionHeadings.begin(), kSectionHeadings.end(), name) !=
                 kSectionHeadings.end()) {
        heading = Heading::Known;
        sections.emplace_back(name, std::vector<std::string>{});
      } else {
        heading = Heading::Other;
        other_heading = name;
        other_heading_shown = false;
      }
      continue;
    }
    switch (heading) {
      case Heading::None:
        remaining.emplace_back(line);
        break;
      case Heading::Draft:
        draft->emplace_back(line);
        break;
      case Heading::Known:
        sections.back().second.emplace_back(line);
        break;
      case Heading::Other:
        // The unknown heading is written back with the first line after it, even a blank one, so a
        // heading that ends the body without a line feed is dropped.
        if (!other_heading_shown) {
          remaining.push_back("## " + other_heading);
          other_heading_shown = true;
        }
        remaining.emplace_back(line);
        break;
    }
  }

  MonthSections out;
  // Tests whether a draft heading was seen, not whether it has text: an empty draft gives an empty
  // entry.
  out.text = join_trimmed(draft ? *draft : remaining);
  for (auto& [name, lines] : sections) {
    auto text = join_trimmed(lines);
    if (!text.empty()) out.sections.push_back({std::move(name), std::move(text)});
  }
  return out;
}

std::optional<std::string> excerpt(std::string_view text) {
  std::size_t pos = 0;
  while (pos <= text.size()) {
    const auto end = text.find("\n\n", pos);
    const auto paragraph =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    // One past the end stops the loop, while a position equal to the size still gets a pass over
    // an empty paragraph.
    pos = end == std::string_view::npos ? text.size() + 1 : end + 2;

    std::string joined;
    for (const auto line : split_lines(paragraph)) {
      const auto kept = unicode::trim_white_space(line);
      if (kept.empty() || kept.starts_with('#') || kept.starts_with("![")) continue;
      if (!joined.empty()) joined += ' ';
      joined.append(kept);
    }
    joined = std::string(unicode::trim_white_space(joined));
    if (joined.empty()) continue;

    // Asterisks go before measuring, so they do not count towards the limit.
    std::erase(joined, '*');
    if (!byte_length_of_chars(joined, kExcerptMax + 1)) return joined;
    std::string cut(unicode::trim_white_space(joined.substr(0, *byte_length_of_chars(joined, kExcerptCut))));
    return cut + "…";
  }
  return std::nullopt;
}

// A plain text item becomes a person with a name alone. A mapping needs `name`; its other keys are
// optional, and `child` is false unless it is a YAML true.
std::optional<PiecePerson> person_entry(const codec::yaml::Node& item) {
  if (item.is_scalar()) {
    const auto text = frontmatter::string_value(&item);
    if (!text || is_blank(*text)) return std::nullopt;
    return PiecePerson{.name = std::string(unicode::trim_white_space(*text)), .slug = {}, .role = {}, .child = false};
  }
  if (!item.is_mapping()) return std::nullopt;
  auto name = frontmatter::string_value(item.find("name"));
  if (!name) return std::nullopt;
  return PiecePerson{.name = std::move(*name),
                     .slug = frontmatter::string_value(item.find("slug")),
                     .role = frontmatter::string_value(item.find("role")),
                     .child = is_true(item.find("child"))};
}

std::string piece_status(std::string_view front_matter) {
  const auto mapping = read_front_matter(front_matter);
  return status_of(mapping ? &*mapping : nullptr);
}

PieceSummary piece_summary(const LifePieceNote& piece, PieceCounts counts) {
  const auto mapping = read_front_matter(piece.front_matter);
  // Points into `mapping`, which must stay alive until the last lookup below.
  const codec::yaml::Node* fm = mapping ? &*mapping : nullptr;

  PieceSummary out;
  out.slug = piece.slug;
  out.kind = std::string(codec::detail::enum_text(piece.kind));
  out.title = piece.title;
  out.start = life_periods::format_date(piece.start);
  out.end = life_periods::format_date(piece.end);
  out.counts = counts;
  // An era's status does not depend on its front matter, so it can differ from what piece_status
  // gives for the same text.
  if (piece.kind == PeriodSpan::Era) {
    out.status = "drafted";
    out.label = piece.title.value_or("");
  } else {
    out.status = status_of(fm);
    // The slug stands in as the period's name, which the decade and quarter labels are built from.
    out.label = period_label({piece.slug, piece.start, piece.end, piece.kind});
  }
  if (fm) {
    out.written_at = frontmatter::yaml_string_field(*fm, "entry_written_at");
    // The entry's own time wins; `written_at` is read only when that is missing.
    if (!out.written_at) out.written_at = frontmatter::yaml_string_field(*fm, "written_at");
    if (const auto* photos = fm->find("photos"); photos && photos->is_sequence()) {
      for (const auto& item : photos->items) {
        if (auto text = frontmatter::string_value(&item)) out.photos.push_back(std::move(*text));
      }
    }
    if (const auto* people = fm->find("people"); people && people->is_sequence()) {
      for (const auto& item : people->items) {
        if (auto person = person_entry(item)) out.people.push_back(std::move(*person));
      }
    }
  }
  if (out.status != "archive") out.excerpt = excerpt(split_month_sections(piece.body).text);
  if (piece.note_path) {
    out.path = unicode::path_to_utf8_lossy(*piece.note_path);
    out.rel = path_from_notes(*piece.note_path);
  }
  return out;
}

}  // namespace qm::life_pieces
