/*
 * Picks the importer for a source and supplies what importers share: time and offset conversion,
 * path checks and the writing of entries. Entries end in write_entries, which takes the source's
 * lock, streams the merged history into a temporary data file, gathers the touched days on the
 * way, writes their notes and only then puts the data file in place. A data file that cannot be
 * merged as a stream is merged in memory instead. Local days and offsets follow the machine's zone
 * and fall back to UTC when that zone is unknown.
 */
#include "services/importers/importers.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include <date/tz.h>
#include <fmt/format.h>

#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "codec/record_yaml.hpp"
#include "services/importers/apple_health.hpp"
#include "services/importers/breadcrumb_data_file.hpp"
#include "services/importers/chat_tools.hpp"
#include "services/importers/git_history.hpp"
#include "services/importers/imessage.hpp"
#include "services/importers/transactions.hpp"
#include "utils/local_zone.hpp"
#include "utils/config_service.hpp"
#include "utils/file_text.hpp"
#include "utils/path_guard.hpp"
#include "utils/user_dirs.hpp"
#include "utils/vault_paths.hpp"

namespace qm::importers {
namespace {

/// The front matter of a day note, written through the YAML writer so that
/// a label with ": " or a line break stays one value.
struct DayNoteFrontmatter {
  // render_day_note fills these by position and all are strings, so a changed order still compiles
  // but puts values under the wrong keys.
  std::string type, source, label, date, identity, source_id;
};

}  // namespace
}  // namespace qm::importers

namespace qm::codec {

// A specialisation has to stand in the codec's namespace and come before render_day_note calls
// to_yaml, hence the break in the importers namespace.
template <>
struct Describe<importers::DayNoteFrontmatter> {
  using R = importers::DayNoteFrontmatter;
  static constexpr std::string_view name = "DayNoteFrontmatter";
  static constexpr auto fields = std::make_tuple(
      field("type", &R::type), field("source", &R::source), field("label", &R::label),
      field("date", &R::date), field("identity", &R::identity), field("source_id", &R::source_id));
};

}  // namespace qm::codec

namespace qm::importers {
namespace fs = std::filesystem;
using breadcrumb_records::DataJson;

namespace {

/// One mutex per source id, for the life of the process (sources are few).
std::unique_lock<std::mutex> lock_source(const std::string& id) {
  // table_lock covers only the lookup. It is released before the source's own mutex is awaited, so
  // a long import of one source does not hold up another.
  static std::mutex table_lock;
  static std::unordered_map<std::string, std::unique_ptr<std::mutex>> table;
  std::mutex* m = nullptr;
  {
    std::lock_guard held(table_lock);
    auto& slot = table[id];
    if (!slot) slot = std::make_unique<std::mutex>();
    // Entries of the table are never erased, so the pointer stays valid after table_lock is
    // released.
    m = slot.get();
  }
  return std::unique_lock(*m);
}

std::string system_text(const std::error_code& ec) {
  return ec.message();
}

/// "HH:MM" of a moment in the entry's own offset.
std::string clock_text(std::int64_t ts, std::string_view tz) {
  std::int64_t s = (ts + utc_offset_seconds(tz)) % 86400;
  // A C++ remainder keeps the sign: ts -3600 at "+0000" gives -3600, and adding 86400 makes 82800,
  // which reads "23:00".
  if (s < 0) s += 86400;
  return fmt::format("{:02}:{:02}", s / 3600, (s % 3600) / 60);
}

void sort_by_time(std::vector<BreadcrumbEntry>& entries) {
  std::ranges::stable_sort(entries, {}, &BreadcrumbEntry::ts);
}

Result<std::vector<BreadcrumbEntry>> read_existing(const fs::path& file) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link goes on to the read instead of
  // passing as an empty history.
  if (!fs::exists(fs::symlink_status(file, ec))) return std::vector<BreadcrumbEntry>{};
  auto text = file_text::read_all(file);
  if (!text) return fail("Failed to read {}: {}", file.string(), system_text(text.error()));
  auto data = codec::from_json<DataJson>(*text);
  if (!data) return fail("Failed to read {}: {}", file.string(), data.error().message());
  return std::move(data->entries);
}

/// The merge of a file whose entries are out of time order: the whole file
/// read, the batch met with it, the result sorted by time (stably).
Result<std::vector<BreadcrumbEntry>> merge_in_memory(const fs::path& file,
                                                     std::vector<BreadcrumbEntry> entries,
                                                     const std::set<std::string>& days, Merge merge) {
  std::vector<BreadcrumbEntry> all = QM_TRY(read_existing(file));
  if (merge == Merge::ByDay) {
    // The batch's days are emptied first, so an old entry that the batch no longer holds for such
    // a day disappears.
    std::erase_if(all, [&](const BreadcrumbEntry& e) { return days.contains(e.date); });
    all.insert(all.end(), entries.begin(), entries.end());
  } else {
    // Both lists in time order, an entry is new unless one of the same
    // time (in the file, or earlier in the batch) has its detail and text.
    sort_by_time(all);
    sort_by_time(entries);
    auto same = [](const BreadcrumbEntry& a, const BreadcrumbEntry& b) {
      return a.source_detail == b.source_detail && a.text == b.text;
    };
    // Only the first kept elements are sorted, as new ones are appended behind them. The search is
    // held to that prefix, and its iterators are taken afresh in each round because push_back may
    // move the list.
    const std::size_t kept = all.size();
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto [lo, hi] = std::ranges::equal_range(all.begin(), all.begin() + kept, entries[i].ts, {},
                                               &BreadcrumbEntry::ts);
      bool known = std::any_of(lo, hi, [&](const auto& e) { return same(e, entries[i]); });
      // After the sort, entries of one time lie next to each other, so looking back can stop at
      // the first different time. Two entries at second 100 with equal detail and text are thus
      // stored once.
      for (std::size_t j = i; !known && j > 0 && entries[j - 1].ts == entries[i].ts; --j)
        known = same(entries[j - 1], entries[i]);
      if (!known) all.push_back(entries[i]);
    }
  }
  sort_by_time(all);
  return all;
}

}  // namespace

std::string_view kind_name(const BreadcrumbSourceType& kind) {
  // Indexed by the variant's alternative, so the order must follow BreadcrumbSourceType. The
  // assertion below catches a wrong count but not a wrong order.
  static constexpr std::string_view kNames[] = {
      "git",   "git",      "browser",  "imessage",    "health",
      "slack", "telegram", "whatsapp", "chat-export", "transactions"};
  static_assert(std::size(kNames) == std::variant_size_v<BreadcrumbSourceType>);
  return kNames[kind.index()];
}

Result<std::uint64_t> run_importer(const BreadcrumbSource& source, const Folders& folders) {
  if (!source.enabled) return 0;
  if (const auto* repo = std::get_if<BreadcrumbGitRepo>(&source.source_type))
    return git_history::import_repo(source, *repo, folders);
  if (const auto* log = std::get_if<BreadcrumbGitLogFile>(&source.source_type))
    return git_history::import_log_file(source, *log, folders);
  if (const auto* health = std::get_if<BreadcrumbAppleHealthExport>(&source.source_type))
    return apple_health::import(source, *health, folders);
  if (const auto* messages = std::get_if<BreadcrumbIMessage>(&source.source_type))
    return imessage::import(source, *messages, folders);
  if (const auto* telegram = std::get_if<BreadcrumbTelegram>(&source.source_type))
    return chat_tools::import_telegram(source, *telegram, folders);
  if (const auto* whatsapp = std::get_if<BreadcrumbWhatsApp>(&source.source_type))
    return chat_tools::import_whatsapp(source, *whatsapp, folders);
  if (const auto* bank = std::get_if<BreadcrumbTransactions>(&source.source_type))
    return transactions::import(source, *bank, folders);
  // A kind without a branch above ends here as an error, not as a count of 0, so the caller can
  // tell it from an import that found nothing.
  return fail("Importer for {} not yet ported to core-lib (v0.11 work in progress)",
              kind_name(source.source_type));
}

fs::path data_dir(const fs::path& notes_dir, std::string_view source_id) {
  return notes_dir / "parsed-time-logs" / fmt::format("breadcrumb-{}", source_id);
}

fs::path data_file(const fs::path& notes_dir, std::string_view source_id) {
  return data_dir(notes_dir, source_id) / "data.json";
}

Status write_via_temp(const fs::path& target, std::string_view text) {
  // The extension is replaced, not appended: "2024-01-01.md" goes through "2024-01-01.tmp-write".
  // Staying in the target's folder keeps the rename within one file system.
  fs::path temp = fs::path(target).replace_extension("tmp-write");
  {
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    bool written = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved at once, because fclose may overwrite errno.
    int err = errno;
    // Buffered bytes may be handed to the system only at fclose, so its failure counts as a failed
    // write. An earlier error is kept, since it is the first cause.
    if (f != nullptr && std::fclose(f) != 0 && written) {
      written = false;
      err = errno;
    }
    if (!written) {
      std::error_code ec;
      fs::remove(temp, ec);
      return fail("Failed to write {}: {}", temp.string(),
                  system_text(std::error_code(err, std::generic_category())));
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("Failed to replace {}: {}", target.string(), system_text(ec));
  }
  return {};
}

Result<std::uint64_t> write_entries(std::vector<BreadcrumbEntry> entries, const DayTexts& day_texts,
                                    const BreadcrumbSource& source, const Folders& folders,
                                    std::string_view kind_folder, Merge merge) {
  // This comes before the identity check, so an import with nothing new succeeds even when no
  // identity is configured.
  if (entries.empty()) return 0;
  const std::uint64_t count = entries.size();
  auto identity_folder = vault_paths::get_current_identity_folder();
  if (!identity_folder) return fail(std::string(kNoIdentity));
  const fs::path notes_folder =
      folders.registry_dir / *identity_folder / "breadcrumbs" / fs::path(kind_folder);
  const fs::path folder = data_dir(folders.notes_dir, source.id), file = folder / "data.json";

  // Held until the function returns, so reading the old file, merging and replacing it form one
  // step for this source. Otherwise the second of two imports could write back a history that
  // lacks the first one's entries.
  auto held = lock_source(source.id);
  std::error_code ec;
  fs::create_directories(notes_folder, ec);
  if (ec) return fail("Failed to create breadcrumbs dir: {}", system_text(ec));
  fs::create_directories(folder, ec);
  if (ec) return fail("Failed to create data.json dir: {}", system_text(ec));

  std::set<std::string> days;
  for (const auto& e : entries)
    days.insert(e.date);

  // The merged list goes to the data file's temporary sibling as it is
  // made; the touched days' entries are kept for their notes.
  std::map<std::string, std::vector<BreadcrumbEntry>> by_day;
  std::optional<breadcrumb_data_file::Writer> writer;
  writer.emplace(QM_TRY(breadcrumb_data_file::Writer::create(file, source.id)));
  // The merged history passes through here one entry at a time, old entries included, so a touched
  // day's note also lists what earlier imports stored for it. Entries of untouched days go to the
  // file without being gathered.
  auto emit = [&](const BreadcrumbEntry& e) -> Status {
    if (days.contains(e.date)) by_day[e.date].push_back(e);
    return writer->add(e);
  };
  // The old file is not read here, and the entries keep the order in which the importer gave them.
  if (merge == Merge::Replace) {
    for (const auto& e : entries)
      QM_TRY(emit(e));
  } else {
    // The stable sort leaves entries of the same second in the importer's order.
    sort_by_time(entries);
    const auto how =
        merge == Merge::ByDay ? breadcrumb_data_file::Merge::ByDay : breadcrumb_data_file::Merge::ByEntry;
    // An error returns at once, while a false answer leads to the fallback. emit may already have
    // run by then, so the gathered days are cleared and the writer is started anew; otherwise
    // entries could appear twice.
    if (!QM_TRY(breadcrumb_data_file::merge_sorted(file, entries, days, how, emit))) {
      // A file out of time order (or not a plain data record) is merged in
      // memory, as a whole.
      by_day.clear();
      writer.reset();  // its temporary file goes before the next is made
      writer.emplace(QM_TRY(breadcrumb_data_file::Writer::create(file, source.id)));
      for (const auto& e : QM_TRY(merge_in_memory(file, std::move(entries), days, merge)))
        QM_TRY(emit(e));
    }
  }

  // The day notes, each from every entry the file will hold for it, then
  // the data file.
  for (const auto& [day, day_entries] : by_day) {
    const fs::path note = notes_folder / (day + ".md");
    std::optional<std::string> text;
    if (auto it = day_texts.find(day); it != day_texts.end()) text = it->second;
    auto written =
        write_via_temp(note, render_day_note(day_entries, source, kind_folder, day, text));
    if (!written)
      return fail("Failed to write markdown {}: {}", note.string(), written.error().message());
  }
  // This comes last so that a failed note leaves the old data file in place, and a retry with
  // ByEntry still sees the batch as new.
  QM_TRY(writer->finish());
  return count;
}

std::int32_t utc_offset_seconds(std::string_view tz) {
  if (tz.size() < 5) return 0;
  auto number = [](std::string_view part) -> std::int32_t {
    std::int32_t value = 0;
    bool negative = false;
    std::size_t i = 0;
    if (!part.empty() && (part[0] == '+' || part[0] == '-')) {
      negative = part[0] == '-';
      i = 1;
    }
    if (i == part.size()) return 0;
    for (; i < part.size(); ++i) {
      if (part[i] < '0' || part[i] > '9') return 0;
      value = value * 10 + (part[i] - '0');
    }
    return negative ? -value : value;
  };
  // "-0530" gives 5 * 3600 + 30 * 60 = 19800, and the leading sign makes it -19800. The positions
  // are fixed, so the text must have no colon: "+05:30" would take its minutes from ":3" and give
  // 18000.
  std::int32_t seconds = number(tz.substr(1, 2)) * 3600 + number(tz.substr(3, 2)) * 60;
  return tz[0] == '-' ? -seconds : seconds;
}

std::string offset_text(std::int64_t offset_seconds) {
  // Splitting the absolute value keeps the sign out of the division: -19800 is split as 19800 into
  // 5 hours and 30 minutes and reads "-0530". Seconds below a full minute are dropped.
  const std::int64_t a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
  return fmt::format("{}{:02}{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
}

namespace {

// The machine's zone by the one rule of the program (local_zone); none when
// the time-zone database does not know it (offsets are then 0).
const date::time_zone* machine_zone() {
  // locate_zone throws for a name it does not know. The zone it returns belongs to the time-zone
  // database and must not be freed.
  try {
    return date::locate_zone(local_zone::name());
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::pair<std::int64_t, std::int64_t> local_moment(std::int64_t local_seconds) {
  const date::time_zone* zone = machine_zone();
  if (zone == nullptr) return {local_seconds, 0};
  try {
    const auto info = zone->get_info(date::local_seconds{std::chrono::seconds{local_seconds}});
    switch (info.result) {
      case date::local_info::unique:
        return {local_seconds - info.first.offset.count(), info.first.offset.count()};
      case date::local_info::ambiguous: {
        const std::int64_t a = info.first.offset.count(), b = info.second.offset.count();
        // The larger offset gives the earlier moment: with 7200 and 3600, subtracting 7200 lands
        // one hour sooner.
        const std::int64_t offset = local_seconds - a <= local_seconds - b ? a : b;
        return {local_seconds - offset, offset};
      }
      // A local time skipped by a clock change matches no moment, so the value is kept as if it
      // were UTC.
      default:
        return {local_seconds, 0};
    }
  } catch (const std::exception&) {
    return {local_seconds, 0};
  }
}

std::int64_t local_offset_at(std::int64_t unix_seconds) {
  const date::time_zone* zone = machine_zone();
  if (zone == nullptr) return 0;
  return zone->get_info(date::sys_seconds{std::chrono::seconds{unix_seconds}}).offset.count();
}

std::string local_day_text(std::int64_t unix_seconds) {
  constexpr std::int64_t kLimit = 253402300799;  // 9999-12-31T23:59:59Z
  // Moments out of range are answered before the zone lookup and the calendar arithmetic see them.
  if (unix_seconds < -62135596800 || unix_seconds > kLimit) return "1970-01-01";
  return day_text_at(unix_seconds, local_offset_at(unix_seconds));
}

std::string day_text_at(std::int64_t unix_seconds, std::int64_t offset_seconds) {
  // Adding the offset and reading the sum as UTC gives the local date: 1704065400 (2023-12-31
  // 23:30 UTC) with offset 3600 falls on 2024-01-01.
  const auto local = date::sys_seconds{std::chrono::seconds{unix_seconds + offset_seconds}};
  // Rounding down, not toward zero, puts a moment before 1970 on its own day: -1 is 1969-12-31.
  const date::year_month_day ymd{date::floor<date::days>(local)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

std::string local_offset_text() {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return offset_text(local_offset_at(now.count()));
}

std::string render_day_note(std::vector<BreadcrumbEntry> day_entries,
                            const BreadcrumbSource& source, std::string_view kind_folder,
                            std::string_view day, const std::optional<std::string>& day_text) {
  sort_by_time(day_entries);
  const DayNoteFrontmatter fm{"breadcrumbs",    std::string(kind_folder), source.label,
                              std::string(day), source.identity_id,       source.id};
  std::string out = "---\n" + codec::to_yaml(fm);
  // The closing "---" must stand on a line of its own, whether or not the YAML text ends in a line
  // break.
  if (!out.ends_with('\n')) out += '\n';
  out += "---\n\n";
  for (const auto& e : day_entries) {
    // An entry at 1704097800 with tz "+0100" and 1.5 hours starts "- 09:30 (+0100) [1.5h]"; with 0
    // hours the bracket is left out.
    if (e.hours > 0)
      out += fmt::format("- {} ({}) [{:.1f}h] {}\n", clock_text(e.ts, e.tz), e.tz, e.hours, e.text);
    else
      out += fmt::format("- {} ({}) {}\n", clock_text(e.ts, e.tz), e.tz, e.text);
  }
  if (day_text) out += *day_text;
  return out;
}

// The id is a constant, so every store of phone days meets the same data file and the same lock.
BreadcrumbSource phone_source_record(std::string identity) {
  return BreadcrumbSource{
      std::string(kPhoneHealthSourceId), std::move(identity),     "",          true,
      BreadcrumbAppleHealthExport{""},   "Apple Health (iPhone)", std::nullopt};
}

std::optional<Moment> parse_rfc3339(std::string_view t) {
  // Reads exactly n digits at a position; out holds a usable value only when the answer is true.
  auto digits = [&](std::size_t at, std::size_t n, int& out) {
    if (at + n > t.size()) return false;
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return false;
      out = out * 10 + (t[i] - '0');
    }
    return true;
  };
  int y, mo, d, h, mi, sec;
  // The order of the tests matters: the length is checked before t[4] and the later separators are
  // indexed.
  if (!digits(0, 4, y) || t.size() < 19 || t[4] != '-' || !digits(5, 2, mo) || t[7] != '-' ||
      !digits(8, 2, d) || (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(11, 2, h) ||
      t[13] != ':' || !digits(14, 2, mi) || t[16] != ':' || !digits(17, 2, sec))
    return std::nullopt;
  std::size_t i = 19;
  if (i < t.size() && t[i] == '.') {
    std::size_t start = ++i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9')
      ++i;
    if (i == start) return std::nullopt;
  }
  // A zone is required, since a date and time without one names no definite moment.
  if (i >= t.size()) return std::nullopt;
  int offset = 0;
  if (t[i] == 'Z' || t[i] == 'z') {
    ++i;
  } else if (t[i] == '+' || t[i] == '-') {
    int oh, om;
    if (!digits(i + 1, 2, oh) || i + 3 >= t.size() || t[i + 3] != ':' || !digits(i + 4, 2, om) ||
        oh > 23 || om > 59)
      return std::nullopt;
    offset = (oh * 3600 + om * 60) * (t[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return std::nullopt;
  }
  // Trailing text refuses the whole value instead of being ignored.
  if (i != t.size()) return std::nullopt;
  const date::year_month_day ymd{date::year{y}, date::month{static_cast<unsigned>(mo)},
                                 date::day{static_cast<unsigned>(d)}};
  // ok() refuses days such as 2023-02-29. A second of 60 is let through, as leap seconds are
  // written so, and counts as the first second of the next minute.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  const std::int64_t days = date::sys_days{ymd}.time_since_epoch().count();
  // Subtracting the offset leads to UTC: 2024-01-01T00:00:00+01:00 gives 1704067200 - 3600 =
  // 1704063600.
  return Moment{days * 86400 + h * 3600 + mi * 60 + sec - offset, offset};
}

std::vector<fs::path> daemon_own_folders() {
  std::vector<fs::path> own{vault_paths::vault_cache_dir(), user_dirs::app_cache_dir(),
                            user_dirs::app_data_dir(), user_dirs::app_logs_dir()};
  // The configuration folder and the vault may be absent; the list is then shorter.
  if (auto config = config_service::config_dir()) own.push_back(*config);
  if (auto vault = config_service::quillmere_path()) own.push_back(fs::path(*vault) / ".quillmere");
  return own;
}

bool in_daemon_own_folders(const fs::path& resolved) {
  for (const fs::path& folder : daemon_own_folders()) {
    std::error_code ec;
    // weakly_canonical also accepts a folder that does not exist yet. Both sides of the comparison
    // must be resolved, since a link in only one of them would hide a match.
    const fs::path real = fs::weakly_canonical(folder, ec);
    if (!ec && path_guard::is_within(resolved, real)) return true;
  }
  return false;
}

Result<fs::path> resolve_outside_path(std::string_view path_text) {
  std::error_code ec;
  // canonical follows links, so the folder test below judges the place a link leads to, not the
  // place it lies in.
  const fs::path resolved = fs::canonical(fs::path(path_text), ec);
  if (ec) return fail(Error(std::string(path_text), ec));
  if (in_daemon_own_folders(resolved)) return fail("{} lies in the daemon's own folders", path_text);
  return resolved;
}

}  // namespace qm::importers
