// Photo, people and place questions: enrichment candidates, visible photo
// identifiers, the photos of a period and who and where appear in a window.
#include <unordered_map>

#include "registry/queries.hpp"
#include "registry/read.hpp"

namespace qm::registry {

namespace {

// For lists where a partial answer is acceptable: an unreadable row is dropped, and a failing step
// ends the list with the rows read so far.
constexpr RowPolicy kPartialOnFailure{BadRow::Skip, StepFailure::EndList};

// Captures both bounds by value, so the returned binder outlives this call. Parameter 1 must be
// the start and 2 the end; the window queries compare with >= and <, so an item captured exactly
// at `end` belongs to the next window.
std::function<void(SQLite::Statement&)> bind_window(int64_t start, int64_t end) {
  return [=](SQLite::Statement& q) {
    q.bind(1, start);
    q.bind(2, end);
  };
}

}  // namespace

// An item qualifies if its people were never filled in, or if it has no latitude and is not marked
// no_location. An item with no_location = 1 is therefore still returned while its people column is
// null.
Result<std::vector<EnrichmentCandidate>> people_location_candidates(const RegistryIndex& index,
                                                                    int64_t limit) {
  return select_rows<EnrichmentCandidate>(
      index,
      "SELECT file_path, photo_uuid, people, latitude FROM registry_items WHERE (people IS NULL OR (latitude IS NULL "
      "AND COALESCE(no_location, 0) = 0)) AND photo_uuid IS NOT NULL AND item_type IN ('photo', 'video') ORDER BY "
      "captured_at DESC LIMIT ?",
      kPartialOnFailure,
      [](RowReader& r) {
        // People and latitude stay optional so the caller can tell which of the two is missing.
        return EnrichmentCandidate{r.required(0), r.text(1), r.text(2), r.real(3)};
      },
      [=](SQLite::Statement& q) { q.bind(1, limit); });
}

// A null is_hidden counts as visible. SQLite treats a negative limit as no limit.
Result<std::vector<std::string>> photo_uuids(const RegistryIndex& index, int64_t limit) {
  return select_rows<std::string>(
      index,
      "SELECT photo_uuid FROM registry_items WHERE photo_uuid IS NOT NULL AND item_type = 'photo' AND (is_hidden IS "
      "NULL OR is_hidden = 0) ORDER BY captured_at DESC LIMIT ?1",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) { return r.required(0); },
      [=](SQLite::Statement& q) { q.bind(1, limit); });
}

// A failed query gives the same default stats as an identity without items, so callers cannot tell
// the two apart.
PhotoSourceStats photo_source_stats(const RegistryIndex& index, std::string_view identity_id) {
  // An aggregate without GROUP BY returns one row even when nothing matches. MIN and MAX ignore
  // null capture times, so undated items add to the total but not to the date range.
  auto rows = select_rows<PhotoSourceStats>(
      index,
      "SELECT date(MIN(captured_at), 'unixepoch'), date(MAX(captured_at), 'unixepoch'), COUNT(*), "
      "SUM(CASE WHEN people IS NOT NULL AND people != '' THEN 1 ELSE 0 END), "
      "SUM(CASE WHEN latitude IS NOT NULL THEN 1 ELSE 0 END) FROM registry_items WHERE item_type "
      "IN ('photo', 'video') AND identity_id = ?1",
      {BadRow::Fail, StepFailure::Fail},
      [](RowReader& r) {
        // With at least one item the ELSE 0 branches keep both sums non-null: three items without
        // people give 3 and 0, not 3 and null.
        auto total = r.integer(2), people = r.integer(3), located = r.integer(4);
        // No rows leave the sums null: the empty collection.
        if (!total || !people || !located) return PhotoSourceStats{};
        return PhotoSourceStats{r.text(0), r.text(1), *total, *people, *located};
      },
      [&](SQLite::Statement& q) { q.bind(1, std::string(identity_id)); });
  if (!rows || rows->empty()) return {};
  return rows->front();
}

// Undated items never match, because a comparison with null is not true. The total covers only
// rows that could be read.
Result<PeriodScan> photos_in_period(const RegistryIndex& index, int64_t start, int64_t end) {
  struct Row {
    std::string file_path;
    std::optional<int64_t> captured_at;
    std::optional<std::string> visual_status;
  };
  auto rows = QM_TRY(select_rows<Row>(
      index,
      "SELECT file_path, captured_at, visual_status FROM registry_items WHERE item_type IN ('photo', 'video') AND "
      "captured_at >= ?1 AND captured_at < ?2",
      kPartialOnFailure,
      [](RowReader& r) {
        return Row{r.required(0), r.integer(1), r.text(2)};
      },
      bind_window(start, end)));
  PeriodScan scan;
  for (auto& row : rows) {
    ++scan.total;
    // An empty optional equals no text, so an item with a null visual_status counts in the total
    // but not as waiting.
    if (row.visual_status == "pending" || row.visual_status == "processing")
      scan.waiting.push_back({std::move(row.file_path), row.captured_at});
  }
  return scan;
}

// The people column holds a comma-separated list, so names are tallied here rather than by GROUP
// BY. A name listed twice in one item counts twice.
Result<std::vector<NameCount>> people_in_window(const RegistryIndex& index, int64_t start,
                                                int64_t end) {
  auto rows = QM_TRY(select_rows<std::string>(
      index,
      "SELECT people FROM registry_items WHERE captured_at >= ? AND captured_at < ? AND people IS NOT NULL AND "
      "people != '' AND item_type IN ('photo', 'video')",
      kPartialOnFailure, [](RowReader& r) { return r.required(0); }, bind_window(start, end)));
  std::vector<NameCount> counts;
  std::unordered_map<std::string, size_t> slot;
  for (const auto& people : rows)
    for (auto& name : split_list_text(people)) {
      // Stray commas, as in "Ann,,Bob", yield empty pieces.
      if (name.empty()) continue;
      // `slot` maps a name to its index in `counts`. The key is copied from `name` before the next
      // line moves it, so these steps must keep their order. Rows "Ann, Bob" and "Bob" give Ann
      // slot 0 with count 1 and Bob slot 1 with count 2.
      auto [it, added] = slot.emplace(name, counts.size());
      if (added) counts.push_back({std::move(name), 0});
      ++counts[it->second].count;
    }
  // Equal counts keep the order in which the names were first met.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return counts;
}

// location_name wins over locality, and grouping is on the chosen text, so a name found in either
// column is counted as one place.
Result<std::vector<NameCount>> places_in_window(const RegistryIndex& index, int64_t start,
                                                int64_t end) {
  return select_rows<NameCount>(
      index,
      "SELECT COALESCE(location_name, locality) as loc, COUNT(*) as cnt FROM registry_items WHERE captured_at >= ? "
      "AND captured_at < ? AND (location_name IS NOT NULL OR locality IS NOT NULL) AND item_type IN ('photo', "
      "'video') GROUP BY loc ORDER BY cnt DESC",
      kPartialOnFailure,
      [](RowReader& r) {
        // A group holds at least one row, so the count is positive and the cast to unsigned keeps
        // its value.
        return NameCount{r.required(0), static_cast<uint64_t>(r.required_integer(1))};
      },
      bind_window(start, end));
}

}  // namespace qm::registry
