/*
 * Builds the breadcrumb lines of one health day from its 5-minute series and its spans. day_lines
 * sets up one Day and passes it by reference through a row of steps, which append entries to its
 * `lines`. on_foot, activities and the workouts in events also note their time in `covered`.
 * raised_heart_rate reads that list to leave out movement, so it has to run after those three. The
 * series steps share one pattern: pick the slots over a threshold, merge them into intervals with
 * runs, then total the series over each interval.
 */
#include "services/importers/health_lines.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace qm::health_lines {
namespace {

using health_day::HealthDay;
using health_day::round_half_away;
using importers::BreadcrumbEntry;
using Interval = std::pair<std::int64_t, std::int64_t>;  // [a, b) minutes

// The lookups in Day return references, so a metric the day lacks needs a lasting empty map to
// refer to. The day itself is const and gains no entry.
const std::map<std::int64_t, double> kNoSums;
const std::map<std::int64_t, std::pair<double, double>> kNoLevels;

// The working state shared by the steps. `start` is the UTC instant of local midnight and `offset`
// is in seconds, while `covered` counts minutes from `start`. `day` is a reference, so the
// HealthDay must outlive this object.
struct Day {
  const HealthDay& day;
  std::int64_t start, offset;
  std::vector<BreadcrumbEntry> lines;
  std::vector<Interval> covered;

  const std::map<std::int64_t, double>& sums(const std::string& metric) const {
    auto it = day.sums.find(metric);
    return it == day.sums.end() ? kNoSums : it->second;
  }
  const std::map<std::int64_t, std::pair<double, double>>& levels(const std::string& metric) const {
    auto it = day.levels.find(metric);
    return it == day.levels.end() ? kNoLevels : it->second;
  }
  std::string clock_of_slot(std::int64_t minute) const {
    return health_day::clock_at(start + minute * 60, offset);
  }
  std::string clock(std::int64_t t) const { return health_day::clock_at(t, offset); }
  // The entry carries the day's own date and offset, even when a span's instant falls outside that
  // day.
  void add(std::int64_t ts, std::string label, double hours, std::string text) {
    lines.push_back({ts, "Health", std::move(label), day.date, hours, std::move(text), day.tz});
  }
};

// Sums the slots in [a, b), including those below the threshold that chose the interval.
double total(const std::map<std::int64_t, double>& series, std::int64_t a, std::int64_t b) {
  double sum = 0;
  for (auto it = series.lower_bound(a); it != series.end() && it->first < b; ++it)
    sum += it->second;
  return sum;
}

double total(const std::map<std::int64_t, double>& series) {
  double sum = 0;
  for (const auto& [slot, amount] : series)
    sum += amount;
  return sum;
}

// Merges 5-minute slots into intervals, bridging pauses of up to `gap` minutes. Slots 600, 605 and
// 620 with gap 5 give [600, 610) and [620, 625), since 620 is past 610 + 5; with gap 10 they give
// one interval, [600, 625). The set supplies the slots in ascending order, so comparing with the
// last interval is enough. An interval is at least 5 minutes long.
std::vector<Interval> runs(const std::set<std::int64_t>& slots, std::int64_t gap) {
  std::vector<Interval> out;
  for (std::int64_t s : slots) {
    if (!out.empty() && s <= out.back().second + gap)
      out.back().second = std::max(out.back().second, s + 5);
    else
      out.push_back({s, s + 5});
  }
  return out;
}

std::string km(double metres) {
  return fmt::format("{:.2f} km", metres / 1000);
}

std::string joined(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (const auto& p : parts)
    out += (out.empty() ? "" : std::string(sep)) + p;
  return out;
}

// Collects amounts in `parts` and times of day in `times`, leaving out whatever is zero or absent,
// and joins them into one line.
void summary(Day& d) {
  std::vector<std::string> parts, times;
  if (double steps = total(d.sums("steps")); steps > 0)
    parts.push_back(group_thousands(round_half_away(steps)) + " steps");
  if (double walk = total(d.sums("walk_m")); walk > 0) parts.push_back(km(walk) + " on foot");
  if (double floors = total(d.sums("floors")); floors > 0)
    parts.push_back(fmt::format("{} floors climbed", round_half_away(floors)));
  for (auto [metric, word] : {std::pair{"cycle_m", "cycling"}, std::pair{"swim_m", "swimming"},
                              std::pair{"wheel_m", "by wheelchair"}})
    if (double m = total(d.sums(metric)); m > 0) parts.push_back(km(m) + " " + word);
  if (double daylight = total(d.sums("daylight_min")); daylight > 0)
    parts.push_back(fmt::format("{} min in daylight", round_half_away(daylight)));
  if (d.day.resting_hr)
    parts.push_back(fmt::format("resting heart rate {} bpm", *d.day.resting_hr));
  std::optional<std::int64_t> first_step, last_step;
  // Slots with fewer than 20 steps do not count as the start or end of walking. The map is in slot
  // order, so the first match stays and the last one keeps being overwritten.
  for (const auto& [slot, amount] : d.sums("steps"))
    if (amount >= 20) {
      if (!first_step) first_step = slot;
      last_step = slot;
    }
  // The 5 added to the last slot gives its end: slots 420 and 1290 read as 07:00 and 21:35.
  if (first_step)
    times.push_back(fmt::format("first steps around {}, last around {}",
                                d.clock_of_slot(*first_step), d.clock_of_slot(*last_step + 5)));
  if (const auto& hr = d.levels("hr"); !hr.empty())
    times.push_back(fmt::format("heart readings {}-{}", d.clock_of_slot(hr.begin()->first),
                                d.clock_of_slot(hr.rbegin()->first + 5)));
  if (parts.empty() && times.empty()) return;
  std::string text = "Day: " + joined(parts, ", ");
  if (!times.empty()) text += (parts.empty() ? "" : "; ") + joined(times, "; ");
  // Stamped with local midnight. As summary runs first and the final sort is stable, this line
  // precedes others of the same instant.
  d.add(d.start, "Day", 0, std::move(text));
}

// A slot qualifies by steps or by distance, so a walk shows up even if just one of the two was
// recorded.
void on_foot(Day& d) {
  const auto &steps = d.sums("steps"), &walk = d.sums("walk_m"), &floors = d.sums("floors");
  std::set<std::int64_t> slots;
  for (const auto& [s, a] : steps)
    if (a >= 150) slots.insert(s);
  for (const auto& [s, a] : walk)
    if (a >= 120) slots.insert(s);
  for (auto [a, b] : runs(slots, 5)) {
    const double n = total(steps, a, b), metres = total(walk, a, b), fl = total(floors, a, b);
    // Intervals are multiples of 5 minutes, so this drops a lone slot with fewer than 500 steps.
    // It is then not covered either, and a raised heart rate in it can still be reported.
    if (b - a <= 9 && n < 500) continue;
    std::vector<std::string> parts;
    if (n > 0) parts.push_back(group_thousands(round_half_away(n)) + " steps");
    if (metres > 0) parts.push_back(km(metres));
    if (fl > 0) parts.push_back(fmt::format("{} floors", round_half_away(fl)));
    // Metres per second over the whole interval, bridged pauses included: 1500 m in 10 minutes is
    // 2.5 and counts as running, 1200 m is 2.0 and does not.
    const char* label = metres / static_cast<double>((b - a) * 60) >= 2.4 ? "Running" : "On foot";
    d.add(d.start + a * 60, label, static_cast<double>(b - a) / 60,
          fmt::format("{}: {}-{} ({})", label, d.clock_of_slot(a), d.clock_of_slot(b),
                      joined(parts, ", ")));
    d.covered.push_back({a, b});
  }
}

void activities(Day& d) {
  // `threshold` is the least amount in one 5-minute slot, in metres for these metrics, and `gap`
  // is the pause in minutes that runs may bridge.
  struct Row {
    const char* metric;
    const char* label;
    double threshold;
    std::int64_t gap;
  };
  for (const Row& row :
       {Row{"cycle_m", "Cycling", 150, 10}, Row{"swim_m", "Swimming", 25, 10},
        Row{"wheel_m", "Wheelchair", 100, 5}, Row{"ski_m", "Snow sports", 200, 15}}) {
    const auto& series = d.sums(row.metric);
    std::set<std::int64_t> slots;
    for (const auto& [s, a] : series)
      if (a >= row.threshold) slots.insert(s);
    // There is no minimum length here: a single slot over the threshold gives a line.
    for (auto [a, b] : runs(slots, row.gap)) {
      std::vector<std::string> parts{km(total(series, a, b))};
      // Pushes are added to the text but do not choose the slots; the distance does that.
      if (std::string_view(row.metric) == "wheel_m")
        if (double pushes = total(d.sums("push"), a, b); pushes > 0)
          parts.push_back(group_thousands(round_half_away(pushes)) + " pushes");
      d.add(d.start + a * 60, row.label, static_cast<double>(b - a) / 60,
            fmt::format("{}: {}-{} ({})", row.label, d.clock_of_slot(a), d.clock_of_slot(b),
                        joined(parts, ", ")));
      d.covered.push_back({a, b});
    }
  }
}

void daylight(Day& d) {
  const auto& series = d.sums("daylight_min");
  std::set<std::int64_t> slots;
  for (const auto& [s, a] : series)
    if (a >= 1) slots.insert(s);
  // The text gives the measured minutes, the entry's hours the length of the interval. Slots 600
  // and 610 with 5 and 6 minutes merge into [600, 615): "11 min" in the text, 0.25 hours in the
  // entry. Below 10 measured minutes there is no line.
  for (auto [a, b] : runs(slots, 10)) {
    const double minutes = total(series, a, b);
    if (minutes < 10) continue;
    d.add(d.start + a * 60, "Daylight", static_cast<double>(b - a) / 60,
          fmt::format("In daylight: {}-{} ({} min)", d.clock_of_slot(a), d.clock_of_slot(b),
                      round_half_away(minutes)));
  }
}

// Like the threshold loops above, but for series of (average, highest) pairs; `qualifies` gets the
// slot and its pair.
template <class Qualifies>
std::vector<Interval> level_runs(const std::map<std::int64_t, std::pair<double, double>>& series,
                                 std::int64_t gap, Qualifies qualifies) {
  std::set<std::int64_t> slots;
  for (const auto& [s, level] : series)
    if (qualifies(s, level)) slots.insert(s);
  return runs(slots, gap);
}

// The greatest of the "highest" values in the interval, not of the averages.
double peak(const std::map<std::int64_t, std::pair<double, double>>& series, Interval run) {
  double best = 0;
  for (auto it = series.lower_bound(run.first); it != series.end() && it->first < run.second; ++it)
    best = std::max(best, it->second.second);
  return best;
}

void sound(Day& d) {
  const auto& noise = d.levels("noise_db");
  for (auto run : level_runs(noise, 10, [](auto, auto level) { return level.second >= 80; })) {
    // A lone loud slot is 5 minutes long and is dropped; two neighbouring ones make 10 and stay.
    if (run.second - run.first < 10) continue;
    d.add(d.start + run.first * 60, "Loud surroundings",
          static_cast<double>(run.second - run.first) / 60,
          fmt::format("Loud surroundings: {}-{} (up to {:.0f} dB)", d.clock_of_slot(run.first),
                      d.clock_of_slot(run.second), peak(noise, run)));
  }
  const auto& phones = d.levels("headphone_db");
  // A reading of whatever level means the headphones were in use, so each slot in the series
  // qualifies.
  for (auto run : level_runs(phones, 10, [](auto, auto) { return true; })) {
    if (run.second - run.first < 5) continue;
    // The plain mean of the slot averages: 60 and 70 give 65. Bridged slots without a reading are
    // not counted.
    double sum = 0;
    int count = 0;
    for (auto it = phones.lower_bound(run.first); it != phones.end() && it->first < run.second;
         ++it, ++count)
      sum += it->second.first;
    d.add(d.start + run.first * 60, "Headphones", static_cast<double>(run.second - run.first) / 60,
          fmt::format("Headphones: {}-{} (around {:.0f} dB)", d.clock_of_slot(run.first),
                      d.clock_of_slot(run.second), count ? sum / count : 0.0));
  }
}

// A boundary value takes the stronger word on both sides: -0.2 is "unpleasant", 0.2 is "pleasant",
// and neutral lies strictly between.
std::string valence_word(const std::optional<double>& v) {
  if (!v) return "logged";
  if (*v <= -0.6) return "very unpleasant";
  if (*v <= -0.2) return "unpleasant";
  if (*v < 0.2) return "neutral";
  if (*v < 0.6) return "pleasant";
  return "very pleasant";
}

// Turns the logged spans into lines, one per span for most kinds. Sleep and hand washing are
// collected first, because their lines combine several spans. A span whose start does not read, or
// whose kind is not listed here, gives nothing.
void events(Day& d) {
  std::vector<Interval> asleep;  // instants
  std::vector<std::int64_t> washes;
  for (const auto& span : d.day.spans) {
    auto start = importers::parse_rfc3339(span.start);
    if (!start) continue;
    const std::int64_t s = start->unix_seconds;
    auto end_moment = importers::parse_rfc3339(span.end);
    // A missing, unreadable or earlier end falls back to the start, so durations below are not
    // negative.
    const std::int64_t e = end_moment ? std::max(s, end_moment->unix_seconds) : s;
    const std::string& kind = span.kind;
    if (kind == "mood") {
      std::string text = std::string(span.daily.value_or(false) ? "The day felt" : "Feeling") +
                         ": " + valence_word(span.valence);
      if (!span.labels.empty()) text += " (" + joined(span.labels, ", ") + ")";
      if (!span.about.empty()) text += ", about " + joined(span.about, ", ");
      d.add(s, "State of Mind", 0, std::move(text));
    } else if (kind == "fall") {
      d.add(s, "Fall", 0, "A fall was detected");
    } else if (kind == "asleep") {
      asleep.push_back({s, e});
    } else if (kind == "mindful") {
      d.add(s, "Mindful", static_cast<double>(e - s) / 3600,
            fmt::format("Mindful session: {}-{}", d.clock(s), d.clock(e)));
    } else if (kind == "alcohol") {
      d.add(s, "Drinks", 0,
            span.value ? fmt::format("Drinks logged: {}", round_half_away(*span.value))
                       : "Drinks logged");
    } else if (kind == "caffeine") {
      d.add(
          s, "Caffeine", 0,
          span.value ? fmt::format("Caffeine logged: {:.0f} mg", *span.value) : "Caffeine logged");
    } else if (kind == "handwashing") {
      washes.push_back(s);
    } else if (kind == "toothbrushing") {
      // Counts as at least one minute, so a span without a usable end does not read as "0 min".
      const double minutes = std::max(1.0, static_cast<double>(e - s) / 60);
      d.add(s, "Toothbrushing", 0, fmt::format("Brushed teeth ({} min)", round_half_away(minutes)));
    } else if (kind == "workout") {
      std::string name(unicode::trim_white_space(span.type.value_or("")));
      if (name.empty()) name = "Workout";
      std::vector<std::string> parts{
          fmt::format("{}min", round_half_away(static_cast<double>(e - s) / 60))};
      if (span.distance_m) parts.push_back(km(static_cast<double>(*span.distance_m)));
      if (span.kcal) parts.push_back(fmt::format("{}kcal", *span.kcal));
      std::string text =
          fmt::format("{}: {}-{} ({})", name, d.clock(s), d.clock(e), joined(parts, ", "));
      if (span.route_start) {
        text += fmt::format(", route from {:.4f},{:.4f}", (*span.route_start)[0],
                            (*span.route_start)[1]);
        if (span.route_end)
          text += fmt::format(" to {:.4f},{:.4f}", (*span.route_end)[0], (*span.route_end)[1]);
      }
      d.add(s, name, static_cast<double>(e - s) / 3600, std::move(text));
      // Spans are instants, while `covered` holds minutes from local midnight, hence the
      // conversion.
      d.covered.push_back({(s - d.start) / 60, (e - d.start) / 60});
    }
  }
  // Sleep: blocks of asleep spans less than half an hour apart.
  std::ranges::stable_sort(asleep, {}, &Interval::first);
  // Merging looks at the last block alone and so relies on the sort by start. A pause of exactly
  // 1800 seconds still joins, and it counts as sleep: 23:00-01:00 and 01:20-07:00 become one block
  // of 8.0 hours.
  std::vector<Interval> blocks;
  for (auto [s, e] : asleep) {
    if (!blocks.empty() && s <= blocks.back().second + 1800)
      blocks.back().second = std::max(blocks.back().second, e);
    else
      blocks.push_back({s, e});
  }
  for (auto [s, e] : blocks) {
    // A block shorter than 15 minutes gives no line.
    if (e - s < 900) continue;
    const double hours = static_cast<double>(e - s) / 3600;
    std::int64_t local = (s + d.offset) % 86400;
    if (local < 0) local += 86400;
    // A nap starts from 09:00 up to, but not including, 19:00 local time and lasts under 4 hours.
    // Ninety minutes from 13:00 is a nap; five hours from 13:00 is sleep.
    const bool nap = local >= 32400 && local < 68400 && hours < 4;
    d.add(
        s, nap ? "Nap" : "Sleep", hours,
        fmt::format("{}: {}-{} ({:.1f}h)", nap ? "Nap" : "Asleep", d.clock(s), d.clock(e), hours));
  }
  if (!washes.empty()) {
    // The earliest wash stamps the single line, and the clock texts then read in order.
    std::ranges::sort(washes);
    std::vector<std::string> clocks;
    for (std::int64_t t : washes)
      clocks.push_back(d.clock(t));
    d.add(washes.front(), "Handwashing", 0, "Washed hands at " + joined(clocks, ", "));
  }
}

void raised_heart_rate(Day& d) {
  // Forty above the resting rate, but at least 100: resting 55 gives 100, resting 70 gives 110.
  // Without a resting rate it is 110.
  const double threshold =
      d.day.resting_hr ? std::max(100.0, static_cast<double>(*d.day.resting_hr) + 40) : 110.0;
  const auto& hr = d.levels("hr");
  auto still = [&](std::int64_t s, std::pair<double, double> level) {
    if (level.second < threshold) return false;
    // Two half-open intervals overlap when each starts before the other ends. With [600, 610)
    // covered, slot 605 is left out, while 595 and 610 still qualify.
    for (auto [a, b] : d.covered)
      if (a < s + 5 && s < b) return false;
    return true;
  };
  for (auto run : level_runs(hr, 5, still))
    d.add(d.start + run.first * 60, "Heart rate up",
          static_cast<double>(run.second - run.first) / 60,
          fmt::format("Heart rate up while not moving: {}-{} (up to {:.0f} bpm)",
                      d.clock_of_slot(run.first), d.clock_of_slot(run.second), peak(hr, run)));
}

}  // namespace

// A comma goes in wherever a multiple of three digits remains: in "12345" that is before the "3".
// The sign is cut from the text first, or -123456 would become "-,123,456". Working on text also
// spares negating the smallest value, which would overflow.
std::string group_thousands(std::int64_t value) {
  const bool negative = value < 0;
  std::string digits = fmt::format("{}", value);
  if (negative) digits.erase(0, 1);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return negative ? "-" + out : out;
}

std::vector<BreadcrumbEntry> day_lines(const HealthDay& day) {
  const auto start = health_day::day_start(day);
  if (!start) return {};
  Day d{day, *start, importers::utc_offset_seconds(day.tz), {}, {}};
  summary(d);
  on_foot(d);
  activities(d);
  daylight(d);
  sound(d);
  events(d);
  raised_heart_rate(d);
  // Steps add lines by topic, so this puts them in time order; lines of equal time keep the order
  // of the steps.
  std::ranges::stable_sort(d.lines, {}, &BreadcrumbEntry::ts);
  // A member of a local object is not moved by a plain return, so std::move avoids copying the
  // lines.
  return std::move(d.lines);
}

}  // namespace qm::health_lines
