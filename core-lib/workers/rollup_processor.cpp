/*
 * Builds the Markdown bodies of week, month and year notes from the notes one level below: a week
 * looks at its days, a month at weeks and a year at its months. Every child passes through the
 * same check, and one that is missing, unreadable or not marked done is left out without an error,
 * so children have to be finished before their parent is built. Only the week reads figures out of
 * its children's text, taken from the numbers in their headings; the month and the year just list
 * and count. When no child qualifies, the body is the header with a short notice.
 */
#include "workers/rollup_processor.hpp"

#include <charconv>
#include <chrono>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "decisions/life_periods.hpp"
#include "services/life/rollup_frontmatter.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::rollup_processor {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {


using life_periods::month_name;
std::string short_date(year_month_day d) {
  return fmt::format("{} {}", month_name(static_cast<unsigned>(d.month())).substr(0, 3),
                     static_cast<unsigned>(d.day()));
}

/// The child note's text when it exists, reads and is finished.
std::optional<std::string> finished_child(const fs::path& note) {
  std::error_code ec;
  if (!fs::exists(note, ec)) return std::nullopt;
  auto text = file_text::read_all(note);
  // The encoding is checked before the text is split and parsed, and anything that fails on the
  // way to the status gives the same empty result as a missing note.
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto parts = frontmatter::split(*text);
  if (!parts) return std::nullopt;
  auto fm = rollup_frontmatter::parse(parts->yaml);
  if (!fm || fm->rollup_status != "done") return std::nullopt;
  return *text;
}

std::string link_text(const fs::path& note, const fs::path& notes_dir) {
  const fs::path relative = note.lexically_relative(notes_dir);
  // A note outside the notes folder is linked by its full path.
  if (relative.empty() || *relative.begin() == "..") return note.string();
  return relative.string();
}

life_periods::IsoWeek iso_week_of(year_month_day d) {
  return life_periods::iso_week(
      {static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())});
}

}  // namespace

// Adds up the numbers in parentheses on lines that start with "###": "### Voice Memos (2)" and
// "### Photos (3)" give 5. An hour heading such as "### 09:00 - 09:59" has no parentheses and adds
// nothing.
std::uint64_t count_day_captures(std::string_view note) {
  std::uint64_t total = 0;
  // The last line needs no line feed: its end becomes the text's size, start moves one past that
  // and the loop stops.
  for (std::size_t start = 0; start <= note.size();) {
    std::size_t end = note.find('\n', start);
    if (end == std::string_view::npos) end = note.size();
    std::string_view line = note.substr(start, end - start);
    start = end + 1;
    if (!line.starts_with("###")) continue;
    auto open = line.find('('), close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close <= open) continue;
    std::string_view inside = line.substr(open + 1, close - open - 1);
    if (inside.starts_with('+')) inside.remove_prefix(1);
    std::uint64_t n = 0;
    auto [at, ec] = std::from_chars(inside.data(), inside.data() + inside.size(), n);
    // Counts only when the parentheses hold nothing but a number, so "()", "(3 new)" and a number
    // too large for 64 bits are skipped.
    if (!inside.empty() && ec == std::errc() && at == inside.data() + inside.size()) total += n;
  }
  return total;
}

Result<std::string> week_body(const fs::path& notes_dir, std::int32_t iso_year, std::uint32_t iso_week) {
  // Week 0 must be refused before the unsigned subtraction below, which would wrap. The limits
  // keep the year within what std::chrono::year can represent.
  if (iso_week == 0 || iso_year < -32000 || iso_year > 32000) return fail("Invalid ISO week");
  // 4 January always lies in ISO week 1, so that week's Monday anchors the others. For 2026 it is
  // 29 December 2025, and week 2 starts on 5 January.
  const sys_days jan4{year(iso_year) / January / 4};
  const sys_days monday = jan4 - days(weekday(jan4).iso_encoding() - 1) + weeks(iso_week - 1);
  // Converting back catches weeks the year does not have: 2025 has 52, so its week 53 would start
  // on 29 December 2025, which is week 1 of 2026.
  const auto check = iso_week_of(year_month_day(monday));
  if (check.year != iso_year || check.week != iso_week) return fail("Invalid ISO week");
  const sys_days sunday = monday + days(6);
  const std::string header = fmt::format("# Week {}, {} ({} - {})\n\n", iso_week, iso_year,
                                         short_date(year_month_day(monday)), short_date(year_month_day(sunday)));
  std::string lines;
  std::uint64_t total = 0, listed = 0;
  for (sys_days d = monday; d <= sunday; d += days(1)) {
    const year_month_day day(d);
    // The folder follows the day's own calendar year, so a week across New Year reads from two
    // year folders.
    const fs::path note = notes_dir / fmt::format("life/days/{}/{:02}/{:02}.md", static_cast<int>(day.year()),
                                                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    auto text = finished_child(note);
    if (!text) continue;
    const std::uint64_t count = count_day_captures(*text);
    lines += fmt::format("- [{}, {}]({}) - {} captures\n", life_periods::weekday_name(weekday(d).iso_encoding() - 1), short_date(day),
                         link_text(note, notes_dir), count);
    total += count;
    ++listed;
  }
  if (listed == 0) return header + "*No daily rollups available for this week.*\n";
  return fmt::format("{}## Daily Rollups\n{}\n## Stats\n- Total captures: {}\n- Days with captures: {}\n", header,
                     lines, total, listed);
}

Result<std::string> month_body(const fs::path& notes_dir, std::int32_t y, std::uint32_t m) {
  if (m < 1 || m > 12 || y < -32000 || y > 32000) return fail("Invalid date");
  const year_month_day first{year(y) / month(m) / 1};
  const sys_days last = sys_days(year_month_day_last(year(y) / month(m) / std::chrono::last));
  const std::string header = fmt::format("# {} {}\n\n", month_name(m), y);
  std::string lines;
  std::uint64_t listed = 0;
  std::set<std::pair<int, unsigned>> seen;
  // Looks at the 1st and every seventh day after it, taking the ISO week each of these dates falls
  // in.
  for (sys_days d = sys_days(first); d <= last; d += days(7)) {
    const auto week = iso_week_of(year_month_day(d));
    if (!seen.insert({week.year, week.week}).second) continue;
    // Uses the ISO year, which can differ from the month's year: 1 January 2027 belongs to week 53
    // of 2026, so January 2027 looks for "life/weeks/2026/W53.md".
    const fs::path note = notes_dir / fmt::format("life/weeks/{}/W{:02}.md", week.year, week.week);
    if (!finished_child(note)) continue;
    lines += fmt::format("- [Week {}]({}) \n", week.week, link_text(note, notes_dir));
    ++listed;
  }
  if (listed == 0) return header + "*No weekly rollups available for this month.*\n";
  return fmt::format("{}## Weekly Rollups\n{}\n## Stats\n- Weeks: {}\n", header, lines, listed);
}

// Unlike the week and month bodies, this one does not check its argument and has no failure
// result; a year without finished month notes gives the notice.
std::string year_body(const fs::path& notes_dir, std::int32_t y) {
  const std::string header = fmt::format("# {}\n\n", y);
  std::string lines;
  std::uint64_t listed = 0;
  for (unsigned m = 1; m <= 12; ++m) {
    const fs::path note = notes_dir / fmt::format("life/months/{}/{:02}.md", y, m);
    if (!finished_child(note)) continue;
    lines += fmt::format("- [{}]({}) \n", month_name(m), link_text(note, notes_dir));
    ++listed;
  }
  if (listed == 0) return header + "*No monthly rollups available for this year.*\n";
  return fmt::format("{}## Monthly Rollups\n{}\n## Stats\n- Months: {}\n", header, lines, listed);
}

}  // namespace qm::rollup_processor
