/*
 * Reads the life folder back as eras, events and single pieces. Eras come from cutting one file at
 * its headings, events from walking a folder, and every other period from one file whose path
 * follows from its span. resolve_period takes the first two as ready lists and reads the disk
 * itself for the rest, so a caller runs read_eras and list_event_pieces beforehand. Files that
 * can't be read are passed over and no error is reported.
 */
#include "services/life/life_folders.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "services/life/life_months.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::life_folders {
namespace fs = std::filesystem;
using life_periods::CivilDate;
using life_periods::LifePeriod;
using life_periods::PeriodSpan;

namespace {

std::optional<std::string> read_text(const fs::path& path) {
  auto text = file_text::read_all(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The lines are views into the note body that read_eras holds, so a chapter must be closed before
// that note goes out of scope. The title is a copy of its own.
struct OpenChapter {
  std::string title;
  std::vector<std::string_view> lines;
};

// A chapter kept when its span line names a year; it takes the next number.
void close_chapter(std::optional<OpenChapter>& open, std::vector<LifeEra>& eras, CivilDate today) {
  // read_eras calls this at each heading, so there is often no chapter open, as before the first
  // one.
  if (!open) return;
  // Just the first line that isn't blank is tried as the span line. When it names no year the
  // chapter is dropped, even if a later line names one.
  const auto span_line = std::find_if(open->lines.begin(), open->lines.end(), [](std::string_view l) {
    return !unicode::trim_white_space(l).empty();
  });
  if (span_line != open->lines.end()) {
    if (auto years = life_periods::year_span(*span_line, today.year)) {
      std::string text;
      for (auto line = span_line + 1; line != open->lines.end(); ++line) {
        // A line break goes before each line but the first after the span line, which keeps blank
        // lines between paragraphs. The trim below removes the outer ones.
        if (!text.empty() || line != span_line + 1) text += '\n';
        text.append(*line);
      }
      // Numbers count the kept chapters in file order: dated, undated, dated gives 1 and 2. A
      // dated chapter put in before others therefore shifts the keys of those after it.
      const auto number = static_cast<unsigned>(eras.size() + 1);
      // The last year is raised to the first when it lies before it, so 1990 with 1985 becomes 1
      // January to 31 December 1990 and not a span that runs backwards.
      eras.push_back({life_periods::era_period(number, {years->first, 1, 1},
                                               {std::max(years->first, years->second), 12, 31}),
                      open->title, std::string(unicode::trim_white_space(text))});
    }
  }
  open.reset();
}

}  // namespace

std::vector<LifeEra> read_eras(const fs::path& notes_dir, CivilDate today) {
  const auto text = read_text(notes_dir / "life" / "eras.md");
  if (!text) return {};
  const auto note = life_months::parse_note(*text);
  std::vector<LifeEra> eras;
  std::optional<OpenChapter> open;
  std::string_view body = note.body;
  while (!body.empty()) {
    const auto lf = body.find('\n');
    std::string_view line = body.substr(0, lf);
    body = lf == std::string_view::npos ? std::string_view() : body.substr(lf + 1);
    // Files with CRLF line ends would otherwise keep the carriage return in titles and text.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("## ")) {
      close_chapter(open, eras, today);
      open = OpenChapter{std::string(unicode::trim_white_space(line.substr(3))), {}};
    } else if (line.starts_with("# ") || (line.size() >= 4 && line.starts_with("**20"))) {
      // These lines end a chapter without opening another, so what follows them is ignored up to
      // the next "## ".
      close_chapter(open, eras, today);
    } else if (open) {
      open->lines.push_back(line);
    }
  }
  // The last chapter has no heading after it to close it.
  close_chapter(open, eras, today);
  // Reversed after numbering, so three chapters come out as 3, 2, 1 with the oldest still number
  // 1.
  std::reverse(eras.begin(), eras.end());
  return eras;
}

std::vector<EventNote> list_event_pieces(const fs::path& notes_dir) {
  std::vector<EventNote> events;
  // A missing events folder sets this and the loop doesn't start. An error during the walk ends it
  // with the events found so far.
  std::error_code ec;
  fs::recursive_directory_iterator walk(notes_dir / "life" / "events",
                                        fs::directory_options::skip_permission_denied, ec);
  for (; !ec && walk != fs::recursive_directory_iterator(); walk.increment(ec)) {
    // Kept apart from the walk's own code, so a file whose type can't be read is skipped without
    // ending the walk.
    std::error_code type_ec;
    if (!walk->is_regular_file(type_ec) || walk->path().extension() != ".md") continue;
    const auto text = read_text(walk->path());
    if (!text) continue;
    auto note = life_months::parse_note(*text);
    const auto start = frontmatter::yaml_string_field(note.mapping, "start");
    if (!start) continue;
    // A note without an end covers its start day alone: the key text becomes "<start>..<start>".
    const auto end = frontmatter::yaml_string_field(note.mapping, "end").value_or(*start);
    auto period = life_periods::parse_period(*start + ".." + end);
    if (!period) continue;
    // The yaml and body are moved out, but the title is still read from the mapping, which must
    // stay unmoved here.
    events.push_back({std::move(*period), walk->path(), std::move(note.yaml), std::move(note.body),
                      frontmatter::yaml_string_field(note.mapping, "title")});
  }
  // Stable, so events that begin on one day keep the order of the walk.
  std::stable_sort(events.begin(), events.end(), [](const EventNote& a, const EventNote& b) {
    return a.period.first > b.period.first;
  });
  return events;
}

// Works out the path alone and doesn't look whether the file exists; resolve_period finds that out
// by reading it.
std::optional<fs::path> life_span_path(const fs::path& notes_dir, const LifePeriod& period) {
  const fs::path life = notes_dir / "life";
  const CivilDate first = period.first;
  switch (period.span) {
    case PeriodSpan::Life:
    case PeriodSpan::Era:
      return std::nullopt;
    case PeriodSpan::Decade:
      return life / "decades" / (period.name + ".md");
    case PeriodSpan::Year:
      return life / "years" / fmt::format("{:04}.md", first.year);
    case PeriodSpan::Rolling:
    case PeriodSpan::Quarter:
      return life / "periods" / (period.name + ".md");
    case PeriodSpan::Month:
      return life / "months" / fmt::format("{:04}", first.year) / fmt::format("{:02}.md", first.month);
    case PeriodSpan::Week: {
      // The folder takes the ISO week's own year, not that of the first day: the week from Monday
      // 30 December 2024 is weeks/2025/W01.md.
      const auto week = life_periods::iso_week(first);
      return life / "weeks" / fmt::format("{:04}", week.year) / fmt::format("W{:02}.md", week.week);
    }
    case PeriodSpan::Day:
      return life / "days" / fmt::format("{:04}", first.year) / fmt::format("{:02}", first.month) /
             fmt::format("{:02}.md", first.day);
    case PeriodSpan::Span:
      // Filed under the year of the first day, also when the span ends in a later year.
      return life / "events" / fmt::format("{:04}", first.year) /
             (life_periods::format_date(first) + "-" + life_periods::format_date(period.last) + ".md");
  }
  return std::nullopt;
}

std::optional<life_pieces::LifePieceNote> resolve_period(const fs::path& notes_dir, std::string_view key,
                                                         const std::vector<EventNote>& events,
                                                         const std::vector<LifeEra>& eras) {
  // A key with this prefix is settled here by name and isn't tried as a date.
  if (key.size() >= 4 && key.starts_with("era-")) {
    const auto era = std::find_if(eras.begin(), eras.end(),
                                  [&](const LifeEra& e) { return e.period.name == key; });
    if (era == eras.end()) return std::nullopt;
    return life_pieces::LifePieceNote{era->period.name, PeriodSpan::Era, era->period.first,
                                      era->period.last,  "",              era->text,
                                      era->title,        notes_dir / "life" / "eras.md"};
  }
  auto period = life_periods::parse_period(key);
  if (!period) return std::nullopt;
  // The first event with the same name and days wins. Without one, the code below tries the file
  // that life_span_path names for the range.
  if (period->span == PeriodSpan::Span) {
    for (const auto& event : events) {
      if (event.period.name != period->name || event.period.first != period->first ||
          event.period.last != period->last)
        continue;
      return life_pieces::LifePieceNote{period->name,       period->span, period->first,
                                        period->last,       event.front_matter, event.body,
                                        event.title,        event.path};
    }
  }
  // Answered as it is when there is no file to read, so a valid period gives a piece even without
  // a note.
  life_pieces::LifePieceNote piece{period->name, period->span, period->first, period->last,
                                   "",           "",           std::nullopt,  std::nullopt};
  const auto path = life_span_path(notes_dir, *period);
  const auto text = path ? read_text(*path) : std::nullopt;
  if (!text) return piece;
  auto note = life_months::parse_note(*text);
  piece.front_matter = std::move(note.yaml);
  piece.body = std::move(note.body);
  piece.title = frontmatter::yaml_string_field(note.mapping, "entry_title");
  // Set only once the file has been read, so an empty path tells the caller that there is no note
  // behind the piece.
  piece.note_path = *path;
  return piece;
}

}  // namespace qm::life_folders
