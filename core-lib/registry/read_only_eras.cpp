// The era detection's two questions, answered inside one read transaction so
// that both see the same index.
#include "registry/internal.hpp"
#include "registry/read_only.hpp"

namespace qm::registry {

// Gives the captures per year and place, and the people text of each photo or video beside its
// year, for one identity or for the whole index. The first query groups in SQL; the second returns
// one row per item, so repeated people texts stay repeated and are passed on unparsed.
Result<EraRows> era_rows(const ReadOnlyIndex& index, const std::optional<std::string>& identity_id) {
  SQLite::Database& db = index.connection().db;
  // Only the condition is spliced in; the id is bound as parameter 1, which exists only when this
  // text is added, hence the same test before each bind.
  const std::string identity = identity_id ? " AND identity_id = ?" : "";
  return guarded([&] {
    SQLite::Transaction read(db, SQLite::TransactionBehavior::DEFERRED);
    EraRows rows;
    // Years are in UTC: 1704067199 counts as 2023, 1704067200 as 2024. An empty locality falls
    // back to location_name.
    SQLite::Statement places(db,
                             "SELECT CAST(strftime('%Y', captured_at, 'unixepoch') AS INTEGER) AS year,\n"
                             "COALESCE(NULLIF(locality, ''), NULLIF(location_name, '')) AS place,\n"
                             "COUNT(*) AS cnt\nFROM registry_items\nWHERE captured_at IS NOT NULL\n"
                             "AND item_type IN ('photo', 'video', 'voice_memo')" +
                                 identity + " GROUP BY year, place");
    if (identity_id) places.bind(1, *identity_id);
    while (places.executeStep()) {
      // A second outside strftime's date range gives a NULL year, which getInt would read as 0.
      if (places.getColumn(0).isNull()) continue;
      YearPlaceCount row{places.getColumn(0).getInt(), std::nullopt, places.getColumn(2).getInt64()};
      if (!places.getColumn(1).isNull()) row.place = places.getColumn(1).getString();
      rows.places.push_back(std::move(row));
    }
    SQLite::Statement people(db,
                             "SELECT CAST(strftime('%Y', captured_at, 'unixepoch') AS INTEGER) AS year, people\n"
                             "FROM registry_items\nWHERE captured_at IS NOT NULL\n"
                             "AND people IS NOT NULL AND people != ''\nAND item_type IN ('photo', 'video')" +
                                 identity);
    if (identity_id) people.bind(1, *identity_id);
    while (people.executeStep()) {
      if (people.getColumn(0).isNull() || people.getColumn(1).isNull()) continue;
      rows.people.push_back({people.getColumn(0).getInt(), people.getColumn(1).getString()});
    }
    read.commit();
    return rows;
  });
}

}  // namespace qm::registry
