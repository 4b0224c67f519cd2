/*
 * Builds, checks and writes the front matter of rollup notes, and makes and judges the lock text
 * kept in it. The four constructors start from one shared pending record and add the date keys of
 * their kind, which the key check later looks for by type. Both ways of rewriting a note end in
 * one helper that serializes the record, puts it between fences and carries over the old note's
 * unowned keys. Notes come in and go out as text, with failures passed back as results.
 */
#include "services/life/rollup_frontmatter.hpp"

#include <unistd.h>

#include <charconv>
#include <vector>

#include "base/log.hpp"
#include "base/unicode.hpp"
#include "base/utc_time.hpp"
#include "utils/frontmatter_keys.hpp"
#include "utils/frontmatter.hpp"
#include "utils/system.hpp"

#include "codec/record_yaml.hpp"

namespace qm::rollup_frontmatter {
using namespace std::chrono;
namespace {

std::shared_ptr<spdlog::logger> logger() {
  static const auto l = log::get("rollup_frontmatter");
  return l;
}

// Leaves the lock and the update time unset: a new rollup is held by nobody.
RollupFrontmatter pending(const char* type, const char* period, std::string created_at) {
  RollupFrontmatter fm;
  fm.type = type;
  fm.period = period;
  fm.rollup_status = "pending";
  fm.rollup_version = std::string(kRollupVersion);
  fm.created_at = std::move(created_at);
  return fm;
}

}  // namespace

RollupFrontmatter new_daily(year_month_day day, std::string created_at) {
  auto fm = pending("daily-rollup", "day", std::move(created_at));
  fm.date = utc_time::date_text(day);
  return fm;
}

RollupFrontmatter new_weekly(std::int32_t iso_year, std::uint32_t iso_week,
                             std::string created_at) {
  auto fm = pending("weekly-rollup", "week", std::move(created_at));
  // Week 1 is the week that holds 4 January.
  sys_days jan4{year{iso_year} / January / 4};
  // In 2026, 4 January is a Sunday (7), so going back 6 days gives Monday 29 December 2025 as the
  // start of week 1; week 10 adds 9 weeks and starts on 2 March 2026. Week numbers count from 1.
  sys_days monday = jan4 - days{weekday{jan4}.iso_encoding() - 1} + weeks{iso_week - 1};
  // This is the ISO year, which can differ from the calendar year of the start date, as in week 1
  // of 2026.
  fm.year = iso_year;
  fm.week = iso_week;
  fm.date_start = utc_time::date_text(year_month_day{monday});
  fm.date_end = utc_time::date_text(year_month_day{monday + days{6}});
  return fm;
}

RollupFrontmatter new_monthly(std::int32_t y, std::uint32_t m, std::string created_at) {
  auto fm = pending("monthly-rollup", "month", std::move(created_at));
  fm.year = y;
  fm.month = m;
  fm.date_start = utc_time::date_text(year{y} / month{m} / 1);
  // The conversion resolves `last` to the real day, so February gives 29 in 2024 and 28 in 2025.
  fm.date_end = utc_time::date_text(year_month_day{year{y} / month{m} / last});
  return fm;
}

RollupFrontmatter new_yearly(std::int32_t y, std::string created_at) {
  auto fm = pending("yearly-rollup", "year", std::move(created_at));
  fm.year = y;
  fm.date_start = utc_time::date_text(year{y} / January / 1);
  fm.date_end = utc_time::date_text(year{y} / December / 31);
  return fm;
}

// Goes by the type alone and reports the first key found missing. The start and end dates are not
// required, even though the constructors set them.
Status check_required_keys(const RollupFrontmatter& fm) {
  if (fm.type == "daily-rollup") {
    if (!fm.date) return fail("Missing date");
  } else if (fm.type == "weekly-rollup") {
    if (!fm.year) return fail("Missing year");
    if (!fm.week) return fail("Missing week");
  } else if (fm.type == "monthly-rollup") {
    if (!fm.year) return fail("Missing year");
    if (!fm.month) return fail("Missing month");
  } else if (fm.type == "yearly-rollup") {
    if (!fm.year) return fail("Missing year");
  } else {
    return fail("Unknown rollup type: {}", fm.type);
  }
  return {};
}

// The host must hold no colon, because the staleness check splits on colons and accepts exactly
// three parts.
std::string lock_value(std::string_view host, std::int64_t pid, std::int64_t unix_seconds) {
  return fmt::format("{}:{}:{}", host, pid, unix_seconds);
}

std::string make_lock() {
  auto now = duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
  return lock_value(system::host_name(), ::getpid(), now);
}

// Looks at the form and the time only, not at whether the host or process still exists. With a
// limit of 600, a lock taken at 1000 still holds at 1600 and is stale at 1601.
bool is_lock_stale(std::string_view lock, std::int64_t now_unix, std::int64_t limit) {
  std::vector<std::string_view> parts;
  // Empty parts are kept, so the count is always one more than the number of colons.
  for (std::size_t pos = 0;;) {
    auto colon = lock.find(':', pos);
    parts.push_back(lock.substr(pos, colon == std::string_view::npos ? colon : colon - pos));
    if (colon == std::string_view::npos) break;
    pos = colon + 1;
  }
  if (parts.size() != 3) {
    logger()->warn("Invalid lock format: {}", lock);
    return true;
  }
  std::int64_t taken = 0;
  auto part = parts[2];
  // from_chars does not accept a leading plus sign, so one is dropped first.
  if (part.starts_with('+')) part.remove_prefix(1);
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), taken);
  // Parsing must use up the whole part: "12x" stops early and is refused, as is a number too large
  // for 64 bits.
  if (ec != std::errc() || end != part.data() + part.size() || part.empty()) {
    logger()->warn("Invalid lock timestamp: {}", parts[2]);
    return true;
  }
  auto age = now_unix - taken;
  if (age < 0) {
    logger()->warn("Lock timestamp is in the future: {}", lock);
    return true;
  }
  return age > limit;
}

Result<std::string> serialize(const RollupFrontmatter& fm) {
  return codec::to_yaml(fm);
}
Result<RollupFrontmatter> parse(std::string_view yaml) {
  return codec::from_yaml<RollupFrontmatter>(yaml);
}

namespace {

// The record's fences, then `tail`, with the old note's unowned keys kept.
Result<std::string> assemble(std::string_view old_note, const RollupFrontmatter& fm, std::string tail) {
  const std::string yaml = QM_TRY(serialize(fm));
  // The owned keys depend on the record type alone, so they are worked out once, on the first
  // call.
  static const auto owned = frontmatter_keys::owned_keys<RollupFrontmatter>();
  return frontmatter_keys::keep_unowned_keys(old_note, fmt::format("---\n{}---\n{}", yaml, tail), owned);
}

}  // namespace

// The old text serves twice: its body is split off here, and its front matter is read again for
// the unowned keys.
Result<std::string> replace_frontmatter(std::string_view text, const RollupFrontmatter& fm) {
  auto parts = QM_TRY(frontmatter::split(text));
  const std::string_view body = unicode::trim_white_space(parts.body);
  return assemble(text, fm, body.empty() ? std::string() : fmt::format("\n{}\n", body));
}

// The old body is not split off or trimmed here; the old text is handed on for its unowned keys.
Result<std::string> with_body(std::string_view text, const RollupFrontmatter& fm, std::string_view body) {
  return assemble(text, fm, fmt::format("\n{}", body));
}

}  // namespace qm::rollup_frontmatter
