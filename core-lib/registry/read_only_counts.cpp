// The index's items counted by type and by status (the problem report's
// statistics), in one read transaction.
#include "registry/internal.hpp"
#include "registry/read_only.hpp"

namespace qm::registry {
namespace {

// Counts items grouped by item_type and by status, biggest group first, by running counted once
// for each column. Items with NULL there form a group without a value, while a value that is
// neither text nor NULL stops the read with an error.
Result<std::vector<ItemCount>> counted(SQLite::Database& db, const char* query) {
  SQLite::Statement statement(db, query);
  std::vector<ItemCount> rows;
  while (statement.executeStep()) {
    const auto value = statement.getColumn(0);
    if (!value.isText() && !value.isNull()) return fail(std::string("query: a row's first column is not text"));
    ItemCount row{std::nullopt, statement.getColumn(1).getInt64()};
    if (!value.isNull()) row.value = value.getString();
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

Result<ItemCounts> item_counts(const ReadOnlyIndex& index) {
  SQLite::Database& db = index.connection().db;
  auto read = guarded([&]() -> Result<ItemCounts> {
    // The deferred transaction takes its snapshot at the first SELECT and keeps it for the second,
    // so both lists describe the same rows. If QM_TRY returns early, the destructor rolls back.
    SQLite::Transaction transaction(db, SQLite::TransactionBehavior::DEFERRED);
    ItemCounts counts;
    counts.by_type = QM_TRY(
        counted(db, "SELECT item_type, COUNT(*) FROM registry_items GROUP BY item_type ORDER BY 2 DESC"));
    counts.by_status =
        QM_TRY(counted(db, "SELECT status, COUNT(*) FROM registry_items GROUP BY status ORDER BY 2 DESC"));
    transaction.commit();
    return counts;
  });
  if (!read) return std::unexpected(std::move(read.error()));
  return std::move(*read);
}

}  // namespace qm::registry
