/*
 * Gathers what the index and the month notes hold for one calendar day, and answers the request
 * for it. The request's entry point fills a missing date or time from the local clock, builds the
 * yearly archive, and adds the quarter-hour slots when asked. The archive first walks the earlier
 * years, then the moments near the time, and collects uuids from both so that one lookup at the
 * end fetches their cloud identifiers. A failed year or moment query is logged and gives no
 * answer, while a failed photo or slot query leaves its own part empty.
 */
#include "services/life/on_this_day.hpp"

#include <ctime>
#include <set>

#include <fmt/format.h>

#include "base/log.hpp"
#include "codec/yaml.hpp"
#include "services/life/life_pieces.hpp"
#include "services/life/life_readers.hpp"
#include "registry/life_queries.hpp"
#include "utils/file_text.hpp"
#include "utils/frontmatter.hpp"

namespace qm::on_this_day {
namespace fs = std::filesystem;
using on_this_day_records::MomentEntry;

namespace {

auto logger() {
  static auto log = qm::log::get("on_this_day");
  return log;
}

// Caps the moments near the asked time; as a day gives at most one of them, this is also a cap on
// days.
constexpr std::size_t kMinuteEntries = 24;
constexpr std::size_t kSlotEntries = 12;

// Year 2021, month 3 reads life/months/2021/03.md. A note that cannot be read, or whose front
// matter is absent or no mapping, gives none, and the year is then listed without a title.
std::optional<std::string> month_title(const fs::path& notes, life_periods::CivilDate date) {
  const fs::path note = notes / "life" / "months" / fmt::format("{:04}", date.year) /
                        fmt::format("{:02}.md", date.month);
  auto text = file_text::read_all(note);
  if (!text) return std::nullopt;
  auto map = frontmatter::parse_frontmatter_node(*text);
  if (!map || !map->is_mapping()) return std::nullopt;
  return frontmatter::yaml_string_field(*map, "entry_title");
}

// The slug is the first ten characters of the row's time: "2021-03-05T14:07" gives "2021-03-05".
// Pass with_cloud as false when the caller looks the identifiers up itself, as the archive does.
MomentEntry moment(const registry::MomentRow& row, bool with_cloud) {
  MomentEntry entry;
  entry.when = row.when;
  entry.slug = row.when.substr(0, 10);
  entry.kind = row.item_type;
  entry.uuid = row.uuid;
  if (row.text) entry.text = life_readers::one_line(*row.text);
  entry.place = row.place;
  if (with_cloud) entry.cloud = row.cloud;
  return entry;
}

// The result must fit 16 bytes with its terminator, or strftime leaves the buffer's content
// undefined; "%m-%d" and "%H:%M" need six.
std::string local_now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, format, &local);
  return text;
}

}  // namespace

std::optional<on_this_day_records::OnThisDay> archive_by_year(const fs::path& notes,
                                                         const registry::ReadOnlyIndex& index,
                                                         std::string_view date,
                                                         std::string_view time,
                                                         life_periods::CivilDate today,
                                                         int window) {
  const auto minute = life_readers::parse_clock(time);
  if (!minute) return std::nullopt;
  const auto dash = date.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const auto month = life_readers::parse_unsigned(date.substr(0, dash));
  const auto day = life_readers::parse_unsigned(date.substr(dash + 1));
  if (!month || !day) return std::nullopt;
  on_this_day_records::OnThisDay answer;
  // Padding brings a date such as "3-5" to "03-05", the form in which the day is queried and
  // answered.
  answer.date = fmt::format("{:02}-{:02}", *month, *day);
  answer.time = std::string(time);
  auto years = registry::year_counts_on_day(index, answer.date);
  if (!years) {
    logger()->warn("on this day {}: {}", answer.date, years.error().display());
    return std::nullopt;
  }
  std::vector<std::string> uuids;
  for (const auto& y : *years) {
    // The current year is left out along with later ones: the view is about the past.
    if (y.year >= today.year) continue;
    auto on = life_periods::date_from_ymd(y.year, *month, *day);
    if (!on) continue;
    on_this_day_records::YearOnThisDay entry;
    entry.year = y.year;
    entry.slug = life_periods::format_date(*on);
    if (auto period = life_periods::parse_period(entry.slug))
      entry.label = life_pieces::period_label(*period);
    entry.counts = {y.photos, y.memos};
    // A failed query leaves the photo list empty and still lists the year with its counts.
    if (auto photos = registry::day_photo_uuids(index, entry.slug)) entry.photos = *photos;
    entry.month_title = month_title(notes, *on);
    // Copied before the entry is moved into the answer, since its photos are gone from here
    // afterwards.
    uuids.insert(uuids.end(), entry.photos.begin(), entry.photos.end());
    answer.day.push_back(std::move(entry));
  }
  auto rows = registry::moments_near(index, *minute, window);
  if (!rows) {
    logger()->warn("on this day {} {}: {}", answer.date, time, rows.error().display());
    return std::nullopt;
  }
  // The first row of a day stands for that day, so the order in which the query returns rows
  // decides which moment is shown.
  std::set<std::string> days;
  for (const auto& row : *rows) {
    if (answer.minute.size() == kMinuteEntries) break;
    if (!days.insert(row.when.substr(0, 10)).second) continue;
    answer.minute.push_back(moment(row, false));
    if (row.uuid) uuids.push_back(*row.uuid);
  }
  answer.clouds = life_readers::cloud_identifiers(index, uuids);
  return answer;
}

std::map<std::string, std::vector<MomentEntry>> minute_slots(const registry::ReadOnlyIndex& index) {
  std::map<std::string, std::vector<MomentEntry>> slots;
  std::map<std::string, std::set<std::string>> days;
  auto rows = registry::all_moments(index);
  if (!rows) return slots;
  for (const auto& row : *rows) {
    // The clock is read from offset 11 for five characters, so a shorter text has none to read.
    if (row.when.size() < 16) continue;
    auto minute = life_readers::parse_clock(std::string_view(row.when).substr(11, 5));
    if (!minute) continue;
    // Rounds down to the quarter hour: 14:52 is minute 892, so the hour is 14, 52 / 15 * 15 is 45,
    // and the key is "1445".
    const std::string key = fmt::format("{:02}{:02}", *minute / 60, *minute % 60 / 15 * 15);
    auto& slot = slots[key];
    // The first row of each day in a slot wins, until the slot is full.
    if (slot.size() < kSlotEntries && days[key].insert(row.when.substr(0, 10)).second)
      slot.push_back(moment(row, true));
    if (slot.empty()) slots.erase(key);
  }
  return slots;
}

std::optional<on_this_day_records::OnThisDay> for_query(const on_this_day_records::OnThisQuery& query,
                                                       const registry::ReadOnlyIndex* index) {
  const std::string date = query.date.value_or(local_now("%m-%d"));
  const std::string time = query.time.value_or(local_now("%H:%M"));
  if (index == nullptr) {
    // The view answers 404 as "nothing to show"; why stays in the log.
    logger()->warn("on this day: Index not initialized");
    return std::nullopt;
  }
  // No window is passed, so the declared default of 15 minutes applies.
  auto answer =
      archive_by_year(life_readers::notes_dir(), *index, date, time, life_readers::today());
  if (answer && query.slots == "1") answer->slots = minute_slots(*index);
  return answer;
}

}  // namespace qm::on_this_day
