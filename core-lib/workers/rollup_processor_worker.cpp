// The rollup processor's worker: every tick it takes the first pending
// rollup note, claims it, builds its body and marks it done.
#include <unistd.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/life_periods.hpp"
#include "registry/slot.hpp"
#include "services/life/life_months.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"
#include "utils/note_edit.hpp"
#include "utils/periodic.hpp"
#include "utils/vault_walk.hpp"
#include "workers/rollup_processor.hpp"

namespace qm::rollup_processor {
namespace fs = std::filesystem;

namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("rollup_processor");
  return l;
}

struct ScanRow {
  std::string_view folder, type;
};
// The order of the rows is the order of work, because find_pending returns the first match. Bodies
// are built from the level below, so finishing days first gives a week its full list before it is
// written. The type is matched against the front matter, so a note of another type lying in one of
// these folders is passed over.
constexpr ScanRow kScanTable[] = {
    {"life/days", "daily-rollup"},
    {"life/weeks", "weekly-rollup"},
    {"life/months", "monthly-rollup"},
    {"life/years", "yearly-rollup"},
};

/// The note as UTF-8 text.
Result<std::string> read_note(const fs::path& note) {
  auto text = file_text::read_all(note);
  if (!text) return fail(Error(fmt::format("Failed to read {}", note.string()), text.error()));
  if (!unicode::is_valid_utf8(*text)) return fail("{} is not UTF-8 text", note.string());
  return std::move(*text);
}

// Takes exactly "YYYY-MM-DD". The trailing %c catches anything after the day: a clean text
// converts three fields, and a fourth means leftovers. sscanf skips blanks before a number, so the
// places of the dashes are checked as well. "2024-02-30" has the right form and fails only at the
// ok() test.
Result<std::chrono::year_month_day> read_day(const std::string& text) {
  unsigned m = 0, d = 0;
  int y = 0;
  char tail = 0;
  if (text.size() != 10 || std::sscanf(text.c_str(), "%4d-%2u-%2u%c", &y, &m, &d, &tail) != 3 || text[4] != '-' ||
      text[7] != '-')
    return fail("input contains invalid characters: {}", text);
  const std::chrono::year_month_day day{std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)};
  if (!day.ok()) return fail("input is out of range: {}", text);
  return day;
}

// The fields below are dereferenced without a test, so the check of the required keys has to come
// first. A day is built inside with_index, which hands over the index pointer; hour_timeline
// answers with an error when there is none. Any type other than the first three is built as a
// year.
Result<std::string> build_body(const RollupFrontmatter& fm, RegistrySlot& registry, const fs::path& notes_dir) {
  QM_TRY(rollup_frontmatter::check_required_keys(fm));
  if (fm.type == "daily-rollup") {
    const auto day = QM_TRY(read_day(*fm.date));
    return registry.with_index(
        [&](const RegistryIndex* index) { return hour_timeline(index, notes_dir, day); });
  }
  if (fm.type == "weekly-rollup") return week_body(notes_dir, *fm.year, *fm.week);
  if (fm.type == "monthly-rollup") return month_body(notes_dir, *fm.year, *fm.month);
  return year_body(notes_dir, *fm.year);
}

/// Reads the note again under its lock and, when `still_ours` holds for the
/// front matter found, writes what `rewrite` makes of it. Answers whether it
/// wrote.
Result<bool> rewrite_under_lock(const fs::path& note,
                                const std::function<bool(const RollupFrontmatter&)>& still_ours,
                                const std::function<Result<std::string>(const std::string&, RollupFrontmatter)>& rewrite) {
  // The lock is kept until the function returns, so the read, the test and the write act on one
  // state of the note for everyone who takes the same lock.
  auto held = note_edit::lock_note(note);
  const std::string text = QM_TRY(read_note(note));
  const auto parts = QM_TRY(frontmatter::split(text));
  auto fm = QM_TRY(rollup_frontmatter::parse(parts.yaml));
  // A month the person wrote keeps their text.
  if (!still_ours(fm) || life_months::edited_by_person(text)) return false;
  const std::string updated = QM_TRY(rewrite(text, std::move(fm)));
  // A rewrite that hands back the same text writes nothing and answers false. refresh_parents uses
  // this to say that a parent needs no change.
  if (updated == text) return false;
  QM_TRY(atomic_write::write_file_atomic(note, updated));
  return true;
}

// The ISO year can differ from the calendar year: 2024-12-30 belongs to week 1 of 2025, so paths
// must use the year given here.
life_periods::IsoWeek week_of(std::chrono::sys_days d) {
  const std::chrono::year_month_day day(d);
  return life_periods::iso_week({static_cast<int>(day.year()), static_cast<unsigned>(day.month()),
                                 static_cast<unsigned>(day.day())});
}

/// The notes whose bodies list the finished note: a day's week, the months
/// that list a week, a month's year.
std::vector<fs::path> parent_notes(const fs::path& notes_dir, const RollupFrontmatter& fm) {
  using namespace std::chrono;
  // Stays empty for a year, which has no parent, and for front matter whose date or week cannot be
  // used.
  std::vector<fs::path> out;
  if (fm.type == "daily-rollup" && fm.date) {
    if (auto day = read_day(*fm.date)) {
      const auto week = week_of(sys_days(*day));
      out.push_back(notes_dir / fmt::format("life/weeks/{}/W{:02}.md", week.year, week.week));
    }
  } else if (fm.type == "weekly-rollup" && fm.year && fm.week && *fm.week >= 1 && *fm.week <= 53) {
    // January 4 is in week 1 of every ISO year, so the Monday of its week starts the count. For
    // 2025 it is a Saturday (6), five days back gives 2024-12-30, and week n begins n - 1 weeks
    // later.
    const sys_days jan4{year(*fm.year) / January / 4};
    const sys_days monday = jan4 - days(weekday(jan4).iso_encoding() - 1) + weeks(*fm.week - 1);
    // Seven days touch at most two months, the one of the Monday and the one of the Sunday, so
    // testing both ends is enough.
    for (const sys_days end : {monday, monday + days(6)}) {
      // A month lists the weeks of its 1st, 8th, 15th, 22nd and 29th.
      const year_month ym = year_month_day(end).year() / year_month_day(end).month();
      const fs::path note = notes_dir / fmt::format("life/months/{}/{:02}.md", static_cast<int>(ym.year()),
                                                    static_cast<unsigned>(ym.month()));
      // Both ends usually fall in one month; this keeps its note from being added twice.
      if (!out.empty() && out.back() == note) continue;
      // Touching a month is not enough to be listed in it. Week 1 of 2025 starts on 2024-12-30,
      // but December's last probe, the 29th, is a Sunday of week 52, so only January lists the
      // week, through its 1st. A February of 28 days stops after the 22nd.
      for (unsigned d = 1; d <= static_cast<unsigned>(year_month_day_last(ym / last).day()); d += 7) {
        const auto week = week_of(sys_days(ym / day(d)));
        if (week.year == *fm.year && week.week == *fm.week) {
          out.push_back(note);
          break;
        }
      }
    }
  } else if (fm.type == "monthly-rollup" && fm.year) {
    out.push_back(notes_dir / fmt::format("life/years/{}.md", *fm.year));
  }
  return out;
}

/// Sets each finished parent of a note just finished back to pending when
/// its body would now read otherwise (a day written again after its week,
/// a new day of a week already written), so the processor writes it again.
void refresh_parents(const PendingRollup& finished, RegistrySlot& registry, const fs::path& notes_dir) {
  // A parent that cannot be checked is only logged, since the finished note is already written and
  // stays done.
  for (const auto& parent : parent_notes(notes_dir, finished.fm)) {
    std::error_code ec;
    if (!fs::is_regular_file(parent, ec)) continue;
    // Only a "done" parent is of interest: a pending one will be built anyway, and one in
    // processing belongs to whoever claimed it.
    auto again = rewrite_under_lock(
        parent, [](const RollupFrontmatter& now) { return now.rollup_status == "done"; },
        [&](const std::string& text, RollupFrontmatter fm) -> Result<std::string> {
          const std::string body = QM_TRY(build_body(fm, registry, notes_dir));
          // Compares the whole note as it would read with the fresh body; returning the text
          // untouched leaves the file alone.
          if (QM_TRY(rollup_frontmatter::with_body(text, fm, body)) == text) return text;
          // Only the status changes here, not the body. A later tick then claims the parent like
          // any other note and refreshes its own parents in turn, so a changed day can climb
          // through week and month to the year.
          fm.rollup_status = "pending";
          return rollup_frontmatter::replace_frontmatter(text, fm);
        });
    if (!again) logger()->warn("Could not check rollup {} again: {}", parent.string(), again.error().display());
    else if (*again) logger()->info("Rollup {} is pending again: {} changed", parent.string(), finished.note.string());
  }
}

}  // namespace

bool TickMemory::may_take(const fs::path& note, Clock::time_point now) const {
  auto it = failures_.find(note.string());
  return it == failures_.end() || now >= it->second.not_before;
}

void TickMemory::failed(const fs::path& note, Clock::time_point now) {
  Failure& f = failures_[note.string()];
  ++f.count;
  Clock::duration delay = first_;
  // With the defaults the failures wait 10, 20, 40 minutes and so on; the eighth waits 1280, and
  // the ninth would wait 2560 but is cut to 1440, a day. The loop stops once the limit is reached,
  // so a high count cannot overflow the delay.
  for (int i = 1; i < f.count && delay < longest_; ++i) delay *= 2;
  f.not_before = now + std::min(delay, longest_);
}

// Dropping the entry also resets the count, so a later failure starts again from the shortest
// delay.
void TickMemory::succeeded(const fs::path& note) { failures_.erase(note.string()); }

bool TickMemory::first_report(const fs::path& note) { return unreadable_.insert(note.string()).second; }

void TickMemory::readable(const fs::path& note) { unreadable_.erase(note.string()); }

std::optional<PendingRollup> find_pending(const fs::path& notes_dir, TickMemory& memory,
                                          TickMemory::Clock::time_point now) {
  for (const auto& row : kScanTable) {
    const fs::path folder = notes_dir / row.folder;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) continue;
    std::vector<fs::path> notes;
    std::vector<vault_walk::Skipped> skipped;
    vault_walk::collect_md_files(folder, notes_dir, notes, skipped);
    for (const auto& s : skipped)
      if (memory.first_report(s.path)) logger()->warn("Failed to read rollup {}: {}", s.path.string(), s.reason);
    for (const auto& note : notes) {
      auto text = read_note(note);
      if (!text) {
        if (memory.first_report(note)) logger()->warn("Failed to read rollup {}: {}", note.string(), text.error().display());
        continue;
      }
      // Clears an earlier report, so the note is logged again if it becomes unreadable later.
      memory.readable(note);
      auto parts = frontmatter::split(*text);
      if (!parts) continue;
      auto fm = rollup_frontmatter::parse(parts->yaml);
      if (!fm || fm->type != row.type || fm->rollup_status != "pending") continue;
      if (life_months::edited_by_person(*text)) continue;
      // A note held back does not block the queue: the search goes on to the notes after it.
      if (!memory.may_take(note, now)) continue;
      return PendingRollup{note, std::move(*fm), std::string(row.type)};
    }
  }
  return std::nullopt;
}

Result<bool> write_period_rollup(const PendingRollup& pending, RegistrySlot& registry, const fs::path& notes_dir,
                                 EventEmitter& events) {
  logger()->info("Processing rollup: {}", pending.note.string());
  // A new lock for each attempt lets the second rewrite tell this claim from any other made in the
  // meantime.
  const std::string lock = rollup_frontmatter::make_lock();
  // The claim is written before the body is built, because the file lock is not held during the
  // build. Whoever reads the note then finds "processing" and passes it over.
  const bool claimed = QM_TRY(rewrite_under_lock(
      pending.note,
      [&](const RollupFrontmatter& now) { return now.type == pending.type && now.rollup_status == "pending"; },
      [&](const std::string& text, RollupFrontmatter fm) {
        fm.rollup_status = "processing";
        fm.lock = lock;
        fm.lock_acquired_at = utc_time::now_rfc3339();
        return rollup_frontmatter::replace_frontmatter(text, fm);
      }));
  if (!claimed) {
    logger()->debug("Rollup {} was taken or changed before its claim", pending.note.string());
    return false;
  }
  const std::string body = QM_TRY(build_body(pending.fm, registry, notes_dir));
  // Starts from the note as it stands now, not from the scan's copy, and goes ahead only while
  // this attempt's lock is still in it.
  const bool finished = QM_TRY(rewrite_under_lock(
      pending.note,
      [&](const RollupFrontmatter& now) { return now.lock == lock && now.rollup_status == "processing"; },
      [&](const std::string& text, RollupFrontmatter fm) {
        fm.rollup_status = "done";
        fm.lock.reset();
        fm.lock_acquired_at.reset();
        fm.updated_at = utc_time::now_rfc3339();
        return rollup_frontmatter::with_body(text, fm, body);
      }));
  // Unlike a claim that was not won, this is an error: the work was done but could not be stored,
  // and tick counts it as a failure.
  if (!finished) return fail("{} lost its claim while its body was built", pending.note.string());
  logger()->info("Completed rollup: {}", pending.note.string());
  refresh_parents(pending, registry, notes_dir);
  events.emit("rollup-updated", unicode::path_to_utf8_lossy(pending.note));
  return true;
}

Result<std::optional<std::string>> tick(const fs::path& notes_dir, RegistrySlot& registry, EventEmitter& events,
                                        TickMemory& memory) {
  logger()->debug("Rollup Processor: Scanning for pending rollups...");
  const auto now = TickMemory::Clock::now();
  auto pending = find_pending(notes_dir, memory, now);
  if (!pending) {
    logger()->debug("Rollup Processor: No pending rollups found");
    return std::nullopt;
  }
  auto done = write_period_rollup(*pending, registry, notes_dir, events);
  if (!done) {
    // The delay counts from the start of the tick, not from the moment of failure.
    memory.failed(pending->note, now);
    return fail(std::move(done.error()));
  }
  // A note taken or changed by others is no failure, so no delay is set for it.
  if (!*done) return std::nullopt;
  memory.succeeded(pending->note);
  logger()->info("Rollup Processor: Successfully processed {} rollup", pending->type);
  return pending->type;
}

void run(worker_types::WorkerInputs inputs, std::stop_token stop) {
  logger()->info("Starting Rollup Processor...");
  // Both pointers are dereferenced at every tick, so the worker does not start without them.
  if (!inputs.registry || !inputs.events) {
    logger()->error("rollup_processor: started without the index or the event channel");
    return;
  }
  // Declared before the worker, which uses it by reference and must be destroyed first. It is not
  // stored, so a restart forgets all delays.
  TickMemory memory;
  periodic::Worker worker({"rollup_processor", worker_types::period_or_override(std::chrono::seconds(10)),
                           periodic::MissedTick::Burst},
                          stop, [&](std::stop_token) {
                            auto ticked = tick(inputs.notes_dir, *inputs.registry, *inputs.events, memory);
                            if (!ticked) logger()->error("Rollup Processor error: {}", ticked.error().message());
                          });
  periodic::wait_for_stop(stop);
}

}  // namespace qm::rollup_processor
