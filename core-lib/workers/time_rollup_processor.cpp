/*
 * Builds CSV and Markdown summaries of tracked time by day, week, month and year, plus monthly
 * pivot tables, from the data.json files below "parsed-time-logs". Each timed pass lists those
 * files with their times and sizes and rebuilds only when the list differs from that of the last
 * successful build. A build splits the entries into hourly records, sorts them by date, hour and
 * work, and passes them to write_all, whose day grouping depends on that order. Output files whose
 * text hasn't changed are left alone, and an event goes out when at least one was written.
 */
#include "workers/time_rollup_processor.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "base/log.hpp"
#include "base/utc_time.hpp"
#include "decisions/life_periods.hpp"
#include "services/time_logs/time_data_json.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/log_gate.hpp"
#include "utils/periodic.hpp"

namespace qm::time_rollup_processor {
namespace fs = std::filesystem;
using std::chrono::year_month_day;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("time_rollup_processor");
  return l;
}

// ---- reading -------------------------------------------------------------------

struct Work {
  // The order of these fields is the sort order of the rows: client, then project, then category.
  std::string client, project, category;
  auto operator<=>(const Work&) const = default;
};

// Minutes, plus a count of hourly slices: an entry that touches three hours adds three to the
// count.
struct Sums {
  double tracked = 0, reported = 0;
  std::uint64_t count = 0;
  void add(double t, double r, std::uint64_t n) {
    tracked += t;
    reported += r;
    count += n;
  }
};

// The time of one kind of work in one hour of one date, from one file. Two files with the same
// hour and work give two records, which stay separate rows in the day files and are added up in
// the wider summaries.
struct HourlyRecord {
  Work work;
  Sums sums;
  year_month_day date;
  std::string date_text;
  std::uint32_t hour = 0;
};

// Compares folder by folder, not as one string: "a/b" comes before "a-b/c" because "a" sorts
// before "a-b", although "-" sorts before "/" as a character.
bool component_less(const fs::path& a, const fs::path& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(),
      [](const fs::path& x, const fs::path& y) { return x.native() < y.native(); });
}

/// Every data.json below the folder, links followed (each folder once),
/// "data" folders left out, in path order.
std::vector<fs::path> input_files(const fs::path& root) {
  std::vector<fs::path> files, stack{root};
  // Device and inode identify a folder whatever path led to it, so a link back to a parent can't
  // make the walk endless and a folder linked twice is read once.
  std::set<std::pair<dev_t, ino_t>> seen;
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    struct stat st {};
    // stat follows links, so a linked folder is recognised as its target. A folder that has
    // vanished is skipped.
    if (::stat(folder.c_str(), &st) != 0 || !seen.insert({st.st_dev, st.st_ino}).second) continue;
    std::error_code ec;
    // The error_code forms don't throw; an error ends the listing of this folder and the walk goes
    // on with the next.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code e;
      if (it->is_directory(e)) {
        if (it->path().filename() != "data") stack.push_back(it->path());
      } else if (it->path().filename() == "data.json") {
        files.push_back(it->path());
      }
    }
  }
  // Directory order is unspecified. Sorting here, with the stable sort in build_rollups, makes the
  // same inputs give the same output text.
  std::sort(files.begin(), files.end(), component_less);
  return files;
}

// Accepts digits with at most one leading plus sign, and the whole text must be used: "09" gives
// 9, while "9x", an empty text or a number too large gives none.
std::optional<std::uint32_t> read_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint32_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Keeps empty pieces and returns at least one: "a--b" split at "-" gives "a", "" and "b".
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    auto end = text.find(at, start);
    out.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return out;
    start = end + 1;
  }
}

// Accepts just the form 2024-03-09, with every digit present, and a day that exists: 2024-02-30
// passes the digit checks but fails ok().
std::optional<year_month_day> read_date(std::string_view text) {
  auto parts = split(text, '-');
  if (parts.size() != 3 || parts[0].size() != 4 || parts[1].size() != 2 || parts[2].size() != 2)
    return std::nullopt;
  int y = 0;
  unsigned m = 0, d = 0;
  // The sizes were checked above, so comparing the end pointer is enough: "1x" stops after one
  // character and is refused.
  for (auto [piece, out] : {std::pair{parts[1], &m}, std::pair{parts[2], &d}})
    if (std::from_chars(piece.data(), piece.data() + piece.size(), *out).ptr != piece.data() + piece.size())
      return std::nullopt;
  if (std::from_chars(parts[0].data(), parts[0].data() + 4, y).ptr != parts[0].data() + 4) return std::nullopt;
  year_month_day date{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  return date.ok() ? std::optional(date) : std::nullopt;
}

using BucketKey = std::tuple<std::string, std::uint32_t, std::string, std::string, std::string>;

/// One file's hourly records: each entry laid backwards from the time its
/// work ended, one slice per hour it touches.
std::vector<HourlyRecord> read_records(const fs::path& file) {
  auto text = file_text::read_all(file);
  Result<TimeLogDataJson> data = text ? time_data_json::parse(*text)
                                      : Result<TimeLogDataJson>(fail(Error("Failed to read", text.error())));
  // A bad file is logged and gives no records, so the build goes on with the others.
  if (!data) {
    logger()->warn("Failed to parse {}: {}", file.string(), data.error().display());
    return {};
  }
  const double factor = data->metadata.reporting_factor;
  // Adds up entries of this file that share date, hour and work; the map doesn't reach across
  // files.
  std::map<BucketKey, Sums> buckets;
  for (const auto& entry : data->entries) {
    // Written as a negated comparison so that NaN is refused along with zero and negative hours.
    if (!(entry.hours > 0) || !entry.gmt_timestamp) continue;
    // The timestamp supplies just the clock time, from its second piece; the date comes from the
    // entry's own field.
    auto pieces = split(*entry.gmt_timestamp, ' ');
    if (pieces.size() < 2) continue;
    auto clock = split(pieces[1], ':');
    if (clock.size() < 2) continue;
    auto hh = read_u32(clock[0]), mm = read_u32(clock[1]);
    if (!hh || !mm) continue;
    // Everything from here on is in minutes. An entry of 1.5 hours ending at 10:15 has end 615 and
    // duration 90, so it starts at 525, which is hour 8 with offset 45. The loop then gives 15
    // minutes to hour 8, 60 to hour 9 and 15 to hour 10.
    const double end = static_cast<double>(*hh) * 60 + *mm, duration = entry.hours * 60;
    // Keeps the start at or after midnight; a negative value couldn't be converted to the unsigned
    // hour below.
    const double start = std::max(0.0, end - duration);
    auto hour = static_cast<std::uint32_t>(std::floor(start / 60));
    double offset = std::fmod(start, 60), remaining = duration;
    // The bound keeps hours within 0 to 23, also when the clock text holds a larger number.
    while (remaining > 0 && hour < 24) {
      const double slice = std::min(60 - offset, remaining);
      if (slice > 0)
        buckets[{entry.date, hour, entry.client.value_or("unknown"), entry.project.value_or("unknown"),
                 entry.category.value_or("uncategorized")}]
            .add(slice, slice * factor, 1);
      remaining -= slice;
      ++hour;
      // After the first slice, each further one starts on the full hour.
      offset = 0;
    }
  }
  std::vector<HourlyRecord> records;
  for (auto& [key, sums] : buckets) {
    auto& [date_text, hour, client, project, category] = key;
    // The date text is checked only now, so an entry with an unusable date is dropped without a
    // log line.
    auto date = read_date(date_text);
    if (!date) continue;
    records.push_back({{client, project, category}, sums, *date, date_text, hour});
  }
  return records;
}

// ---- writing -------------------------------------------------------------------

std::string one(double v) { return fmt::format("{:.1f}", v); }
std::string two(double v) { return fmt::format("{:.2f}", v); }
std::string work_cells(const Work& w) {
  return fmt::format("{},{},{}", csv_cell(w.client), csv_cell(w.project), csv_cell(w.category));
}
// Keeps a value inside one table cell: "a|b" gets a backslash before the bar, and line breaks,
// which would end the row, become spaces.
std::string table_cell(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '|') out += '\\';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  return out;
}

life_periods::IsoWeek iso_week_of(year_month_day d) {
  return life_periods::iso_week({static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                                 static_cast<unsigned>(d.day())});
}

// Sunday comes first because c_encoding() numbers the weekdays from Sunday as 0.
constexpr std::string_view kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};

// The one way to the output folder for write_all: names are relative to the root, and each file is
// counted as written or unchanged.
class Writer {
 public:
  explicit Writer(fs::path root) : root_(std::move(root)) {}

  // An existing folder is no error. A folder has to be made here before files are written into it.
  Status folder(const std::string& name) {
    std::error_code ec;
    fs::create_directories(root_ / name, ec);
    if (ec) return fail(Error(fmt::format("Failed to create {}", (root_ / name).string()), ec));
    return {};
  }
  // A failed write returns at once and is counted in neither number.
  Status file(const std::string& rel, const std::string& text) {
    bool wrote = QM_TRY(write_if_changed(root_ / rel, text));
    ++(wrote ? counts.written : counts.unchanged);
    return {};
  }
  RollupWriteCounts counts;

 private:
  fs::path root_;
};

// Each row brings its line feed in front, so the file ends without one; the other CSV builders do
// the same.
std::string day_csv(const std::vector<const HourlyRecord*>& day) {
  std::string out = "date,hour,client,project,category,tracked_mins,reported_mins,entry_count";
  for (const auto* r : day)
    out += fmt::format("\n{},{},{},{},{},{}", r->date_text, r->hour, work_cells(r->work), one(r->sums.tracked),
                       one(r->sums.reported), r->sums.count);
  return out;
}

// The totals are added up from unrounded minutes, so they can differ slightly from the sum of the
// whole minutes shown in the table.
std::string day_note(const std::string& date, const std::vector<const HourlyRecord*>& day) {
  Sums total;
  for (const auto* r : day)
    total.add(r->sums.tracked, r->sums.reported, r->sums.count);
  std::string out = fmt::format(
      "---\ntype: time-rollup-day\ndate: \"{0}\"\ntracked_mins: {1}\nreported_mins: {2}\ntracked_hours: {3}\n"
      "reported_hours: {4}\nentry_count: {5}\n---\n\n# Time Rollup: {0}\n\n**Total Tracked:** {1} minutes ({3} "
      "hours)\n**Total Reported:** {2} minutes ({4} hours)\n\n## By Hour\n\n"
      "| Hour | Client | Project | Category | Tracked | Reported |\n"
      "|------|--------|---------|----------|---------|----------|\n",
      date, one(total.tracked), one(total.reported), two(total.tracked / 60), two(total.reported / 60),
      total.count);
  for (const auto* r : day)
    out += fmt::format("| {:02}:00 | {} | {} | {} | {:.0f}m | {:.0f}m |\n", r->hour, table_cell(r->work.client),
                       table_cell(r->work.project), table_cell(r->work.category), r->sums.tracked,
                       r->sums.reported);
  return out;
}

using DailyKey = std::pair<year_month_day, Work>;  // ordered by date, then work

// Serves weeks and months alike; the rows come out in the order given, which is by date and then
// by work.
std::string totals_csv(const std::vector<std::pair<DailyKey, Sums>>& totals) {
  std::string out = "date,day_of_week,client,project,category,tracked_mins,reported_mins,entry_count";
  for (const auto& [key, s] : totals)
    out += fmt::format("\n{},{},{},{},{},{}", utc_time::date_text(key.first),
                       kWeekdays[std::chrono::weekday(std::chrono::sys_days(key.first)).c_encoding()],
                       work_cells(key.second), one(s.tracked), one(s.reported), s.count);
  return out;
}

struct PivotCell {
  double tracked = 0, reported = 0;
};

// The member pointer picks the column dimension, so one function makes the client, project and
// category tables. Each month is a row, and each value gets a tracked and a reported column.
std::string pivot_csv(const std::vector<HourlyRecord>& records, std::string Work::*dimension) {
  // Collected over all records before any row is printed, so that each row has the same columns in
  // the same sorted order.
  std::set<std::string> columns;
  std::map<std::pair<int, unsigned>, std::map<std::string, PivotCell>> rows;
  for (const auto& r : records) {
    columns.insert(r.work.*dimension);
    auto& cell = rows[{static_cast<int>(r.date.year()), static_cast<unsigned>(r.date.month())}][r.work.*dimension];
    // Minutes become hours here: 90 tracked minutes add 1.5.
    cell.tracked += r.sums.tracked / 60;
    cell.reported += r.sums.reported / 60;
  }
  std::string out = "period";
  for (const auto& c : columns)
    out += fmt::format(",{},{}", csv_cell(c + " (tracked_hrs)"), csv_cell(c + " (reported_hrs)"));
  for (const auto& [period, cells] : rows) {
    out += fmt::format("\n{}-{:02}", period.first, period.second);
    for (const auto& c : columns) {
      auto it = cells.find(c);
      // A value without work in this month still fills its two columns, with 0.0, so later cells
      // don't shift.
      PivotCell cell = it == cells.end() ? PivotCell{} : it->second;
      out += fmt::format(",{},{}", one(cell.tracked), one(cell.reported));
    }
  }
  return out;
}

// Expects the records sorted by date. With one date in two separate runs, the second run would
// replace the day files of the first. The first failure ends the work and leaves the files written
// so far in place.
Status write_all(const std::vector<HourlyRecord>& records, Writer& w) {
  // By day, with the daily totals gathered on the way.
  QM_TRY(w.folder("by-day"));
  std::map<DailyKey, Sums> daily;
  // Each round takes the run of records with the same date. The run holds at least the record at
  // i, so the loop moves on.
  for (std::size_t i = 0; i < records.size();) {
    std::vector<const HourlyRecord*> day;
    for (std::size_t j = i; j < records.size() && records[j].date == records[i].date; ++j)
      day.push_back(&records[j]);
    const std::string date = utc_time::date_text(records[i].date);
    QM_TRY(w.file("by-day/" + date + ".csv", day_csv(day)));
    QM_TRY(w.file("by-day/" + date + ".md", day_note(date, day)));
    i += day.size();
  }
  for (const auto& r : records)
    daily[{r.date, r.work}].add(r.sums.tracked, r.sums.reported, r.sums.count);

  // Weeks are keyed by ISO year and months by calendar year: 2024-12-30 goes to
  // "by-week/2025-W01.csv" but also to "by-month/2024-12.csv".
  std::map<std::pair<int, unsigned>, std::vector<std::pair<DailyKey, Sums>>> weeks, months;
  // The map runs by date and then work, so each week's and month's list is already in output
  // order.
  for (const auto& entry : daily) {
    auto week = iso_week_of(entry.first.first);
    weeks[{week.year, week.week}].push_back(entry);
    months[{static_cast<int>(entry.first.first.year()), static_cast<unsigned>(entry.first.first.month())}]
        .push_back(entry);
  }
  QM_TRY(w.folder("by-week"));
  for (const auto& [key, totals] : weeks)
    QM_TRY(w.file(fmt::format("by-week/{}-W{:02}.csv", key.first, key.second), totals_csv(totals)));
  QM_TRY(w.folder("by-month"));
  for (const auto& [key, totals] : months)
    QM_TRY(w.file(fmt::format("by-month/{}-{:02}.csv", key.first, key.second), totals_csv(totals)));

  // By year: weeks numbered without their ISO year.
  struct WeekGroup {
    Sums sums;
    // The earliest date with a record in the group, which need not be a Monday.
    year_month_day start;
  };
  std::map<int, std::map<std::pair<unsigned, Work>, WeekGroup>> year_weeks;
  std::map<int, std::map<std::pair<unsigned, Work>, Sums>> year_months;
  for (const auto& r : records) {
    const int year = static_cast<int>(r.date.year());
    const unsigned week = iso_week_of(r.date).week;
    // An existing group is left as it is by try_emplace, so its sums keep growing; the zero sums
    // and this date apply to a new group only.
    auto [it, fresh] = year_weeks[year].try_emplace({week, r.work}, WeekGroup{{}, r.date});
    it->second.sums.add(r.sums.tracked, r.sums.reported, r.sums.count);
    if (!fresh && r.date < it->second.start) it->second.start = r.date;
    year_months[year][{static_cast<unsigned>(r.date.month()), r.work}].add(r.sums.tracked, r.sums.reported,
                                                                           r.sums.count);
  }
  QM_TRY(w.folder("by-year"));
  for (const auto& [year, groups] : year_weeks) {
    std::string weekly = "year,week,week_start,client,project,category,tracked_mins,reported_mins,entry_count";
    for (const auto& [key, g] : groups)
      weekly += fmt::format("\n{},{},{},{},{},{},{}", year, key.first, utc_time::date_text(g.start),
                            work_cells(key.second), one(g.sums.tracked), one(g.sums.reported),
                            g.sums.count);
    QM_TRY(w.file(fmt::format("by-year/{}-weekly.csv", year), weekly));
    std::string monthly = "year,month,month_start,client,project,category,tracked_mins,reported_mins,entry_count";
    // Both maps were filled from the same records, so this year is present and the lookup doesn't
    // insert an empty one.
    for (const auto& [key, s] : year_months[year])
      monthly += fmt::format("\n{},{},{}-{:02}-01,{},{},{},{}", year, key.first, year, key.first,
                             work_cells(key.second), one(s.tracked), one(s.reported), s.count);
    QM_TRY(w.file(fmt::format("by-year/{}-monthly.csv", year), monthly));
  }
  QM_TRY(w.folder("pivot"));
  QM_TRY(w.file("pivot/clients-by-month.csv", pivot_csv(records, &Work::client)));
  QM_TRY(w.file("pivot/projects-by-month.csv", pivot_csv(records, &Work::project)));
  QM_TRY(w.file("pivot/categories-by-month.csv", pivot_csv(records, &Work::category)));
  return {};
}

// ---- the task ----------------------------------------------------------------------

struct InputFile {
  // Relative to the scanned folder. With the time and size below, it decides whether two scans are
  // equal; the contents aren't read.
  fs::path path;
  std::uint64_t modified = 0, size = 0;
  bool operator==(const InputFile&) const = default;
};

/// The data.json files as they stand, links not followed: what a pass
/// compares with the last build's.
std::vector<InputFile> scan(const fs::path& parsed) {
  std::vector<InputFile> out;
  std::vector<fs::path> stack{parsed};
  while (!stack.empty()) {
    fs::path folder = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      struct stat st {};
      // lstat describes a link itself, so a linked folder isn't entered and the walk needs no
      // record of folders already seen.
      if (::lstat(it->path().c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // The same exclusion as in input_files. The two must agree, or a change to a file the
        // build reads could go unnoticed.
        if (it->path().filename() != "data") stack.push_back(it->path());
      } else if (it->path().filename() == "data.json") {
        // Nanoseconds since 1970; an earlier time is stored as 0 because the field is unsigned.
        const auto ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
        out.push_back({it->path().lexically_relative(parsed), ns > 0 ? static_cast<std::uint64_t>(ns) : 0,
                       static_cast<std::uint64_t>(st.st_size)});
      }
    }
  }
  // Puts the list in a fixed order, since run compares two scans element by element and directory
  // order may vary.
  std::sort(out.begin(), out.end(), [](const InputFile& a, const InputFile& b) {
    if (a.path != b.path) return component_less(a.path, b.path);
    return std::tie(a.modified, a.size) < std::tie(b.modified, b.size);
  });
  return out;
}

}  // namespace

// Quotes a value only if it holds a comma, a quote or a line break, and doubles the quotes inside:
// a,"b" becomes "a,""b""".
std::string csv_cell(std::string_view text) {
  if (text.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(text);
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Returns true when it wrote and false when the file already held this text. A missing or
// unreadable file counts as different and is written.
Result<bool> write_if_changed(const fs::path& file, std::string_view text) {
  auto current = file_text::read_all(file);
  if (current && *current == text) return false;
  QM_TRY(atomic_write::write_file_atomic(file, text));
  return true;
}

// A missing source folder and a lack of usable records both end in success with zero counts.
// Nothing here deletes rollups made earlier.
Result<RollupWriteCounts> build_rollups(const fs::path& notes_dir) {
  const fs::path parsed = notes_dir / "parsed-time-logs";
  std::error_code ec;
  if (!fs::exists(parsed, ec)) {
    logger()->debug("Parsed time logs directory not found");
    return RollupWriteCounts{};
  }
  std::vector<HourlyRecord> records;
  for (const auto& file : input_files(parsed)) {
    auto more = read_records(file);
    std::move(more.begin(), more.end(), std::back_inserter(records));
  }
  // Stable, so records equal in date, hour and work keep the path order of their files. Otherwise
  // the day files could change from build to build with the same inputs.
  std::stable_sort(records.begin(), records.end(), [](const HourlyRecord& a, const HourlyRecord& b) {
    return std::tie(a.date, a.hour, a.work) < std::tie(b.date, b.hour, b.work);
  });
  if (records.empty()) {
    logger()->debug("No hourly data found");
    return RollupWriteCounts{};
  }
  logger()->debug("Found {} hourly data entries from data.json files", records.size());
  const fs::path root = notes_dir / "life" / "time-tracking-rollups";
  Writer writer(root);
  // The empty name stands for the rollup root itself.
  QM_TRY(writer.folder(""));
  QM_TRY(write_all(records, writer));
  return writer.counts;
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting Time Rollup Processor...");
  // The inputs of the last build that succeeded. A failed build leaves it alone, so the next pass
  // tries again even if no file has changed.
  std::optional<std::vector<InputFile>> last_good;
  bool first = true;
  periodic::Worker worker(
      {"time_rollup_processor", worker_types::period_or_override(std::chrono::seconds(30)),
       periodic::MissedTick::Burst},
      stop, [&](std::stop_token) {
        logger()->debug("Time Rollup Processor: Scanning for data.json files...");
        // Scanned before the build, so a file that changes while the build runs differs from the
        // stored list on the next pass and causes another build.
        auto inputs_now = scan(inputs.notes_dir / "parsed-time-logs");
        const bool was_first = first;
        first = false;
        // The first pass builds in any case, which also checks the files left by an earlier run.
        if (!was_first && last_good && *last_good == inputs_now) {
          const std::string text = fmt::format("unchanged ({} time logs)", inputs_now.size());
          if (log_gate::should_log("time_rollups.idle", text))
            logger()->info("Time Rollup Processor: {} — nothing to regenerate", text);
          return;
        }
        auto built = build_rollups(inputs.notes_dir);
        if (!built) {
          logger()->error("Time Rollup Processor error: {}", built.error().display());
          return;
        }
        last_good = std::move(inputs_now);
        const auto total = built->written + built->unchanged;
        // Listeners hear of a build only if it changed a file; the payload is the number written.
        if (built->written > 0) {
          logger()->info("Time Rollup Processor: wrote {} of {} rollup files ({} unchanged)", built->written,
                         total, built->unchanged);
          if (inputs.events) inputs.events->emit("time-rollups-updated", built->written);
        } else if (was_first) {
          logger()->info("Time Rollup Processor: {} rollup files verified, all current", total);
        } else {
          logger()->debug("Time Rollup Processor: inputs changed, {} rollup files unchanged", total);
        }
      });
  // Keeps run, and with it the locals that the callback uses by reference, alive until the stop.
  // The worker is declared after last_good and first, so it is destroyed before them.
  periodic::wait_for_stop(stop);
}

}  // namespace qm::time_rollup_processor
