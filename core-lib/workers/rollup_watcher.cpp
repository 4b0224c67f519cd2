/*
 * Finds the days that left voice notes, photos or parsed time logs, and creates a placeholder note
 * for the day, ISO week, month and year of each once that period is over. A pass gathers the dates
 * into a set, reads the clock once, and tests the four periods of each date against it. Notes that
 * exist are left as they are, so a pass can start from nothing and repeat without harm. The only
 * state kept between passes is the memory of photo days, which saves reading unchanged photo notes
 * again. The background worker runs a pass every 300 seconds unless the period is overridden.
 */
#include "workers/rollup_watcher.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <ctime>
#include <set>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/life_periods.hpp"
#include "services/life/rollup_frontmatter.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/periodic.hpp"
#include "utils/vault_walk.hpp"

namespace qm::rollup_watcher {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("rollup_watcher");
  return l;
}

constexpr std::int64_t kHoldBackSeconds = 4 * 3600;  // a period waits until 04:00 the day after


std::string_view month_name(year_month_day d) { return life_periods::month_name(static_cast<unsigned>(d.month())); }
std::string short_date(year_month_day d) {
  return fmt::format("{} {}", month_name(d).substr(0, 3), static_cast<unsigned>(d.day()));
}

life_periods::IsoWeek iso_week_of(year_month_day d) {
  return life_periods::iso_week(
      {static_cast<int>(d.year()), static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day())});
}

// from_chars does not take a leading '+', so one is removed first.
std::optional<std::int64_t> read_int(std::string_view text, bool allow_sign) {
  if (text.starts_with('+')) text.remove_prefix(1);
  else if (!allow_sign && text.starts_with('-')) return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The whole text must be used up: "12a", an empty piece and a number too large for 64 bits all
  // answer none.
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

// Splits at every dash and reads the first three pieces as numbers of any width, so "2024-3-5" is
// a date too. Further pieces are ignored unless exactly_three is set: "2024-03-05-walk" gives
// March 5 for a file stem and nothing for a folder name.
std::optional<year_month_day> date_of_pieces(std::string_view text, bool exactly_three) {
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0;;) {
    auto end = text.find('-', start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() < 3 || (exactly_three && pieces.size() != 3)) return std::nullopt;
  auto y = read_int(pieces[0], true), m = read_int(pieces[1], false), d = read_int(pieces[2], false);
  // The ranges are checked before the casts because month and day hold very small integers, where
  // a value such as 257 could turn into a valid one. Zeros and days like February 30 are left to
  // ok().
  if (!y || !m || !d || *y < -32767 || *y > 32767 || *m > 12 || *d > 31) return std::nullopt;
  year_month_day date{year(static_cast<int>(*y)), month(static_cast<unsigned>(*m)), day(static_cast<unsigned>(*d))};
  return date.ok() ? std::optional(date) : std::nullopt;
}

/// A photo's day: its capture time in its own offset, else in the machine's zone.
std::optional<year_month_day> photo_day(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto fm = frontmatter::parse_asset_note(*text);
  if (!fm || !fm->captured_at) return std::nullopt;
  auto seconds = frontmatter::parse_utc_seconds(*fm->captured_at);
  if (!seconds) return std::nullopt;
  // The offset is added before rounding down to a day: 23:30 UTC with an offset of 3600 seconds is
  // 00:30 of the next day. floor, unlike a plain division, is also right for moments before 1970.
  if (fm->utc_offset) return year_month_day(sys_days(floor<days>(sys_seconds(std::chrono::seconds(*seconds + *fm->utc_offset)))));
  auto local = frontmatter::local_date(*seconds);
  return local ? parse_date_name(*local) : std::nullopt;
}

// Hands each note below the folders of that name to `note`, one at a time:
// a pass keeps the dates it found, never the vault's list of notes.
void visit_notes_in(const fs::path& registry_dir, std::string_view folder_name,
                    const vault_walk::NoteVisitor& note) {
  std::vector<fs::path> folders;
  vault_walk::find_named_dirs(registry_dir, folder_name, folders);
  std::vector<vault_walk::Skipped> skipped;
  for (const auto& folder : folders) vault_walk::visit_md_files(folder, registry_dir, note, skipped);
}

// The set drops duplicates and keeps the dates in order, so scan works from the oldest day to the
// newest. Voice notes are dated by their file name alone, while a photo note has to be read unless
// the memory knows it.
std::set<year_month_day> dates_with_assets(const fs::path& registry_dir, const fs::path& notes_dir,
                                           PhotoDayMemory* memory) {
  std::set<year_month_day> dates;
  visit_notes_in(registry_dir, "voice", [&](const std::string& note) {
    if (auto d = date_from_file_stem(note)) dates.insert(*d);
  });
  visit_notes_in(registry_dir, "photos", [&](const std::string& note) {
    auto d = memory ? memory->day_of(note, [&] { return photo_day(note); }) : photo_day(note);
    if (d) dates.insert(*d);
  });
  // Must follow the visit to the photos: entries not met since the last call are dropped here.
  if (memory) memory->end_scan();
  std::error_code ec;
  // Listing errors go to ec and end the loop without throwing, so a missing folder adds nothing
  // and the dates found so far are kept.
  for (fs::directory_iterator it(notes_dir / "parsed-time-logs", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    if (it->is_symlink(e) || !it->is_directory(e)) continue;
    const std::string name = it->path().filename().string();
    if (!unicode::is_valid_utf8(name)) continue;
    if (auto d = parse_date_name(name)) dates.insert(*d);
  }
  return dates;
}

/// Creates a note only when nothing stands at its path: the text goes to a
/// temporary file that is then linked in place, which fails when another
/// writer got there first. Answers whether it created the note.
Result<bool> create_note(const fs::path& path, const std::string& text) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to nowhere also counts as a note standing
  // here.
  if (fs::exists(fs::symlink_status(path, ec))) return false;
  const fs::path temporary = atomic_write::temporary_path_for(path);
  QM_TRY(atomic_write::write_file_atomic(temporary, text));
  // link refuses an existing target, where a rename would replace it. That closes the gap between
  // the test above and this step.
  const int linked = ::link(temporary.c_str(), path.c_str());
  // Saved at once, because removing the temporary file may change errno.
  const int err = errno;
  // Removed in either case; after a successful link the text lives on under the note's own name.
  fs::remove(temporary, ec);
  if (linked == 0) return true;
  if (err == EEXIST) return false;
  return fail(Error::from_errno(fmt::format("Failed to write {}", path.string()), err));
}

struct NewNote {
  std::string relative;
  RollupFrontmatter fm;
  std::string title;
};

}  // namespace

// Date and seconds come from one reading of the clock, so they cannot disagree around midnight.
// tm_year counts from 1900 and tm_mon from 0.
LocalNow local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return {year_month_day{year(tm.tm_year + 1900), month(static_cast<unsigned>(tm.tm_mon + 1)),
                         day(static_cast<unsigned>(tm.tm_mday))},
          tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec};
}

std::optional<year_month_day> date_from_file_stem(const fs::path& path) {
  const std::string stem = path.stem().string();
  if (!unicode::is_valid_utf8(stem)) return std::nullopt;
  return date_of_pieces(stem, false);
}

std::optional<year_month_day> parse_date_name(std::string_view name) {
  if (!unicode::is_valid_utf8(name)) return std::nullopt;
  return date_of_pieces(name, true);
}

// March 5 is not complete on March 6 at 03:59 but is from 04:00 on; March 4 is complete all
// through March 6. Today and later days never are.
bool day_is_complete(year_month_day d, const LocalNow& now) {
  if (!(d < now.today)) return false;
  const bool yesterday = sys_days(d) + days(1) == sys_days(now.today);
  return !(yesterday && now.seconds_of_day < kHoldBackSeconds);
}

bool week_is_complete(std::int32_t iso_year, std::uint32_t iso_week, const LocalNow& now) {
  const auto today = iso_week_of(now.today);
  // Pairs compare the year first, so week 52 of 2024 comes before week 1 of 2025.
  if (std::pair(iso_year, iso_week) >= std::pair(today.year, today.week)) return false;
  const bool monday = weekday(now.today) == Monday;
  // Week 10 of 2024 ends on Sunday, March 10; on Monday the 11th it is held back until 04:00.
  return !(iso_year == today.year && today.week == iso_week + 1 && monday &&
           now.seconds_of_day < kHoldBackSeconds);
}

bool month_is_complete(std::int32_t y, std::uint32_t m, const LocalNow& now) {
  const int ty = static_cast<int>(now.today.year());
  const unsigned tm = static_cast<unsigned>(now.today.month());
  if (std::pair(y, m) >= std::pair(ty, tm)) return false;
  // March is held back on April 1 until 04:00 and is complete from then on.
  return !(y == ty && tm == m + 1 && now.today.day() == day(1) && now.seconds_of_day < kHoldBackSeconds);
}

bool year_is_complete(std::int32_t y, const LocalNow& now) {
  const int ty = static_cast<int>(now.today.year());
  if (y >= ty) return false;
  const bool new_year = now.today.month() == January && now.today.day() == day(1);
  // 2023 is held back on 2024-01-01 until 04:00; older years are complete at once.
  return !(y == ty - 1 && new_year && now.seconds_of_day < kHoldBackSeconds);
}

// Calls `read` only when the file's change time, modification time or size differs from what was
// kept. The change time also moves when a file gets an old modification time set on it, which the
// other two could miss. A file that stat cannot reach is read without being remembered.
std::optional<year_month_day> PhotoDayMemory::day_of(const std::string& note,
                                                     const std::function<std::optional<year_month_day>()>& read) {
  struct stat st {};
  if (::stat(note.c_str(), &st) != 0) return read();
  const auto ns = [](const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  Seen now{ns(st.st_ctim), ns(st.st_mtim), static_cast<std::int64_t>(st.st_size), kNoDay, scan_};
  Seen& kept = seen_[std::hash<std::string_view>{}(note)];
  // An entry whose scan is 0 never matches, so the note is read.
  if (kept.scan != 0 && kept.ctime_ns == now.ctime_ns && kept.mtime_ns == now.mtime_ns && kept.size == now.size) {
    kept.scan = scan_;
  } else {
    // The stamps were taken before this read, so a file that changes during it shows new stamps at
    // the next pass and is read again. A photo without a day is kept as kNoDay, which spares it a
    // new read each time.
    const auto day = read();
    if (day) now.day = static_cast<std::int32_t>(sys_days(*day).time_since_epoch().count());
    kept = now;
  }
  if (kept.day == kNoDay) return std::nullopt;
  return year_month_day(sys_days(days(kept.day)));
}

// Entries carrying an older scan number belong to notes this pass did not meet, such as deleted
// ones. The number may rise only after they are erased, or every entry would look old.
void PhotoDayMemory::end_scan() {
  std::erase_if(seen_, [&](const auto& entry) { return entry.second.scan != scan_; });
  ++scan_;
}

Result<RollupScanCounts> scan(const fs::path& registry_dir, const fs::path& notes_dir, const LocalClock& clock,
                              PhotoDayMemory* memory) {
  const auto dates = dates_with_assets(registry_dir, notes_dir, memory);
  RollupScanCounts counts;
  if (dates.empty()) {
    logger()->debug("Rollup Watcher: No dates with life assets found");
    return counts;
  }
  logger()->debug("Rollup Watcher: Found {} dates with life assets", dates.size());
  // Read once, so that all dates of the pass are judged by the same moment.
  const LocalNow now = clock();
  for (const auto& d : dates) {
    const int y = static_cast<int>(d.year());
    const unsigned m = static_cast<unsigned>(d.month());
    // The week's year is used for its note instead of y: 2027-01-01 falls in week 53 of 2026.
    const auto week = iso_week_of(d);
    // `make` is called only for a complete period whose note is absent, so no text is built for
    // the others. The lambdas refer to locals of this loop turn and must not outlive it.
    struct Step {
      bool complete;
      std::uint64_t* counter;
      std::string_view line;
      std::function<NewNote()> make;
    };
    const Step steps[] = {
        {day_is_complete(d, now), &counts.daily, "Created daily rollup: {}",
         [&] {
           return NewNote{fmt::format("life/days/{}/{:02}/{:02}.md", y, m, static_cast<unsigned>(d.day())),
                          rollup_frontmatter::new_daily(d, utc_time::now_rfc3339()),
                          fmt::format("# Daily Entry - {}, {} {}, {}",
                                      life_periods::weekday_name(weekday(d).iso_encoding() - 1), month_name(d),
                                      static_cast<unsigned>(d.day()), y)};
         }},
        {week_is_complete(week.year, week.week, now), &counts.weekly, "Created weekly rollup: {}",
         [&] {
           auto fm = rollup_frontmatter::new_weekly(week.year, week.week, utc_time::now_rfc3339());
           // Both results are dereferenced unchecked, so new_weekly has to fill in both dates in a
           // form parse_date_name accepts.
           auto start = parse_date_name(*fm.date_start), end = parse_date_name(*fm.date_end);
           return NewNote{fmt::format("life/weeks/{}/W{:02}.md", week.year, week.week), fm,
                          fmt::format("# Week {}, {} ({} - {})", week.week, week.year, short_date(*start),
                                      short_date(*end))};
         }},
        {month_is_complete(y, m, now), &counts.monthly, "Created monthly rollup: {}",
         [&] {
           return NewNote{fmt::format("life/months/{}/{:02}.md", y, m),
                          rollup_frontmatter::new_monthly(y, m, utc_time::now_rfc3339()),
                          fmt::format("# {} {}", month_name(d), y)};
         }},
        {year_is_complete(y, now), &counts.yearly, "Created yearly rollup: {}",
         [&] {
           return NewNote{fmt::format("life/years/{}.md", y),
                          rollup_frontmatter::new_yearly(y, utc_time::now_rfc3339()),
                          fmt::format("# {}", y)};
         }},
    };
    for (const auto& step : steps) {
      if (!step.complete) continue;
      NewNote note = step.make();
      const fs::path path = notes_dir / note.relative;
      std::error_code ec;
      // Dates of one week, month or year share a note, and most turns end here. create_note tests
      // again, since another writer may come in between.
      if (fs::exists(fs::symlink_status(path, ec))) continue;
      // An error here or in create_note ends the pass. Notes already created stay, and the next
      // pass skips them and goes on with the rest.
      const std::string yaml = QM_TRY(rollup_frontmatter::serialize(note.fm));
      // The closing dashes follow the front matter directly, so the serialized text must end with
      // a line break.
      const std::string text =
          fmt::format("---\n{}---\n\n{}\n\n<!-- Content will be generated by Rollup Processor -->\n", yaml, note.title);
      if (!QM_TRY(create_note(path, text))) continue;
      logger()->info(fmt::runtime(step.line), path.string());
      ++*step.counter;
      ++counts.total;
    }
  }
  return counts;
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting Rollup Watcher...");
  // Lives as long as the worker that uses it by reference, and starts empty, so the first pass
  // reads every photo note it can find.
  PhotoDayMemory memory;
  periodic::Worker worker(
      {"rollup_watcher", worker_types::period_or_override(std::chrono::seconds(300)),
       periodic::MissedTick::Burst},
      stop, [&](std::stop_token) {
        logger()->debug("Rollup Watcher: Starting scan...");
        auto counts = scan(inputs.registry_dir, inputs.notes_dir, local_now, &memory);
        // A failed pass is only logged; the next tick scans again from the start.
        if (!counts) {
          logger()->error("Rollup Watcher scan failed: {}", counts.error().display());
        } else if (counts->total > 0) {
          logger()->info("Rollup Watcher: Created {} new rollups (daily={}, weekly={}, monthly={}, yearly={})",
                         counts->total, counts->daily, counts->weekly, counts->monthly, counts->yearly);
        }
      });
  periodic::wait_for_stop(stop);
}

}  // namespace qm::rollup_watcher
