/*
 * Turns an index file into text that two passes can be compared by, and checks that the file is
 * sound. index_snapshot lists the tables, prints each row as name=value pairs without the time
 * columns, and sorts the rows within their table. index_integrity runs SQLite's own check first
 * and the full-text check only if that one passes.
 */
#include "core-lib/faults/index_snapshot.hpp"

#include <SQLiteCpp/SQLiteCpp.h>

#include <algorithm>
#include <set>
#include <vector>

#include "registry/internal.hpp"

namespace qm::test {

std::string index_snapshot(const std::filesystem::path& db_path) {
  SQLite::Database db(db_path.string(), SQLite::OPEN_READONLY, registry::kBusyTimeoutMs);
  std::vector<std::string> tables;
  {
    // The pattern skips the full-text table together with the tables that SQLite keeps behind it,
    // whose names begin with the same prefix.
    SQLite::Statement q(db,
                        "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE "
                        "'sqlite_%' AND name NOT LIKE 'registry_fts%' ORDER BY name");
    while (q.executeStep()) tables.push_back(q.getColumn(0).getString());
  }
  // Stamped with the time of the pass that wrote them.
  const std::set<std::string> times{"indexed_at", "updated_at", "created_at"};
  std::string out;
  for (const auto& table : tables) {
    // The metadata's "last_" keys are times as well.
    SQLite::Statement q(db, table == "index_metadata"
                                ? "SELECT * FROM index_metadata WHERE key NOT LIKE 'last_%'"
                                : "SELECT * FROM \"" + table + "\"");
    std::vector<std::string> rows;
    while (q.executeStep()) {
      std::string row = table;
      for (int c = 0; c < q.getColumnCount(); ++c) {
        const std::string name = q.getColumnName(c);
        if (times.contains(name)) continue;
        // A null is written out, so it differs from an empty text, which leaves nothing after the
        // equals sign.
        row += " " + name + "=" + (q.getColumn(c).isNull() ? "<null>" : q.getColumn(c).getString());
      }
      rows.push_back(std::move(row));
    }
    // Without an ORDER BY the rows come in no promised order, and two indexes with equal contents
    // could otherwise give different texts.
    std::sort(rows.begin(), rows.end());
    for (auto& r : rows) out += r + "\n";
  }
  return out;
}

std::string index_integrity(const std::filesystem::path& db_path) {
  try {
    SQLite::Database db(db_path.string(), SQLite::OPEN_READWRITE, registry::kBusyTimeoutMs);
    std::string found;
    SQLite::Statement q(db, "PRAGMA integrity_check");
    while (q.executeStep()) found += q.getColumn(0).getString() + "\n";
    if (found != "ok\n") return found;
    // A command to the full-text table rather than a new row, though it needs a writable
    // connection. It raises an error when the check fails, which the handler below turns into the
    // answer.
    db.exec("INSERT INTO registry_fts (registry_fts, rank) VALUES ('integrity-check', 0)");
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

}  // namespace qm::test
