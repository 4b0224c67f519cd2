/*
 * Finds the "data.json" files below a Notes folder's "parsed-time-logs" and either counts their
 * time entries or turns them into timeline items. Both ways go through data_files and read_output,
 * so a file that cannot be read or does not fit is passed over whole, without an error. An item
 * also needs a readable timestamp and a start inside the asked range, so there can be fewer items
 * than the count says. The timestamp is taken as the end of the work, and the start is worked out
 * from the hours.
 */
#include "services/time_logs/time_entry_scan.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "codec/codec.hpp"
#include "utils/file_text.hpp"

namespace qm::time_entry_scan {
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// Each field is optional, and the functions below decide which ones an entry must have.
struct LogEntry {
  std::optional<std::string> gmt_timestamp, date, category, client, project, comment;
  std::optional<double> hours;
};
struct LogOutput {
  std::vector<LogEntry> entries;
};

}  // namespace
}  // namespace qm::time_entry_scan

// A specialization of a codec template cannot stand inside this file's own namespace, so that one
// is closed above and opened again below. Both descriptions must come before read_output, which
// makes the codec use them.
template <>
struct qm::codec::Describe<qm::time_entry_scan::LogEntry> {
  using R = qm::time_entry_scan::LogEntry;
  static constexpr std::string_view name = "TimeLogEntry";
  static constexpr auto fields = std::make_tuple(
      field("gmtTimestamp", &R::gmt_timestamp), field("hours", &R::hours), field("date", &R::date),
      field("category", &R::category), field("client", &R::client), field("project", &R::project),
      field("comment", &R::comment));
};
template <>
struct qm::codec::Describe<qm::time_entry_scan::LogOutput> {
  using R = qm::time_entry_scan::LogOutput;
  static constexpr std::string_view name = "TimeLogOutput";
  static constexpr auto fields = std::make_tuple(field("entries", &R::entries));
};

namespace qm::time_entry_scan {
namespace {

std::optional<LogOutput> read_output(const fs::path& file) {
  auto text = file_text::read_all(file);
  if (!text || !unicode::is_valid_utf8(*text)) return std::nullopt;
  auto parsed = codec::from_json<LogOutput>(*text);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Without the folder the list is empty, so the count is 0 and there are no items.
std::vector<fs::path> data_files(const fs::path& notes_dir) {
  std::vector<fs::path> files;
  std::error_code ec;
  const fs::path folder = notes_dir / "parsed-time-logs";
  if (fs::is_directory(folder, ec)) collect_data_json_files(folder, files);
  return files;
}

std::optional<sys_seconds> naive(std::string_view text, std::string_view sep, bool with_seconds) {
  // "%Y-%m-%d{sep}%H:%M" or with ":%S"; taken as UTC.
  const std::size_t want = with_seconds ? 19 : 16;
  // The date takes 10 characters, the separator 1 and the time 5 or 8, which makes 16 or 19. The
  // length is tested first because substr throws when the text is shorter than its start position.
  if (text.size() != want || text.substr(10, sep.size()) != sep) return std::nullopt;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  const std::string t(text);
  // The separator is also fixed in the two patterns, so "T" goes with seconds and a space goes
  // without them. The copy gives sscanf the closing null that a string_view need not have.
  const int n = with_seconds ? std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &y, &mo, &d, &h, &mi, &s)
                             : std::sscanf(t.c_str(), "%4d-%2d-%2d %2d:%2d", &y, &mo, &d, &h, &mi);
  // Second 60 is let through for leap seconds, and 23:59:60 becomes midnight of the next day.
  if (n != (with_seconds ? 6 : 5) || h > 23 || mi > 59 || s > 60) return std::nullopt;
  const year_month_day day{year(y), month(static_cast<unsigned>(mo)), std::chrono::day(static_cast<unsigned>(d))};
  // Refuses days the calendar does not have, such as 30 February.
  if (!day.ok()) return std::nullopt;
  return sys_days(day) + hours(h) + minutes(mi) + seconds(s);
}

// Tries "2024-05-01 10:30", then "2024-05-01T10:30:00", and leaves everything else to the RFC 3339
// reader. The first two carry no offset and count as UTC.
std::optional<sys_seconds> end_time(std::string_view text) {
  if (auto t = naive(text, " ", false)) return t;
  if (auto t = naive(text, "T", true)) return t;
  if (auto secs = utc_time::parse_rfc3339_seconds(text)) return sys_seconds(seconds(*secs));
  return std::nullopt;
}

// floor rounds towards the past, so moments before 1970 also fall on their own day.
std::string ymd(sys_seconds t) {
  const year_month_day d(floor<days>(t));
  return utc_time::date_text(d);
}

std::string duration_text(double minutes_exact) {
  const double rounded = std::round(minutes_exact);
  // The limits are applied before the cast, because converting a double that does not fit into the
  // integer type is undefined. Not-a-number becomes 0.
  const std::int32_t m = std::isnan(rounded) ? 0
                         : rounded >= 2147483647.0 ? std::numeric_limits<std::int32_t>::max()
                         : rounded <= -2147483648.0 ? std::numeric_limits<std::int32_t>::min()
                                                    : static_cast<std::int32_t>(rounded);
  // 45 minutes give "45m", 90 give "1h30m" and 120 give "2h". Since rounding comes first, 59.6
  // minutes are already "1h".
  if (m < 60) return fmt::format("{}m", m);
  if (m % 60 != 0) return fmt::format("{}h{}m", m / 60, m % 60);
  return fmt::format("{}h", m / 60);
}

// The entry's own client and project are used only when both are there; otherwise the category
// decides alone. ".::Client A / Site / Design" gives "Client A" and "Site", and anything after the
// second " / " is dropped. A category without " / " is all client, so a project never comes
// without a client.
std::pair<std::optional<std::string>, std::optional<std::string>> client_and_project(const LogEntry& e) {
  if (e.client && e.project) return {e.client, e.project};
  if (!e.category) return {};
  std::string_view rest = *e.category;
  while (rest.starts_with(".::")) rest.remove_prefix(3);
  rest = unicode::trim_white_space(rest);
  const auto cut = rest.find(" / ");
  std::optional<std::string> client(unicode::trim_white_space(rest.substr(0, cut)));
  std::optional<std::string> project;
  if (cut != std::string_view::npos) {
    std::string_view after = rest.substr(cut + 3);
    project = std::string(unicode::trim_white_space(after.substr(0, after.find(" / "))));
  }
  return {client, project};
}

}  // namespace

void collect_data_json_files(const fs::path& folder, std::vector<fs::path>& out) {
  std::error_code ec;
  // The stepping form with an error code does not throw. An error ends the walk of this folder,
  // and the files found so far are kept.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e;
    // symlink_status looks at the link itself, so linked files and folders are passed over and a
    // link back to a parent cannot make the recursion endless.
    const auto type = it->symlink_status(e).type();
    const std::string name = it->path().filename().string();
    if (type == fs::file_type::regular && name == "data.json") out.push_back(it->path());
    else if (type == fs::file_type::directory && name != "data") collect_data_json_files(it->path(), out);
  }
}

std::uint64_t count_time_entries(const fs::path& notes_dir) {
  std::uint64_t n = 0;
  for (const auto& file : data_files(notes_dir))
    if (auto output = read_output(file))
      for (const auto& e : output->entries)
        if (e.hours && *e.hours > 0) ++n;
  return n;
}

std::vector<registry::TimelineItem> time_session_items(const fs::path& notes_dir, const std::optional<std::string>& start,
                                                       const std::optional<std::string>& end) {
  std::optional<std::pair<std::string, std::string>> range;
  // Adding a midnight lets naive check the day, so only a real date in the form "2024-05-01"
  // passes.
  auto is_day = [](const std::optional<std::string>& s) { return s && naive(*s + " 00:00", " ", false); };
  // The range holds only when both ends are valid days. With one missing or malformed, nothing is
  // filtered.
  if (is_day(start) && is_day(end)) range = std::pair(*start, *end);
  std::vector<registry::TimelineItem> items;
  for (const auto& file : data_files(notes_dir)) {
    auto output = read_output(file);
    if (!output) continue;
    const std::string folder = unicode::path_to_utf8_lossy(file.parent_path().filename());
    const std::string title = folder.empty() ? "Time Entry" : folder;
    const std::string stem = file.stem().empty() ? "unknown" : unicode::path_to_utf8_lossy(file.stem());
    for (std::size_t n = 0; n < output->entries.size(); ++n) {
      const LogEntry& e = output->entries[n];
      // Written as "not greater than zero" so that not-a-number is refused as well.
      if (!e.hours || !(*e.hours > 0) || !e.gmt_timestamp) continue;
      const auto finished = end_time(*e.gmt_timestamp);
      if (!finished) continue;
      const double minutes_exact = *e.hours * 60;
      // The bound also keeps the cast to a whole number below within range, and infinity stops
      // here.
      if (!(minutes_exact < 1e12)) continue;  // a span no calendar holds
      // Fractions of a minute are cut off here but rounded in the description: 90.6 minutes move
      // the start back by 90 and read as "1h31m". An entry of 1.5 hours that ends on 1 May at
      // 00:30 begins on 30 April at 23:00 and belongs to that day.
      const sys_seconds began = *finished - minutes(static_cast<std::int64_t>(minutes_exact));
      const std::string start_day = ymd(began);
      // Days written year first, with fixed widths, sort as text in the order of the calendar.
      // Both ends of the range are included.
      if (range && (start_day < range->first || start_day > range->second)) continue;
      const auto [client, project] = client_and_project(e);
      registry::TimelineItem it;
      it.id = fmt::format("time-entry-{}-{}", stem, n);
      it.type = "time_entry";
      // The date written in the log goes before the computed one, while the range above looks only
      // at the computed start.
      it.date = e.date.value_or(start_day);
      // The timeline takes milliseconds, and the clock here counts seconds.
      it.timestamp = began.time_since_epoch().count() * 1000;
      it.title = title;
      // The time since midnight UTC gives the clock time of the start, not of the end.
      const hh_mm_ss clock{began - floor<days>(began)};
      const std::string at = fmt::format("{:02}:{:02}", clock.hours().count(), clock.minutes().count());
      it.description = e.comment && !e.comment->empty()
                           ? fmt::format("{} \u00b7 {} \u00b7 {}", at, duration_text(minutes_exact), *e.comment)
                           : fmt::format("{} \u00b7 {}", at, duration_text(minutes_exact));
      it.file_path = unicode::path_to_utf8_lossy(file);
      it.processed = true;
      it.status = "done";
      it.media_type = "time";
      it.review_status = "reviewed";
      if (client && project) it.detected_origin = fmt::format("{} / {}", *client, *project);
      else if (client) it.detected_origin = *client;
      it.intent = "reference";
      it.life_domains = std::vector<std::string>{"Career"};
      items.push_back(std::move(it));
    }
  }
  return items;
}

}  // namespace qm::time_entry_scan
