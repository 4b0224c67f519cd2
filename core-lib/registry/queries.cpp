// Reading rows back: look-ups by hash, time entries, full text.
#include "registry/queries.hpp"

#include <cmath>
#include <ctime>
#include <functional>

#include "base/unicode.hpp"
#include "registry/read.hpp"
#include "utils/frontmatter.hpp"

namespace qm::registry {

// Answers three kinds of question from the index: items with a given content hash, time entries of
// a date span in two shapes, and paths whose text matches the user's words. The two time-entry
// readers differ in the columns they name and in the callback that turns a row into a value; one
// helper builds their condition, takes the connection lock and walks the rows. The hash look-up
// and the text search take that lock themselves. A row that cannot be turned into a timeline item
// is logged and left out, so one bad row does not cost the caller the rest.
Result<std::vector<TimelineItem>> find_by_hash(const RegistryIndex& index, std::string_view hash) {
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  std::vector<TimelineItem> items;
  QM_TRY(guarded([&] {
    SQLite::Statement q(*s.db, std::string(kItemSelect) +
                                   " WHERE source_file_xxhash = ? ORDER BY captured_at DESC");
    q.bind(1, std::string(hash));
    while (q.executeStep()) {
      auto item = item_from_row(q);
      if (item)
        items.push_back(std::move(*item));
      else
        logger()->warn("Failed to parse row in find_by_hash: {}", item.error().display());
    }
  }));
  return items;
}

namespace {

// Each time-entry row of a span of local days, newest first, handed to `row`.
Status each_time_entry(const RegistryIndex& index, std::string_view columns, const std::optional<std::string>& start,
                       const std::optional<std::string>& end, const std::function<void(RowReader&)>& row) {
  // The column list becomes part of the statement as text and `row` reads by position, so a caller
  // must keep its indexes in step with the order of its list.
  std::vector<std::string> conditions{"item_type = 'time_entry'"};
  add_date_bounds(conditions, start, end);
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    SQLite::Statement q(*s.db, fmt::format("SELECT {} FROM registry_items WHERE {} ORDER BY captured_at DESC", columns,
                                           fmt::join(conditions, " AND ")));
    while (q.executeStep()) {
      RowReader r{q};
      // The callback runs with the connection lock held and the statement on the current row; an
      // exception from it leaves the loop and ends the walk.
      row(r);
    }
  });
}

}  // namespace

Result<std::vector<TimelineItem>> time_entries_in_range(const RegistryIndex& index,
                                                        const std::optional<std::string>& start,
                                                        const std::optional<std::string>& end) {
  std::vector<TimelineItem> items;
  QM_TRY(each_time_entry(
      index,
      "file_path, captured_at as captured_at_epoch, time_client, time_project, time_category, time_hours, time_text, "
      "time_log_name",
      start, end, [&](RowReader& r) {
        // Caught here rather than around the walk, so a row without a path is dropped and the rows
        // after it are still read.
        try {
          std::string path = r.required(0);
          auto captured = r.real(1);
          auto client = r.text(2), project = r.text(3), category = r.text(4);
          auto hours = r.real(5);
          auto text = r.text(6);
          auto log_name = r.text(7);
          TimelineItem it = log_line_item("time_entry", "time-entry", std::move(path), captured, log_name);
          it.transcription = std::move(text);
          it.title = log_name.value_or("Time Entry");
          // Absent or empty names leave no gap: client "North", no project, category "Design" and
          // 1.5 hours give "North / Design / 1.50h". With none of the four the description stays
          // unset.
          std::vector<std::string> parts;
          for (const auto& p : {client, project, category})
            if (p && !p->empty()) parts.push_back(*p);
          if (hours) parts.push_back(fmt::format("{:.2f}h", *hours));
          if (!parts.empty()) it.description = fmt::format("{}", fmt::join(parts, " / "));
          it.life_domains = std::vector<std::string>{"Career"};
          items.push_back(std::move(it));
        } catch (const std::exception& e) {
          logger()->warn("Failed to parse time entry row: {}", e.what());
        }
      }));
  return items;
}

Result<std::vector<LoggedTime>> logged_time_in_range(const RegistryIndex& index,
                                                     const std::optional<std::string>& start,
                                                     const std::optional<std::string>& end) {
  std::vector<LoggedTime> entries;
  QM_TRY(each_time_entry(index, "captured_at, time_log_name, time_hours", start, end, [&](RowReader& r) {
    LoggedTime entry;
    // Stays below the int64 limit after the multiplication: 9.2e15 seconds is 9.2e18 milliseconds.
    // An entry with no usable time is kept with timestamp 0, and fractions of a millisecond are
    // cut, so 12.3456 becomes 12345.
    if (auto at = r.real(0); at && std::isfinite(*at) && std::fabs(*at) < 9.2e15)
      entry.timestamp_ms = static_cast<int64_t>(*at * 1000);
    entry.title = r.text(1).value_or("Time Entry");
    entry.hours = r.real(2);
    entries.push_back(std::move(entry));
  }));
  return entries;
}

Result<std::vector<std::string>> search_text(const RegistryIndex& index, std::string_view query,
                                             int limit) {
  // Each word becomes a quoted FTS5 string (quotes doubled), so the user's
  // text can never be read as query syntax.
  std::string match;
  size_t i = 0;
  std::vector<std::string> words;
  while (i < query.size()) {
    // The cast matters: isspace is undefined for negative values, which bytes of non-ASCII text
    // can be where char is signed.
    while (i < query.size() && std::isspace(static_cast<unsigned char>(query[i])))
      ++i;
    size_t b = i;
    while (i < query.size() && !std::isspace(static_cast<unsigned char>(query[i])))
      ++i;
    if (i > b) words.emplace_back(query.substr(b, i - b));
  }
  // Blank input returns before the lock is taken, since FTS5 rejects an empty match expression.
  if (words.empty()) return std::vector<std::string>{};
  for (size_t w = 0; w < words.size(); ++w) {
    std::string quoted = "\"";
    for (char c : words[w])
      quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    // Quoted words side by side must all match, and the star after the last closing quote makes
    // that word a prefix: blue sk"y becomes "blue" "sk""y"*.
    match += (w ? " " : "") + quoted + "\"" + (w + 1 == words.size() ? "*" : "");
  }
  IndexConnection& s = index.connection();
  std::lock_guard lock(s.mu);
  return guarded([&] {
    // Full-text rowids run newest first, so the match list is walked in
    // rowid order and the walk stops at the limit.
    SQLite::Statement q(
        *s.db,
        "SELECT file_path FROM registry_fts WHERE registry_fts MATCH ?1 ORDER BY rowid LIMIT ?2");
    q.bind(1, match);
    q.bind(2, limit);
    std::vector<std::string> out;
    while (q.executeStep())
      out.push_back(q.getColumn(0).getString());
    return out;
  });
}

}  // namespace qm::registry
