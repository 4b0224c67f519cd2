/*
 * Builds a month's timeline by combining the configuration, the Notes folder and the index. The
 * configured sources and the phone's health file decide which kinds count as connected; the index
 * supplies the days, which are sorted into days with a summary and empty ones. A failure to load
 * the configuration or read the days is returned to the caller.
 */
#include "services/life/month_timeline.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/utc_time.hpp"
#include "registry/month_days.hpp"
#include "services/importers/importers.hpp"
#include "utils/config_service.hpp"

namespace qm::month_timeline {
namespace fs = std::filesystem;
using namespace std::chrono;
using timeline_records::MonthTimeline;

namespace {

std::optional<year_month_day> parse_month(std::string_view month) {
  // "%Y-%m-%d" of month + "-01": a year, a month of one or two digits.
  auto dash = month.find('-');
  // A dash in first place is refused, which rules out negative years.
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  int y = 0;
  unsigned m = 0;
  auto year_text = month.substr(0, dash), month_text = month.substr(dash + 1);
  auto r1 = std::from_chars(year_text.data(), year_text.data() + year_text.size(), y);
  auto r2 = std::from_chars(month_text.data(), month_text.data() + month_text.size(), m);
  // Both numbers must use up their text, so "2024-03-01" and "2024-03x" fail, while "2024-3"
  // passes. Month 13 gets through here and is caught by ok() below.
  if (r1.ptr != year_text.data() + year_text.size() || r2.ptr != month_text.data() + month_text.size() ||
      month_text.empty() || month_text.size() > 2)
    return std::nullopt;
  year_month_day first{year(y), std::chrono::month(m), day(1)};
  return first.ok() ? std::optional(first) : std::nullopt;
}

}  // namespace

std::string_view breadcrumb_kind(const BreadcrumbSource& source) {
  // Indexed by the position of the source's type in the variant. The assertion checks the number
  // of entries, not their order, so reordering the variant means reordering this list.
  static constexpr std::string_view kKinds[] = {"git", "git", "", "imessage", "apple_health", "", "telegram",
                                                "whatsapp", "", "transactions"};
  static_assert(std::size(kKinds) == std::variant_size_v<BreadcrumbSourceType>);
  return kKinds[source.source_type.index()];
}

std::vector<std::string> breadcrumb_kinds_in_use(const AppConfig& config, bool phone_health_present) {
  // The set sorts the kinds and merges repeats, such as two "git" sources or health data from both
  // a source and the phone.
  std::set<std::string> kinds;
  for (const auto& source : config.breadcrumb_sources)
    if (source.enabled && !breadcrumb_kind(source).empty()) kinds.insert(std::string(breadcrumb_kind(source)));
  if (phone_health_present) kinds.insert("apple_health");
  return {kinds.begin(), kinds.end()};
}

std::vector<std::string> kinds_not_connected(const AppConfig& config, bool phone_health_present) {
  const auto in_use = breadcrumb_kinds_in_use(config, phone_health_present);
  std::vector<std::string> kinds;
  // "imessage" is not in this list, so it is not reported as unconnected.
  for (std::string_view kind : {"apple_health", "transactions", "whatsapp", "telegram", "git"})
    if (std::find(in_use.begin(), in_use.end(), kind) == in_use.end()) kinds.emplace_back(kind);
  return kinds;
}

Result<MonthTimeline> build_month_timeline(const registry::ReadOnlyIndex& index, std::string_view month) {
  AppConfig config = QM_TRY(config_service::load_config());
  // With the error code, a failed check does not throw and counts as no health file.
  std::error_code ec;
  const bool phone_health =
      fs::exists(importers::data_file(app_config::notes_dir(config), importers::kPhoneHealthSourceId), ec);
  const auto first = parse_month(month);
  if (!first) return fail("not a month: {} (YYYY-MM)", month);
  const std::int64_t first_day = sys_days(*first).time_since_epoch().count();
  MonthTimeline out;
  out.month = std::string(month);
  out.not_connected = kinds_not_connected(config, phone_health);

  // Takes the month's length from the calendar: 29 days for February 2024.
  const year_month_day_last last{first->year() / first->month() / std::chrono::last};
  const auto days_in_month = static_cast<unsigned>(last.day());
  auto days = QM_TRY(registry::month_days(index, first_day, days_in_month));
  std::set<std::string> sources;
  for (unsigned d = 1; d <= days_in_month; ++d) {
    // Needs one entry per day from month_days, in order, with none for a day without a summary.
    auto& day = days[d - 1];
    if (!day) {
      out.empty_days.push_back(utc_time::date_text(year_month_day{first->year(), first->month(), std::chrono::day(d)}));
      continue;
    }
    // Sources must be gathered before the day is moved into the result.
    for (const auto& [source, count] : day->breadcrumbs) sources.insert(source);
    out.days.push_back(std::move(*day));
  }
  out.sources_this_month.assign(sources.begin(), sources.end());
  return out;
}

}  // namespace qm::month_timeline
