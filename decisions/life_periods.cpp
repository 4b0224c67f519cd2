/*
 * Turns the short name of a period into its first and last day, and works out its length, its
 * finer periods and the coarser one that holds it. Date arithmetic goes through one integer, the
 * days since 1970-01-01: a date becomes a number in day_number, is moved or compared there, and
 * comes back through from_day_number. parse_period tries the shapes of a name in a fixed order,
 * and several branches refuse the text outright instead of passing it on, so the order is part of
 * the grammar. Nothing is kept between calls.
 */
#include "decisions/life_periods.hpp"

#include <algorithm>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::life_periods {
namespace {

// Days since 1970-01-01 by the civil-date formula (years starting in March,
// eras of 400 years).
std::int64_t day_number(CivilDate date) {
  // January and February count with the year before, which puts the leap day last. 1970-01-01
  // becomes year 1969, era 4, year of era 369 and day of era 135080; 4 * 146097 + 135080 - 719468
  // = 0.
  const std::int64_t y = static_cast<std::int64_t>(date.year) - (date.month <= 2 ? 1 : 0);
  // Division rounds towards zero, so a negative year is moved down first: year -1 falls in era -1
  // as year of era 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t year_of_era = y - era * 400;
  const std::int64_t month = date.month;
  const std::int64_t day_of_year =
      (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + date.day - 1;
  const std::int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

// The inverse of day_number: the era, the year in it, the month counted from March, then the step
// back to January years.
CivilDate from_day_number(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t day_of_era = days - era * 146097;
  // The corrections take out leap days before the division. Day 1460 of an era is the 29 February
  // that closes year 3: (1460 - 1) / 365 gives 3, where 1460 / 365 would give 4.
  const std::int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const std::int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const std::int64_t mp = (5 * day_of_year + 2) / 153;
  const auto day = static_cast<std::uint32_t>(day_of_year - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<std::uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  const auto year = static_cast<std::int32_t>(year_of_era + era * 400 + (month <= 2 ? 1 : 0));
  return {year, month, day};
}

// The standard decimal reader: ASCII digits, optionally after "+" (or "-"
// where the field is signed), nothing else.
template <class Int>
std::optional<Int> read_integer(std::string_view text) {
  bool negative = false;
  // For an unsigned type a "-" stays in the text, and the digit test below refuses it. A sign
  // alone leaves nothing and gives none.
  if (!text.empty() && (text.front() == '+' || (std::is_signed_v<Int> && text.front() == '-'))) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // Checked after each digit, so value cannot overflow however long the text is; the exact range
    // of Int is tested at the end.
    if (value > std::int64_t{1} << 40) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) return std::nullopt;
  return static_cast<Int>(value);
}

std::optional<std::int32_t> read_signed(std::string_view text) { return read_integer<std::int32_t>(text); }
std::optional<std::uint32_t> read_unsigned(std::string_view text) { return read_integer<std::uint32_t>(text); }

bool is_leap(std::int32_t year) { return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0); }

// The month indexes the table unchecked, so it must already be 1 to 12.
std::uint32_t month_length(std::int32_t year, std::uint32_t month) {
  static constexpr std::uint32_t kLengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap(year) ? 29 : kLengths[month - 1];
}

CivilDate last_of_month(std::int32_t year, std::uint32_t month) { return {year, month, month_length(year, month)}; }

LifePeriod make(std::string name, CivilDate first, CivilDate last, PeriodSpan span) {
  return {std::move(name), first, last, span};
}

std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (const char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  return count;
}

// A month name YYYY-MM: its year and month; none when the text has not that
// shape or its month is outside 1 to 12. `shaped` tells whether it had the
// shape at all.
std::optional<std::pair<std::int32_t, std::uint32_t>> read_month(std::string_view text, bool& shaped) {
  shaped = false;
  if (character_count(text) != 7 || text.size() != 7) return std::nullopt;
  const auto year = read_signed(text.substr(0, 4));
  if (text[4] != '-' || !year || !read_unsigned(text.substr(5))) return std::nullopt;
  // Set before the range check, so that parse_period can tell "2024-13", a month out of range,
  // from "2024-Q2", which may still be a quarter.
  shaped = true;
  const auto month = read_unsigned(text.substr(5));
  if (*month < 1 || *month > 12) return std::nullopt;
  return std::pair{*year, *month};
}

std::string year_label(std::int32_t year) { return fmt::format("{:04}", year); }

std::string week_label(IsoWeek week) { return fmt::format("{:04}-W{:02}", week.year, week.week); }

}  // namespace

std::optional<CivilDate> date_from_ymd(std::int32_t year, std::uint32_t month, std::uint32_t day) {
  if (month < 1 || month > 12 || day < 1 || day > month_length(year, month)) return std::nullopt;
  return CivilDate{year, month, day};
}

std::optional<CivilDate> parse_ymd(std::string_view text) {
  const auto first = text.find('-');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = text.find('-', first + 1);
  if (second == std::string_view::npos || text.find('-', second + 1) != std::string_view::npos) return std::nullopt;
  const std::string_view y = text.substr(0, first);
  const std::string_view m = text.substr(first + 1, second - first - 1);
  const std::string_view d = text.substr(second + 1);
  // Widths are fixed: "2024-3-5" is refused, not read as 2024-03-05.
  if (y.size() != 4 || m.size() != 2 || d.size() != 2) return std::nullopt;
  const auto year = read_signed(y);
  const auto month = read_unsigned(m);
  const auto day = read_unsigned(d);
  if (!year || !month || !day) return std::nullopt;
  return date_from_ymd(*year, *month, *day);
}

std::optional<LifePeriod> parse_period(std::string_view raw) {
  const std::string_view text = unicode::trim_white_space(raw);
  std::string name(text);
  if (text == "life") return make(name, {1900, 1, 1}, {2999, 12, 31}, PeriodSpan::Life);
  if (const auto dots = text.find(".."); dots != std::string_view::npos) {
    const auto first = parse_ymd(text.substr(0, dots));
    const auto last = parse_ymd(text.substr(dots + 2));
    if (!first || !last || *last < *first) return std::nullopt;
    return make(name, *first, *last, PeriodSpan::Span);
  }
  // A final "s" commits to a decade: a text of another length, or a year such as "1995s", is
  // refused without trying the later shapes.
  if (text.ends_with('s')) {
    if (text.size() != 5) return std::nullopt;
    const auto year = read_signed(text.substr(0, 4));
    if (!year || *year % 10 != 0) return std::nullopt;
    return make(name, {*year, 1, 1}, {*year + 9, 12, 31}, PeriodSpan::Decade);
  }
  if (const auto w = text.find("-W"); w != std::string_view::npos) {
    const std::string_view y = text.substr(0, w);
    const std::string_view n = text.substr(w + 2);
    if (y.size() != 4 || n.size() != 2) return std::nullopt;
    const auto year = read_signed(y);
    const auto week = read_unsigned(n);
    if (!year || !week || *week == 0) return std::nullopt;
    // 4 January lies in ISO week 1, so the Monday on or before it starts that week. For 2024-W05
    // it is a Thursday (3), the Monday is 1 January, and 28 days later the week runs from 29
    // January to 4 February.
    const CivilDate january_4{*year, 1, 4};
    const CivilDate monday = add_days(january_4, -static_cast<std::int64_t>(weekday(january_4)));
    const CivilDate first = add_days(monday, 7 * (static_cast<std::int64_t>(*week) - 1));
    // A week belongs to the year of its Thursday, which refuses weeks the year does not have:
    // 2024-W53 would start on 2024-12-30, with its Thursday on 2025-01-02.
    if (add_days(first, 3).year != *year) return std::nullopt;
    return make(name, first, add_days(first, 6), PeriodSpan::Week);
  }
  if (const auto day = parse_ymd(text)) return make(name, *day, *day, PeriodSpan::Day);
  const std::size_t length = character_count(text);
  if (length == 4) {
    if (const auto year = read_signed(text)) return make(name, {*year, 1, 1}, {*year, 12, 31}, PeriodSpan::Year);
  }
  if (length == 7) {
    bool shaped = false;
    const auto month = read_month(text, shaped);
    if (shaped) {
      if (!month) return std::nullopt;
      return make(name, {month->first, month->second, 1}, last_of_month(month->first, month->second),
                  PeriodSpan::Month);
    }
    if (text.size() == 7 && text.substr(4, 2) == "-Q") {
      if (const auto year = read_signed(text.substr(0, 4))) {
        const auto quarter = read_unsigned(text.substr(6, 1));
        if (!quarter || *quarter < 1 || *quarter > 4) return std::nullopt;
        // Quarter 2 gives months 3 * 2 - 2 = 4 and 3 * 2 = 6: 1 April to 30 June.
        return make(name, {*year, 3 * *quarter - 2, 1}, last_of_month(*year, 3 * *quarter), PeriodSpan::Quarter);
      }
    }
  }
  if (const auto m = text.find("m-"); m != std::string_view::npos) {
    const auto months = read_signed(text.substr(0, m));
    if (!months || *months < 2 || *months > 36) return std::nullopt;
    bool shaped = false;
    const auto month = read_month(text.substr(m + 2), shaped);
    if (!month) return std::nullopt;
    // The first month is n - 1 months before the given one.
    const std::int64_t index = static_cast<std::int64_t>(month->first) * 12 + (month->second - 1) - (*months - 1);
    // For "12m-2024-06" the index is 2024 * 12 + 5 - 11 = 24282, which is year 2023 and month 7:
    // July 2023 to June 2024. The - 11 rounds a negative index down, so that the month stays
    // within 1 to 12.
    const auto first_year = static_cast<std::int32_t>(index >= 0 ? index / 12 : (index - 11) / 12);
    const auto first_month = static_cast<std::uint32_t>(index - static_cast<std::int64_t>(first_year) * 12 + 1);
    return make(name, {first_year, first_month, 1}, last_of_month(month->first, month->second), PeriodSpan::Rolling);
  }
  // Era names such as "era-3" end here too: they carry no dates, and era_period takes those from
  // its caller.
  return std::nullopt;
}

std::vector<std::string> sub_period_labels(const LifePeriod& period, CivilDate today, std::int32_t first_year) {
  std::vector<std::string> out;
  switch (period.span) {
    case PeriodSpan::Life:
      // Rounded down to the decade: 1987 with today in 2004 gives 1980s, 1990s and 2000s.
      for (std::int32_t decade = first_year / 10 * 10; decade <= today.year; decade += 10)
        out.push_back(fmt::format("{}s", decade));
      break;
    case PeriodSpan::Era:
    case PeriodSpan::Decade:
      for (std::int32_t year = period.first.year; year <= std::min(period.last.year, today.year); ++year)
        out.push_back(year_label(year));
      break;
    case PeriodSpan::Year:
    case PeriodSpan::Rolling:
    case PeriodSpan::Quarter: {
      CivilDate month{period.first.year, period.first.month, 1};
      while (std::pair(month.year, month.month) <= std::pair(period.last.year, period.last.month) &&
             month <= today) {
        out.push_back(month_label(month));
        month = month.month == 12 ? CivilDate{month.year + 1, 1, 1} : CivilDate{month.year, month.month + 1, 1};
      }
      break;
    }
    case PeriodSpan::Month: {
      const CivilDate end = std::min(period.last, today);
      for (CivilDate day = period.first; day <= end; day = add_days(day, 1)) {
        // The days of a week share its label, so only the first is kept. Weeks across the month's
        // edge count too, under their ISO year: 2021-01 starts with 2020-W53.
        std::string label = week_label(iso_week(day));
        if (std::find(out.begin(), out.end(), label) == out.end()) out.push_back(std::move(label));
      }
      break;
    }
    case PeriodSpan::Week:
    case PeriodSpan::Span:
      for (CivilDate day = period.first; day <= period.last && day <= today; day = add_days(day, 1))
        out.push_back(format_date(day));
      break;
    case PeriodSpan::Day:
      break;
  }
  return out;
}

// Not the inverse of sub_period_labels: a month goes to its year, past the quarter, and a day to
// its month, past the week.
std::optional<std::string> parent_label(const LifePeriod& period) {
  switch (period.span) {
    case PeriodSpan::Life:
      return std::nullopt;
    case PeriodSpan::Era:
    case PeriodSpan::Decade:
    case PeriodSpan::Rolling:
      return "life";
    case PeriodSpan::Year:
      return fmt::format("{}0s", period.first.year / 10);
    case PeriodSpan::Quarter:
    case PeriodSpan::Month:
      return year_label(period.first.year);
    case PeriodSpan::Week:
      // The month of the week's Thursday: 2024-W05 starts on 29 January but goes to 2024-02,
      // though sub_period_labels lists it under both months.
      return month_label(add_days(period.first, 3));
    case PeriodSpan::Day:
    case PeriodSpan::Span:
      return month_label(period.first);
  }
  return std::nullopt;
}

std::int64_t day_count(const LifePeriod& period) { return day_number(period.last) - day_number(period.first) + 1; }

LifePeriod era_period(unsigned number, CivilDate first, CivilDate last) {
  return make(fmt::format("era-{}", number), first, last, PeriodSpan::Era);
}

std::optional<std::pair<std::int32_t, std::int32_t>> year_span(std::string_view text, std::int32_t current_year) {
  std::vector<std::int32_t> years;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] < '0' || text[pos] > '9')) ++pos;
    const std::size_t start = pos;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
    // The whole run of digits is measured, so "20041" is passed over and not read as 2004.
    if (pos - start == 4) {
      const auto year = read_signed(text.substr(start, 4));
      if (year && *year >= 1800 && *year <= 2999) years.push_back(*year);
    }
  }
  if (years.empty()) return std::nullopt;
  const std::string lower = unicode::to_lower(text);
  const bool to_now = lower.find("present") != std::string::npos || lower.find("now") != std::string::npos;
  const std::int32_t first = years.front();
  const std::int32_t last = to_now ? current_year : years.back();
  // Years go by their place in the text, so "2004, then 1998" gives 2004 to 2004, never a backward
  // pair.
  return std::pair{first, std::max(first, last)};
}

std::string month_label(CivilDate date) { return fmt::format("{:04}-{:02}", date.year, date.month); }

CivilDate add_days(CivilDate date, std::int64_t days) { return from_day_number(day_number(date) + days); }

std::string format_date(CivilDate date) {
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

unsigned weekday(CivilDate date) {
  // Day 0, 1970-01-01, was a Thursday, hence + 3 to count from Monday. The remainder can be
  // negative for earlier dates and is then lifted by 7.
  const std::int64_t w = (day_number(date) + 3) % 7;
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

IsoWeek iso_week(CivilDate date) {
  // The Thursday decides both year and week. 2021-01-01 is a Friday (4), its Thursday is
  // 2020-12-31, and 365 / 7 + 1 = 53, so 2020-W53.
  const std::int64_t thursday = day_number(date) - weekday(date) + 3;
  const CivilDate thursday_date = from_day_number(thursday);
  const std::int64_t new_year = day_number({thursday_date.year, 1, 1});
  return {thursday_date.year, static_cast<std::uint32_t>((thursday - new_year) / 7 + 1)};
}

std::string_view month_name(std::uint32_t month) {
  static constexpr std::string_view kNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
  // Month 1 gives index 0; the remainder keeps other values inside the table, so 13 reads as
  // January.
  return kNames[(month + 11) % 12];
}

std::string_view weekday_name(unsigned weekday_from_monday) {
  static constexpr std::string_view kNames[] = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                "Friday", "Saturday", "Sunday"};
  return kNames[weekday_from_monday % 7];
}

}  // namespace qm::life_periods
