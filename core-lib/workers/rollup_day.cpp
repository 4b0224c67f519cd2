// The body of a day rollup note: the day's captures and logged time hour by
// hour, the same grouped by kind, the people and places of its photos, and
// its counts, all from the registry index.
#include <algorithm>
#include <ctime>
#include <map>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "decisions/life_periods.hpp"
#include "registry/queries.hpp"
#include "workers/rollup_processor.hpp"

namespace qm::rollup_processor {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

constexpr std::string_view kVoiceMark = "\U0001F399\uFE0F";
constexpr std::string_view kPhotoMark = "\U0001F4F7";
constexpr std::string_view kVideoMark = "\U0001F3AC";
constexpr std::string_view kTimeMark = "\u23F1\uFE0F";

// The ISO encoding runs from 1 for Monday to 7 for Sunday; subtracting one gives the zero-based
// index passed to weekday_name.
std::string day_text(year_month_day d) {
  return fmt::format("{}, {} {}, {}", life_periods::weekday_name(weekday(d).iso_encoding() - 1),
                     life_periods::month_name(static_cast<unsigned>(d.month())), static_cast<unsigned>(d.day()),
                     static_cast<int>(d.year()));
}

std::optional<std::tm> local_tm(std::int64_t ms) {
  // Rounds down rather than towards zero, so times before 1970 fall in the right second: -1 ms
  // becomes second -1, while plain division would give 0.
  const std::time_t t = static_cast<std::time_t>(ms / 1000 - (ms % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// Falls back to hour 0 when the conversion fails, matching the "00:00" of local_time_label, so
// heading and label agree.
int local_hour(std::int64_t ms) {
  auto tm = local_tm(ms);
  return tm ? tm->tm_hour : 0;
}

std::string image_path(std::string link) {
  // Replaces every ".md" in the link, so "a/b.md" becomes "a/b.jpg"; a link without one is
  // returned unchanged. Advancing by four steps over the text just inserted.
  for (std::size_t at = 0; (at = link.find(".md", at)) != std::string::npos; at += 4) link.replace(at, 3, ".jpg");
  return link;
}

struct Entry {
  // The time is a zero-padded "HH:MM", so comparing it as text sorts it by the clock.
  std::string time, line;
  std::optional<std::string> image;
};

std::string count_word(std::uint64_t n) { return n == 1 ? "photo" : "photos"; }

}  // namespace

// Puts the text on one line, trims it and shortens it to at most `limit` bytes, not characters.
// The "..." comes on top of the limit. Line breaks become spaces one for one, so runs of blanks
// inside the text remain.
std::string snippet(std::string_view text, std::size_t limit) {
  std::string flat(text);
  std::replace(flat.begin(), flat.end(), '\n', ' ');
  std::replace(flat.begin(), flat.end(), '\r', ' ');
  std::string_view trimmed = unicode::trim_white_space(flat);
  if (trimmed.size() <= limit) return std::string(trimmed);
  // Moves back while the cut would land on a UTF-8 continuation byte, so no character is split.
  // With a limit of 50 and a two-byte character starting at byte 49, the cut becomes 49.
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(trimmed[cut]) & 0xC0) == 0x80) --cut;
  return std::string(trimmed.substr(0, cut)) + "...";
}

// Compares paths as text without touching the disk. With notes in "/n/notes", "/n/notes/a.md"
// gives "a.md" and "/n/media/b.md" gives "../media/b.md"; a file outside both folders keeps its
// path as given.
std::string relative_link(const fs::path& file, const fs::path& notes_dir) {
  auto below = [](const fs::path& path, const fs::path& base) -> std::optional<std::string> {
    const fs::path rel = path.lexically_relative(base);
    // The relative path is empty when the two cannot be related, such as an absolute and a
    // relative one, and starts with ".." when the file lies outside the base.
    if (rel.empty() || *rel.begin() == ".." || rel.is_absolute()) return std::nullopt;
    return rel.generic_string();
  };
  if (auto rel = below(file, notes_dir)) return *rel;
  const fs::path parent = notes_dir.parent_path();
  if (!parent.empty() && parent != notes_dir)
    if (auto rel = below(file, parent)) return "../" + *rel;
  return file.string();
}

std::string local_time_label(std::int64_t ms) {
  auto tm = local_tm(ms);
  if (!tm) return "00:00";
  return fmt::format("{:02}:{:02}", tm->tm_hour, tm->tm_min);
}

// Fails only when there is no index. A query that fails counts as one without results, so the page
// is still built from whatever the others returned.
Result<std::string> hour_timeline(const RegistryIndex* index, const fs::path& notes_dir, year_month_day day) {
  const std::string title = fmt::format("# Daily Entry - {}\n\n", day_text(day));
  if (index == nullptr) return fail("Failed to open registry index - ensure index is built");
  const std::string date = utc_time::date_text(day);
  registry::ItemQuery query;
  query.start_date = date;
  query.end_date = date;
  auto captures = registry::query_items(*index, query).value_or(std::vector<registry::TimelineItem>{});
  auto logged = registry::logged_time_in_range(*index, date, date).value_or(std::vector<registry::LoggedTime>{});

  // These lists point into `captures`, which must not be changed or moved while they are in use.
  // Items of any other type are left out of the page.
  std::vector<const registry::TimelineItem*> voice, photos, videos;
  for (const auto& item : captures) {
    if (item.type == "voice_memo") voice.push_back(&item);
    else if (item.type == "photo") photos.push_back(&item);
    else if (item.type == "video") videos.push_back(&item);
  }
  // Logged time alone is enough for a full page; the short text appears only when all four lists
  // are empty.
  if (voice.empty() && photos.empty() && videos.empty() && logged.empty())
    return fmt::format("# Daily Entry - {}\n\n*No captures recorded for this day.*\n", day_text(day));

  auto text_or = [](const std::optional<std::string>& text, std::size_t limit, std::string_view none) {
    // The placeholder replaces only a missing text; one that is present but empty stays empty.
    if (!text) return std::string(none);
    return snippet(*text, limit);
  };
  // Dereferences file_path unchecked, so each use below first tests that the item has one.
  auto link_of = [&](const registry::TimelineItem& item) { return relative_link(*item.file_path, notes_dir); };

  std::string body = title;
  body += "## Hour by Hour Timeline\n\n*Use this timeline to reconstruct your day's activities.*\n\n";
  // The ordered map puts the hours in ascending order, and hours without entries get no heading.
  std::map<int, std::vector<Entry>> hours;
  for (const auto* item : voice)
    hours[local_hour(item->timestamp)].push_back(
        {local_time_label(item->timestamp),
         fmt::format("{} **{}** - {}", kVoiceMark, local_time_label(item->timestamp),
                     text_or(item->transcription, 50, "Voice memo")),
         std::nullopt});
  // Photos and videos share this path, so a video's entry also embeds the ".jpg" form of its link,
  // while its line under "Captures by Type" links to the file path itself.
  for (auto [list, mark, none] : {std::tuple{&photos, kPhotoMark, "Photo"}, std::tuple{&videos, kVideoMark, "Video"}})
    for (const auto* item : *list)
      hours[local_hour(item->timestamp)].push_back(
          {local_time_label(item->timestamp),
           fmt::format("{} **{}** - {}", mark, local_time_label(item->timestamp), text_or(item->caption, 60, none)),
           item->file_path ? std::optional(image_path(link_of(*item))) : std::nullopt});
  for (const auto& entry : logged) {
    const std::string at = local_time_label(entry.timestamp_ms);
    // A missing duration counts as 0, and the entry is then shown without hours.
    const double h = entry.hours.value_or(0);
    hours[local_hour(entry.timestamp_ms)].push_back(
        {at,
         h > 0 ? fmt::format("{} **{}** - {} ({:.1f}h)", kTimeMark, at, entry.title, h)
               : fmt::format("{} **{}** - {}", kTimeMark, at, entry.title),
         std::nullopt});
  }
  for (auto& [hour, entries] : hours) {
    // Entries of the same minute keep the order in which they were added: voice, photos, videos,
    // logged time.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time < b.time; });
    body += fmt::format("### {:02}:00 - {:02}:59\n", hour, hour);
    for (const auto& e : entries) {
      body += fmt::format("- {}\n", e.line);
      if (e.image) body += fmt::format("  ![]({})\n", *e.image);
    }
    body += "\n";
  }

  body += "## Captures by Type\n\n";
  if (!voice.empty()) {
    body += fmt::format("### Voice Memos ({})\n", voice.size());
    for (const auto* item : voice) {
      const std::string text = fmt::format("{} - {}", local_time_label(item->timestamp),
                                           text_or(item->transcription, 50, "Voice memo"));
      body += item->file_path ? fmt::format("- [{}]({})\n", text, link_of(*item)) : fmt::format("- {}\n", text);
    }
    body += "\n";
  }
  if (!photos.empty()) {
    body += fmt::format("### Photos ({})\n", photos.size());
    for (const auto* item : photos) {
      body += fmt::format("- {} - {}\n", local_time_label(item->timestamp), item->caption.value_or("Photo"));
      if (item->file_path) body += fmt::format("  ![]({})\n", image_path(link_of(*item)));
    }
    body += "\n";
  }
  if (!videos.empty()) {
    body += fmt::format("### Videos ({})\n", videos.size());
    for (const auto* item : videos) {
      const std::string text = fmt::format("{} - {}", local_time_label(item->timestamp), item->caption.value_or("Video"));
      body += item->file_path ? fmt::format("- [{}]({})\n", text, link_of(*item)) : fmt::format("- {}\n", text);
    }
    body += "\n";
  }
  // Declared outside the block because the stats at the end use it too.
  double total_hours = 0;
  if (!logged.empty()) {
    body += fmt::format("### Time Entries ({})\n", logged.size());
    // A list instead of a map, so titles with equal sums keep the order of their first entry after
    // the stable sort. Entries of 0.5 for "Mail", 2 for "Code" and 1 for "Mail" give "Code - 2.0
    // hours", then "Mail - 1.5 hours".
    std::vector<std::pair<std::string, double>> totals;
    for (const auto& entry : logged) {
      const double h = entry.hours.value_or(0);
      total_hours += h;
      auto it = std::find_if(totals.begin(), totals.end(), [&](const auto& t) { return t.first == entry.title; });
      if (it == totals.end()) totals.emplace_back(entry.title, h);
      else it->second += h;
    }
    std::stable_sort(totals.begin(), totals.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    for (const auto& [name, sum] : totals) body += fmt::format("- {} - {:.1f} hours\n", name, sum);
    body += "\n";
  }

  // These bounds are whole seconds, unlike the captures' timestamps, which are milliseconds.
  const std::int64_t start = sys_seconds(sys_days(day)).time_since_epoch().count();
  const std::int64_t end = start + 86400;
  // Both queries run while the list is being built, and their results must have the same type for
  // the list to be deduced.
  for (auto [heading, names] : {std::pair{"## People\n", registry::people_in_window(*index, start, end)},
                                std::pair{"## Locations\n", registry::places_in_window(*index, start, end)}}) {
    // A failed query and an empty result both leave the section out, heading included.
    if (!names || names->empty()) continue;
    body += heading;
    for (const auto& n : *names) body += fmt::format("- {} ({} {})\n", n.name, n.count, count_word(n.count));
    body += "\n";
  }

  body += fmt::format("## Stats\n- Voice memos: {}\n- Photos: {}\n- Videos: {}\n- Time entries: {}\n", voice.size(),
                      photos.size(), videos.size(), logged.size());
  // The capture counts are written even when zero, but the hours only when some were logged.
  if (total_hours > 0) body += fmt::format("- Time logged: {:.1f} hours\n", total_hours);
  return body;
}

}  // namespace qm::rollup_processor
