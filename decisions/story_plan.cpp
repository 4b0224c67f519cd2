/*
 * Shapes the text of month and year stories and picks the month they open at. Note bodies lose
 * their title first, then the sections that are not wanted, and are trimmed at both ends. Month
 * arithmetic goes through parse_year_month and shift_month, and opening_month builds its bounds
 * with the latter. Those bounds are compared with the counts as text, which follows the calendar
 * only for zero-padded "YYYY-MM" months.
 */
#include "decisions/story_plan.hpp"
#include "decisions/life_periods.hpp"

#include <vector>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/unicode.hpp"

namespace qm::story_plan {
namespace {


std::optional<std::int32_t> read_int32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  // Ten digits fit a long long, so std::stoll cannot throw, and the next check cuts the range down
  // to 32 bits. A minus sign is refused here; parse_year_month deals with signs itself.
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const long long value = std::stoll(std::string(text));
  if (value > INT32_MAX) return std::nullopt;
  return static_cast<std::int32_t>(value);
}


// The lines without the title line: the first non-blank line, when it
// begins with "# ".
std::vector<std::string_view> lines_without_title(std::string_view body) {
  auto lines = ascii::split(body, '\n');
  for (auto it = lines.begin(); it != lines.end(); ++it) {
    if (unicode::trim_white_space(*it).empty()) continue;
    // Only the first non-blank line can be the title, so a later "# " line stays. Erasing
    // invalidates the iterator, which is why the loop must end right after.
    if (it->starts_with("# ")) lines.erase(it);
    break;
  }
  return lines;
}

std::string joined(const std::vector<std::string_view>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out.append(lines[i]);
  }
  return std::string(unicode::trim_white_space(out));
}

}  // namespace

std::string month_label(std::string_view period) {
  const auto dash = period.find('-');
  if (dash == std::string_view::npos) return std::string(period);
  const auto year = read_int32(period.substr(0, dash));
  const auto month = read_int32(period.substr(dash + 1));
  // A month needs no leading zero: "2024-3" becomes «March 2024», while "2024-13" and "2024-03-05"
  // come back as they are.
  if (!year || !month || *month < 1 || *month > 12) return std::string(period);
  return fmt::format("{} {}", life_periods::month_name(static_cast<std::uint32_t>(*month)), *year);
}

std::string month_text(std::string_view body) {
  auto lines = lines_without_title(body);
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (unicode::trim_white_space(lines[i]) == "## From the archive") {
      // The archive heading and what follows it are cut, up to the end of the note, even when
      // other headings come later.
      lines.resize(i);
      break;
    }
  return joined(lines);
}

std::string year_text(std::string_view body) {
  std::vector<std::string_view> kept;
  // Unlike in month_text, a skipped section ends at the next "## " heading. A "### " line does not
  // begin with "## ", so it shares the fate of the section it stands in.
  bool skipping = false;
  for (const auto line : lines_without_title(body)) {
    if (line.size() > 2 && line.starts_with("## ")) {
      const std::string_view heading = unicode::trim_white_space(line);
      skipping = heading == "## Month by month" || heading == "## From the archive";
      if (!skipping) kept.push_back(line);
      continue;
    }
    if (!skipping) kept.push_back(line);
  }
  return joined(kept);
}

std::optional<std::string> people_line(const nlohmann::json& people) {
  if (!people.is_array()) return std::nullopt;
  std::string out;
  for (const auto& person : people) {
    // Entries without a text name are passed over rather than failing the line, and a missing or
    // empty role leaves out the brackets.
    if (!person.is_object()) continue;
    const auto name = person.find("name");
    if (name == person.end() || !name->is_string()) continue;
    if (!out.empty()) out += ", ";
    out += name->get<std::string>();
    if (const auto role = person.find("role"); role != person.end() && role->is_string() &&
                                               !role->get_ref<const std::string&>().empty())
      out += fmt::format(" ({})", role->get<std::string>());
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> holds_line(std::uint64_t photos, std::uint64_t voice_memos, std::uint64_t others) {
  std::vector<std::string> parts;
  const auto add = [&](std::uint64_t count, std::string_view one, std::string_view many) {
    if (count == 1) parts.push_back(fmt::format("1 {}", one));
    else if (count > 1) parts.push_back(fmt::format("{} {}", count, many));
  };
  add(photos, "photo", "photos");
  add(voice_memos, "voice memo", "voice memos");
  add(others, "other item", "other items");
  if (parts.empty()) return std::nullopt;
  std::string out = parts.front();
  // The last part is joined with "and", the ones before it with commas; with two parts only the
  // "and" appears.
  for (std::size_t i = 1; i < parts.size(); ++i) out += (i + 1 == parts.size() ? " and " : ", ") + parts[i];
  return out;
}

std::optional<YearMonth> parse_year_month(std::string_view text) {
  const auto dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto signed_number = [](std::string_view part) -> std::optional<std::int32_t> {
    if (part.starts_with('-')) {
      const auto magnitude = read_int32(part.substr(1));
      // read_int32 accepts a leading plus, so "-+5" has to be refused here. The magnitude is at
      // most INT32_MAX, so negating it cannot overflow.
      if (!magnitude || part.substr(1).starts_with('+')) return std::nullopt;
      return -*magnitude;
    }
    return read_int32(part);
  };
  const auto year = signed_number(text.substr(0, dash));
  const auto month = signed_number(text.substr(dash + 1));
  if (!year || !month || *month < 1 || *month > 12) return std::nullopt;
  return YearMonth{*year, static_cast<std::uint32_t>(*month)};
}

std::string shift_month(std::string_view period, std::int64_t delta) {
  const auto ym = parse_year_month(period);
  if (!ym) return std::string(period);
  // Months are counted from year 0. "2024-01" by -1 gives 2024 * 12 + 0 - 1 = 24287, which is year
  // 2023 and remainder 11, written as "2023-12".
  const std::int64_t c = std::int64_t{ym->year} * 12 + (ym->month - 1) + delta;
  std::int64_t year = c / 12, month = c % 12;
  // Division truncates toward zero, so a negative count leaves a negative remainder: -1 gives year
  // 0 and month -1, corrected to year -1 and month 11, which is December.
  if (month < 0) {
    month += 12;
    --year;
  }
  // The minus is written apart because the width of four would otherwise count it as a digit.
  return year < 0 ? fmt::format("-{:04}-{:02}", -year, month + 1) : fmt::format("{:04}-{:02}", year, month + 1);
}

std::optional<std::string> opening_month(const std::vector<MonthCount>& counts, std::string_view now) {
  const std::string prev = shift_month(now, -1);
  const std::string year_ago = shift_month(now, -12);
  std::vector<const MonthCount*> earlier, recent;
  for (const auto& c : counts)
    if ((c.media + c.voice + c.other) > 0 && c.month <= prev) earlier.push_back(&c);
  // For now "2024-03" the recent months run from "2023-03" to "2024-02", twelve in all.
  for (const auto* c : earlier)
    if (c->month >= year_ago) recent.push_back(c);
  const auto greatest = [](const std::vector<const MonthCount*>& list) {
    const MonthCount* best = list.front();
    for (const auto* c : list)
      if (c->month > best->month) best = c;
    return best->month;
  };
  if (recent.empty()) return earlier.empty() ? std::nullopt : std::optional<std::string>(greatest(earlier));
  std::uint32_t prev_media = 0;
  bool prev_listed = false;
  const MonthCount* best = recent.front();
  for (const auto* c : recent) {
    if (c->month == prev) {
      prev_media = c->media;
      prev_listed = true;
    }
    // On equal media the later month wins, whatever the order of the list.
    if (c->media > best->media || (c->media == best->media && c->month > best->month)) best = c;
  }
  // With 6 media last month, a month with 11 loses because 11 is below 12, while one with 12 is
  // opened. The doubling is done in 64 bits so that it cannot overflow. If last month is not
  // listed, prev_media is 0 and only the minimum of ten counts.
  if (best->month == prev || best->media < 10 || std::uint64_t{best->media} < 2 * std::uint64_t{prev_media})
    return prev_listed ? prev : greatest(recent);
  return best->month;
}

}  // namespace qm::story_plan
