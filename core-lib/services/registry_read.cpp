// Column readers, text cursors, trimming and local-midnight date bounds shared
// by the registry index's queries.
#include "services/registry_read.hpp"

#include <ctime>

#include "utils/frontmatter.hpp"

namespace qm::registry_index {

namespace {
[[noreturn]] void bad_column(int i, const char* what) {
  throw std::runtime_error(fmt::format("invalid column type {} at index {}", what, i));
}
}  // namespace

std::optional<std::string> RowReader::text(int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isText()) bad_column(i, "(expected text)");
  return c.getString();
}

std::string RowReader::required(int i) {
  auto t = text(i);
  if (!t) bad_column(i, "Null");
  return *t;
}

std::optional<double> RowReader::real(int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isInteger() && !c.isFloat()) bad_column(i, "(expected a number)");
  return c.getDouble();
}

std::optional<int64_t> RowReader::integer(int i) {
  auto c = q.getColumn(i);
  if (c.isNull()) return std::nullopt;
  if (!c.isInteger()) bad_column(i, "(expected an integer)");
  return c.getInt64();
}

int64_t RowReader::required_integer(int i) {
  auto v = integer(i);
  if (!v) bad_column(i, "Null");
  return *v;
}

std::optional<bool> RowReader::flag(int i) {
  auto v = integer(i);
  if (!v) return std::nullopt;
  return *v != 0;
}

std::optional<std::string> next_text_row(SQLite::Statement& q) {
  try {
    while (q.executeStep())
      if (q.getColumn(0).isText()) return q.getColumn(0).getString();
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, std::string>> next_text_pair_row(SQLite::Statement& q) {
  try {
    while (q.executeStep())
      if (q.getColumn(0).isText() && q.getColumn(1).isText())
        return std::pair{q.getColumn(0).getString(), q.getColumn(1).getString()};
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

TimelineItem log_line_item(std::string_view type, std::string_view id_prefix, std::string file_path,
                           std::optional<double> captured,
                           const std::optional<std::string>& log_name) {
  TimelineItem it;
  size_t hash = file_path.rfind('#');
  it.id = fmt::format("{}-{}-{}", id_prefix, log_name.value_or("unknown"),
                      hash == std::string::npos ? file_path : file_path.substr(hash + 1));
  it.type = type;
  set_time(it, captured);
  it.file_path = std::move(file_path);
  it.status = "done";
  it.processed = true;
  return it;
}

namespace {

/// The local calendar day of `t` as a comparable number (year, month, day).
std::optional<int64_t> local_day_key(int64_t t) {
  time_t tt = static_cast<time_t>(t);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return std::nullopt;
  return (int64_t{tm.tm_year} + 1900) * 10000 + (tm.tm_mon + 1) * 100 + tm.tm_mday;
}

}  // namespace

std::optional<int64_t> local_midnight(std::string_view date, int days_after) {
  if (date.size() != 10 || date[4] != '-' || date[7] != '-') return std::nullopt;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (date[i] < '0' || date[i] > '9') return std::nullopt;
  auto num = [&](size_t at, size_t n) {
    int v = 0;
    for (size_t i = at; i < at + n; ++i)
      v = v * 10 + (date[i] - '0');
    return v;
  };
  std::chrono::year_month_day ymd{std::chrono::year{num(0, 4)},
                                  std::chrono::month{static_cast<unsigned>(num(5, 2))},
                                  std::chrono::day{static_cast<unsigned>(num(8, 2))}};
  if (!ymd.ok()) return std::nullopt;
  std::chrono::year_month_day day{std::chrono::sys_days{ymd} + std::chrono::days{days_after}};
  int64_t key = int64_t{static_cast<int>(day.year())} * 10000 +
                static_cast<unsigned>(day.month()) * 100 + static_cast<unsigned>(day.day());
  // The first second whose local date is `day`: local dates never run
  // backwards by more than a clock change, and every zone lies within a day
  // of UTC, so a binary search over the two days around UTC midnight finds it.
  // A midnight that a clock change skips gives the moment the day begins; one
  // that occurs twice gives its first occurrence.
  int64_t utc = std::chrono::sys_seconds{std::chrono::sys_days{day}}.time_since_epoch().count();
  int64_t lo = utc - 86400, hi = utc + 86400;
  auto before = [&](int64_t t) {
    auto k = local_day_key(t);
    return k && *k < key;
  };
  if (!before(lo) || before(hi)) return std::nullopt;
  while (hi - lo > 1) {
    int64_t mid = lo + (hi - lo) / 2;
    (before(mid) ? lo : hi) = mid;
  }
  return hi;
}

void add_date_bounds(std::vector<std::string>& conditions,
                     const std::optional<std::string>& start_date,
                     const std::optional<std::string>& end_date) {
  if (start_date)
    if (auto b = local_midnight(*start_date, 0))
      conditions.push_back(fmt::format("captured_at >= {}", *b));
  if (end_date)
    if (auto b = local_midnight(*end_date, 1))
      conditions.push_back(fmt::format("captured_at < {}", *b));
}

}  // namespace qm::registry_index
