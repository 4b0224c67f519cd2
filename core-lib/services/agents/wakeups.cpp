/*
 * Turns booking requests into checked wake-up files, lists them in firing order, and moves or
 * deletes them once they have fired. No list is held in memory, so looking up or cancelling a
 * wake-up reads the folder again. `book_wakeup` validates the whole request before it touches the
 * disk, and `book_keep_alive` goes through it and then rewrites the new file with its extra
 * fields. `set_reason` and `advance_or_remove` likewise change a copy and save it over the old
 * file. Times are local wall-clock values, and the callers pass in `now`; `local_now` is where the
 * system clock is read.
 */
#include "services/agents/wakeups.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "base/ascii.hpp"
#include "base/log.hpp"
#include "base/unicode.hpp"
#include "codec/codec.hpp"
#include "utils/atomic_write.hpp"
#include "utils/file_text.hpp"
#include "utils/vault_edition.hpp"

namespace qm::wakeups {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The static is set on the first call, so the logger is looked up once, when something first needs
// to warn.
std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("wakeups");
  return l;
}

// This text passes through `book_wakeup` like any caller's instruction, so it has to stay within
// `kMaxInstructionCharacters` or no keep-alive could be booked.
constexpr std::string_view kKeepAliveInstruction =
    "Your last round of this map ended leaving no card for the person and no next round booked. Look at the map "
    "again: leave the next move as a card the person can say yes to, or, when there is truly nothing to ask yet, "
    "book this map's next round with `schedule_round` (`map`, `at`, and a `reason` the person reads on Home).";

// Gives the cadence for a booking that names none. Scribewell and Tendwell have none, so
// `book_wakeup` refuses such a booking for them, and `book_keep_alive`, which never names a
// cadence, is refused there too.
std::optional<std::string_view> default_cadence(Edition edition) {
  switch (edition) {
    case Edition::Quillmere: return "narrative";
    case Edition::Tallyhand: return "nightly-check";
    case Edition::Coinwise: return "money-round";
    case Edition::Leadloom:
    case Edition::Salesmith: return "growth-round";
    case Edition::Scribewell:
    case Edition::Tendwell: break;
  }
  return std::nullopt;
}

// The form "id" gives a sortable stamp with seconds, such as 20261102-090000, for file names. Any
// other form gives the minute text that `read_at` can parse again, with the seconds cut off.
std::string stamp(LocalTime t, const char* form) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss hms{t - day};
  if (std::string_view(form) == "id")
    return fmt::format("{:04}{:02}{:02}-{:02}{:02}{:02}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                       hms.minutes().count(), hms.seconds().count());
  return minute_time::format(MinuteTime{floor<minutes>(t)});
}

// Accepts a full minute time, or a bare date that then means 09:00 on that day: 2026-11-02 becomes
// 2026-11-02T09:00.
std::optional<MinuteTime> read_at(std::string_view text) {
  if (auto exact = minute_time::parse(text)) return *exact;
  // The length check keeps the added time to texts as long as YYYY-MM-DD.
  if (auto day = minute_time::parse(fmt::format("{}T09:00", text)); day && text.size() == 10) return *day;
  return std::nullopt;
}

// Counts UTF-8 sequences rather than bytes, so the limits treat accented letters like plain ones:
// a two-byte "é" counts once. Stepping by at least one byte keeps the loop moving when no sequence
// length is found.
std::size_t character_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count)
    at += std::max<std::size_t>(1, unicode::utf8_sequence_length(text, at));
  return count;
}

// The text of `std::error_code`s as the refusals show them.
std::string error_text(const std::error_code& ec) { return ec.message(); }

// Moves a time one repeat onward and keeps its time of day. None means there is no next time,
// either because the wake-up fires once or because the date has left the writable range;
// `advance_or_remove` then deletes the file.
std::optional<LocalTime> next_time(LocalTime at, Repeat repeat) {
  const auto day = floor<days>(at);
  const auto time_of_day = at - day;
  year_month_day ymd{day};
  switch (repeat) {
    case Repeat::Daily: ymd = year_month_day{day + days(1)}; break;
    case Repeat::Weekly: ymd = year_month_day{day + days(7)}; break;
    case Repeat::Monthly: {
      // Adding a month to a year and month carries over the year end, so December leads to January
      // of the next year. The day is then held to the new month's last one: 31 January 2026 gives
      // 28 February 2026.
      const year_month next = year_month{ymd.year(), ymd.month()} + months(1);
      const auto last = year_month_day_last{next.year(), month_day_last{next.month()}}.day();
      ymd = year_month_day{next.year(), next.month(), std::min(ymd.day(), last)};
      break;
    }
    case Repeat::Once: return std::nullopt;
  }
  // Beyond the years a wake-up's time can be written in, it cannot move on.
  if (!ymd.ok() || static_cast<int>(ymd.year()) > 9999) return std::nullopt;
  return local_days{ymd} + time_of_day;
}

// A file that is already gone counts as success, since `fs::remove` reports no error for it.
Status remove_file(const fs::path& file) {
  std::error_code ec;
  fs::remove(file, ec);
  if (ec) return fail(error_text(ec));
  return {};
}

}  // namespace

fs::path wakeups_dir(const fs::path& vault) { return vault_edition::app_state_dir(vault) / "wakeups"; }

fs::path wakeup_path(const fs::path& vault, std::string_view id) {
  return wakeups_dir(vault) / fmt::format("{}.json", id);
}

Result<Wakeup> read_wakeup(std::string_view text) { return codec::from_json<Wakeup>(text); }

std::string wakeup_text(const Wakeup& wakeup) { return codec::to_json(wakeup, codec::JsonStyle::Pretty); }

// The new text goes to a temporary file in the same folder, so the rename stays on one file system
// and a reader finds either the old file or the whole new one. The temporary name ends in ".tmp",
// which `wakeup_files` passes over.
Status save_wakeup(const fs::path& vault, const Wakeup& wakeup) {
  const fs::path folder = wakeups_dir(vault);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail("could not make {}: {}", folder.string(), error_text(ec));
  const fs::path temporary = folder / fmt::format(".{}.json.tmp", wakeup.id);
  const fs::path target = wakeup_path(vault, wakeup.id);
  const std::string text = wakeup_text(wakeup);
  // `O_TRUNC` empties a temporary file left by an earlier save that was cut short, so none of its
  // old text can trail the new.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(error_text(std::error_code(errno, std::generic_category())));
  // A short write counts as a failure, so a cut-off JSON text is never renamed over the good file.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  // `errno` is read before `close`, which may change it.
  const int err = written ? 0 : errno;
  ::close(fd);
  if (!written) return fail(error_text(std::error_code(err == 0 ? EIO : err, std::generic_category())));
  fs::rename(temporary, target, ec);
  if (ec) return fail(error_text(ec));
  return {};
}

// A missing or unreadable folder gives an empty list rather than an error, so a vault without
// bookings needs no special case. The order is whatever the directory yields; `load_wakeups` does
// the sorting.
std::vector<fs::path> wakeup_files(const fs::path& vault) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(wakeups_dir(vault), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    if (path.extension() != ".json" || path.stem() == "promised-steps") continue;
    if (path.filename().string().starts_with('.')) continue;
    files.push_back(path);
  }
  return files;
}

// Both a failed read and a failed parse end in a warning and none, so one bad file does not stop
// `load_wakeups` from returning the others.
std::optional<Wakeup> read_wakeup_file(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text) {
    logger()->warn("Wake-up {} does not read: {}", file.string(), error_text(text.error()));
    return std::nullopt;
  }
  auto wakeup = read_wakeup(*text);
  if (!wakeup) {
    logger()->warn("Wake-up {} does not read: {}", file.string(), wakeup.error().display());
    return std::nullopt;
  }
  return std::move(*wakeup);
}

std::vector<Wakeup> load_wakeups(const fs::path& vault) {
  std::vector<Wakeup> all;
  for (const auto& file : wakeup_files(vault))
    if (auto wakeup = read_wakeup_file(file)) all.push_back(std::move(*wakeup));
  // The id breaks ties between wake-ups due at the same time, so the result does not depend on
  // directory order.
  std::stable_sort(all.begin(), all.end(), [](const Wakeup& a, const Wakeup& b) {
    if (a.at.time != b.at.time) return a.at.time < b.at.time;
    return a.id < b.id;
  });
  return all;
}

// For the cadence "workstream", the `map` field holds the workstream's name, which is why it is
// compared here.
bool has_workstream_wakeup(const fs::path& vault, std::string_view workstream) {
  const auto all = load_wakeups(vault);
  return std::any_of(all.begin(), all.end(),
                     [&](const Wakeup& w) { return w.cadence == "workstream" && w.map == workstream; });
}

// Case and surrounding white space do not matter, and a blank word means once. An unknown word
// gives none, so the caller can refuse it instead of quietly booking a single run.
std::optional<Repeat> parse_repeat(std::string_view word) {
  const std::string w = ascii::to_lower(unicode::trim_white_space(word));
  if (w.empty() || w == "no" || w == "none" || w == "once") return Repeat::Once;
  if (w == "day" || w == "daily" || w == "every day") return Repeat::Daily;
  if (w == "week" || w == "weekly" || w == "every week") return Repeat::Weekly;
  if (w == "month" || w == "monthly" || w == "every month") return Repeat::Monthly;
  return std::nullopt;
}

// Checks the request in order and returns at the first refusal, before any folder or file is made.
// The wake-up returned carries the id that was claimed on disk.
Result<Wakeup> book_wakeup(const fs::path& vault, Edition edition, const BookingRequest& request,
                           LocalTime now, const BookingRules& rules) {
  const auto at = read_at(unicode::trim_white_space(request.at));
  if (!at)
    return fail(fmt::format(
        "`at: {}` is not a local time like 2026-11-02T09:00 (or a date, which wakes at 09:00)", request.at));
  const auto repeat = parse_repeat(request.repeat);
  if (!repeat) return fail(fmt::format("`repeat: {}` is once, daily, weekly or monthly", request.repeat));

  std::string cadence;
  const std::string_view given = request.cadence ? unicode::trim_white_space(*request.cadence) : std::string_view{};
  if (!given.empty()) {
    // A cadence the caller names needs a `cadence_allowed` check that accepts it; with no check
    // set, every named cadence is refused. The edition's own cadence below is used without asking.
    if (!rules.cadence_allowed || !rules.cadence_allowed(given))
      return fail(fmt::format("`cadence: {}` is not a round this app runs", given));
    cadence = ascii::to_lower(given);
  } else if (const auto own = default_cadence(edition)) {
    cadence = std::string(*own);
  } else {
    return fail("this app has no round of its own: name the cadence");
  }

  std::optional<std::string> map;
  if (request.map) {
    const std::string_view name = unicode::trim_white_space(*request.map);
    if (!name.empty()) {
      // Separators and a leading dot are refused before `map_exists` sees the name. Without a
      // `map_exists` check, any plain name is accepted.
      const bool plain = name.find_first_of("/\\") == std::string_view::npos && !name.starts_with('.');
      if (!plain || (rules.map_exists && !rules.map_exists(name)))
        return fail(fmt::format("no map `{}` in this vault", name));
      map = std::string(name);
    }
  }

  const std::string_view instruction = unicode::trim_white_space(request.instruction);
  if (instruction.empty())
    return fail("a wake-up needs the words the round wakes up to: what to do, and why");
  // The limit applies to the trimmed text, so surrounding blank space does not count against it.
  if (character_count(instruction) > kMaxInstructionCharacters)
    return fail(fmt::format(
        "the instruction is over {} characters: write the detail into the vault and say where",
        kMaxInstructionCharacters));

  Wakeup wakeup;
  wakeup.at = *at;
  wakeup.repeat = *repeat;
  wakeup.cadence = std::move(cadence);
  wakeup.map = std::move(map);
  wakeup.instruction = std::string(instruction);
  wakeup.created_at = stamp(now, "minute");
  if (request.created_by) {
    const auto by = unicode::trim_white_space(*request.created_by);
    if (!by.empty()) wakeup.created_by = std::string(by);
  }

  const fs::path folder = wakeups_dir(vault);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(fmt::format("could not make {}: {}", folder.string(), error_text(ec)));
  const std::string prefix = stamp(now, "id");
  // The id is part of the JSON, so the text is built again for each number. A taken name moves on
  // to the next, as from w-20261102-090000-1 to w-20261102-090000-2, while any real error ends the
  // loop.
  for (std::size_t n = 1;; ++n) {
    wakeup.id = fmt::format("w-{}-{}", prefix, n);
    // The id is claimed with the file itself: a second booking in the same
    // second, here or in another process, takes the next number.
    const auto created = atomic_write::link_new_file(wakeup_path(vault, wakeup.id), wakeup_text(wakeup));
    if (!created) return fail(error_text(created.error()));
    if (*created) return wakeup;
  }
}

// Books through `book_wakeup`, then saves a second time, because a booking request has no place
// for `reason` and `auto_`.
Result<Wakeup> book_keep_alive(const fs::path& vault, Edition edition, std::string_view map,
                               LocalTime now) {
  const auto today = floor<days>(now);
  const LocalTime seven = today + hours(7);
  // At 06:59 the wake-up is due at 07:00 today; from 07:00:00 on it is due tomorrow.
  const LocalTime due = now < seven ? seven : seven + days(1);
  BookingRequest request{stamp(due, "minute"), "once", std::nullopt, std::string(map),
                         std::string(kKeepAliveInstruction), std::string("the app")};
  // Empty rules are enough here: no cadence is named, so `cadence_allowed` is not needed, and the
  // map gets just the plain-name check.
  auto booked = book_wakeup(vault, edition, request, now, BookingRules{});
  if (!booked) return booked;
  booked->reason = "no next step was given";
  booked->auto_ = true;
  if (auto saved = save_wakeup(vault, *booked); !saved) return fail(std::move(saved.error()));
  return booked;
}

// The length is checked before the save, so a refusal leaves the file untouched. Each line break
// becomes one space, which keeps the character count the same.
Result<Wakeup> set_reason(const fs::path& vault, Wakeup wakeup,
                                              const std::optional<std::string>& reason) {
  std::string line(reason ? unicode::trim_white_space(*reason) : std::string_view{});
  std::replace(line.begin(), line.end(), '\n', ' ');
  if (character_count(line) > kMaxReasonCharacters)
    return fail("the reason is over {} characters: one short line the person reads on Home", kMaxReasonCharacters);
  wakeup.reason = line.empty() ? std::nullopt : std::optional<std::string>(std::move(line));
  if (auto saved = save_wakeup(vault, wakeup); !saved) return fail(std::move(saved.error()));
  return wakeup;
}

// The id is looked up among the wake-ups that read, and a path is built from it once it matches
// one. A file that does not parse is therefore reported as not booked.
Result<Wakeup> cancel_wakeup(const fs::path& vault, std::string_view id) {
  for (auto& wakeup : load_wakeups(vault)) {
    if (wakeup.id != id) continue;
    if (auto removed = remove_file(wakeup_path(vault, id)); !removed)
      return fail("could not remove `{}`: {}", id, removed.error().display());
    return std::move(wakeup);
  }
  return fail("no wake-up `{}` on this computer", id);
}

// Steps from the planned time rather than from now, so the wake-up keeps its hour however late it
// fired.
Status advance_or_remove(const fs::path& vault, const Wakeup& fired, LocalTime now) {
  const fs::path file = wakeup_path(vault, fired.id);
  if (fired.repeat == Repeat::Once) return remove_file(file);
  LocalTime next = fired.at.time;
  // Times missed in the meantime are skipped, not fired one by one. A daily wake-up for 2 November
  // 09:00 handled on 4 November at 10:00 steps over the 3rd and 4th and lands on 5 November 09:00.
  do {
    const auto stepped = next_time(next, fired.repeat);
    if (!stepped) return remove_file(file);
    next = *stepped;
  } while (next <= now);
  Wakeup moved = fired;
  moved.at = MinuteTime{floor<minutes>(next)};
  moved.last_fired = MinuteTime{floor<minutes>(now)};
  if (auto saved = save_wakeup(vault, moved); !saved) return fail(std::move(saved.error()));
  return {};
}

// Builds the time from the broken-down local fields, so the result carries no time zone and
// compares directly with the times in the files. `tm_year` counts from 1900 and `tm_mon` from 0:
// 126 and 10 mean November 2026.
LocalTime local_now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&t, &local);
  const auto day = local_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday};
  return day + hours(local.tm_hour) + minutes(local.tm_min) + seconds(local.tm_sec);
}

}  // namespace qm::wakeups
