/*
 * Turns the registry's items for one month into a timeline of days, each with counts, an hour
 * strip, top places and long stretches without media. Items pass through add_row into compact
 * MonthRows, are sorted into buckets by their own local day, and build_day then makes one Day from
 * each bucket that has entries. Rows refer to place names by id and to labels by position in one
 * shared string, so they mean something only together with their MonthRows. The buckets hold
 * pointers into the row vector, which must not grow once they are filled.
 */
#include "services/month_timeline.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <functional>
#include <ctime>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "utils/config_service.hpp"

namespace qm::month_timeline {
namespace fs = std::filesystem;
using namespace std::chrono;
using timeline_records::Day;
using timeline_records::Gap;
using timeline_records::MonthTimeline;

namespace {

enum class Kind : std::uint8_t { Photo, Video, VoiceMemo, Breadcrumb, WorkLog };

char letter(Kind k) {
  switch (k) {
    case Kind::Photo:
    case Kind::Video: return 'p';
    case Kind::VoiceMemo: return 'v';
    case Kind::Breadcrumb: return 'b';
    case Kind::WorkLog: return 'w';
  }
  return '.';
}
// Decides which letter wins when several entries touch the same hour: photo or video, then voice
// memo, work log and breadcrumb. An empty hour ranks 0, so any entry replaces it.
int rank(char c) {
  switch (c) {
    case 'p': return 4;
    case 'v': return 3;
    case 'w': return 2;
    case 'b': return 1;
    default: return 0;
  }
}

// Marks a row without a place; Names counts its ids up from 0.
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The texts of a month, each distinct place or breadcrumb source kept once:
// a dense month repeats a handful of them over thousands of rows.
class Names {
 public:
  // Gives the id of a known text or stores it under the next one. The map key must view the string
  // stored in names_, not the argument, whose memory may be gone after the call. For the same
  // reason a copied Names would have keys pointing into the original, so pass it by reference.
  std::uint32_t id(std::string_view text) {
    if (auto it = ids_.find(text); it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(names_.size());
    names_.emplace_back(text);
    ids_.emplace(names_.back(), id);
    return id;
  }
  const std::string& operator[](std::uint32_t id) const { return names_[id]; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::deque<std::string> names_;  // stable: the map's keys point into it
  std::unordered_map<std::string_view, std::uint32_t, Hash, std::equal_to<>> ids_;
};

// One entry of the month. The labels of breadcrumbs and work-log entries,
// the only ones a day shows (as traces), lie in one shared text.
struct MonthRow {
  // All three are in whole seconds: captured since the Unix epoch, offset east of UTC.
  std::int64_t captured = 0, duration = 0, offset = 0;
  std::uint32_t place = kNone;  // a Names id
  // A position and a size rather than a view, because the shared label text can move in memory as
  // it grows.
  std::uint32_t label_at = 0, label_size = 0;
  // False for an entry that belongs to the day as a whole; it is counted, but marks no hour, sets
  // no first or last time and leaves no trace in a gap.
  bool timed = true;
  Kind kind = Kind::WorkLog;
  // A negative duration counts as zero, so an entry never ends before it starts.
  std::int64_t end() const { return captured + std::max<std::int64_t>(duration, 0); }
  bool media() const { return kind == Kind::Photo || kind == Kind::Video || kind == Kind::VoiceMemo; }
};

struct MonthRows {
  std::vector<MonthRow> rows;
  std::string labels;
  Names names;
  std::string_view label(const MonthRow& row) const { return std::string_view(labels).substr(row.label_at, row.label_size); }
};

// Drops the fraction; missing and NaN become 0. Casting a double outside the 64-bit range is
// undefined behaviour, so values near the limits are clamped before the cast.
std::int64_t whole_seconds(const std::optional<double>& v) {
  if (!v || std::isnan(*v)) return 0;
  if (*v >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (*v <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(*v);
}

/// The first `n` characters (Unicode scalar values) of a text.
std::string_view cut(std::string_view text, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < n; ++count) {
    // A length of 0 still advances one byte, otherwise the loop would stay on that byte until the
    // count ran out. The min below covers a last sequence that claims more bytes than the text
    // has.
    std::size_t len = unicode::utf8_sequence_length(text, at);
    at += len == 0 ? 1 : len;
  }
  return text.substr(0, std::min(at, text.size()));
}

// The offset of this machine's time zone at that instant, daylight saving included; 0 when the
// conversion fails.
std::int64_t local_offset_at(std::int64_t instant) {
  const std::time_t t = static_cast<std::time_t>(instant);
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return 0;
  return tm.tm_gmtoff;
}

std::optional<year_month_day> parse_month(std::string_view month) {
  // "%Y-%m-%d" of month + "-01": a year, a month of one or two digits.
  auto dash = month.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  int y = 0;
  unsigned m = 0;
  auto year_text = month.substr(0, dash), month_text = month.substr(dash + 1);
  auto r1 = std::from_chars(year_text.data(), year_text.data() + year_text.size(), y);
  auto r2 = std::from_chars(month_text.data(), month_text.data() + month_text.size(), m);
  // Both numbers must use up their whole text, so "2024-05x" is refused while "2024-5" passes.
  // Month 13 gets through here and fails first.ok() below.
  if (r1.ptr != year_text.data() + year_text.size() || r2.ptr != month_text.data() + month_text.size() ||
      month_text.empty() || month_text.size() > 2)
    return std::nullopt;
  year_month_day first{year(y), std::chrono::month(m), day(1)};
  return first.ok() ? std::optional(first) : std::nullopt;
}

std::string ymd_text(year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

// Converts one registry item into a row. What `place` holds depends on the kind: location name, or
// else locality, for media; the source for a breadcrumb; nothing for a work-log entry.
void add_row(MonthRows& month, const registry::MonthItemView& r) {
  MonthRow e;
  e.captured = whole_seconds(r.captured_at);
  // Zero stands for a missing capture time here, so such an item is left out of the month.
  if (e.captured == 0) return;
  const auto label = [&](std::string_view text, std::size_t n) {
    const auto shown = cut(text, n);
    e.label_at = static_cast<std::uint32_t>(month.labels.size());
    e.label_size = static_cast<std::uint32_t>(shown.size());
    month.labels += shown;
  };
  const auto place = [&] {
    if (r.location_name && !r.location_name->empty()) e.place = month.names.id(*r.location_name);
    else if (r.locality && !r.locality->empty()) e.place = month.names.id(*r.locality);
  };
  const auto hours = [&] { return whole_seconds(r.time_hours ? std::optional(*r.time_hours * 3600) : std::nullopt); };
  if (r.item_type == "photo" || r.item_type == "video") {
    e.kind = r.item_type == "photo" ? Kind::Photo : Kind::Video;
    e.duration = e.kind == Kind::Video ? whole_seconds(r.duration_secs) : 0;
    place();
  } else if (r.item_type == "voice_memo") {
    e.kind = Kind::VoiceMemo;
    e.duration = whole_seconds(r.duration_secs);
    place();
  } else if (r.item_type == "breadcrumb") {
    e.kind = Kind::Breadcrumb;
    label(r.time_text.value_or(""), 90);
    e.duration = hours();
    if (r.time_client) e.place = month.names.id(*r.time_client);
    // A project ending in " · day" marks a breadcrumb for the whole day, without a time of its
    // own.
    e.timed = !(r.time_project && r.time_project->ends_with(" \xc2\xb7 day"));
  } else {
    e.kind = Kind::WorkLog;
    std::string text = "work log: ";
    bool any = false;
    // Joins the parts that are present with a middle dot, so a missing client or project leaves no
    // stray separator.
    for (const auto* part : {&r.time_client, &r.time_project, &r.time_text})
      if (*part && !(*part)->empty()) {
        if (any) text += " \xc2\xb7 ";
        text += **part;
        any = true;
      }
    label(text, 110);
    e.duration = hours();
  }
  // The item's own offset wins, so a photo taken abroad falls on the day it was there.
  e.offset = r.utc_offset ? *r.utc_offset : local_offset_at(e.captured);
  month.rows.push_back(e);
}

constexpr std::string_view kWeekdays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};

// Needs at least one entry, since entries.front() is read when the day has no media. Sorts the
// bucket in place if needed, and adds the day's breadcrumb sources to the month's set.
Day build_day(year_month_day date, std::vector<const MonthRow*>& entries, const MonthRows& month,
              std::set<std::string>& sources) {
  const auto earlier = [](const MonthRow* a, const MonthRow* b) { return a->captured < b->captured; };
  if (!std::is_sorted(entries.begin(), entries.end(), earlier)) std::stable_sort(entries.begin(), entries.end(), earlier);
  Day out;
  out.date = ymd_text(date);
  out.weekday = std::string(kWeekdays[weekday(sys_days(date)).iso_encoding() - 1]);
  const MonthRow* first_media = nullptr;
  for (const auto* e : entries)
    if (e->media()) {
      first_media = e;
      break;
    }
  // One offset serves the whole day's clock times: that of the first media entry, or of the first
  // entry when there is none.
  const std::int64_t offset = (first_media ? first_media : entries.front())->offset;
  // The UTC instant of local midnight. With an offset of 7200 the day starts at 22:00 UTC on the
  // date before.
  const std::int64_t start = sys_days(date).time_since_epoch().count() * 86400 - offset;

  static constexpr std::uint32_t kBreadcrumb = kNone - 1;  // a breadcrumb without a source
  std::unordered_map<std::uint32_t, std::uint64_t> sources_today, place_counts;
  std::string hours(24, '.');
  for (const auto* e : entries) {
    switch (e->kind) {
      case Kind::Photo: ++out.photos; break;
      case Kind::Video: ++out.videos; break;
      case Kind::VoiceMemo: ++out.voice_memos; break;
      case Kind::WorkLog: ++out.work_log; break;
      case Kind::Breadcrumb: ++sources_today[e->place == kNone ? kBreadcrumb : e->place]; break;
    }
    if ((e->kind == Kind::Photo || e->kind == Kind::Video) && e->place != kNone) ++place_counts[e->place];
    if (!e->timed) continue;
    // An entry from 09:50 to 10:20 gives hours 9 and 10 and marks both. The clamp keeps indexes
    // inside the strip when an entry runs past midnight, or its own offset puts it outside the day
    // as measured here.
    const std::int64_t d = e->captured - start;
    const auto h0 = std::clamp<std::int64_t>(d / 3600, 0, 23), h1 = std::clamp<std::int64_t>((e->end() - start) / 3600, 0, 23);
    for (auto h = h0; h <= h1; ++h)
      if (rank(hours[h]) < rank(letter(e->kind))) hours[h] = letter(e->kind);
  }
  for (const auto& [id, count] : sources_today) {
    const std::string& key = id == kBreadcrumb ? std::string("Breadcrumb") : month.names[id];
    out.breadcrumbs[key] += count;
    sources.insert(key);
  }
  out.hours = hours;
  std::vector<std::pair<const std::string*, std::uint64_t>> places;
  for (const auto& [id, count] : place_counts) places.emplace_back(&month.names[id], count);
  // Most frequent first, ties by name; without the tie rule the order would hang on the hash map.
  std::sort(places.begin(), places.end(),
            [](const auto& a, const auto& b) { return a.second != b.second ? a.second > b.second : *a.first < *b.first; });
  for (std::size_t i = 0; i < places.size() && i < 5; ++i)
    out.places.push_back(*places[i].first);

  const MonthRow *first_timed = nullptr, *last_timed = nullptr;
  for (const auto* e : entries)
    if (e->timed) {
      if (!first_timed) first_timed = e;
      last_timed = e;
    }
  if (first_timed) out.first = clock_text(first_timed->captured, offset);
  // The end of the timed entry that started last, not its start.
  if (last_timed) out.last = clock_text(last_timed->end(), offset);

  // Gaps are looked for only on days with media, between 08:00 and 22:00 local time, and count
  // from two hours up. The cursor is the point up to which the day is covered. With single photos
  // at 09:00 and 13:00, the first hour is too short, 09:00 to 13:00 gives a gap of 240 minutes,
  // and 13:00 to 22:00 one of 540.
  if (first_media) {
    const std::int64_t open = start + 8 * 3600, close = start + 22 * 3600;
    std::vector<std::pair<std::int64_t, std::int64_t>> intervals;
    for (const auto* e : entries)
      if (e->media()) intervals.emplace_back(e->captured, e->end());
    // An empty interval at closing time, so the stretch after the last media entry is measured
    // too.
    intervals.emplace_back(close, close);
    std::int64_t cursor = open;
    for (const auto& [a, b] : intervals) {
      const std::int64_t from = std::clamp(a, open, close);
      if (from - cursor >= 7200) {
        Gap gap{clock_text(cursor, offset), clock_text(from, offset), (from - cursor) / 60, {}};
        // Up to six timed breadcrumbs or work-log entries that overlap the gap, earliest first,
        // show what was going on in it.
        for (const auto* e : entries) {
          if (gap.traces.size() == 6) break;
          if ((e->kind == Kind::Breadcrumb || e->kind == Kind::WorkLog) && e->timed && e->captured < from &&
              e->end() >= cursor)
            gap.traces.push_back(clock_text(e->captured, offset) + " " + std::string(month.label(*e)));
        }
        out.gaps.push_back(std::move(gap));
      }
      // Taking the maximum keeps a short item inside a long video from moving the cursor back.
      cursor = std::max(cursor, std::clamp(b, open, close));
    }
  }
  return out;
}

}  // namespace

std::string clock_text(std::int64_t instant, std::int64_t offset) {
  std::int64_t local = instant + offset;
  // The second modulo step brings negative times into the day: -60 becomes 86340, shown as 23:59.
  std::int64_t in_day = ((local % 86400) + 86400) % 86400;
  return fmt::format("{:02}:{:02}", in_day / 3600, in_day % 3600 / 60);
}

std::vector<std::string> breadcrumb_kinds_in_use(const AppConfig& config, bool phone_health_present) {
  // Indexed by the position of the source type in the variant. The static_assert notices a changed
  // number of types but not a changed order, so keep both lists in step.
  static constexpr std::string_view kKinds[] = {"git", "git", "", "imessage", "apple_health", "", "telegram",
                                                "whatsapp", "", "transactions"};
  static_assert(std::size(kKinds) == std::variant_size_v<BreadcrumbSourceType>);
  // The set merges the two types that share "git" and returns the kinds sorted.
  std::set<std::string> kinds;
  for (const auto& source : config.breadcrumb_sources)
    if (source.enabled && !kKinds[source.source_type.index()].empty())
      kinds.insert(std::string(kKinds[source.source_type.index()]));
  if (phone_health_present) kinds.insert("apple_health");
  return {kinds.begin(), kinds.end()};
}

Result<MonthTimeline> build_month_timeline(const registry::ReadOnlyIndex& index, std::string_view month) {
  AppConfig config = QM_TRY(config_service::load_config());
  std::error_code ec;
  const bool phone_health = fs::exists(
      app_config::notes_dir(config) / "parsed-time-logs" / "breadcrumb-apple-health-iphone" / "data.json", ec);
  const auto first = parse_month(month);
  if (!first) return fail("not a month: {} (YYYY-MM)", month);
  const std::int64_t first_day = sys_days(*first).time_since_epoch().count();
  const std::int64_t m = first_day * 86400;
  MonthRows rows;
  // Reads from two days before the month to 33 days after its start. Items are selected by UTC
  // instant but assigned by local day, so the margin catches those an offset moves across the
  // month's edge, even in a month of 31 days.
  QM_TRY(registry::visit_month_items(index, m - 172800, m + 2851200,
                                     [&](const registry::MonthItemView& row) { add_row(rows, row); }));

  MonthTimeline out;
  out.month = std::string(month);
  const auto in_use = breadcrumb_kinds_in_use(config, phone_health);
  for (std::string_view kind : {"apple_health", "transactions", "whatsapp", "telegram", "git"})
    if (std::find(in_use.begin(), in_use.end(), kind) == in_use.end()) out.not_connected.emplace_back(kind);

  // Each entry on the local day of its own offset, when that day is in the month.
  const year_month_day_last last{first->year() / first->month() / std::chrono::last};
  const auto days_in_month = static_cast<unsigned>(last.day());
  std::vector<std::vector<const MonthRow*>> by_day(days_in_month);
  for (const auto& e : rows.rows) {
    // Floor rather than truncation, so instants before 1970 land on the right day as well.
    const std::int64_t local_day = floor<days>(sys_seconds(seconds(e.captured + e.offset))).time_since_epoch().count();
    if (local_day >= first_day && local_day < first_day + days_in_month) by_day[local_day - first_day].push_back(&e);
  }
  std::set<std::string> sources;
  for (unsigned d = 1; d <= days_in_month; ++d) {
    const year_month_day date{first->year(), first->month(), day(d)};
    auto& entries = by_day[d - 1];
    if (entries.empty()) {
      out.empty_days.push_back(ymd_text(date));
      continue;
    }
    out.days.push_back(build_day(date, entries, rows, sources));
  }
  out.sources_this_month.assign(sources.begin(), sources.end());
  return out;
}

}  // namespace qm::month_timeline
