// Column readers, text cursors, the timeline row mapping and local-midnight
// date bounds shared by the registry index's queries.
#include "registry/read.hpp"

#include <ctime>

#include "base/unicode.hpp"
#include "utils/frontmatter.hpp"

namespace qm::registry {

// item_from_row reads these columns by index, 0 to 21, so the two must change together. The text
// stops after the table name so that callers can append their own WHERE and ORDER BY.
const char* const kItemSelect =
    "SELECT file_path, item_type, captured_at as captured_at_epoch, status, visual_status, audio_status, "
    "photo_uuid, media_type, is_favorite, is_hidden, caption, transcription, voice_source, identity_id, "
    "source_file, source_file_xxhash, life_domains, transcript_only, people, location_name, locality, albums "
    "FROM registry_items";

namespace {

// Gives the file name without its last extension: "a/memo.m4a" becomes "memo". A path without a
// file name gives "unknown".
std::string stem_of(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  std::string stem = p.stem().string();
  return stem.empty() ? "unknown" : stem;
}

// Empty text must be caught here, because split_list_text would turn it into a list with one empty
// entry.
std::optional<std::vector<std::string>> list_of(const std::optional<std::string>& s) {
  if (!s || s->empty()) return std::nullopt;
  return split_list_text(*s);
}

/// "date" and "timestamp" of an item from an optional capture time in seconds.
void set_time(TimelineItem& item, std::optional<double> captured) {
  if (!captured) {
    item.date = "unknown";
    return;
  }
  // The date uses whole seconds, with NaN taken as 0, and the clamp keeps the conversion to
  // int64_t defined.
  double secs = std::isnan(*captured) ? 0 : std::trunc(*captured);
  auto date = frontmatter::local_date(static_cast<int64_t>(std::clamp(secs, -9.2e18, 9.2e18)));
  // A time that local_date cannot express is shown under today's date; "unknown" remains only if
  // that fails too.
  if (!date) date = frontmatter::local_date(std::time(nullptr));
  item.date = date.value_or("unknown");
  // Works from the untruncated time, so 1.5 seconds gives 1500 ms.
  double ms = *captured * 1000;
  // NaN is tested first because it fails every comparison. Values at or beyond 2^63 are pinned to
  // the limits, since casting them would be undefined.
  item.timestamp = std::isnan(ms)                 ? 0
                   : ms >= 9.2233720368547758e18  ? INT64_MAX
                   : ms <= -9.2233720368547758e18 ? INT64_MIN
                                                  : static_cast<int64_t>(ms);
}

}  // namespace

// The statement must stand on a row produced by kItemSelect. Column errors thrown inside come back
// as a failed Result.
Result<TimelineItem> item_from_row(SQLite::Statement& q) {
  return guarded([&] {
    RowReader r{q};
    TimelineItem it;
    std::string file_path = r.required(0);
    it.type = r.required(1);
    auto captured = r.real(2);
    it.status = r.required(3);
    it.visual_status = r.text(4);
    it.audio_status = r.text(5);
    it.photo_uuid = r.text(6);
    it.media_type = r.text(7);
    it.is_favorite = r.flag(8);
    it.is_hidden = r.flag(9);
    it.caption = r.text(10);
    it.transcription = r.text(11);
    it.voice_source = r.text(12);
    it.identity_id = r.text(13);
    it.source_file = r.text(14);
    it.source_file_xxhash = r.text(15);
    it.life_domains = list_of(r.text(16));
    it.transcript_only = r.flag(17);
    it.people = list_of(r.text(18));
    it.location_name = r.text(19);
    it.locality = r.text(20);
    it.albums = list_of(r.text(21));
    // The id is built per type. Voice memos and time entries take theirs from the path, other
    // types from the photo identifier.
    if (it.type == "voice_memo") {
      it.id = "voice-memo-" + stem_of(file_path);
    } else if (it.type == "time_entry") {
      // The stem comes from the text before the first '#', the entry key from the text after the
      // last one: "logs/week.json#a#7" gives "time-entry-week-7". Without a '#', the whole path
      // serves for both.
      size_t first = file_path.find('#'), last = file_path.rfind('#');
      std::string before = first == std::string::npos ? file_path : file_path.substr(0, first);
      it.id = fmt::format("time-entry-{}-{}", stem_of(before),
                          last == std::string::npos ? file_path : file_path.substr(last + 1));
    } else {
      it.id = fmt::format("{}-{}", it.type, it.photo_uuid.value_or("unknown"));
    }
    set_time(it, captured);
    it.title = it.type == "photo"        ? "Photo"
               : it.type == "video"      ? "Video"
               : it.type == "voice_memo" ? "Voice Memo"
               : it.type == "time_entry" ? "Time Entry"
                                         : "Item";
    // Depends on the overall status alone, not on the audio or visual status.
    it.processed = it.status == "done";
    // Moved last, because the id is derived from the path above.
    it.file_path = std::move(file_path);
    return it;
  });
}

// Trims each piece but keeps empty ones: "a, b,,c" gives "a", "b", "" and "c", and empty text
// gives one empty piece. Callers must filter these out themselves. A comma cannot be part of an
// entry.
std::vector<std::string> split_list_text(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    std::string_view piece = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    out.emplace_back(unicode::trim_white_space(piece));
    // Checked after the piece is stored, so the text behind the last comma is included.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

namespace {
// Being noreturn, it lets the readers use a value right after their check without another return
// path.
[[noreturn]] void bad_column(int i, const char* what) {
  throw std::runtime_error(fmt::format("invalid column type {} at index {}", what, i));
}
}  // namespace

// Null gives an empty optional, but a number is rejected rather than converted to text.
std::optional<std::string> RowReader::text(int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isText()) bad_column(i, "(expected text)");
  return c.getString();
}

// Only null is refused; empty text passes.
std::string RowReader::required(int i) {
  auto t = text(i);
  if (!t) bad_column(i, "Null");
  return *t;
}

// Integers are accepted and widened to double.
std::optional<double> RowReader::real(int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isInteger() && !c.isFloat()) bad_column(i, "(expected a number)");
  return c.getDouble();
}

// A value stored as floating point is rejected even if it is whole, such as 3.0.
std::optional<int64_t> RowReader::integer(int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isInteger()) bad_column(i, "(expected an integer)");
  return c.getInt64();
}

int64_t RowReader::required_integer(int i) {
  auto v = integer(i);
  if (!v) bad_column(i, "Null");
  return *v;
}

// Any non-zero integer is true, and null stays unset rather than becoming false.
std::optional<bool> RowReader::flag(int i) {
  auto v = integer(i);
  if (!v) return std::nullopt;
  return *v != 0;
}

TimelineItem log_line_item(std::string_view type, std::string_view id_prefix, std::string file_path,
                           std::optional<double> captured,
                           const std::optional<std::string>& log_name) {
  TimelineItem it;
  // The id must be built before file_path is moved into the item below. With prefix "p", log
  // "week" and a path ending in "#7" it is "p-week-7"; without a '#' the whole path is used.
  size_t hash = file_path.rfind('#');
  it.id = fmt::format("{}-{}-{}", id_prefix, log_name.value_or("unknown"),
                      hash == std::string::npos ? file_path : file_path.substr(hash + 1));
  it.type = type;
  set_time(it, captured);
  it.file_path = std::move(file_path);
  // Log lines have no processing steps here, so status and processed are set together, matching
  // the rule in item_from_row.
  it.status = "done";
  it.processed = true;
  return it;
}

namespace {

/// The local calendar day of `t` as a comparable number (year, month, day).
std::optional<int64_t> local_day_key(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  // localtime_r returns null when the year does not fit into tm, which leaves the day unknown.
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0, so 9 March 2024 becomes 20240309. Such keys
  // compare in calendar order.
  return (int64_t{tm.tm_year} + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

// Accepts only the form YYYY-MM-DD and returns empty for anything else. `days_after` moves the day
// before its local start is looked up.
std::optional<int64_t> local_midnight(std::string_view date, int days_after) {
  // The length must be tested first, since the checks after it index up to position 9.
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i)
      v = v * 10 + (date[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)},
                                  std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                  std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  // Rejects well-formed but impossible dates such as 2023-02-29.
  if (!ymd.ok()) return std::nullopt;
  // Adding through sys_days carries over month and year ends: 2024-02-28 plus 2 days is
  // 2024-03-01.
  std::chrono::year_month_day day{std::chrono::sys_days{ymd} + std::chrono::days{days_after}};
  // Must have the same form as local_day_key, because the search compares the two.
  int64_t key = int64_t{static_cast<int>(day.year())} * 10000 +
                static_cast<unsigned>(day.month()) * 100 + static_cast<unsigned>(day.day());
  // The first second whose local date is `day`: local dates never run
  // backwards by more than a clock change, and every zone lies within a day
  // of UTC, so a binary search over the two days around UTC midnight finds it.
  // A midnight that a clock change skips gives the moment the day begins; one
  // that occurs twice gives its first occurrence.
  int64_t utc = std::chrono::sys_seconds{std::chrono::sys_days{day}}.time_since_epoch().count();
  int64_t lo = utc - 86400, hi = utc + 86400;
  // An unknown local day counts as not before, so at `lo` it makes the check below return empty.
  auto before = [&](int64_t t) {
    auto k = local_day_key(t);
    return k && *k < key;
  };
  // Establishes what the search relies on: `lo` lies before the day and `hi` does not.
  if (!before(lo) || before(hi)) return std::nullopt;
  // Each step halves the range and keeps that property, so the two-day range of 172800 seconds
  // shrinks to 1 in about 18 steps. `hi` is then the first second of the day.
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    (before(mid) ? lo : hi) = mid;
  }
  return hi;
}

// Both dates are inclusive. A date that local_midnight cannot resolve adds no condition, leaving
// that side open.
void add_date_bounds(std::vector<std::string>& conditions,
                     const std::optional<std::string>& start_date,
                     const std::optional<std::string>& end_date) {
  if (start_date)
    if (auto b = local_midnight(*start_date, 0))
      conditions.push_back(fmt::format("captured_at >= {}", *b));
  // The bound is the start of the following day, so an end date of 2024-03-09 includes everything
  // before the 10th begins. Asking for the next midnight instead of adding 86400 seconds also fits
  // days of 23 or 25 hours.
  if (end_date)
    if (auto b = local_midnight(*end_date, 1))
      conditions.push_back(fmt::format("captured_at < {}", *b));
}

}  // namespace qm::registry
