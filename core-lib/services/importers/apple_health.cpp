/*
 * Turns an Apple Health export, a bare XML file or a zip, into one HealthDay per date and from
 * there into breadcrumb entries and day tables. The XML is streamed through expat into a Reader,
 * whose callbacks sort records into per-day tables of five-minute slots, sleep intervals and
 * spans. Workout routes are filled in from GPX files after the XML, since the XML only names them.
 * Only then may the days be built, because that step empties the tables and moves out the spans
 * which the routes point at by index. Days are visited in date order, one at a time.
 */
#include "services/importers/apple_health.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <expat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <system_error>
#include <unordered_map>

#include <date/date.h>
#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "services/importers/health_lines.hpp"
#include "services/importers/health_signals.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"

namespace qm::apple_health {
namespace fs = std::filesystem;
using health_day::HealthDay;
using health_day::Span;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("apple_health");
  return l;
}

// Serves both as the archive's block size and as the parser's chunk, and must fit an int for
// XML_ParseBuffer.
constexpr std::size_t kBufferSize = 256 * 1024;
constexpr std::size_t kMaxRouteBytes = 64 * 1024 * 1024;

// Runs parallel to kSumMetrics: the index found here picks the metric name there, so both tables
// must change together and in the same order. The index also has to fit the low 8 bits of
// Tables::key.
constexpr std::string_view kSumTypes[] = {"HKQuantityTypeIdentifierStepCount",
                                          "HKQuantityTypeIdentifierPushCount",
                                          "HKQuantityTypeIdentifierFlightsClimbed",
                                          "HKQuantityTypeIdentifierTimeInDaylight",
                                          "HKQuantityTypeIdentifierDistanceWalkingRunning",
                                          "HKQuantityTypeIdentifierDistanceCycling",
                                          "HKQuantityTypeIdentifierDistanceSwimming",
                                          "HKQuantityTypeIdentifierDistanceWheelchair",
                                          "HKQuantityTypeIdentifierDistanceDownhillSnowSports"};
constexpr std::string_view kSumMetrics[] = {
    "steps", "push", "floors", "daylight_min", "walk_m", "cycle_m", "swim_m", "wheel_m", "ski_m"};
// Paired by position with kLevelMetrics in the same way. These values are averaged within a slot,
// not added up.
constexpr std::string_view kLevelTypes[] = {"HKQuantityTypeIdentifierHeartRate",
                                            "HKQuantityTypeIdentifierHeadphoneAudioExposure",
                                            "HKQuantityTypeIdentifierEnvironmentalAudioExposure"};
constexpr std::string_view kLevelMetrics[] = {"hr", "headphone_db", "noise_db"};
// `valued` means the record needs a finite number, which is kept in the span; `scaled` means that
// number is also multiplied by the unit's factor. Caffeine of 0.095 g is thus kept as 95.
struct SpanType {
  std::string_view type, kind;
  bool valued, scaled;
};
constexpr SpanType kSpanTypes[] = {
    {"HKQuantityTypeIdentifierDietaryCaffeine", "caffeine", true, true},
    {"HKQuantityTypeIdentifierNumberOfAlcoholicBeverages", "alcohol", true, false},
    {"HKQuantityTypeIdentifierNumberOfTimesFallen", "fall", false, false},
    {"HKCategoryTypeIdentifierHandwashingEvent", "handwashing", false, false},
    {"HKCategoryTypeIdentifierToothbrushingEvent", "toothbrushing", false, false},
    {"HKCategoryTypeIdentifierMindfulSession", "mindful", false, false}};

template <std::size_t N>
int index_of(const std::string_view (&table)[N], std::string_view value) {
  for (std::size_t i = 0; i < N; ++i)
    if (table[i] == value) return static_cast<int>(i);
  return -1;
}

// Gives NaN for a null, empty or partly numeric text: "12abc" stops before the end and is refused.
// strtod also accepts "inf", so callers that need a real amount test with isfinite or a
// comparison.
double number_of(const char* text) {
  if (text == nullptr) return std::numeric_limits<double>::quiet_NaN();
  char* end = nullptr;
  double v = std::strtod(text, &end);
  if (end == text || *end != '\0') return std::numeric_limits<double>::quiet_NaN();
  return v;
}

/// RFC 3339 text of an instant in an offset text, whole seconds.
std::string rfc3339_in(std::int64_t t, std::string_view tz) {
  // An offset of a whole day or more is treated as UTC, and a year outside 0 to 9999 gives an
  // empty text. With t 0 and an offset of 5400 the result is "1970-01-01T01:30:00+01:30".
  std::int64_t offset = importers::utc_offset_seconds(tz);
  if (offset >= 86400 || offset <= -86400) offset = 0;
  const auto local = date::sys_seconds{std::chrono::seconds{t + offset}};
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  if (!ymd.ok() || static_cast<int>(ymd.year()) < 0 || static_cast<int>(ymd.year()) > 9999)
    return "";
  const date::hh_mm_ss hms{local - day};
  // The sign is printed apart from the digits, because dividing a negative offset would give
  // negative hours and minutes.
  const std::int64_t a = offset < 0 ? -offset : offset;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{:02}:{:02}",
                     static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()), hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count(), offset < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

/// The per-day working tables of one read.
struct Tables {
  // Dates get dense ids in the order they are first seen, not in calendar order; `dates` turns an
  // id back into its text, and `date_ids` is the reverse.
  std::vector<std::string> dates;
  std::unordered_map<std::string, std::uint32_t> date_ids;
  std::vector<std::string> sources;
  std::unordered_map<std::string, std::uint16_t> source_ids;
  // One flat table of 288 slots per date and metric: a slot keeps the amounts
  // of its first two sources in place, further sources beside the table.
  static constexpr int kSlots = 288;
  // Amounts stay apart by source because days() keeps the largest source of a slot, not their
  // total. A phone and a watch that count the same walk are therefore not added together.
  struct SumSlot {
    std::uint16_t source[2] = {0, 0};
    double amount[2] = {0, 0};
    std::uint8_t sources = 0;
  };
  struct Level {
    double total = 0;
    std::uint32_t count = 0;
    double highest = std::numeric_limits<double>::lowest();
  };
  // Keyed by key(date, metric). A table of slots is allocated only once a date and metric have
  // data, and can be freed by itself when its day is built.
  std::unordered_map<std::uint64_t, std::unique_ptr<std::array<SumSlot, kSlots>>> sums;
  // Keyed by the table key shifted up 16 bits with the slot's minute below it; holds the third and
  // later sources of a slot.
  std::unordered_map<std::uint64_t, std::vector<std::pair<std::uint16_t, double>>> more_sources;
  std::unordered_map<std::uint64_t, std::unique_ptr<std::array<Level, kSlots>>> levels;
  // Sum and count of the resting heart rates by date, for the mean.
  std::unordered_map<std::uint32_t, std::pair<double, std::uint32_t>> resting;
  // How often each offset text was met on a date; days() names the most frequent one as the day's
  // offset.
  std::unordered_map<std::uint32_t, std::vector<std::pair<std::string, std::uint32_t>>> offsets;
  std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> sleep;
  // Append only until days() runs, since Reader::routes holds indexes into this list.
  std::vector<std::pair<std::uint32_t, Span>> spans;

  std::uint32_t date_id(const std::string& date) {
    auto [it, added] = date_ids.emplace(date, static_cast<std::uint32_t>(dates.size()));
    if (added) dates.push_back(date);
    return it->second;
  }
  // A record without a source name shares the id of the empty name.
  std::uint16_t source_id(const char* name) {
    std::string key = name ? name : "";
    auto [it, added] = source_ids.emplace(key, static_cast<std::uint16_t>(sources.size()));
    if (added && sources.size() < 65535) sources.push_back(key);
    return it->second;
  }
  // The metric takes the low 8 bits and the date id the bits above: date 2 with metric 3 gives 2 *
  // 256 + 3 = 515.
  static std::uint64_t key(std::uint32_t date, int metric) {
    return (static_cast<std::uint64_t>(date) << 8) | static_cast<std::uint64_t>(metric);
  }
  /// Adds a source's piece to a slot (slot minutes 0..1435).
  void add_sum(std::uint32_t date, int metric, std::int64_t slot, std::uint16_t source,
               double piece) {
    auto& table = sums[key(date, metric)];
    if (!table) table = std::make_unique<std::array<SumSlot, kSlots>>();
    // Slots arrive as the minute of the day in steps of five, so minute 605 lands at index 121.
    SumSlot& s = (*table)[static_cast<std::size_t>(slot / 5)];
    for (std::uint8_t i = 0; i < s.sources; ++i)
      if (s.source[i] == source) {
        s.amount[i] += piece;
        return;
      }
    if (s.sources < 2) {
      s.source[s.sources] = source;
      s.amount[s.sources++] = piece;
      return;
    }
    // Both places are taken by other sources. The key uses the slot's minute, not its index, and
    // days() must look it up the same way.
    auto& extra = more_sources[(key(date, metric) << 16) | static_cast<std::uint64_t>(slot)];
    auto it = std::ranges::find(extra, source, &std::pair<std::uint16_t, double>::first);
    if (it == extra.end())
      extra.emplace_back(source, piece);
    else
      it->second += piece;
  }
  // Unlike add_sum this keeps no sources apart: samples of all devices share one total, count and
  // highest value.
  Level& level_at(std::uint32_t date, int metric, std::int64_t slot) {
    auto& table = levels[key(date, metric)];
    if (!table) table = std::make_unique<std::array<Level, kSlots>>();
    return (*table)[static_cast<std::size_t>(slot / 5)];
  }
  void count_offset(std::uint32_t date, const std::string& tz) {
    auto& list = offsets[date];
    for (auto& [text, n] : list)
      if (text == tz) {
        ++n;
        return;
      }
    list.emplace_back(tz, 1);
  }
};

// The workout element being read. Its distance and energy may come from its own attributes or from
// nested statistics, so it becomes a span only once finish_workout() runs.
struct Workout {
  std::int64_t start = 0, end = 0;
  std::string tz, activity;
  std::optional<double> distance, energy;
  std::optional<std::string> route;
};

// Holds the state of one read. The expat callbacks fill it, the route readers complete its workout
// spans, and days() uses it up, so a Reader serves a single export.
struct Reader {
  Tables t;
  std::optional<Workout> pending;
  /// Workout spans waiting for their route: index into t.spans, route path.
  std::vector<std::pair<std::size_t, std::string>> routes;

  // Expat passes attributes as alternating names and values closed by a null pointer, hence the
  // step of two.
  static const char* attr(const XML_Char** atts, std::string_view name) {
    for (std::size_t i = 0; atts[i] != nullptr; i += 2)
      if (name == atts[i]) return atts[i + 1];
    return nullptr;
  }

  // Sorts one record into the table for its type: slot sums, slot levels, resting heart rate,
  // sleep or spans. A record with an unlisted type or an unreadable start leaves no trace.
  void record(const XML_Char** atts) {
    const char* type = attr(atts, "type");
    if (type == nullptr) return;
    const std::string_view kind(type);
    const int sum = index_of(kSumTypes, kind), level = index_of(kLevelTypes, kind);
    const bool resting = kind == "HKQuantityTypeIdentifierRestingHeartRate";
    const bool sleep = kind == "HKCategoryTypeIdentifierSleepAnalysis";
    const SpanType* span = nullptr;
    for (const auto& s : kSpanTypes)
      if (s.type == kind) span = &s;
    // Leaves before any date is parsed, so record types that are not listed cost only the lookups.
    if (sum < 0 && level < 0 && !resting && !sleep && span == nullptr) return;
    const char* start_text = attr(atts, "startDate");
    auto start = start_text ? parse_time(start_text) : std::nullopt;
    if (!start) return;
    auto& [date, from, tz] = *start;
    // A missing, unreadable or earlier end leaves an interval of zero length at the start, so `to`
    // is never before `from`.
    std::int64_t to = from;
    if (const char* end_text = attr(atts, "endDate"))
      if (auto end = parse_time(end_text); end && std::get<1>(*end) >= from) to = std::get<1>(*end);
    // Sleep records carry a name here, which gives NaN; their branch reads the attribute again as
    // text.
    const double value = number_of(attr(atts, "value"));
    const char* unit = attr(atts, "unit");
    const double factor = unit_factor(unit ? unit : "");
    if (sum >= 0) {
      if (!std::isfinite(value) || value <= 0) return;
      const std::uint16_t source = t.source_id(attr(atts, "sourceName"));
      const double amount = value * factor;
      // Day and slot are worked out for each piece, so a record that runs past midnight is shared
      // between two dates.
      auto add = [&](std::int64_t at, double piece) {
        auto [day, slot] = slot_of(at, tz);
        const std::uint32_t id = t.date_id(day);
        t.add_sum(id, sum, slot, source, piece);
        t.count_offset(id, tz);
      };
      if (to == from) return add(from, amount);
      const std::int64_t offset = importers::utc_offset_seconds(tz);
      // Spreads the amount over the local five-minute slots by the seconds spent in each. For 90
      // steps from 10:03 to 10:12, 540 seconds, the pieces are 120, 300 and 120 seconds long and
      // get 20, 50 and 20 steps.
      for (std::int64_t at = from; at < to;) {
        // The second modulo keeps the remainder within 0 to 299 for times before 1970 as well.
        std::int64_t local = ((at + offset) % 300 + 300) % 300;
        const std::int64_t b = std::min(at + (300 - local), to);
        add(at, amount * static_cast<double>(b - at) / static_cast<double>(to - from));
        at = b;
      }
    } else if (level >= 0) {
      if (!std::isfinite(value)) return;
      const std::int64_t offset = importers::utc_offset_seconds(tz);
      std::int64_t at = from;
      // The body runs before the test so that an instant sample still counts once. A longer sample
      // gives its full value to each slot it touches: 10:03 to 10:10 marks the slots 10:00 and
      // 10:05 and stops at 10:10.
      do {
        auto [day, slot] = slot_of(at, tz);
        const std::uint32_t id = t.date_id(day);
        auto& l = t.level_at(id, level, slot);
        l.total += value;
        ++l.count;
        l.highest = std::max(l.highest, value);
        t.count_offset(id, tz);
        at += 300 - ((at + offset) % 300 + 300) % 300;
      } while (at < to);
    } else if (resting) {
      if (!std::isfinite(value)) return;
      auto& r = t.resting[t.date_id(date)];
      r.first += value;
      ++r.second;
    } else if (sleep) {
      const char* v = attr(atts, "value");
      // The prefix takes in the plain value and the sleep stages that begin with it, while in-bed
      // and awake records fall away.
      if (v != nullptr && std::string_view(v).starts_with("HKCategoryValueSleepAnalysisAsleep"))
        t.sleep.emplace_back(from, to, tz);
    } else {
      if (span->valued && !std::isfinite(value)) return;
      Span s;
      s.kind = std::string(span->kind);
      s.start = rfc3339_in(from, tz);
      s.end = rfc3339_in(to, tz);
      if (span->valued) s.value = span->scaled ? value * factor : value;
      // A span belongs wholly to the date of its start, even when it ends on the next.
      const std::uint32_t id = t.date_id(date);
      t.spans.emplace_back(id, std::move(s));
      t.count_offset(id, tz);
    }
  }

  void start_workout(const XML_Char** atts) {
    // Closes a workout that is still pending, which would otherwise be overwritten below. With an
    // unreadable start nothing becomes pending, and the nested details are then ignored.
    finish_workout();
    const char* start_text = attr(atts, "startDate");
    auto start = start_text ? parse_time(start_text) : std::nullopt;
    if (!start) return;
    Workout w;
    w.start = w.end = std::get<1>(*start);
    w.tz = std::get<2>(*start);
    if (const char* end_text = attr(atts, "endDate"))
      if (auto end = parse_time(end_text); end && std::get<1>(*end) >= w.start)
        w.end = std::get<1>(*end);
    const char* activity = attr(atts, "workoutActivityType");
    w.activity =
        activity ? file_text::replace_all(activity, "HKWorkoutActivityType", "") : "Workout";
    // A missing or malformed attribute is NaN, which fails the comparison, so the distance stays
    // unset instead of becoming zero.
    if (double d = number_of(attr(atts, "totalDistance")); d > 0) {
      const char* unit = attr(atts, "totalDistanceUnit");
      w.distance = d * (unit ? unit_factor(unit) : 1.0);
    }
    if (double e = number_of(attr(atts, "totalEnergyBurned")); e > 0) w.energy = e;
    pending = std::move(w);
  }

  void workout_detail(std::string_view name, const XML_Char** atts) {
    if (!pending) return;
    if (name == "FileReference") {
      const char* path = attr(atts, "path");
      // A later GPX reference in the same workout replaces an earlier one.
      if (path != nullptr && std::string_view(path).ends_with(".gpx")) pending->route = path;
      return;
    }
    const double sum = number_of(attr(atts, "sum"));
    const char* type = attr(atts, "type");
    // Written as a negated comparison so that NaN leaves here too.
    if (!(sum > 0) || type == nullptr) return;
    const std::string_view kind(type);
    if (kind.starts_with("HKQuantityTypeIdentifierDistance")) {
      const char* unit = attr(atts, "unit");
      // The largest distance wins, whether from the workout's attribute or its statistics: 5000
      // from the attribute and a sum of 5.2 km give 5200.
      pending->distance =
          std::max(pending->distance.value_or(0), sum * unit_factor(unit ? unit : ""));
    } else if (kind == "HKQuantityTypeIdentifierActiveEnergyBurned") {
      // Active energy from the statistics replaces a total taken from the attribute.
      pending->energy = sum;
    }
  }

  // Moves the pending workout into t.spans under its local start date. It does nothing when none
  // is pending, so the end tag, the next workout and the end of the stream may all call it.
  void finish_workout() {
    if (!pending) return;
    Workout w = std::move(*pending);
    pending.reset();
    const std::uint32_t id = t.date_id(slot_of(w.start, w.tz).first);
    t.count_offset(id, w.tz);
    Span s;
    s.kind = "workout";
    s.type = w.activity;
    s.start = rfc3339_in(w.start, w.tz);
    s.end = rfc3339_in(w.end, w.tz);
    if (w.distance) s.distance_m = health_day::round_half_away(*w.distance);
    if (w.energy) s.kcal = health_day::round_half_away(*w.energy);
    if (w.route) {
      std::string route = *w.route;
      // A leading slash would make the path absolute, and joining it to the export's folder would
      // then drop that folder.
      route.erase(0, route.find_first_not_of('/'));
      // The current size is the index the span gets when it is appended below, so this has to come
      // before that append.
      if (!route.empty()) routes.emplace_back(t.spans.size(), std::move(route));
    }
    t.spans.emplace_back(id, std::move(s));
  }

  static void on_start(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* r = static_cast<Reader*>(self);
    const std::string_view n(name);
    if (n == "Record")
      r->record(atts);
    else if (n == "Workout")
      r->start_workout(atts);
    else if (n == "FileReference" || n == "WorkoutStatistics")
      r->workout_detail(n, atts);
  }
  static void on_end(void* self, const XML_Char* name) {
    if (std::string_view(name) == "Workout") static_cast<Reader*>(self)->finish_workout();
  }

  // Builds the days and hands them to `visit`. It moves the spans out and erases tables as it
  // goes, so it is called once, after the routes are read.
  void days(const std::function<void(HealthDay)>& visit) {
    // Sleep: sorted by start, touching or overlapping intervals merged.
    std::ranges::stable_sort(t.sleep, {}, [](const auto& s) { return std::get<0>(s); });
    std::vector<std::tuple<std::int64_t, std::int64_t, std::string>> merged;
    // Since starts are in order, only the last merged interval can overlap the next: 100 to 200,
    // 150 to 180 and 200 to 300 become 100 to 300. Taking the larger end keeps an interval inside
    // another from shortening it. The offset of the first one stays.
    for (auto& s : t.sleep) {
      if (!merged.empty() && std::get<0>(s) <= std::get<1>(merged.back()))
        std::get<1>(merged.back()) = std::max(std::get<1>(merged.back()), std::get<1>(s));
      else
        merged.push_back(std::move(s));
    }
    for (auto& [from, to, tz] : merged) {
      // May add a date that had no other data, so sleep must be handled before the list of days
      // below is sized.
      const std::uint32_t id = t.date_id(slot_of(from, tz).first);
      t.count_offset(id, tz);
      Span s;
      s.kind = "asleep";
      s.start = rfc3339_in(from, tz);
      s.end = rfc3339_in(to, tz);
      t.spans.emplace_back(id, std::move(s));
    }
    // The days in date order, each built, handed on and let go before the next.
    std::vector<std::uint32_t> order(t.dates.size());
    for (std::uint32_t i = 0; i < order.size(); ++i)
      order[i] = i;
    // Dates are in year-month-day text, so sorting the text gives calendar order.
    std::ranges::sort(order, {},
                      [&](std::uint32_t id) -> const std::string& { return t.dates[id]; });
    std::vector<std::vector<Span>> spans_of(t.dates.size());
    // Groups the spans by date id; from here on the indexes in `routes` no longer lead anywhere.
    for (auto& [id, span] : t.spans)
      spans_of[id].push_back(std::move(span));
    t.spans.clear();
    for (std::uint32_t id : order) {
      HealthDay day;
      day.date = t.dates[id];
      // Stands when no offset was counted for the date, as on a day known only by its resting
      // heart rate.
      day.tz = "+0000";
      std::uint32_t best = 0;
      // The most frequent offset wins, and on equal counts the greater text, so the result does
      // not hang on record order: "+0100" and "+0200" with five each give "+0200".
      for (const auto& [tz, n] : t.offsets[id])
        if (n > best || (n == best && tz > day.tz)) {
          best = n;
          day.tz = tz;
        }
      for (int metric = 0; metric < static_cast<int>(std::size(kSumMetrics)); ++metric) {
        auto found = t.sums.find(Tables::key(id, metric));
        if (found == t.sums.end()) continue;
        auto& series = day.sums[std::string(kSumMetrics[metric])];
        for (int i = 0; i < Tables::kSlots; ++i) {
          const auto& slot = (*found->second)[static_cast<std::size_t>(i)];
          if (slot.sources == 0) continue;
          // The slot's value is its largest single source: amounts of 120 and 95 give 120, not
          // 215.
          double most = std::max(slot.amount[0], slot.sources > 1 ? slot.amount[1] : 0.0);
          if (auto extra =
                  t.more_sources.find((found->first << 16) | static_cast<std::uint64_t>(i * 5));
              extra != t.more_sources.end())
            for (const auto& [source, amount] : extra->second)
              most = std::max(most, amount);
          series[i * 5] = most;
        }
        // Frees the table at once, so memory shrinks while the days are handed on.
        t.sums.erase(found);
      }
      for (int metric = 0; metric < static_cast<int>(std::size(kLevelMetrics)); ++metric) {
        auto found = t.levels.find(Tables::key(id, metric));
        if (found == t.levels.end()) continue;
        auto& series = day.levels[std::string(kLevelMetrics[metric])];
        for (int i = 0; i < Tables::kSlots; ++i) {
          const auto& l = (*found->second)[static_cast<std::size_t>(i)];
          // Mean and peak of the slot: samples 60 and 80 give 70 and 80. Slots without samples are
          // left out of the series.
          if (l.count > 0) series[i * 5] = {l.total / l.count, l.highest};
        }
        t.levels.erase(found);
      }
      if (auto r = t.resting.find(id); r != t.resting.end())
        day.resting_hr = health_day::round_half_away(
            r->second.first / (r->second.second == 0 ? 1 : r->second.second));
      day.spans = std::move(spans_of[id]);
      std::ranges::stable_sort(day.spans, {}, &Span::start);
      visit(std::move(day));
    }
  }
};

/// The first and last track point of a GPX text.
void read_route(std::string_view gpx, Span& span) {
  // Looks for name=" inside one tag and reads up to the closing quote. The value is copied to a
  // string because number_of needs a terminated text.
  auto number = [](std::string_view tag, std::string_view name) -> std::optional<double> {
    const std::string key = std::string(name) + "=\"";
    std::size_t at = tag.find(key);
    if (at == std::string_view::npos) return std::nullopt;
    at += key.size();
    const std::size_t end = tag.find('"', at);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string text(tag.substr(at, end - at));
    double v = number_of(text.c_str());
    if (std::isnan(v)) return std::nullopt;
    return v;
  };
  for (std::size_t at = gpx.find("<trkpt"); at != std::string_view::npos;
       at = gpx.find("<trkpt", at + 6)) {
    std::string_view tag = gpx.substr(at + 6);
    // Cut at the end of the tag, so that a coordinate missing here is not picked up from a later
    // point.
    tag = tag.substr(0, tag.find('>'));
    auto lat = number(tag, "lat"), lon = number(tag, "lon");
    if (!lat || !lon) continue;
    // The start is set once and the end is overwritten by each valid point, so a route with a
    // single point has both the same.
    if (!span.route_start) span.route_start = std::array{*lat, *lon};
    span.route_end = std::array{*lat, *lon};
  }
}

struct ArchiveCloser {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using Archive = std::unique_ptr<struct archive, ArchiveCloser>;

// The returned handle stands before the first entry and owns the open file. On failure the error
// text is formatted before the handle that holds it is freed.
Result<Archive> open_archive(const fs::path& path) {
  Archive a(archive_read_new());
  archive_read_support_format_zip_seekable(a.get());
  archive_read_support_filter_all(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), kBufferSize) != ARCHIVE_OK)
    return fail("Failed to open zip: {}",
                archive_error_string(a.get()) ? archive_error_string(a.get()) : "unknown error");
  return a;
}

/// Streams the XML into the parser: `read` fills the buffer and answers the
/// count (0 at the end, negative on an error, with its text in `error`).
template <class Read>
void stream_xml(Reader& reader, Read read) {
  // Freed by the smart pointer on every way out. The buffer from XML_GetBuffer belongs to this
  // parser, so `read` writes straight into its memory.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr),
                                                                      &XML_ParserFree);
  XML_SetUserData(parser.get(), &reader);
  XML_SetElementHandler(parser.get(), &Reader::on_start, &Reader::on_end);
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  for (;;) {
    void* buffer = XML_GetBuffer(parser.get(), kBufferSize);
    if (buffer == nullptr) {
      logger()->warn("Apple Health XML parse error: {}",
                     XML_ErrorString(XML_GetErrorCode(parser.get())));
      break;
    }
    std::string error;
    const long n = read(static_cast<char*>(buffer), kBufferSize, error);
    if (n < 0) {
      logger()->warn("Apple Health XML parse error: {}", error);
      break;
    }
    // An empty read is passed on as the final piece, which lets expat report a document that
    // breaks off. Errors on this path are logged and end the loop; what was read up to then is
    // kept, and the caller carries on with it.
    if (XML_ParseBuffer(parser.get(), static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      logger()->warn("Apple Health XML parse error: {} at line {}",
                     XML_ErrorString(XML_GetErrorCode(parser.get())),
                     XML_GetCurrentLineNumber(parser.get()));
      break;
    }
    if (n == 0) break;
  }
  // A stream that ends inside a workout never delivers its end tag, so the workout is closed here.
  reader.finish_workout();
}

/// Reads the GPX entries that workouts name, in one walk of the archive.
void read_archive_routes(const fs::path& path, Reader& reader) {
  // Without routes the archive need not be opened a second time.
  if (reader.routes.empty()) return;
  auto a = open_archive(path);
  if (!a) return;
  std::map<std::string, std::optional<std::string>> wanted;  // route path -> text once found
  for (const auto& [index, route] : reader.routes)
    wanted.emplace(route, std::nullopt);
  struct archive_entry* entry = nullptr;
  while (archive_read_next_header(a->get(), &entry) == ARCHIVE_OK) {
    const char* name_text = archive_entry_pathname(entry);
    if (name_text == nullptr) continue;
    const std::string_view name(name_text);
    for (auto& [route, text] : wanted) {
      // Entries are matched by their ending, because names in the zip may carry a folder in front
      // of the path the XML gives. A route already found is not read again.
      if (text || !name.ends_with(route)) continue;
      std::string bytes;
      char chunk[64 * 1024];
      la_ssize_t n;
      while ((n = archive_read_data(a->get(), chunk, sizeof chunk)) > 0 &&
             bytes.size() < kMaxRouteBytes)
        bytes.append(chunk, static_cast<std::size_t>(n));
      // After a read error the text stays unset, so a later matching entry can still fill it.
      if (n < 0) break;
      text = std::move(bytes);
      break;
    }
  }
  // Several workouts may name the same route; they share the one text read for it. Routes that
  // were not found or are not valid UTF-8 leave their span without points.
  for (const auto& [index, route] : reader.routes)
    if (const auto& text = wanted[route]; text && unicode::is_valid_utf8(*text))
      read_route(*text, reader.t.spans[index].second);
}

void read_folder_routes(const fs::path& folder, Reader& reader) {
  for (const auto& [index, route] : reader.routes) {
    // Route paths come from the export's own text, so one that does not resolve within the
    // export's folder is skipped.
    auto inside = path_guard::resolve_within(folder / route, folder);
    if (!inside) continue;
    auto text = file_text::read_regular(*inside, kMaxRouteBytes);
    if (text && unicode::is_valid_utf8(*text)) read_route(*text, reader.t.spans[index].second);
  }
}

bool is_zip(const fs::path& path) {
  return ascii::equals_ignoring_case(path.extension().string(), ".zip");
}

}  // namespace

// Splits a text such as "2024-03-01 08:15:30 +0100" into the local date, the Unix time and the
// offset text, here "2024-03-01", 1709277330 and "+0100". Anything of another shape gives none.
std::optional<std::tuple<std::string, std::int64_t, std::string>> parse_time(
    std::string_view text) {
  const std::size_t blank = text.rfind(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string tz(text.substr(blank + 1));
  // Without the colon "+01:00" and "+0100" are one text, so count_offset() counts them together.
  std::erase(tz, ':');
  const std::string_view when = text.substr(0, blank);
  if (when.size() != 19 || when[10] != ' ') return std::nullopt;
  const std::string date(when.substr(0, 10));
  auto days = health_day::days_of(date);
  if (!days) return std::nullopt;
  auto two = [&](std::size_t at) -> int {
    if (!std::isdigit(static_cast<unsigned char>(when[at])) ||
        !std::isdigit(static_cast<unsigned char>(when[at + 1])))
      return -1;
    return (when[at] - '0') * 10 + (when[at + 1] - '0');
  };
  const int h = two(11), m = two(14), s = two(17);
  // Second 60 is accepted for leap seconds and simply runs on into the next minute.
  if (when[13] != ':' || when[16] != ':' || h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 60)
    return std::nullopt;
  const std::int64_t local = *days * 86400 + h * 3600 + m * 60 + s;
  return std::tuple{date, local - importers::utc_offset_seconds(tz), tz};
}

// Brings lengths to metres, times to minutes and grams to milligrams: 5 km becomes 5000. A unit
// not in the table, such as "m" or "min", leaves the amount as it is.
double unit_factor(std::string_view unit) {
  static const std::pair<std::string_view, double> kFactors[] = {
      {"km", 1000}, {"mi", 1609.344}, {"yd", 0.9144},  {"ft", 0.3048}, {"cm", 0.01},
      {"hr", 60},   {"h", 60},        {"s", 1.0 / 60}, {"g", 1000}};
  for (const auto& [name, factor] : kFactors)
    if (name == unit) return factor;
  return 1;
}

// Gives the local date and the minute at which the five-minute slot starts. At Unix time 0 with an
// offset of 3600 the slot is 60; one minute before 1970 in UTC the remainder is wrapped to 86340
// and the slot is 1435.
std::pair<std::string, std::int64_t> slot_of(std::int64_t unix_seconds, std::string_view tz) {
  const std::int64_t local = unix_seconds + importers::utc_offset_seconds(tz);
  std::int64_t second = local % 86400;
  if (second < 0) second += 86400;
  return {importers::day_text_at(unix_seconds, importers::utc_offset_seconds(tz)),
          second / 300 * 5};
}

// Collects what for_each_day() visits, so all days are in memory together, unlike with a visitor
// that lets them go.
Result<std::vector<HealthDay>> parse_export(const fs::path& path) {
  std::vector<HealthDay> days;
  QM_TRY(for_each_day(path, [&](HealthDay day) { days.push_back(std::move(day)); }));
  return days;
}

// Fails when the file cannot be opened or a zip has no export.xml. Broken XML is no failure: the
// days read up to the break are still visited.
Status for_each_day(const fs::path& path, const std::function<void(HealthDay)>& visit) {
  Reader reader;
  if (!is_zip(path)) {
    std::unique_ptr<std::FILE, decltype(&std::fclose)> f(std::fopen(path.c_str(), "rb"),
                                                         &std::fclose);
    if (!f)
      return fail("Failed to open XML: {}",
                  std::error_code(errno, std::generic_category()).message());
    stream_xml(reader, [&](char* buffer, std::size_t size, std::string& error) -> long {
      const std::size_t n = std::fread(buffer, 1, size, f.get());
      // A count of zero alone means the end of the file; ferror tells a failed read apart from it.
      if (n == 0 && std::ferror(f.get())) {
        error = std::error_code(errno, std::generic_category()).message();
        return -1;
      }
      return static_cast<long>(n);
    });
    read_folder_routes(path.parent_path(), reader);
    reader.days(visit);
    return {};
  }
  Archive a = QM_TRY(open_archive(path));
  struct archive_entry* entry = nullptr;
  for (;;) {
    const int r = archive_read_next_header(a.get(), &entry);
    if (r == ARCHIVE_EOF) return fail("export.xml not found in zip archive");
    if (r == ARCHIVE_FATAL) return fail("Failed to read zip: {}", archive_error_string(a.get()));
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) continue;
    const char* name = archive_entry_pathname(entry);
    // Matches by ending because the entry usually lies in a folder; "export_cda.xml" does not
    // match. Leaving the loop here keeps the archive at this entry, whose data is read next.
    if (name != nullptr && std::string_view(name).ends_with("export.xml")) break;
  }
  stream_xml(reader, [&](char* buffer, std::size_t size, std::string& error) -> long {
    const la_ssize_t n = archive_read_data(a.get(), buffer, size);
    if (n < 0) {
      const char* text = archive_error_string(a.get());
      error = text ? text : "archive read error";
    }
    return static_cast<long>(n);
  });
  // The walk only goes forward and routes may lie before the XML, so the archive is closed here
  // and read_archive_routes() opens it afresh.
  a.reset();
  read_archive_routes(path, reader);
  reader.days(visit);
  return {};
}

Result<std::uint64_t> import(const BreadcrumbSource& source,
                             const BreadcrumbAppleHealthExport& settings,
                             const importers::Folders& folders) {
  std::error_code ec;
  // Looks at the link itself, so a link whose target is gone passes this test and is left to the
  // steps below.
  if (!fs::exists(fs::symlink_status(fs::path(settings.path), ec)))
    return fail("Apple Health export not found: {}", settings.path);
  const fs::path path = QM_TRY(importers::resolve_outside_path(settings.path));
  if (!fs::is_regular_file(path, ec)) return fail("Failed to open XML: not a regular file");
  std::vector<importers::BreadcrumbEntry> entries;
  importers::DayTexts tables;
  // Each day is turned into lines and a table as it arrives and then dropped, so the full slot
  // series of all days are never held together.
  QM_TRY(for_each_day(path, [&](HealthDay day) {
    auto lines = health_lines::day_lines(day);
    entries.insert(entries.end(), std::make_move_iterator(lines.begin()),
                   std::make_move_iterator(lines.end()));
    if (std::string table = health_signals::signals_table(day); !table.empty())
      tables[day.date] = std::move(table);
  }));
  // Entries of the same second keep the order in which the days produced them.
  std::ranges::stable_sort(entries, {}, &importers::BreadcrumbEntry::ts);
  return importers::write_entries(std::move(entries), tables, source, folders, "health",
                                  importers::Merge::Replace);
}

}  // namespace qm::apple_health
