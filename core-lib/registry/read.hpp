#pragma once
// Shared by the registry index's readers only: strict column readers, the
// row loop with its error policies, the timeline row mapping and the
// local-midnight bounds of date filters.

#include <SQLiteCpp/SQLiteCpp.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/internal.hpp"

namespace qm::registry {

/// Reads columns of the current row by storage class; a value of another
/// class (or a NULL where one is required) throws.
struct RowReader {
  SQLite::Statement& q;
  std::optional<std::string> text(int i);
  std::string required(int i);
  /// A real; an integer is widened.
  std::optional<double> real(int i);
  /// An integer only.
  std::optional<int64_t> integer(int i);
  int64_t required_integer(int i);
  /// An integer, non-zero meaning true.
  std::optional<bool> flag(int i);
};

/// What a row loop does with a row that cannot be read, and with a failing step.
enum class BadRow { Skip, Fail };
enum class StepFailure { EndList, Fail };
struct RowPolicy {
  BadRow bad_row = BadRow::Skip;
  StepFailure step_failure = StepFailure::Fail;
  /// Logged at warn level with the error, "{}" standing for it; none logs nothing.
  const char* warning = nullptr;
};

/// Steps through `q`, handing each row to `on_row(RowReader&)`, which throws
/// when the row cannot be read.
template <class F>
Status for_each_row(SQLite::Statement& q, RowPolicy policy, F&& on_row) {
  RowReader r{q};
  while (true) {
    bool has_row = false;
    try {
      has_row = q.executeStep();
    } catch (const std::exception& e) {
      if (policy.warning) registry::logger()->warn(fmt::runtime(policy.warning), e.what());
      if (policy.step_failure == StepFailure::EndList) return {};
      return fail(registry::sql_error(e));
    }
    if (!has_row) return {};
    try {
      on_row(r);
    } catch (const std::exception& e) {
      if (policy.bad_row == BadRow::Fail) return fail(registry::sql_error(e));
      if (policy.warning) registry::logger()->warn(fmt::runtime(policy.warning), e.what());
    }
  }
}

/// The rows of `sql` mapped by `map(RowReader&)`, under the index's lock.
template <class T, class Map>
Result<std::vector<T>> select_rows(const RegistryIndex& index, const std::string& sql,
                                   RowPolicy policy, Map&& map,
                                   const std::function<void(SQLite::Statement&)>& bind = {}) {
  registry::IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  std::vector<T> out;
  std::optional<SQLite::Statement> q;
  QM_TRY(registry::guarded([&] {
    q.emplace(*s.db, sql);
    if (bind) bind(*q);
  }));
  QM_TRY(for_each_row(*q, policy, [&](RowReader& r) { out.push_back(map(r)); }));
  return out;
}

/// The 22 columns of the item selection, "FROM registry_items" included.
extern const char* const kItemSelect;
/// One row of kItemSelect as a timeline item.
Result<registry::TimelineItem> item_from_row(SQLite::Statement& q);

/// The item of an imported log line (a time entry, a breadcrumb): id
/// "{type prefix}-{log name or "unknown"}-{text after the path's last '#'}",
/// its type, time and path, done.
registry::TimelineItem log_line_item(std::string_view type, std::string_view id_prefix,
                                           std::string file_path, std::optional<double> captured,
                                           const std::optional<std::string>& log_name);

/// Unix seconds of the start of the local day `days_after` days after the
/// "%Y-%m-%d" `date`: the first second whose local date is that day (so a
/// midnight skipped by a clock change gives the moment the day begins).
/// None when `date` is not a valid date.
std::optional<int64_t> local_midnight(std::string_view date, int days_after);

/// Appends the local-day bounds of a date filter ("captured_at >= {}",
/// "captured_at < {}", end date included); a text that is not a date adds no
/// bound. The bounds are our own integers, never outside text.
void add_date_bounds(std::vector<std::string>& conditions,
                     const std::optional<std::string>& start_date,
                     const std::optional<std::string>& end_date);

/// Comma-separated pieces, each trimmed; empty pieces kept.
std::vector<std::string> split_list_text(std::string_view text);

}  // namespace qm::registry
