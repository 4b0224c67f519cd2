/*
 * Keeps one identity's social graph tallies in the registry database, reads them back in
 * aggregated form, and queries or fills the people, photo and locality columns of registry_items.
 * Reads go through select_rows, which takes the query, a policy for bad rows and failed steps, a
 * lambda that builds one result, and a binder. The two writers take the connection's WriterLock
 * first and then work inside an immediate transaction. The cached readers see what
 * replace_social_graph last stored, so their results are empty for an identity it has not filled.
 */
#include "registry/social_graph.hpp"

#include <limits>

#include "registry/read.hpp"

namespace qm::registry {

namespace {

constexpr RowPolicy kSkipBadRows{BadRow::Skip, StepFailure::EndList};

// Copies the id into the closure, so the binder does not depend on the caller's string_view. It
// fills ?1 alone; a query with more parameters needs its own binder, as in best_locality_photo.
std::function<void(SQLite::Statement&)> bind_identity(std::string_view identity_id) {
  return [id = std::string(identity_id)](SQLite::Statement& q) { q.bind(1, id); };
}

// Throws for a missing value as well as for one outside int32_t, such as 2147483648, so an
// optional that is returned holds a year and callers may dereference it directly.
std::optional<int32_t> year_of(RowReader& r, int i) {
  auto v = r.integer(i);
  if (!v || *v < std::numeric_limits<int32_t>::min() || *v > std::numeric_limits<int32_t>::max())
    throw std::runtime_error("year out of range");
  return static_cast<int32_t>(*v);
}

}  // namespace

// COUNT(*) yields one row even when nothing matches, so an identity without rows gives 0 through
// the normal path.
Result<int64_t> social_graph_yearly_rows(const RegistryIndex& index, std::string_view identity_id) {
  auto rows = QM_TRY(select_rows<int64_t>(
      index, "SELECT COUNT(*) FROM social_graph_yearly_counts WHERE identity_id = ?1",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) { return r.required_integer(0); },
      bind_identity(identity_id)));
  return rows.empty() ? 0 : rows.front();
}

// Swaps the identity's whole graph in one transaction: old rows are deleted, then the new ones
// inserted. The deletes must come first, because the pair and place inserts add to a row that
// already exists and would otherwise pile new counts on the previous run's.
Status replace_social_graph(const RegistryIndex& index, std::string_view identity_id,
                            const SocialGraphRows& rows, uint32_t min_place_photos) {
  IndexConnection& s = index.connection();
  // Taken before BEGIN IMMEDIATE and held until the function returns, so it spans the whole
  // transaction on this connection.
  WriterLock lock(s);
  const std::string id(identity_id);
  return in_transaction(*s.db, "BEGIN IMMEDIATE", [&]() -> Status {
    return guarded([&] {
      SQLite::Database& db = *s.db;
      // SQL cannot bind a table name, so it is formatted in from this fixed list, while the
      // identity stays a bound parameter.
      for (const char* table : {"social_graph_yearly_counts", "social_graph_cooccurrence",
                                "social_graph_places", "social_graph_place_countries"}) {
        SQLite::Statement del(db, fmt::format("DELETE FROM {} WHERE identity_id = ?1", table));
        del.bind(1, id);
        del.exec();
      }
      SQLite::Statement yearly(db,
                               "INSERT OR REPLACE INTO social_graph_yearly_counts (identity_id, "
                               "person_name, year, photo_count) VALUES (?1, ?2, ?3, ?4)");
      for (const auto& y : rows.yearly) {
        // SQLite refuses new bindings on a statement that has been stepped until it is reset. The
        // same holds for the loops below.
        yearly.reset();
        yearly.bind(1, id);
        yearly.bind(2, y.person);
        yearly.bind(3, y.year);
        yearly.bind(4, static_cast<int64_t>(y.count));
        yearly.exec();
      }
      // Repeated pairs in the same year add up: counts 3 and 2 leave 5. The names are stored in
      // the order given, so (a, b) and (b, a) are separate rows until cached_pair_totals merges
      // them.
      SQLite::Statement pair(db,
                             "INSERT INTO social_graph_cooccurrence (identity_id, person_a, person_b, "
                             "year, count) VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(identity_id, "
                             "person_a, person_b, year) DO UPDATE SET count = count + ?5");
      for (const auto& p : rows.pairs) {
        pair.reset();
        pair.bind(1, id);
        pair.bind(2, p.a);
        pair.bind(3, p.b);
        pair.bind(4, p.year);
        pair.bind(5, static_cast<int64_t>(p.count));
        pair.exec();
      }
      SQLite::Statement place(db,
                              "INSERT INTO social_graph_places (identity_id, place_name, year_month, "
                              "photo_count) VALUES (?1, ?2, ?3, ?4) ON CONFLICT(identity_id, "
                              "place_name, year_month) DO UPDATE SET photo_count = photo_count + ?4");
      for (const auto& p : rows.places) {
        place.reset();
        place.bind(1, id);
        place.bind(2, p.place);
        place.bind(3, p.month);
        place.bind(4, static_cast<int64_t>(p.count));
        place.exec();
      }
      // Runs after all places are in, because the threshold applies to a place's sum over its
      // months. With a minimum of 5, months of 2 and 2 are both deleted, while 3 and 2 both stay.
      // Zero turns the pruning off.
      if (min_place_photos > 0) {
        SQLite::Statement small(
            db,
            "DELETE FROM social_graph_places WHERE identity_id = ?1 AND place_name IN ( SELECT "
            "place_name FROM social_graph_places WHERE identity_id = ?1 GROUP BY place_name HAVING "
            "SUM(photo_count) < ?2 )");
        small.bind(1, id);
        small.bind(2, static_cast<int64_t>(min_place_photos));
        small.exec();
      }
      SQLite::Statement country(db,
                                "INSERT OR REPLACE INTO social_graph_place_countries (identity_id, "
                                "place_name, country_code) VALUES (?1, ?2, ?3)");
      for (const auto& [name, code] : rows.countries) {
        country.reset();
        country.bind(1, id);
        country.bind(2, name);
        country.bind(3, code);
        country.exec();
      }
    });
  });
}

// Folds the monthly rows into one entry per place, largest total first; places with equal totals
// come in no fixed order. First and last month follow the stored values' sort order, so they rely
// on year_month sorting chronologically.
Result<std::vector<CachedPlace>> cached_places(const RegistryIndex& index,
                                               std::string_view identity_id) {
  return select_rows<CachedPlace>(
      index,
      "SELECT place_name, SUM(photo_count) as total_photos, MIN(year_month) as first_month, "
      "MAX(year_month) as last_month, COUNT(DISTINCT year_month) as visit_months FROM "
      "social_graph_places WHERE identity_id = ?1 GROUP BY place_name ORDER BY total_photos DESC",
      kSkipBadRows,
      [](RowReader& r) {
        return CachedPlace{r.required(0), r.required_integer(1), r.required(2), r.required(3),
                           r.required_integer(4)};
      },
      bind_identity(identity_id));
}

Result<std::map<std::string, std::string>> cached_place_countries(const RegistryIndex& index,
                                                                  std::string_view identity_id) {
  auto rows = QM_TRY(select_rows<std::pair<std::string, std::string>>(
      index,
      "SELECT place_name, country_code FROM social_graph_place_countries WHERE identity_id = ?1",
      kSkipBadRows, [](RowReader& r) { return std::pair{r.required(0), r.required(1)}; },
      bind_identity(identity_id)));
  std::map<std::string, std::string> out;
  for (auto& [name, code] : rows) out[std::move(name)] = std::move(code);
  return out;
}

Result<std::map<std::pair<std::string, std::string>, int64_t>> cached_pair_totals(
    const RegistryIndex& index, std::string_view identity_id) {
  struct Row {
    std::string a, b;
    int64_t total;
  };
  auto rows = QM_TRY(select_rows<Row>(
      index,
      "SELECT person_a, person_b, SUM(count) as total FROM social_graph_cooccurrence WHERE "
      "identity_id = ?1 GROUP BY person_a, person_b",
      kSkipBadRows,
      [](RowReader& r) { return Row{r.required(0), r.required(1), r.required_integer(2)}; },
      bind_identity(identity_id)));
  std::map<std::pair<std::string, std::string>, int64_t> out;
  for (auto& row : rows) {
    // A person paired with themselves is left out of the totals.
    if (row.a == row.b) continue;
    // Puts the smaller name first so both stored orders share a key: (b, a) with 3 and (a, b) with
    // 2 end as (a, b) with 5. Lookups must order their names the same way.
    auto key = row.a < row.b ? std::pair{row.a, row.b} : std::pair{row.b, row.a};
    out[key] += row.total;
  }
  return out;
}

// Unlike the other cached readers, this one passes StepFailure::Fail, while rows whose years
// year_of rejects fall under BadRow::Skip.
Result<std::map<std::string, std::pair<int32_t, int32_t>>> cached_year_spans(
    const RegistryIndex& index, std::string_view identity_id) {
  struct Row {
    std::string name;
    int32_t first, last;
  };
  auto rows = QM_TRY(select_rows<Row>(
      index,
      "SELECT person_name, MIN(year), MAX(year) FROM social_graph_yearly_counts WHERE identity_id "
      "= ?1 GROUP BY person_name",
      {BadRow::Skip, StepFailure::Fail},
      [](RowReader& r) { return Row{r.required(0), *year_of(r, 1), *year_of(r, 2)}; },
      bind_identity(identity_id)));
  std::map<std::string, std::pair<int32_t, int32_t>> out;
  for (auto& row : rows) out[std::move(row.name)] = {row.first, row.last};
  return out;
}

// The query drops null capture times, which the lambda relies on when it dereferences r.real(1).
// The people text is handed on as stored, not split into names.
Result<std::vector<PeopleSighting>> people_sightings(const RegistryIndex& index,
                                                     std::string_view identity_id) {
  return select_rows<PeopleSighting>(
      index,
      "SELECT people, captured_at FROM registry_items WHERE people IS NOT NULL AND people != '' "
      "AND identity_id = ?1 AND captured_at IS NOT NULL",
      kSkipBadRows, [](RowReader& r) { return PeopleSighting{r.required(0), *r.real(1)}; },
      bind_identity(identity_id));
}

Result<std::vector<PhotoKey>> photo_keys(const RegistryIndex& index, std::string_view identity_id) {
  // Only photo_uuid is filtered for null, so cloud_identifier is read with text instead of
  // required.
  return select_rows<PhotoKey>(
      index,
      "SELECT photo_uuid, cloud_identifier FROM registry_items WHERE item_type IN ('photo','video') "
      "AND photo_uuid IS NOT NULL AND identity_id = ?1",
      kSkipBadRows, [](RowReader& r) { return PhotoKey{r.required(0), r.text(1)}; },
      bind_identity(identity_id));
}

// Null and empty people both count as missing, the same test fill_empty_people uses. A failed read
// also answers 0, so callers cannot tell it from having no such items.
int64_t count_items_without_people(const RegistryIndex& index, std::string_view identity_id) {
  auto rows = select_rows<int64_t>(
      index,
      "SELECT COUNT(*) FROM registry_items WHERE item_type IN ('photo','video') AND (people IS NULL "
      "OR people = '') AND identity_id = ?1",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) { return r.required_integer(0); },
      bind_identity(identity_id));
  return rows && !rows->empty() ? rows->front() : 0;
}

Result<uint64_t> fill_empty_people(const RegistryIndex& index, std::string_view identity_id,
                                   const std::vector<std::pair<std::string, std::string>>& people) {
  IndexConnection& s = index.connection();
  WriterLock lock(s);
  return in_transaction(*s.db, "BEGIN IMMEDIATE", [&] {
    return guarded([&] {
      uint64_t changed = 0;
      // The people condition keeps a value another writer set meanwhile.
      SQLite::Statement q(*s.db,
                          "UPDATE registry_items SET people = ?1 WHERE photo_uuid = ?2 AND (people "
                          "IS NULL OR people = '') AND identity_id = ?3");
      for (const auto& [uuid, names] : people) {
        q.reset();
        q.bind(1, names);
        q.bind(2, uuid);
        q.bind(3, std::string(identity_id));
        // Adds the rows changed, not the entries handled: an unknown uuid adds 0, and a uuid
        // shared by two unfilled rows adds 2. If a uuid is listed twice, the first non-empty names
        // win, since the row no longer matches afterwards.
        changed += static_cast<uint64_t>(q.exec());
      }
      return changed;
    });
  });
}

// Favourites outrank newer photos, and capture time decides among equals. Finding no photo is a
// success holding nullopt, whereas a failed query comes back as an error.
Result<std::optional<std::string>> best_locality_photo(const RegistryIndex& index,
                                                       std::string_view identity_id,
                                                       std::string_view locality) {
  auto rows = QM_TRY(select_rows<std::string>(
      index,
      "SELECT photo_uuid FROM registry_items WHERE locality = ?1 AND photo_uuid IS NOT NULL AND "
      "identity_id = ?2 ORDER BY is_favorite DESC, captured_at DESC LIMIT 1",
      {BadRow::Fail, StepFailure::Fail}, [](RowReader& r) { return r.required(0); },
      [&](SQLite::Statement& q) {
        q.bind(1, std::string(locality));
        q.bind(2, std::string(identity_id));
      }));
  if (rows.empty()) return std::nullopt;
  return rows.front();
}

}  // namespace qm::registry
